# The native core: normalization, parameter lookup, the two sequence drivers,
# the chi-squared entry point and the trace level.

lcp <- function(sign = 1L) list(sign = as.integer(sign))

test_that("normalization follows its table", {
  probe <- function(norm, d, D, m, n) {
    .Call("vltNormalizeProbe", as.integer(norm), as.double(c(d, D, m, n)),
          PACKAGE = "veltris")
  }
  cases <- data.frame(
    norm = c(1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 4, 0, 5, -1, 1, 2, 3, 4),
    d    = c(2, 2, 2, 3, 3, 3, 0, 3, 3, 2, 2, 7, 7, 7, 0, 0, 0, 0),
    D    = c(9, 9, 9, 5, 5, 5, 5, 12, 0, 6, 0, 1, 1, 1, 9, 9, 9, 9),
    m    = c(3, 5, 0, 4, 0, 0, 4, 1, 1, 1, 1, 1, 1, 1, 3, 4, 1, 1),
    n    = c(5, 3, 0, 9, 4, 0, 9, 1, 1, 1, 1, 1, 1, 1, 5, 9, 1, 1),
    want = c(0.4, 0.4, 0, 5 / 6, 1, 0, 0, 0.25, 1, 0.5, 1, 7, 7, 7, 0, 0, 0, 0)
  )
  got <- mapply(probe, cases$norm, cases$d, cases$D, cases$m, cases$n)
  expect_equal(got, cases$want, tolerance = 1e-15)
  # A NaN raw distance flows through the formulas that use it.
  expect_true(is.nan(probe(3, NaN, 2, 1, 1)))
  expect_identical(probe(3, NaN, 0, 1, 1), 1)
})

test_that("parameter lookup matches whole, case-sensitive names; first match wins", {
  seqs <- list(c(1, 2, 3), c(2, 3))
  # Prefix direction gives 5, suffix direction 1 for this pair.
  expect_equal(call_pairwise(seqs, list(sign = 1L, sign = -1L), code = 2), 5)
  expect_equal(call_pairwise(seqs, list(sign = -1L, sign = 1L), code = 2), 1)
  expect_equal(call_pairwise(seqs, list(other = 9L, sign = -1L), code = 2), 1)
  for (bad in list(list(Sign = 1L), list(signs = 1L), list(sig = 1L), list(1L), list())) {
    expect_error(call_pairwise(seqs, bad, code = 2), "\"sign\" is missing")
  }
  expect_error(call_pairwise(seqs, list(sign = 1), code = 2),
               "\"sign\" must be an integer vector")
  expect_error(call_pairwise(seqs, list(sign = integer(0)), code = 2), "\"sign\" is empty")
})

test_that("the pairwise driver writes dist order and expands groups", {
  set.seed(1)
  for (trial in 1:30) {
    n <- sample(0:9, 1)
    pool <- lapply(1:3, function(i) sample(0:2, sample(0:4, 1), replace = TRUE))
    seqs <- lapply(seq_len(n), function(i) pool[[sample(3, 1)]])
    lcp_raw <- function(a, b) {
      x <- seqs[[a]]; y <- seqs[[b]]
      k <- min(length(x), length(y)); L <- 0
      while (L < k && x[L + 1] == y[L + 1]) L <- L + 1
      length(x) + length(y) - 2 * L
    }
    got <- call_pairwise(seqs, lcp(1), code = 2)
    expect_identical(got, as.double(brute_dist_vector(n, lcp_raw)))
    expect_identical(call_pairwise(seqs, lcp(1), code = 2, entry = "cstringdistanceOOomp"), got)
  }
})

test_that("the pairwise driver handles the small and degenerate sets", {
  expect_identical(call_pairwise(list(), lcp(), code = 2), numeric(0))
  expect_identical(call_pairwise(list(1:3), lcp(), code = 2), numeric(0))
  # First and third identical: one distance, pairs (1,2), (1,3), (2,3).
  expect_identical(call_pairwise(list(1:3, c(1L, 5L), 1:3), lcp(), code = 2), c(3, 0, 3))
  expect_identical(call_pairwise(rep(list(1:4), 6), lcp(), code = 2), rep(0, 15))
  # Five singleton groups: pair (2, 4) sits at element 5 (from 0).
  seqs <- list(1L, 1:2, 1:3, 1:4, 1:5)
  d <- call_pairwise(seqs, lcp(), code = 2)
  expect_identical(d[6], 2)
  expect_equal(unclass(as.dist(outer(1:5, 1:5, function(a, b) abs(a - b)))), d,
               ignore_attr = TRUE)
})

