# The one-sweep total over every length (feature distance, the same weight
# on every length the pair has) against the passes, one per length, that it
# replaces: the option veltris.subseq = "passes" turns the sweep off.

with_passes <- function(expr) {
  old <- options(veltris.subseq = "passes")
  on.exit(options(old))
  force(expr)
}

A <- 0L; B <- 1L; C <- 2L
sweep_codes <- c(5L, 6L, 11L, 12L, 13L)
uses_dur <- function(code) code %in% c(6L, 11L, 13L)
uses_sm <- function(code) code >= 11L

# A sticky sequence over `a` states.
sticky <- function(len, a) {
  s <- integer(len)
  if (len == 0) return(s)
  s[1] <- sample.int(a, 1) - 1L
  for (q in seq_len(len - 1)) s[q + 1] <- if (runif(1) < 0.6) s[q] else sample.int(a, 1) - 1L
  s
}

# A set of `n` sequences of lengths 0 .. maxlen (both ends present) with
# durations and a similarity matrix, integer-valued or not.
sweep_fixture <- function(n, maxlen, a, integral) {
  lens <- c(0L, maxlen, sample.int(maxlen, n - 2, replace = TRUE))
  seqs <- lapply(lens, sticky, a = a)
  dur <- matrix(if (integral) as.double(sample(0:3, n * maxlen, TRUE))
                else sample(c(0, 0.1, 0.5, 1.3, 2), n * maxlen, TRUE), n)
  sm <- if (integral) {
    m <- diag(a); m[1, 2] <- m[2, 1] <- 1; m[a, a] <- 2; m
  } else {
    m <- matrix(runif(a * a), a); m[m < 0.3] <- 0; m
  }
  storage.mode(sm) <- "double"
  list(seqs = seqs, dur = dur, sm = sm, a = a, maxlen = maxlen)
}

sweep_params <- function(fx, code, kweights, distTransform = 0L, distMethod = 2L) {
  subseq_params(fx$maxlen, kweights, distMethod = distMethod, distTransform = distTransform,
                seqdur = if (uses_dur(code)) fx$dur else NULL,
                softmatch = if (uses_sm(code)) fx$sm else NULL,
                alphasize = if (uses_sm(code)) fx$a else NULL)
}

# Pairwise distances of the fixture's set, in dist order, without grouping
# (durations are per row).
pairwise_raw <- function(fx, p, norm, code) {
  r <- raw_seqs(fx$seqs, maxlen = fx$maxlen)
  n <- length(fx$seqs)
  .Call("cstringdistanceOO", r$seq, r$dim, r$len, p, as.integer(norm), 0:n, seq_len(n),
        as.integer(code), PACKAGE = "veltris")
}

# Per pair, I + J + 2 |A| of the passes (I and J are the distances to the
# empty first sequence), the size against which rounding is measured.
pair_scale <- function(fx, p, code) {
  d <- with_passes(pairwise_raw(fx, p, 0L, code))
  n <- length(fx$seqs)
  M <- matrix(0, n, n)
  M[lower.tri(M)] <- d
  M <- M + t(M)
  self <- M[, 1]
  S <- outer(self, self, "+")
  s <- S[lower.tri(S)]
  s + abs(s - d)
}

# Under "yujianbo" a negative feature distance (similarities that are not an
# inner product) is an error: both computations must raise it.
or_negative <- function(expr) {
  tryCatch(expr, error = function(e) {
    if (!grepl("takes its square root", conditionMessage(e), fixed = TRUE)) stop(e)
    structure("negative feature distance", sweepPairs = 0, sweepSelf = 0)
  })
}

# Every pair's distance through one calculator, with the numbers of pairs
# and self vectors that the sweep served (attributes "sweepPairs" and
# "sweepSelf").
probe_pairs <- function(fx, p, norm, code) {
  r <- raw_seqs(fx$seqs, maxlen = fx$maxlen)
  n <- length(fx$seqs)
  pr <- which(lower.tri(diag(n)), arr.ind = TRUE)
  pr <- matrix(as.integer(pr[, 2:1]), ncol = 2)
  .Call("vltSubseqSweepProbe", r$seq, r$dim, r$len, p, as.integer(norm), as.integer(code), pr,
        PACKAGE = "veltris")
}

