# The result layouts of the threaded drivers: where each distance of the
# distinct sequences goes in the full set, with and without repeats, on one
# and several threads, under every lane setting. The oracle is the serial
# driver on the distinct sequences alone, spread to the full set in R.

layout_lanes <- function(lanes, expr) {
  old <- options(veltris.lanes = lanes)
  on.exit(options(old))
  force(expr)
}

# The full `dist` vector of `s` (with repeats) from the serial driver run on
# its distinct sequences only, spread in R: pair (a, b) gets the distance of
# their distinct sequences, 0 inside a group.
layout_oracle <- function(s, method, args, norm = "none") {
  pr <- veltris:::.vlt_prepare(s)
  req <- veltris:::.vlt_request(s, method, norm, args)
  params <- veltris:::.vlt_params(req$method, s, pr, req$args, req$norm_code)
  D <- pr$dim[1]
  dd <- .Call("cstringdistanceOO", pr$seq, pr$dim, pr$len, params, as.integer(req$norm_code),
              as.integer(0:D), seq_len(D), as.integer(req$info$code), PACKAGE = "veltris")
  full <- matrix(0, D, D)
  full[lower.tri(full)] <- dd
  full <- full + t(full)
  g <- veltris:::.vlt_group_ids(pr)
  N <- length(g)
  if (N < 2) return(numeric(0))
  ij <- which(lower.tri(matrix(0, N, N)), arr.ind = TRUE)
  full[cbind(g[ij[, 1]], g[ij[, 2]])]
}

# Random sequences over `k` states of one length `L`, with `reps` of them
# replaced by copies of others: groups of one and of several, whose members
# are not in the order of their groups.
layout_set <- function(n, L, k, reps) {
  X <- matrix(sample.int(k, n * L, replace = TRUE), n)
  if (reps > 0) X[sample(n, reps), ] <- X[sample(n, reps, replace = TRUE), ]
  st <- letters[seq_len(k)]
  vlt_seq(as.data.frame(matrix(st[X], n)), states = st)
}

test_that("every layout of the full set gives the serial driver's bits, with and without repeats", {
  set.seed(41)
  sm2 <- 2 * (matrix(1, 4, 4) - diag(4))
  sm1 <- matrix(1, 4, 4) - diag(4)
  smr <- matrix(c(0, 0.3, 1.1, 0.7, 0.3, 0, 0.9, 1.3, 1.1, 0.9, 0, 0.6, 0.7, 1.3, 0.6, 0), 4)
  cases <- list(
    list(method = "om", args = list(sm = sm2, indel = 1)),
    list(method = "om", args = list(sm = sm1, indel = 1), norm = "maxdist"),
    list(method = "om", args = list(sm = smr, indel = 0.7), norm = "yujianbo"),
    list(method = "hamming", args = list()),
    list(method = "lcp", args = list(), norm = "gmean"),
    list(method = "twed", args = list()))
  # No repeats (the result written in place, in long runs of pairs up to
  # 64 positions, shorter ones past), a few and many repeats (the distances
  # spread to the groups), and 16 distinct sequences among 90.
  sets <- list(none = layout_set(300, 12, 4, 0), long = layout_set(80, 70, 4, 0),
               few = layout_set(90, 12, 4, 5), many = layout_set(90, 12, 4, 60),
               dense = layout_set(90, 2, 4, 0))
  for (cs in cases) {
    norm <- if (is.null(cs$norm)) "none" else cs$norm
    for (nm in names(sets)) {
      s <- sets[[nm]]
      want <- layout_oracle(s, cs$method, cs$args, norm)
      for (lanes in c("auto", "int16", "double")) for (threads in c(1L, 3L)) {
        got <- layout_lanes(lanes, do.call(vlt_dist, c(list(s, cs$method, norm = norm, threads = threads,
                                                             progress = FALSE), cs$args)))
        expect_identical(as.vector(got), want,
                         info = sprintf("%s %s, set %s, lanes %s, %d threads", cs$method, norm, nm,
                                        lanes, threads))
      }
    }
  }
})