test_that("pair indices stay exact past 46341 sequences", {
  idx <- function(N, a, b) .Call("vltPairIndexProbe", as.integer(N), as.integer(a),
                                 as.integer(b), PACKAGE = "veltris")
  N <- 50000
  expect_identical(idx(N, N - 1, N), N * (N - 1) / 2 - 1)
  expect_identical(idx(N, N, 1), N - 2)
  expect_identical(idx(N, 30000, 40001), N * 29999 - 30000 * 29999 / 2 + 40001 - 30000 - 1)
  expect_identical(idx(5, 4, 2), 5)
})

test_that("the reference driver measures every row against the reference", {
  seqs <- list(c(1, 2, 3), c(1, 2), c(1, 2, 3), c(4), integer(0))
  expect_identical(call_refseq(seqs, lcp(), code = 2, ref = 1), c(0, 1, 0, 4, 3))
  expect_identical(call_refseq(seqs, lcp(), code = 2, ref = 5), c(3, 2, 3, 1, 0))
  expect_identical(call_refseq(list(1:3), lcp(), code = 2, ref = 1), 0)
})

test_that("asymmetric metrics are called as (smaller row, larger row) and (row, reference)", {
  # Position costs: state x of the first sequence against y of the second
  # costs 10 * x + y, so the two orders of a pair differ.
  cost <- array(0, c(3, 3, 2))
  for (x in 0:2) for (y in 0:2) cost[x + 1, y + 1, ] <- 10 * x + y
  p <- list(scost = cost, alphasize = 3L, maxdist = 100)
  seqs <- list(c(2, 2), c(0, 1), c(1, 0))
  d <- call_pairwise(seqs, p, code = 4)
  expect_identical(d, c(20 + 21, 21 + 20, 1 + 10))
  expect_identical(call_refseq(seqs, p, code = 4, ref = 1), c(0, 2 + 12, 12 + 2))
})

test_that("longest common prefix and suffix", {
  cases <- list(
    list(x = 1:3, y = c(1, 2, 4), sign = 1, norm = 1, want = 2 / 3),
    list(x = 1:3, y = c(1, 2, 4), sign = 1, norm = 3, want = 1 / 3),
    list(x = 1:3, y = c(1, 2, 4), sign = 1, norm = 2, want = 1 - 2 / 3),
    list(x = 1:3, y = c(1, 2, 4), sign = 1, norm = 4, want = 4 / 8),
    list(x = 1:3, y = 2:3, sign = 0, norm = 0, want = 1),
    list(x = 1:3, y = 2:3, sign = -1, norm = 0, want = 1),
    list(x = 1:3, y = 2:3, sign = 1, norm = 0, want = 5),
    list(x = 1:3, y = c(9, 2, 3), sign = 0, norm = 0, want = 2),
    list(x = 1:2, y = 1:3, sign = 5, norm = 0, want = 1),
    list(x = 1:3, y = 1:3, sign = 1, norm = 2, want = 0)
  )
  for (cs in cases) {
    expect_equal(call_pairwise(list(cs$x, cs$y), lcp(cs$sign), norm = cs$norm, code = 2),
                 cs$want, tolerance = 1e-15, info = deparse(cs))
  }
  for (norm in 1:4) {
    expect_identical(call_pairwise(list(integer(0), 1:3), lcp(), norm = norm, code = 2), 1)
  }
})

test_that("position-wise substitution distance", {
  cost <- array(1, c(2, 2, 5))
  cost[1, 1, ] <- 0
  cost[2, 2, ] <- 0
  cost[, , 1] <- 10 * cost[, , 1]
  p <- list(scost = cost, alphasize = 2L, maxdist = 10)
  seqs <- list(c(0, 1, 0), c(1, 1, 1, 0, 0), c(0, 1, 0), integer(0))
  # Only the three shared positions count; the first one weighs 10.
  expect_identical(call_refseq(seqs, p, code = 4, ref = 2), c(11, 0, 11, 0))
  expect_identical(call_refseq(seqs, p, norm = 1, code = 4, ref = 2), c(11 / 5, 0, 11 / 5, 0))
  expect_identical(call_refseq(seqs, p, norm = 3, code = 4, ref = 2), c(1.1, 0, 1.1, 0))
  expect_identical(call_refseq(seqs, p, norm = 4, code = 4, ref = 2),
                   c(22 / 21, 0, 22 / 21, 0))
  p0 <- modifyList(p, list(maxdist = 0))
  for (norm in 3:4) expect_identical(call_pairwise(seqs[1:2], p0, norm = norm, code = 4), 1)
})

