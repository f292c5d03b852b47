# Per-length common values (kvect) of the five subsequence-count metrics,
# read back through the feature-distance method (see native_kvect).

A <- 0L; B <- 1L; C <- 2L
soft2 <- matrix(c(1, 0.5, 0.5, 1), 2)

test_that("worked examples give the documented per-length values", {
  cases <- list(
    list(5, c(A, B), c(A, B), NULL, NULL, NULL, c(2, 1)),
    list(5, c(A, A), c(A, A), NULL, NULL, NULL, c(4, 1)),
    list(5, c(A, B), c(B, A), NULL, NULL, NULL, c(2, 0)),
    list(5, c(A, B, A), A, NULL, NULL, NULL, c(2, 0, 0)),
    list(5, c(A, B), c(C, C), NULL, NULL, NULL, c(0, 0)),
    list(5, c(A, A, A), c(A, A, A), NULL, NULL, NULL, c(9, 9, 1)),
    list(5, c(A, B, C, A, B), c(B, A, C, B, A), NULL, NULL, NULL, c(9, 12, 6, 0, 0)),
    list(6, c(A, B), c(A, B), c(2, 3), c(1, 4), NULL, c(4, 4)),
    list(6, c(A, A), c(A, A), c(1, 1), c(1, 1), NULL, c(4, 2)),
    list(6, A, B, 5, 5, NULL, 0),
    list(6, c(A, B), c(B, A), c(2, 2), c(2, 2), NULL, c(4, 0)),
    list(6, c(A, B), c(A, B), c(0, 0), c(0, 0), NULL, c(0, 0)),
    list(11, c(A, B), c(A, B), c(2, 3), c(1, 4), soft2, c(7, 4)),
    list(11, c(A, B), c(A, B), c(2, 3), c(1, 4), diag(2), c(7, 4)),
    list(11, c(A, B, B), c(A, C, B), c(1, 5, 1), c(1, 7, 1), diag(3), c(13, 10, 0)),
    list(11, c(A, B), c(B, B), c(2, 3), c(1, 4), soft2, c(7, 1.75)),
    list(11, c(A, A), c(B, B), c(2, 3), c(1, 4), diag(2), c(7, 0)),
    list(12, c(A, B), c(A, B), NULL, NULL, soft2, c(4, 1)),
    list(12, c(A, A), c(A, A), NULL, NULL, diag(2), c(5, 1)),
    list(12, c(A, B), c(B, A), NULL, NULL, diag(2), c(3, 0)),
    list(12, c(A, A), c(B, B), NULL, NULL, diag(2), c(1, 0)),
    list(12, A, B, NULL, NULL, soft2, 1.5),
    list(13, c(A, B), c(A, B), c(2, 3), c(1, 4), diag(2), c(14, 25)),
    list(13, c(A, A), c(A, A), c(1, 1), c(1, 1), diag(2), c(4, 4)),
    list(13, c(A, B), c(B, A), c(2, 3), c(2, 2), diag(2), c(10, 0)),
    list(13, c(A, B), c(A, B), c(2, 3), c(1, 4), soft2, c(16.75, 25)),
    list(13, c(A, B), c(B, B), c(2, 3), c(1, 4), soft2, c(17.5, 12)),
    list(13, A, A, 2, 3, diag(2), 6)
  )
  for (cs in cases) {
    sm <- cs[[6]]
    got <- native_kvect(cs[[2]], cs[[3]], cs[[1]], dx = cs[[4]], dy = cs[[5]],
                        softmatch = sm, alphasize = if (is.null(sm)) NULL else nrow(sm))
    expect_equal(got, cs[[7]], tolerance = 1e-12,
                 info = sprintf("code %d, x = %s, y = %s", cs[[1]],
                                paste(cs[[2]], collapse = ""), paste(cs[[3]], collapse = "")))
  }
})

# Random short cases: lengths 1 to 7, alphabets of 2 to 4 states, random
# durations and similarities.
random_case <- function() {
  a <- sample(2:4, 1)
  m <- sample(1:7, 1); n <- sample(1:7, 1)
  # Persistent sequences have many common subsequences; mix both kinds.
  gen <- function(len) {
    if (runif(1) < 0.5) return(sample(0:(a - 1), len, replace = TRUE))
    s <- integer(len); s[1] <- sample(0:(a - 1), 1)
    for (p in seq_len(len - 1)) s[p + 1] <- if (runif(1) < 0.7) s[p] else sample(0:(a - 1), 1)
    s
  }
  list(a = a, x = gen(m), y = gen(n),
       dx = sample(c(0.5, 1, 2, 3.25), m, replace = TRUE),
       dy = sample(c(0.5, 1, 2, 3.25), n, replace = TRUE),
       sm = matrix(round(runif(a * a), 2), a, a))
}

