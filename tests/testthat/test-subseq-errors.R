# Parameter checks and the overflow error of the subsequence-count metrics.

A <- 0L; B <- 1L

seqs2 <- list(c(A, B, A), c(B, B))
full_params <- function(ml = 3, n = 2) {
  subseq_params(ml, seqdur = matrix(1, n, ml), softmatch = diag(2), alphasize = 2)
}

test_that("absent, mistyped or empty keys are refused with the key named", {
  keys <- list(`5` = c("kweights", "distMethod", "distTransform"),
               `6` = c("seqdur", "kweights", "distMethod", "distTransform"),
               `11` = c("softmatch", "seqdur", "alphasize", "kweights"),
               `12` = c("softmatch", "alphasize", "distTransform"),
               `13` = c("softmatch", "seqdur", "alphasize", "distMethod"))
  for (code in names(keys)) for (key in keys[[code]]) {
    p <- full_params()
    p[[key]] <- NULL
    expect_error(call_pairwise(seqs2, p, 0L, as.integer(code)), key, fixed = TRUE,
                 info = sprintf("code %s without %s", code, key))
    p <- full_params()
    p[[key]] <- if (is.integer(p[[key]])) as.double(p[[key]]) else as.integer(p[[key]])
    expect_error(call_pairwise(seqs2, p, 0L, as.integer(code)), key, fixed = TRUE,
                 info = sprintf("code %s with %s of another type", code, key))
    p <- full_params()
    p[[key]] <- p[[key]][0]
    expect_error(call_pairwise(seqs2, p, 0L, as.integer(code)), key, fixed = TRUE,
                 info = sprintf("code %s with %s empty", code, key))
  }
})

test_that("sizes are checked: kweights, seqdur, softmatch", {
  p <- full_params(); p$kweights <- c(1, 1)
  expect_error(call_pairwise(seqs2, p, 0L, 5L), "\"kweights\" has 2 elements, at least 3",
               fixed = TRUE)
  # Longer weight vectors are fine; only the first maxlen are used.
  p$kweights <- c(1, 1, 1, 5)
  expect_equal(call_pairwise(seqs2, p, 0L, 5L),
               call_pairwise(seqs2, full_params(), 0L, 5L))
  p <- full_params(); p$seqdur <- matrix(1, 2, 2)
  for (code in c(6L, 11L, 13L)) {
    expect_error(call_pairwise(seqs2, p, 0L, code), "\"seqdur\" has 4 elements", fixed = TRUE)
  }
  p <- full_params(); p$alphasize <- 3L
  for (code in c(11L, 12L, 13L)) {
    expect_error(call_pairwise(seqs2, p, 0L, code),
                 "\"softmatch\" has 4 elements, but alphasize^2 = 9", fixed = TRUE)
  }
  p <- full_params(); p$alphasize <- -1L
  expect_error(call_pairwise(seqs2, p, 0L, 12L), "alphasize", fixed = TRUE)
})

test_that("state codes outside the similarity table and NA values are refused", {
  bad <- list(c(A, 2L), c(B, B))
  for (code in c(11L, 12L, 13L)) {
    expect_error(call_pairwise(bad, full_params(), 0L, code), "state code 2 of sequence 1",
                 fixed = TRUE)
  }
  # Exact matching needs no table: any codes are fine.
  expect_equal(call_pairwise(list(c(7L, -3L), c(7L, -3L, 7L)), full_params(), 0L, 5L),
               call_pairwise(list(c(A, B), c(A, B, A)), full_params(), 0L, 5L))
  p <- full_params(); p$seqdur[2, 1] <- NA
  for (code in c(6L, 11L, 13L)) {
    expect_error(call_pairwise(seqs2, p, 0L, code),
                 "\"seqdur\" holds NA or NaN for sequence 2 at position 1", fixed = TRUE)
  }
  # Filler beyond a sequence's length is never read.
  p <- full_params(); p$seqdur[2, 3] <- NA
  expect_false(anyNA(call_pairwise(seqs2, p, 0L, 6L)))
  p <- full_params(); p$softmatch[2, 1] <- NaN
  expect_error(call_pairwise(seqs2, p, 0L, 12L), "\"softmatch\" holds NA or NaN at row 2",
               fixed = TRUE)
})

test_that("all-empty sequence sets need no durations or weights beyond their size", {
  empty <- list(integer(0), integer(0))
  p <- subseq_params(0, kweights = 1, seqdur = matrix(numeric(0), 2, 0),
                     softmatch = diag(2), alphasize = 2)
  for (code in c(5L, 6L, 11L, 12L, 13L)) {
    expect_equal(call_pairwise(empty, p, 0L, code), 0)
  }
})

test_that("the overflow error is raised where the counts outgrow doubles", {
  # Self vectors in setParameters: a long run of one state.
  long <- list(rep(A, 600), c(A, B))
  expect_error(call_pairwise(long, subseq_params(600), 0L, 5L), overflow_msg, fixed = TRUE)
  expect_error(call_refseq(long, subseq_params(600), 0L, 5L, 2L), overflow_msg, fixed = TRUE)
  # Each length is finite, their sum over lengths is not.
  long <- list(rep(A, 515), rep(A, 514))
  expect_error(call_pairwise(long, subseq_params(515), 0L, 5L), overflow_msg, fixed = TRUE)
  # The same through the weights: the weighted total overflows.
  run <- list(rep(A, 30), c(A, B, A))
  expect_error(call_pairwise(run, subseq_params(30, rep(1e300, 30)), 0L, 5L), overflow_msg,
               fixed = TRUE)
  # The cosine method only forms ratios, which stay finite.
  expect_true(is.finite(call_pairwise(run, subseq_params(30, rep(1e300, 30),
                                                         distMethod = 1L), 0L, 5L)))

  # Inside distance(): self vectors are small, the pair's are not.
  huge <- matrix(c(1, 1e300, 1e300, 1), 2)
  p <- subseq_params(3, softmatch = huge, alphasize = 2)
  xy <- list(rep(A, 3), rep(B, 3))
  expect_error(call_pairwise(xy, p, 0L, 12L), overflow_msg, fixed = TRUE)
  # First-length totals of the duration metrics.
  p <- subseq_params(30, seqdur = matrix(1e306, 2, 30), softmatch = diag(2), alphasize = 2)
  for (code in c(6L, 11L)) {
    expect_error(call_pairwise(list(rep(A, 30), rep(A, 30)), p, 0L, code), overflow_msg,
                 fixed = TRUE)
  }
  p$seqdur[] <- 1e160
  expect_error(call_pairwise(list(A, c(A, B)), p, 0L, 13L), overflow_msg, fixed = TRUE)
  # After the error the metric works again.
  expect_equal(call_pairwise(list(c(A, B), c(A, B)), subseq_params(2), 0L, 5L), 0)
})