test_that("the sweep gives the passes' bits for every metric, weight pattern and normalization", {
  # The sweep serves integer similarities and durations with a weight whose
  # odd mantissa keeps every product exact; every other case takes the
  # passes. Either way the distances are the passes' own, bit for bit.
  set.seed(1501)
  weight_patterns <- list(
    ones = function(ml) rep(1, ml),               # the default
    half = function(ml) rep(0.5, ml),             # a power of two
    three = function(ml) rep(3, ml),              # odd mantissa 3
    third = function(ml) rep(1 / 3, ml),          # a mantissa of 53 bits: passes
    first3 = function(ml) c(1, 1, 1, rep(0, ml - 3)),      # sweep for pairs with L <= 3
    first3then2 = function(ml) c(1, 1, 1, rep(2, ml - 3)),
    mixed = function(ml) round(runif(ml, 0, 2), 1))
  swept <- c("ones", "half", "three")
  bad <- character(0)
  for (code in sweep_codes) for (integral in c(TRUE, FALSE)) for (ml in c(6L, 18L)) {
    fx <- sweep_fixture(9, ml, 4L, integral)
    for (wn in names(weight_patterns)) {
      w <- weight_patterns[[wn]](ml)
      for (tr in 0:1) {
        p <- sweep_params(fx, code, w, tr)
        for (norm in 0:4) {
          info <- sprintf("code %d, %s, maxlen %d, weights %s, log %d, norm %d", code,
                          if (integral) "integers" else "reals", ml, wn, tr, norm)
          fast <- or_negative(probe_pairs(fx, p, norm, code))
          slow <- as.vector(or_negative(with_passes(pairwise_raw(fx, p, norm, code))))
          served <- attr(fast, "sweepPairs")
          attributes(fast) <- NULL
          if (!identical(fast, slow)) bad <- c(bad, paste(info, "differs"))
          # Fractional values never take it; integers (code 5 has no other
          # values) with the weights of `swept` do (other weights leave it
          # the pairs whose totals are small enough for their mantissa, 0
          # for 1/3).
          if (if (integral || code == 5L) wn %in% swept && served == 0 else served > 0) {
            bad <- c(bad, sprintf("%s: the sweep served %g pairs", info, served))
          }
        }
      }
    }
  }
  expect_identical(bad, character(0))
})

test_that("totals that may round leave the double sweep for the exact one", {
  # Long runs of one state: the totals pass 2^50 (C(2L, L) pairs of equal
  # strings over all lengths), the double sweep steps aside, for the self
  # vectors and for the pairs. With whole durations and similarities the
  # exact sweep serves them instead (test-subseq-exact.R for the counts,
  # test-subseq-exact-time.R for the duration-weighted metrics): the values
  # are the exact sweep's throughout, within rounding of the passes'.
  A <- 0L; B <- 1L
  for (code in setdiff(sweep_codes, c(5L, 12L))) {
    fx <- list(seqs = list(rep(A, 34), c(rep(A, 30), B, B, B), c(A, B, A), rep(A, 33)),
               maxlen = 34L, a = 2L, sm = diag(2),
               dur = matrix(1, 4, 34))
    p <- sweep_params(fx, code, rep(1, fx$maxlen))
    for (norm in c(0L, 2L)) {
      fast <- probe_pairs(fx, p, norm, code)
      exact <- local({
        old <- options(veltris.subseq = "exact")
        on.exit(options(old))
        probe_pairs(fx, p, norm, code)
      })
      slow <- with_passes(pairwise_raw(fx, p, norm, code))
      info <- sprintf("code %d, norm %d", code, norm)
      # Every self vector and pair by a sweep; the three long sequences'
      # self totals and their three pairs past 2^50, by the exact one.
      expect_identical(attr(fast, "sweepSelf"), 4, info = info)
      expect_identical(attr(fast, "sweepPairs"), 6, info = info)
      expect_identical(attr(fast, "exactTotals"), 6, info = info)
      attributes(fast) <- attributes(exact) <- NULL
      expect_identical(fast, exact, info = info)
      expect_equal(fast, as.vector(slow), tolerance = 1e-13, info = info)
    }
  }
})

test_that("with integer values below 2^52 and a power-of-two weight the sweep has the same bits", {
  set.seed(1502)
  for (code in sweep_codes) for (w in c(1, 0.5, 4)) {
    fx <- sweep_fixture(14, 9L, 3L, TRUE)
    for (tr in 0:1) for (norm in 0:4) {
      p <- sweep_params(fx, code, rep(w, fx$maxlen), tr)
      expect_identical(pairwise_raw(fx, p, norm, code),
                       with_passes(pairwise_raw(fx, p, norm, code)),
                       info = sprintf("code %d, weight %g, log %d, norm %d", code, w, tr, norm))
    }
  }
})

