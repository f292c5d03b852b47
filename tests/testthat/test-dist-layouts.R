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
  # No repeats (the result written in place), a few and many repeats (the
  # distances spread to the groups), and 16 distinct sequences among 90.
  sets <- list(none = layout_set(90, 12, 4, 0), few = layout_set(90, 12, 4, 5),
               many = layout_set(90, 12, 4, 60), dense = layout_set(90, 2, 4, 0))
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
})
