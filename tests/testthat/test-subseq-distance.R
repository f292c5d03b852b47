# The distance built from the per-length values: the two methods, the log
# transform, the normalizations, the open cases of the cosine method, copies
# and traces.

A <- 0L; B <- 1L; C <- 2L

# One fixture: sequences of unequal lengths, an empty one, a repeated one.
fixture <- list(c(A, B, C, A, B), c(B, A, C, B, A), c(A, A, B), c(C), integer(0),
                c(A, B, C, A, B, B, A), c(A, A, B))

# Expected distances on the fixture from the enumeration oracle of code 5.
fixture_kv <- local({
  ml <- max(lengths(fixture))
  n <- length(fixture)
  kv <- array(0, c(n, n, ml))
  for (a in 1:n) for (b in a:n) {
    kv[a, b, ] <- kv[b, a, ] <- enum_kvect(fixture[[a]], fixture[[b]], "count", maxlen = ml)
  }
  kv
})

expected_subseq <- function(kweights, norm, distMethod, distTransform) {
  f <- function(a, b) {
    subseq_dist_r(fixture_kv[a, b, ], fixture_kv[a, a, ], fixture_kv[b, b, ], kweights,
                  distMethod, distTransform, norm)
  }
  brute_dist_vector(length(fixture), f)
}

test_that("both methods, the log transform and every normalization match the oracle", {
  ml <- max(lengths(fixture))
  weights <- list(rep(1, ml), c(0, 1, 2, 0, 1, 0.5, 3))
  for (w in weights) for (method in c(1L, 2L)) for (tr in 0:1) for (norm in 0:5) {
    p <- subseq_params(ml, w, distMethod = method, distTransform = tr)
    expect_equal(call_pairwise(fixture, p, norm, 5L),
                 expected_subseq(w, norm, method, tr), tolerance = 1e-12,
                 info = sprintf("method %d, transform %d, norm %d, weights %s", method, tr,
                                norm, paste(w, collapse = ",")))
  }
})

test_that("identical sequences are at distance 0 under every setting, no NaN anywhere", {
  set.seed(4201)
  seqs <- lapply(1:8, function(i) sample(0:2, sample(1:9, 1), replace = TRUE))
  seqs <- c(seqs, seqs[1:2], list(integer(0), integer(0)))
  ml <- max(lengths(seqs))
  r <- raw_seqs(seqs)
  # Durations depend on the state, so that repeated sequences are repeated
  # spell sequences too.
  durs <- matrix(0.5 + 0.75 * r$seq, nrow(r$seq))
  sm <- matrix(c(1, 0.3, 0.1, 0.3, 1, 0.6, 0.2, 0.6, 1), 3)
  for (code in c(5L, 6L, 11L, 12L, 13L)) for (method in 1:2) for (norm in 0:4) {
    p <- subseq_params(ml, distMethod = method, seqdur = durs, softmatch = sm, alphasize = 3)
    d <- .Call("cstringdistanceOO", r$seq, r$dim, r$len, p, as.integer(norm),
               0:length(seqs), seq_along(seqs), code, PACKAGE = "veltris")
    full <- matrix(0, length(seqs), length(seqs))
    full[lower.tri(full)] <- d
    full <- full + t(full)
    info <- sprintf("code %d, method %d, norm %d", code, method, norm)
    expect_false(anyNA(d), info = info)
    for (a in seq_along(seqs)) for (b in seq_along(seqs)) {
      if (identical(seqs[[a]], seqs[[b]])) expect_equal(full[a, b], 0, info = info)
    }
  }
})