test_that("a set whose repeats are all of one sequence, or of no sequence, spreads as the oracle", {
  set.seed(42)
  X <- matrix(sample(c("a", "b", "c"), 40 * 6, replace = TRUE), 40)
  X[c(3, 17, 29, 40), ] <- matrix(X[11, ], 4, 6, byrow = TRUE)
  s <- vlt_seq(as.data.frame(X))
  for (threads in c(1L, 4L)) {
    expect_identical(as.vector(vlt_dist(s, "om", threads = threads)), layout_oracle(s, "om", list()))
  }
  one <- vlt_seq(as.data.frame(matrix("a", 7, 5)))
  expect_identical(as.vector(vlt_dist(one, "om", threads = 2)), rep(0, 21))
  expect_identical(as.vector(vlt_dist(one[1], "om")), numeric(0))
})

test_that("cross distances agree both ways with the full matrix under symmetric costs", {
  set.seed(43)
  s <- layout_set(60, 15, 5, 12)
  sm <- 2 * (matrix(1, 5, 5) - diag(5))
  full <- as.matrix(vlt_dist(s, "om", sm = sm, indel = 1, threads = 2))
  a <- 1:25
  b <- 20:60
  for (lanes in c("auto", "int16")) for (threads in c(1L, 3L)) {
    layout_lanes(lanes, {
      ab <- vlt_crossdist(s[a], s[b], "om", sm = sm, indel = 1, threads = threads)
      ba <- vlt_crossdist(s[b], s[a], "om", sm = sm, indel = 1, threads = threads)
    })
    info <- sprintf("lanes %s, %d threads", lanes, threads)
    expect_identical(as.vector(ab), as.vector(full[a, b]), info = info)
    expect_identical(as.vector(ba), as.vector(t(full[a, b])), info = info)
  }
  # Without repeats the native matrix is the result itself; with them it
  # is spread. Either way the values of the full matrix, the labels and the
  # attributes of the call.
  for (set in list(plain = layout_set(40, 15, 5, 0), repeats = s)) {
    full_n <- as.matrix(vlt_dist(set, "om", sm = sm, indel = 1, norm = "maxdist"))
    ab <- vlt_crossdist(set[1:12], set[10:30], "om", sm = sm, indel = 1, norm = "maxdist")
    expect_identical(as.vector(ab), as.vector(full_n[1:12, 10:30]))
    expect_identical(dim(ab), c(12L, 21L))
    expect_identical(dimnames(ab), list(rownames(set$codes)[1:12], rownames(set$codes)[10:30]))
    expect_identical(attr(ab, "method"), "om")
    expect_identical(attr(ab, "norm"), "maxdist")
    expect_true(attr(ab, "bounded"))
  }
  # A metric without lanes, both directions of its runs of pairs.
  for (direction in c("prefix", "suffix")) {
    full <- as.matrix(vlt_dist(s, "lcp", direction = direction, norm = "maxdist", threads = 2))
    ab <- vlt_crossdist(s[a], s[b], "lcp", direction = direction, norm = "maxdist", threads = 3)
    ba <- vlt_crossdist(s[b], s[a], "lcp", direction = direction, norm = "maxdist", threads = 1)
    expect_identical(as.vector(ab), as.vector(full[a, b]), info = direction)
    expect_identical(as.vector(ba), as.vector(t(full[a, b])), info = direction)
    expect_identical(as.vector(vlt_dist(s, "lcp", direction = direction, norm = "maxdist")),
                     layout_oracle(s, "lcp", list(direction = direction), "maxdist"))
  }
})

