# The shrinking-region passes of the subsequence metrics (codes 6, 11, 12, 13) in
# batches of pairs, one pair per lane of the vector sets, against the
# per-pair passes: the same bits for every instruction set, in both
# directions of the batched methods.

batch_sets <- function() .Call("vltSimdProbe", PACKAGE = "veltris")[-1]

with_simd <- function(set, expr) {
  old <- options(veltris.simd = set)
  on.exit(options(old))
  force(expr)
}

A <- 0L; B <- 1L

# A sticky sequence over `a` states.
batch_sticky <- function(len, a) {
  s <- integer(len)
  if (len == 0) return(s)
  s[1] <- sample.int(a, 1) - 1L
  for (q in seq_len(len - 1)) s[q + 1] <- if (runif(1) < 0.6) s[q] else sample.int(a, 1) - 1L
  s
}

# The distances of every row of `shared` to every sequence through one
# batched call per shared row (reversed: the sequences to the shared row),
# with attribute "lanes", as a matrix: column k for shared row k.
batch_matrix <- function(seqs, p, norm, reversed, code = 12L) {
  r <- raw_seqs(seqs, maxlen = length(p$kweights))
  n <- length(seqs)
  b <- .Call("vltBatchProbe", r$seq, r$dim, r$len, p, as.integer(norm), code, seq_len(n),
             seq_len(n), reversed, PACKAGE = "veltris")
  lanes <- attr(b, "lanes")
  structure(matrix(as.numeric(b), n, n), lanes = lanes)
}

# The per-pair distances d(i, j) as a matrix (row i, column j).
pair_matrix <- function(seqs, p, norm, code = 12L) {
  r <- raw_seqs(seqs, maxlen = length(p$kweights))
  n <- length(seqs)
  g <- expand.grid(i = seq_len(n), j = seq_len(n))
  pr <- matrix(as.integer(c(g$i, g$j)), ncol = 2)
  d <- .Call("vltCopyProbe", r$seq, r$dim, r$len, p, as.integer(norm), code, pr,
             PACKAGE = "veltris")
  matrix(d, n, n)
}

# Under "yujianbo" a negative feature distance (similarities that are not an
# inner product) is an error: both computations must raise it.
or_negative <- function(expr) {
  tryCatch(expr, error = function(e) {
    if (!grepl("takes its square root", conditionMessage(e), fixed = TRUE)) stop(e)
    structure("negative feature distance", lanes = 0)
  })
}

test_that("batched passes give the per-pair bits on every instruction set", {
  set.seed(1551)
  sims <- list(
    identity = function(a) diag(a),
    fractions = function(a) { m <- matrix(round(runif(a * a), 2), a); m[m < 0.3] <- 0; m },
    tiny = function(a) matrix(2^-300, a, a) + diag(a))
  bad <- character(0)
  lanes_seen <- 0
  for (code in c(6L, 11L, 12L, 13L)) for (ml in c(7L, 25L)) for (sn in names(sims)) for (wp in 1:3) {
    if (code == 6L && sn != "identity") next
    a <- 3L
    # Lengths 0 .. ml, unequal within every batch.
    n <- 11
    seqs <- lapply(c(0L, ml, sample.int(ml, n - 2, TRUE)), batch_sticky, a = a)
    dur <- matrix(sample(c(0, 0.5, 1, 2, 3.25), n * ml, TRUE), n)
    w <- switch(wp, rep(1, ml), c(0, 1, 2.5, rep(0, ml - 3)), round(runif(ml, 0, 2), 1))
    for (method in 1:2) {
      p <- subseq_params(ml, w, distMethod = method,
                         seqdur = if (code != 12L) dur else NULL,
                         softmatch = if (code != 6L) sims[[sn]](a) else NULL,
                         alphasize = if (code != 6L) a else NULL)
      for (norm in c(0L, 2L, 4L)) {
        want <- or_negative(pair_matrix(seqs, p, norm, code))
        for (set in batch_sets()) for (rev in c(FALSE, TRUE)) {
          got <- or_negative(with_simd(set, batch_matrix(seqs, p, norm, rev, code)))
          lanes_seen <- lanes_seen + attr(got, "lanes")
          # Column k holds d(k, j) (reversed: d(j, k)) in row j.
          got_d <- if (is.character(got)) as.vector(got) else if (rev) as.vector(got) else as.vector(t(got))
          if (!identical(got_d, as.vector(want))) {
            bad <- c(bad, sprintf("code %d, maxlen %d, %s, weights %d, method %d, norm %d, %s%s",
                                  code, ml, sn, wp, method, norm, set,
                                  if (rev) ", reversed" else ""))
          }
        }
      }
    }
  }
  expect_identical(bad, character(0))
  # The lanes ran wherever a vector set exists.
  expect_identical(lanes_seen > 0, length(batch_sets()) > 1)
})