test_that("the cosine method has a defined value where a self value or every weight is 0", {
  ml <- 6
  seqs <- list(c(A, B), c(A, B), c(B, A, C), integer(0), integer(0), c(A, B, A, B, C, C))
  cos_d <- function(w) {
    call_pairwise(seqs, subseq_params(ml, w, distMethod = 1L), 0L, 5L)
  }
  # Pair numbers in dist order for 6 sequences.
  at <- function(a, b) vltPair(6, a, b)
  d <- cos_d(rep(1, ml))
  # Weighted lengths 3 .. 6 exceed both sequences: left out, so identical
  # sequences stay at 0 and two empty sequences are at 0.
  expect_equal(d[at(1, 2)], 0)
  expect_equal(d[at(4, 5)], 0)
  # An empty sequence against a nonempty one: every length the nonempty one
  # reaches counts with similarity 0.
  expect_equal(d[at(1, 4)], 1)
  # (A, B) against (B, A, C): lengths 1 and 2 (both reach them) and 3 (only
  # the second reaches it) count. Length 1: 2 / sqrt(2 * 3); length 2: 0; length 3: 0.
  expect_equal(d[at(1, 3)], 1 - (2 / sqrt(2 * 3)) / 3)
  # Weights only on lengths neither sequence reaches: nothing to compare, 0.
  d5 <- cos_d(c(0, 0, 0, 0, 1, 1))
  expect_equal(d5[at(1, 3)], 0)
  expect_equal(d5[at(1, 6)], 1)
  # All-zero weights: every pair at 0, as under the feature distance.
  expect_equal(cos_d(rep(0, ml)), rep(0, 15))
  expect_equal(call_pairwise(seqs, subseq_params(ml, rep(0, ml)), 2L, 5L), rep(0, 15))
  expect_false(anyNA(d))
})

test_that("distMethod 1 ignores norm and distTransform; 0, 2 and -1 are the feature method", {
  ml <- max(lengths(fixture))
  ref <- call_pairwise(fixture, subseq_params(ml, distMethod = 1L), 0L, 5L)
  for (norm in 1:4) for (tr in 0:1) {
    expect_identical(call_pairwise(fixture, subseq_params(ml, distMethod = 1L,
                                                          distTransform = tr), norm, 5L), ref)
  }
  feat <- call_pairwise(fixture, subseq_params(ml, distMethod = 2L), 3L, 5L)
  for (m in c(0L, -1L, 7L)) {
    expect_identical(call_pairwise(fixture, subseq_params(ml, distMethod = m), 3L, 5L), feat)
  }
})

test_that("the reference driver agrees with the pairwise driver", {
  ml <- max(lengths(fixture))
  p <- subseq_params(ml, distMethod = 2L)
  full <- matrix(0, length(fixture), length(fixture))
  full[lower.tri(full)] <- call_pairwise(fixture, p, 4L, 5L)
  full <- full + t(full)
  for (ref in c(1L, 5L)) {
    expect_equal(call_refseq(fixture, p, 4L, 5L, ref), full[, ref])
  }
})

test_that("copies give the same distances for every code", {
  set.seed(4202)
  seqs <- lapply(1:7, function(i) sample(0:2, sample(0:8, 1), replace = TRUE))
  r <- raw_seqs(seqs)
  durs <- matrix(sample(c(0.5, 1, 2), length(r$seq), replace = TRUE), nrow(r$seq))
  sm <- matrix(c(1, 0.3, 0.1, 0.3, 1, 0.6, 0.2, 0.6, 1), 3)
  pairs <- as.matrix(expand.grid(1:7, 1:7))
  storage.mode(pairs) <- "integer"
  for (code in c(5L, 6L, 11L, 12L, 13L)) for (method in 1:2) {
    p <- subseq_params(r$dim[2], distMethod = method, seqdur = durs, softmatch = sm,
                       alphasize = 3)
    viaCopy <- .Call("vltCopyProbe", r$seq, r$dim, r$len, p, 2L, code, pairs,
                     PACKAGE = "veltris")
    direct <- vapply(seq_len(nrow(pairs)), function(k) {
      .Call("cstringrefseqdistanceOO", r$seq, r$dim, r$len, p, 2L, code,
            pairs[k, 2], PACKAGE = "veltris")[pairs[k, 1]]
    }, numeric(1))
    # The reference driver writes 0 for the reference row itself.
    same <- pairs[, 1] == pairs[, 2]
    expect_identical(viaCopy[!same], direct[!same], info = sprintf("code %d", code))
    expect_true(all(viaCopy[same] == 0), info = sprintf("code %d", code))
  }
})