test_that("codes 5, 6 and 12 agree with enumeration of every occurrence pair", {
  set.seed(4101)
  for (r in 1:40) {
    cs <- random_case()
    ml <- max(length(cs$x), length(cs$y))
    info <- sprintf("x = %s, y = %s", paste(cs$x, collapse = ""), paste(cs$y, collapse = ""))
    expect_equal(native_kvect(cs$x, cs$y, 5),
                 enum_kvect(cs$x, cs$y, "count", maxlen = ml), info = info)
    expect_equal(native_kvect(cs$x, cs$y, 6, dx = cs$dx, dy = cs$dy),
                 enum_kvect(cs$x, cs$y, "time", dx = cs$dx, dy = cs$dy, maxlen = ml),
                 tolerance = 1e-12, info = info)
    expect_equal(native_kvect(cs$x, cs$y, 12, softmatch = cs$sm, alphasize = cs$a),
                 enum_kvect(cs$x, cs$y, "soft", softmatch = cs$sm, maxlen = ml),
                 tolerance = 1e-12, info = info)
  }
})

test_that("codes 11 and 13 agree with a plain transcription of their recurrences", {
  set.seed(4102)
  for (r in 1:40) {
    cs <- random_case()
    ml <- max(length(cs$x), length(cs$y))
    info <- sprintf("x = %s, y = %s", paste(cs$x, collapse = ""), paste(cs$y, collapse = ""))
    expect_equal(native_kvect(cs$x, cs$y, 11, dx = cs$dx, dy = cs$dy, softmatch = cs$sm,
                              alphasize = cs$a),
                 rec_kvect_11(cs$x, cs$y, cs$dx, cs$dy, cs$sm, ml),
                 tolerance = 1e-12, info = info)
    expect_equal(native_kvect(cs$x, cs$y, 13, dx = cs$dx, dy = cs$dy, softmatch = cs$sm,
                              alphasize = cs$a),
                 rec_kvect_13(cs$x, cs$y, cs$dx, cs$dy, cs$sm, ml),
                 tolerance = 1e-12, info = info)
    # With 0/1 similarities, code 13 is the sum over matching occurrence
    # pairs of the product of their total durations.
    expect_equal(native_kvect(cs$x, cs$y, 13, dx = cs$dx, dy = cs$dy,
                              softmatch = diag(cs$a), alphasize = cs$a),
                 enum_kvect(cs$x, cs$y, "durprod", dx = cs$dx, dy = cs$dy, maxlen = ml),
                 tolerance = 1e-12, info = info)
  }
})

test_that("identities between the metrics hold", {
  set.seed(4103)
  for (r in 1:15) {
    cs <- random_case()
    c5 <- native_kvect(cs$x, cs$y, 5)
    ml <- length(c5)
    # Unit durations: code 6 gives k times the count of length k.
    expect_equal(native_kvect(cs$x, cs$y, 6, dx = rep(1, length(cs$x)),
                              dy = rep(1, length(cs$y))), c5 * seq_len(ml))
    # Identity similarity: code 12 equals code 5 but for one more at length 1.
    expect_equal(native_kvect(cs$x, cs$y, 12, softmatch = diag(cs$a), alphasize = cs$a),
                 c5 + c(1, numeric(ml - 1)))
  }
})

test_that("longer random sequences give the same values traced and untraced", {
  # With the matrix traces on, code 5 computes over the whole grid instead of
  # the shrinking region; both must agree.
  set.seed(4104)
  seqs <- lapply(1:6, function(i) sample(0:2, sample(8:14, 1), replace = TRUE))
  seqs[[7]] <- rep(1L, 12)
  p <- subseq_params(14)
  plain <- call_pairwise(seqs, p, 0L, 5L)
  traced <- NULL
  capture_trace(6, traced <- call_pairwise(seqs, p, 0L, 5L))
  expect_identical(traced, plain)
})

test_that("code 5 on longer sequences agrees with a whole-matrix recurrence", {
  set.seed(4105)
  for (r in 1:12) {
    a <- sample(2:6, 1)
    m <- sample(15:45, 1); n <- sample(15:45, 1)
    runs <- function(len) rep(sample(0:(a - 1), len, replace = TRUE),
                              times = sample(1:4, len, replace = TRUE))[seq_len(len)]
    x <- runs(m); y <- if (r %% 4 == 0) x else runs(n)
    ml <- max(length(x), length(y))
    info <- sprintf("x = %s, y = %s", paste(x, collapse = ""), paste(y, collapse = ""))
    # Counts reach far beyond 2^53 here, where reading A_k back from the
    # distance loses digits: compare the self values and the per-length
    # feature distance, against the size of the self values.
    got <- native_parts(x, y, 5)
    I <- rec_kvect_5(x, x, ml); J <- rec_kvect_5(y, y, ml)
    d <- I + J - 2 * rec_kvect_5(x, y, ml)
    expect_equal(got$I, I, tolerance = 1e-13, info = info)
    expect_equal(got$J, J, tolerance = 1e-13, info = info)
    expect_true(all(abs(got$d - d) <= 1e-12 * (I + J)), info = info)
    if (identical(x, y)) expect_true(all(got$d == 0), info = info)
  }
})