test_that("a lane whose counts overflow raises the per-pair error", {
  # Similarities of 1e100: the length-4 totals pass the largest double.
  seqs <- c(list(rep(A, 6)), lapply(1:5, function(i) c(rep(A, 5), B)))
  p <- subseq_params(6, softmatch = diag(2) * 1e100, alphasize = 2L)
  r <- raw_seqs(seqs, maxlen = 6)
  for (set in batch_sets()) {
    expect_error(with_simd(set, .Call("vltBatchProbe", r$seq, r$dim, r$len, p, 0L, 12L, 1L,
                                      2:6, FALSE, PACKAGE = "veltris")),
                 overflow_msg, fixed = TRUE, info = set)
  }
  expect_error(call_pairwise(seqs, p, 0L, 12L), overflow_msg, fixed = TRUE)
  # Durations of 1e307: the first total overflows (code 6); durations of
  # 1e100 with similarities of 1e90: a longer length's (codes 11, 13).
  for (code in c(6L, 11L, 13L)) {
    big <- matrix(if (code == 6L) 1e307 else 1e100, 6, 6)
    pd <- subseq_params(6, seqdur = big, softmatch = if (code != 6L) diag(2) * 1e90 else NULL,
                        alphasize = if (code != 6L) 2L else NULL)
    want <- tryCatch(call_pairwise(seqs, pd, 0L, code), error = conditionMessage)
    for (set in batch_sets()) {
      got <- tryCatch(with_simd(set, .Call("vltBatchProbe", r$seq, r$dim, r$len, pd, 0L, code,
                                           1L, 2:6, FALSE, PACKAGE = "veltris")),
                      error = conditionMessage)
      expect_identical(got, overflow_msg, info = sprintf("code %d, %s", code, set))
    }
    expect_identical(want, overflow_msg, info = sprintf("code %d", code))
  }
  # Below the overflow the same set gives the per-pair bits.
  p2 <- subseq_params(6, softmatch = diag(2) * 1e40, alphasize = 2L)
  want <- pair_matrix(seqs, p2, 0L)[1, 2:6]
  for (set in batch_sets()) {
    got <- with_simd(set, .Call("vltBatchProbe", r$seq, r$dim, r$len, p2, 0L, 12L, 1L, 2:6,
                                FALSE, PACKAGE = "veltris"))
    expect_identical(as.numeric(got), want, info = set)
  }
})

test_that("vlt_dist on threads gives the same distances with every instruction set", {
  set.seed(1552)
  S <- matrix(sample(c("a", "b", "c", "d"), 30 * 20, TRUE, prob = c(4, 2, 1, 1)), 30)
  # Unequal lengths: missing tails.
  for (r in 1:30) S[r, seq_len(20) > sample(10:20, 1)] <- NA
  s <- vlt_seq(S)
  sm <- matrix(c(1, 0.5, 0, 0, 0.5, 1, 0.25, 0, 0, 0.25, 1, 0.5, 0, 0, 0.5, 1), 4,
               dimnames = list(s$alphabet, s$alphabet))
  ref <- with_simd("portable", vlt_dist(s, "subseq_soft", softmatch = sm, threads = 1L,
                                        progress = FALSE))
  for (set in batch_sets()) for (th in 1:2) {
    got <- with_simd(set, vlt_dist(s, "subseq_soft", softmatch = sm, threads = th,
                                   progress = FALSE))
    expect_identical(as.vector(got), as.vector(ref), info = sprintf("%s, %d threads", set, th))
    # Spell methods with the passes (the kernel weights 1/3 keep the sweep out).
    for (m in c("subseq_time", "subseq_time_soft", "subseq_dur_soft")) {
      args <- list(s, m, kweights = rep(1 / 3, 20), threads = th, progress = FALSE)
      if (m != "subseq_time") args$softmatch <- sm
      a1 <- with_simd(set, do.call(vlt_dist, args))
      a0 <- with_simd("portable", do.call(vlt_dist, modifyList(args, list(threads = 1L))))
      expect_identical(as.vector(a1), as.vector(a0), info = sprintf("%s, %s, %d threads", m,
                                                                    set, th))
    }
  }
  # And the serial per-pair passes.
  old <- options(veltris.subseq = "passes")
  on.exit(options(old))
  expect_identical(as.vector(vlt_dist(s, "subseq_soft", softmatch = sm, threads = 1L,
                                      progress = FALSE)), as.vector(ref))
})

test_that("one-sweep totals in lanes give the per-pair bits (codes 5, 11, 12, 13)", {
  # Integer similarities and weights of odd mantissa: the sweep serves most
  # pairs, in lanes of pairs that share their first sequence; the pairs whose
  # totals are too large for it (most at maxlen 30, where the sweep of the
  # shared times stops early) go on to the exact sweep (whole similarities
  # and durations). The reference is the per-pair code's default path.
  set.seed(1553)
  bad <- character(0)
  lanes_seen <- 0
  for (code in c(5L, 11L, 12L, 13L)) for (ml in c(6L, 30L)) for (wp in 1:3) {
    a <- 4L
    n <- 12
    seqs <- lapply(c(0L, ml, sample.int(ml, n - 2, TRUE)), batch_sticky, a = a)
    w <- switch(wp, rep(1, ml), rep(3, ml), c(1, 1, 1, rep(0, ml - 3)))
    sm <- matrix(as.double(sample(0:2, a * a, TRUE)), a)
    diag(sm) <- 2
    dur <- matrix(as.double(sample(0:3, n * ml, TRUE)), n)
    p <- subseq_params(ml, w, softmatch = if (code != 5L) sm else NULL,
                       alphasize = if (code != 5L) a else NULL,
                       seqdur = if (code %in% c(11L, 13L)) dur else NULL)
    for (norm in c(0L, 2L)) {
      want <- pair_matrix(seqs, p, norm, code)
      for (set in batch_sets()) for (rev in c(FALSE, TRUE)) {
        got <- with_simd(set, batch_matrix(seqs, p, norm, rev, code))
        lanes_seen <- lanes_seen + attr(got, "lanes")
        got_d <- if (rev) as.vector(got) else as.vector(t(got))
        if (!identical(got_d, as.vector(want))) {
          bad <- c(bad, sprintf("code %d, maxlen %d, weights %d, norm %d, %s%s", code, ml, wp,
                                norm, set, if (rev) ", reversed" else ""))
        }
      }
    }
  }
  expect_identical(bad, character(0))
  expect_identical(lanes_seen > 0, length(batch_sets()) > 1)
})