test_that("the sweep agrees with enumeration of every occurrence pair", {
  # With weight 1 everywhere, d = sum I_k + sum J_k - 2 sum A_k, each from
  # the independent oracles of helper-subseq.R.
  set.seed(1503)
  total <- function(x, y, code, dx, dy, sm, ml) {
    sum(switch(as.character(code),
      "5" = enum_kvect(x, y, "count", maxlen = ml),
      "6" = enum_kvect(x, y, "time", dx = dx, dy = dy, maxlen = ml),
      "11" = rec_kvect_11(x, y, dx, dy, sm, ml),
      "12" = enum_kvect(x, y, "soft", softmatch = sm, maxlen = ml),
      "13" = enum_kvect(x, y, "durprod", dx = dx, dy = dy, maxlen = ml)))
  }
  # Integer similarities and durations (the sweep's cases) and fractional
  # ones (the passes').
  for (r in 1:50) {
    integral <- r %% 2 == 0
    a <- sample(2:3, 1)
    x <- sticky(sample(1:6, 1), a); y <- sticky(sample(1:6, 1), a)
    durs <- if (integral) c(0, 1, 2, 3) else c(0, 0.5, 1, 2.25)
    dx <- sample(durs, length(x), TRUE)
    dy <- sample(durs, length(y), TRUE)
    ml <- max(length(x), length(y))
    for (code in sweep_codes) {
      # Code 13's enumeration weighs equal strings only: 0/1 similarities.
      sm <- if (code == 13L) diag(a)
            else if (integral) matrix(as.double(sample(0:2, a * a, TRUE)), a)
            else matrix(round(runif(a * a), 2), a)
      r2 <- raw_seqs(list(x, y), maxlen = ml)
      p <- subseq_params(ml, seqdur = if (uses_dur(code)) dur_matrix(list(dx, dy), ml) else NULL,
                         softmatch = if (uses_sm(code)) sm else NULL,
                         alphasize = if (uses_sm(code)) a else NULL)
      got <- .Call("cstringdistanceOO", r2$seq, r2$dim, r2$len, p, 0L, 0:2, 1:2, code,
                   PACKAGE = "veltris")
      want <- total(x, x, code, dx, dx, sm, ml) + total(y, y, code, dy, dy, sm, ml) -
        2 * total(x, y, code, dx, dy, sm, ml)
      expect_equal(got, want, tolerance = 1e-12,
                   info = sprintf("code %d, x = %s, y = %s", code, paste(x, collapse = ""),
                                  paste(y, collapse = "")))
    }
  }
})

test_that("weights that stop at a length stop the passes there, with the same bits", {
  # Past the last weighted length no pass is needed once the sweep's total
  # shows that no length can overflow; the weighted lengths are the passes'.
  # (A first weight of 0 keeps the sweep itself out.)
  set.seed(1504)
  for (code in sweep_codes) for (integral in c(TRUE, FALSE)) {
    fx <- sweep_fixture(12, 20L, 4L, integral)
    for (w in list(c(0, 1, 1), c(0, 0.3, 2), c(0, 0, 1, 0, 5))) {
      w <- c(w, rep(0, fx$maxlen - length(w)))
      for (method in 1:2) for (norm in c(0L, 2L, 4L)) {
        p <- sweep_params(fx, code, w, distMethod = method)
        expect_identical(or_negative(pairwise_raw(fx, p, norm, code)),
                         or_negative(with_passes(pairwise_raw(fx, p, norm, code))),
                         info = sprintf("code %d, %s, weights %s, method %d, norm %d", code,
                                        if (integral) "integers" else "reals",
                                        paste(w[w != 0], collapse = ","), method, norm))
      }
    }
  }
  # Where a longer length's total overflows, the passes run to it and raise
  # the error as before.
  overflow_msg <- " [!] Number of subsequences is getting too big"
  long <- list(rep(A, 600), c(A, B))
  expect_error(call_pairwise(long, subseq_params(600, c(1, 1, rep(0, 598))), 0L, 5L),
               overflow_msg, fixed = TRUE)
})

test_that("pairs the sweep cannot serve go to the passes with the same bits", {
  # Each case makes the sweep step aside; the result must then be the
  # passes' own, bit for bit.
  run <- function(seqs, p, code, norm = 0L) {
    g <- raw_groups(seqs)
    r <- raw_seqs(g$distinct, maxlen = ncol(p$seqdur %||% matrix(0, 1, length(p$kweights))))
    .Call("cstringdistanceOO", r$seq, r$dim, r$len, p, as.integer(norm), g$start, g$members,
          as.integer(code), PACKAGE = "veltris")
  }
  `%||%` <- function(a, b) if (is.null(a)) b else a
  xs <- list(c(A, B, A, C, A), c(B, A, A, C), c(A, A, C, B, B), c(C, A, B))
  dur <- matrix(c(0.3, 1.7, 0.2, 2.9, 1.1), 4, 5, byrow = TRUE)
  cases <- list(
    # Similarities so small that products of a few underflow: the passes'
    # stops differ from the exact ones.
    list(code = 12L, p = subseq_params(5, softmatch = matrix(2^-400, 3, 3), alphasize = 3L)),
    list(code = 13L, p = subseq_params(5, seqdur = dur, softmatch = matrix(2^-400, 3, 3),
                                       alphasize = 3L)),
    # Durations near the largest double: the weighted total passes 2^1000.
    list(code = 6L, p = subseq_params(5, seqdur = dur * 1e299)),
    # The cosine method, and a NaN weight.
    list(code = 5L, p = subseq_params(5, distMethod = 1L)),
    list(code = 5L, p = subseq_params(5, c(1, 1, NaN, 1, 1))),
    # A negative similarity.
    list(code = 12L, p = subseq_params(5, softmatch = matrix(c(1, -0.2, 0, -0.2, 1, 0, 0, 0, 1), 3),
                                       alphasize = 3L)))
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    for (norm in 0:4) {
      expect_identical(run(xs, cs$p, cs$code, norm), with_passes(run(xs, cs$p, cs$code, norm)),
                       info = sprintf("case %d, norm %d", i, norm))
    }
  }
})