test_that("traces report the pair totals and the dynamic-programming matrices", {
  seqs <- list(c(A, B), c(A, B, B), integer(0))
  p <- subseq_params(3)
  lines <- capture_trace(3, call_pairwise(seqs, p, 0L, 5L))
  coord <- grep("^NMSdistance [0-9]+: Coord \\(is=", lines, value = TRUE)
  expect_length(coord, 3)
  expect_match(coord[1], "Coord (is=1, js=2) dist 4, maxdist 14, Aval 5, Ival 3, Jval11",
               fixed = TRUE)
  expect_length(capture_trace(2, call_pairwise(seqs, p, 0L, 5L)), 0)
  lines6 <- capture_trace(6, call_pairwise(seqs, p, 0L, 5L))
  expect_true(any(grepl("COMPUTING BETWEEN 1 2", lines6, fixed = TRUE)))
  expect_true(any(grepl("Zmat", lines6, fixed = TRUE)))
  expect_true(any(grepl("Requesting vmat", lines6, fixed = TRUE)))
  pd <- subseq_params(3, seqdur = matrix(1, 3, 3))
  lines6 <- capture_trace(6, call_pairwise(seqs, pd, 0L, 6L))
  expect_true(all(c("t1", "e1") %in% sub("^.*: ", "", lines6)))
  ps <- subseq_params(3, seqdur = matrix(1, 3, 3), softmatch = diag(2), alphasize = 2)
  lines6 <- capture_trace(6, call_pairwise(seqs, ps, 0L, 13L))
  expect_true(any(grepl("t_ij", lines6, fixed = TRUE)))
})

# Two sequences whose positions are the same (state, duration) spells in
# another order have the same length-1 totals, I = J = A, so with weight on
# length 1 only the exact distance is 0; the sums, formed in another order,
# used to leave values like -1.8e-15 (and NaN under "yujianbo").
test_that("rounding leaves no negative distance where the measure is an inner product", {
  sm <- matrix(c(1, 0.3, 0.1, 0.3, 1, 0.7, 0.1, 0.7, 1), 3)  # positive definite
  set.seed(41)
  pairs <- replicate(30, {
    x <- sample(0:2, 4, TRUE); dx <- sample(c(0.1, 0.2, 0.7, 1.3), 4, TRUE)
    perm <- sample(4)
    list(x = x, y = x[perm], dx = dx, dy = dx[perm])
  }, simplify = FALSE)
  for (code in c(6L, 11L, 12L, 13L)) for (method in 1:2) for (norm in 0:4) {
    d <- vapply(pairs, function(pr) {
      p <- subseq_params(4, c(1, 0, 0, 0), distMethod = method,
                         seqdur = if (code != 12L) rbind(pr$dx, pr$dy) else NULL,
                         softmatch = if (code != 6L) sm else NULL,
                         alphasize = if (code != 6L) 3L else NULL)
      r <- raw_seqs(list(pr$x, pr$y))
      .Call("cstringdistanceOO", r$seq, r$dim, r$len, p, as.integer(norm), c(0L, 1L, 2L), 1:2,
            code, PACKAGE = "veltris")
    }, numeric(1))
    info <- sprintf("code %d, method %d, norm %d", code, method, norm)
    expect_false(anyNA(d), info = info)
    expect_true(all(d >= 0), info = info)
    if (norm == 0L || method == 1L) expect_lt(max(d), 1e-12)
  }
})

test_that("a similarity matrix that is not positive semi-definite keeps its negative distances", {
  # Eigenvalue 1 - 0.9 sqrt(2) < 0. x = (B, C), y = (A, A), length 1 only:
  # I = 2, J = 4, A = 4 * 0.9, d = 6 - 7.2.
  sm <- matrix(c(1, 0.9, 0.9, 0.9, 1, 0, 0.9, 0, 1), 3)
  r <- raw_seqs(list(c(1L, 2L), c(0L, 0L)))
  p <- subseq_params(2, c(1, 0), softmatch = sm, alphasize = 3L)
  d <- .Call("cstringdistanceOO", r$seq, r$dim, r$len, p, 0L, c(0L, 1L, 2L), 1:2, 12L,
             PACKAGE = "veltris")
  expect_equal(d, (2 + 1) + (4 + 1) - 2 * (3.6 + 1), tolerance = 1e-12)
})