test_that("copies compute what their source computes", {
  seqs <- list(c(0, 1, 1), c(1, 1, 0, 1), c(0, 0))
  r <- raw_seqs(seqs)
  pairs <- matrix(as.integer(c(1, 2, 1, 2, 3, 3)), ncol = 2)
  cost <- array(runif(2 * 2 * 4), c(2, 2, 4))
  for (cfg in list(list(code = 2L, p = lcp(-1)),
                   list(code = 4L, p = list(scost = cost, alphasize = 2L, maxdist = 3)))) {
    got <- .Call("vltCopyProbe", r$seq, r$dim, r$len, cfg$p, 3L, cfg$code, pairs,
                 PACKAGE = "veltris")
    want <- vapply(1:3, function(k) call_pairwise(seqs[pairs[k, ]], cfg$p, norm = 3,
                                                  code = cfg$code), 0)
    expect_identical(got, want)
  }
})

test_that("chi-squared distances match a direct computation", {
  chisq <- function(x, w) .Call("vltChisq", x, dim(x), w, PACKAGE = "veltris")
  expect_identical(chisq(rbind(c(1, 2), c(3, 2)), c(4, 1)), 1)
  expect_identical(chisq(rbind(c(0, 0), c(3, 4)), c(1, 1)), 5)
  set.seed(2)
  x <- matrix(runif(7 * 4), 7, 4)
  w <- runif(4) + 0.5
  want <- as.vector(dist(sweep(x, 2, sqrt(w), "/")))
  expect_equal(chisq(x, w), want, tolerance = 1e-14)
  expect_identical(chisq(matrix(0, 1, 3), c(1, 1, 1)), numeric(0))
  expect_identical(chisq(matrix(0, 0, 3), c(1, 1, 1)), numeric(0))
  expect_identical(chisq(matrix(numeric(0), 3, 0), numeric(0)), c(0, 0, 0))
})

test_that("the trace level is kept and gates the trace", {
  old <- get_trace()
  on.exit(set_trace(old))
  set_trace(7L)
  expect_identical(get_trace(), 7)
  set_trace(-3L)
  expect_identical(get_trace(), -3)

  seqs <- list(1:2, c(1L, 3L))
  out <- capture_trace(6, call_pairwise(seqs, lcp(), code = 2))
  msgs <- out[nzchar(out)]
  expect_true(all(grepl("^distancefunctionsOO [0-9]+: ", msgs)))
  body <- sub("^distancefunctionsOO [0-9]+: ", "", msgs)
  expect_identical(body, c("Starting cstringdistance", "Choosing distance type",
                           "Choosing distance type", "Initparameters",
                           "Initparameters finished", "cmpres = 1 2 => 2.000000 "))
  # Messages with their own line break are followed by an empty line.
  expect_identical(length(out), 2L * length(msgs))

  cost <- array(0, c(2, 2, 2))
  out <- capture_trace(6, call_refseq(list(0:1, 1:0), list(scost = cost, alphasize = 2L,
                                                           maxdist = 1), code = 4, ref = 2))
  expect_identical(sum(grepl("^DHDdistance [0-9]+: DHD distance$", out)), 1L)
  expect_true(any(grepl("Starting cstringdistancerefseq", out)))
  expect_true(any(grepl("cmpres = 2 2 => 0.000000 ", out, fixed = TRUE)))

  chi <- capture_trace(6, .Call("vltChisq", matrix(1, 2, 1), c(2L, 1L), 1, PACKAGE = "veltris"))
  expect_true(any(grepl("^chisq [0-9]+: vltChisq$", chi)))

  for (level in c(0, 2, 5)) {
    out <- capture_trace(level, call_pairwise(seqs, lcp(), code = 2))
    expect_identical(out[grepl("cmpres", out)], character(0))
  }
  expect_identical(capture_trace(0, call_pairwise(seqs, lcp(), code = 2)), character(0))
})

test_that("unsupported metric codes are refused", {
  for (code in c(0L, 3L, -1L, 15L, 99L)) {
    expect_error(call_pairwise(list(1:2, 2:3), lcp(), code = code), "Unsupported distance type")
    expect_error(call_refseq(list(1:2, 2:3), lcp(), code = code, ref = 1),
                 "Unsupported distance type")
  }
})

test_that("the factory builds all 13 metric codes", {
  codes <- c(1L, 2L, 4:14)
  # The method table names no other code and leaves none out.
  expect_setequal(vlt_methods()$code, codes)
  r <- raw_seqs(rel_states)
  n <- r$dim[1]
  run <- function(entry, code) {
    args <- rel_args(entry, code, r, rel_params(code, r))
    do.call(.Call, c(list(entry), args, list(PACKAGE = "veltris")))
  }
  for (code in codes) {
    d <- run("cstringdistanceOO", code)
    expect_type(d, "double")
    expect_length(d, n * (n - 1) / 2)
    ref <- run("cstringrefseqdistanceOO", code)
    expect_type(ref, "double")
    expect_length(ref, n)
  }
})