test_that("the length the passes leave out of soft-matched shared times is left out of the sweep", {
  # Code 11: the passes stop at the first length without a chain of
  # positive similarities, dropping that length's shared times, which do not
  # vanish (x = (A[1], B[5], B[1]), y = (A[1], C[7], B[1]) with the identity
  # gives (13, 10, 0) where the length-3 times would add more). The sweep
  # takes that term off; where it is more than half the sum it defers to the
  # passes. Both cases, against the passes.
  cases <- list(
    list(x = c(A, B, B), y = c(A, C, B), dx = c(1, 5, 1), dy = c(1, 7, 1)),
    # One match, then long unmatched spells: the dropped term dominates.
    list(x = c(A, B, B), y = c(A, C, C), dx = c(1, 9, 9), dy = c(1, 8, 8)),
    list(x = c(A, A, B, C), y = c(C, A, B, B), dx = c(2, 1, 3, 1), dy = c(1, 1, 4, 2)))
  for (cs in cases) {
    r <- raw_seqs(list(cs$x, cs$y, integer(0)))
    p <- subseq_params(4, seqdur = rbind(c(cs$dx, 0)[1:4], c(cs$dy, 0)[1:4], 0),
                       softmatch = diag(3), alphasize = 3L)
    got <- .Call("cstringdistanceOO", r$seq, r$dim, r$len, p, 0L, 0:3, 1:3, 11L,
                 PACKAGE = "veltris")
    want <- with_passes(.Call("cstringdistanceOO", r$seq, r$dim, r$len, p, 0L, 0:3, 1:3, 11L,
                              PACKAGE = "veltris"))
    expect_identical(got, want)
    kx <- rec_kvect_11(cs$x, cs$x, cs$dx, cs$dx, diag(3), 4)
    ky <- rec_kvect_11(cs$y, cs$y, cs$dy, cs$dy, diag(3), 4)
    kxy <- rec_kvect_11(cs$x, cs$y, cs$dx, cs$dy, diag(3), 4)
    expect_equal(got[1], sum(kx) + sum(ky) - 2 * sum(kxy))
  }
})

test_that("the overflow error is kept where the passes raise it", {
  overflow_msg <- " [!] Number of subsequences is getting too big"
  long <- list(rep(A, 600), rep(A, 599))
  for (code in c(5L, 12L)) {
    p <- subseq_params(600, softmatch = if (code == 12L) diag(2) else NULL,
                       alphasize = if (code == 12L) 2L else NULL)
    expect_error(call_pairwise(long, p, 0L, code), overflow_msg, fixed = TRUE)
    expect_error(with_passes(call_pairwise(long, p, 0L, code)), overflow_msg, fixed = TRUE)
  }
  # Durations whose products overflow at the second length only.
  xy <- list(c(A, A), c(A, A))
  big <- matrix(1e200, 2, 2)
  for (code in c(6L, 11L, 13L)) {
    p <- subseq_params(2, seqdur = big * if (code == 13L) 1 else 1e108,
                       softmatch = if (uses_sm(code)) diag(1) else NULL,
                       alphasize = if (uses_sm(code)) 1L else NULL)
    fast <- tryCatch(call_pairwise(xy, p, 0L, code), error = conditionMessage)
    slow <- tryCatch(with_passes(call_pairwise(xy, p, 0L, code)), error = conditionMessage)
    expect_identical(fast, slow, info = sprintf("code %d", code))
  }
})

test_that("an unknown value of the veltris.subseq option is refused", {
  old <- options(veltris.subseq = "fast")
  on.exit(options(old))
  expect_error(call_pairwise(list(c(A, B), c(B, A)), subseq_params(2), 0L, 5L),
               "veltris.subseq", fixed = TRUE)
})