test_that("the range found as the values are written is that of the values", {
  set.seed(44)
  ranged <- function(s, method, args, norm, threads) {
    pr <- veltris:::.vlt_prepare(s)
    req <- veltris:::.vlt_request(s, method, norm, args)
    params <- veltris:::.vlt_params(req$method, s, pr, req$args, req$norm_code)
    .Call("vltDistRanged", pr$seq, pr$dim, pr$len, params, as.integer(req$norm_code),
          pr$groupstart, pr$groupmembers, as.integer(req$info$code), as.integer(threads), FALSE,
          PACKAGE = "veltris")
  }
  # Sequences that all differ in every position: every distinct pair is
  # above 0, so the 0 of a repeat must come from the groups.
  apart <- vlt_seq(as.data.frame(matrix(rep(c("a", "b", "c", "a", "b"), each = 4), 5,
                                        byrow = TRUE)))
  cases <- list(
    list(s = layout_set(70, 9, 4, 0), method = "om", norm = "none"),
    list(s = layout_set(70, 9, 4, 20), method = "om", norm = "gmean"),
    list(s = layout_set(70, 9, 4, 20), method = "lcp", norm = "maxlength"),
    list(s = apart, method = "hamming", norm = "none"),
    list(s = apart[1:3], method = "hamming", norm = "none"),
    list(s = apart[1], method = "hamming", norm = "none"))
  for (k in seq_along(cases)) for (threads in c(1L, 3L)) {
    cs <- cases[[k]]
    got <- ranged(cs$s, cs$method, list(), cs$norm, threads)
    values <- as.vector(got)
    expect_identical(attr(got, "range"), .Call("vltValueRange", values, PACKAGE = "veltris"),
                     info = sprintf("case %d, %d threads", k, threads))
    expect_identical(values, layout_oracle(cs$s, cs$method, list(), cs$norm))
  }
  expect_identical(attr(ranged(apart, "hamming", list(), "none", 2L), "range"), c(0, 4))
  # The cross driver the same way: rows that are the column itself (0),
  # pairs taken either way, an empty set of rows.
  s <- layout_set(50, 9, 4, 8)
  pr <- veltris:::.vlt_prepare(s)
  req <- veltris:::.vlt_request(s, "om", "maxlength", list())
  params <- veltris:::.vlt_params(req$method, s, pr, req$args, req$norm_code)
  D <- pr$dim[1]
  for (rows in list(seq_len(D), c(3L, 1L, 7L), integer(0))) for (lower in c(TRUE, FALSE)) {
    for (threads in c(1L, 3L)) {
      got <- .Call("vltCrossRanged", pr$seq, pr$dim, pr$len, params, 1L, 1L, rows, c(2L, 5L, 3L),
                   lower, threads, FALSE, PACKAGE = "veltris")
      plain <- .Call("cstringcrossdistancethreadsOO", pr$seq, pr$dim, pr$len, params, 1L, 1L, rows,
                     c(2L, 5L, 3L), lower, 1L, FALSE, PACKAGE = "veltris")
      info <- sprintf("%d rows, lowerFirst %s, %d threads", length(rows), lower, threads)
      expect_identical(attr(got, "range"), .Call("vltValueRange", as.vector(plain), PACKAGE = "veltris"),
                       info = info)
      attr(got, "range") <- NULL
      expect_identical(got, plain, info = info)
    }
  }
  # The block driver too: rows against every row, a row repeated.
  for (rows in list(c(4L, 1L, 4L), seq_len(D))) for (threads in c(1L, 3L)) {
    got <- .Call("vltBlockRanged", pr$seq, pr$dim, pr$len, params, 1L, 1L, rows, threads, FALSE,
                 PACKAGE = "veltris")
    plain <- .Call("cstringblockdistancethreadsOO", pr$seq, pr$dim, pr$len, params, 1L, 1L, rows,
                   1L, FALSE, PACKAGE = "veltris")
    info <- sprintf("block of %d rows, %d threads", length(rows), threads)
    expect_identical(attr(got, "range"), .Call("vltValueRange", as.vector(plain), PACKAGE = "veltris"),
                     info = info)
    attr(got, "range") <- NULL
    expect_identical(got, plain, info = info)
  }
  # vlt_dist(), vlt_crossdist() and vlt_dist_block() read the range and
  # leave no trace of it.
  expect_null(attr(vlt_crossdist(apart[1:2], apart, "hamming"), "range"))
  blk <- vlt_dist_block(s, c(2, 9), "om", norm = "maxlength")
  expect_identical(names(attributes(blk)), c("dim", "dimnames", "method"))
  expect_identical(as.vector(blk), as.vector(as.matrix(vlt_dist(s, "om", norm = "maxlength"))[c(2, 9), ]))
  d <- vlt_dist(apart, "hamming", norm = "maxlength")
  expect_null(attr(d, "range"))
  expect_identical(attr(d, "Size"), 5L)
})