test_that("inputs that would be read out of bounds are refused", {
  s <- raw_seqs(list(1:3, 2:3, 1:2))
  ok <- list(seq = s$seq, dim = s$dim, len = s$len, params = lcp(), norm = 0L,
             start = 0:3, members = 1:3, code = 2L)
  run <- function(...) {
    a <- modifyList(ok, list(...))
    .Call("cstringdistanceOO", a$seq, a$dim, a$len, a$params, a$norm, a$start,
          a$members, a$code, PACKAGE = "veltris")
  }
  expect_identical(run(), call_pairwise(list(1:3, 2:3, 1:2), lcp(), code = 2))
  bad <- list(
    list(args = list(dim = c(3L, 4L)), msg = "describes 12"),
    list(args = list(dim = c(3L)), msg = "'seqdim'"),
    list(args = list(dim = c(3, 3)), msg = "'seqdim'"),
    list(args = list(dim = c(-1L, 3L)), msg = "'seqdim'"),
    list(args = list(seq = s$seq + 0.5), msg = "sequence matrix must be of type integer"),
    list(args = list(len = c(3L, 2L)), msg = "lengths"),
    list(args = list(len = c(3L, 4L, 2L)), msg = "length 4 of sequence 2 is outside 0 .. 3"),
    list(args = list(len = c(3L, -1L, 2L)), msg = "outside 0 .. 3"),
    list(args = list(len = c(3L, NA, 2L)), msg = "outside 0 .. 3"),
    list(args = list(params = 1L), msg = "parameters must be a named list"),
    list(args = list(norm = integer(0)), msg = "normalization code"),
    list(args = list(code = 2), msg = "metric code"),
    list(args = list(start = 0:2), msg = "'groupstart'"),
    list(args = list(start = c(0L, 2L, 1L, 3L)), msg = "non-decreasing"),
    list(args = list(start = c(1L, 1L, 2L, 3L)), msg = "must run from 0 to 3"),
    list(args = list(start = c(0L, 1L, 2L, 4L)), msg = "must run from 0 to 3"),
    list(args = list(members = c(1L, 2L, 4L)), msg = "outside 1 .. 3"),
    list(args = list(members = c(1L, 2L, 2L)), msg = "more than once"),
    list(args = list(members = c(1L, 2L, NA)), msg = "outside 1 .. 3"),
    list(args = list(members = c(1, 2, 3)), msg = "'groupmembers' must be an integer")
  )
  for (b in bad) expect_error(do.call(run, b$args), b$msg, fixed = TRUE, info = deparse(b$args))

  ref <- function(r) .Call("cstringrefseqdistanceOO", s$seq, s$dim, s$len, lcp(), 0L, 2L, r,
                           PACKAGE = "veltris")
  for (r in list(0L, 4L, NA_integer_, integer(0), 1)) expect_error(ref(r), "'refseq'")

  cost <- array(0, c(2, 2, 3))
  dhd <- function(...) call_refseq(list(c(0, 1, 1), c(1, 0)),
                                   modifyList(list(scost = cost, alphasize = 2L, maxdist = 1),
                                              list(...)), code = 4, ref = 1)
  expect_error(dhd(scost = array(0, c(2, 2, 2))), "\"scost\" has 8 elements")
  expect_error(dhd(alphasize = 1L), "state code 1 of sequence 1 at position 2 is outside 0 .. 0")
  expect_error(dhd(maxdist = 1L), "\"maxdist\" must be a double vector")
  expect_error(call_refseq(list(c(0, -2)), list(scost = cost, alphasize = 2L, maxdist = 1),
                           code = 4, ref = 1), "state code -2")

  chisq <- function(x, d, w) .Call("vltChisq", x, d, w, PACKAGE = "veltris")
  expect_error(chisq(matrix(1, 2, 2), c(3L, 2L), c(1, 1)), "2 x 2|3 x 2")
  expect_error(chisq(matrix(1, 2, 2), c(2L, 2L), 1), "weights")
  expect_error(chisq(matrix(1L, 2, 2), c(2L, 2L), c(1, 1)), "double matrix")
  expect_error(chisq(matrix(1, 2, 2), 2L, c(1, 1)), "dimensions")
  expect_error(.Call("setSDDebugLevel", integer(0), PACKAGE = "veltris"), "trace level")
})
