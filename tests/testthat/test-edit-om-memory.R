# Optimal matching's per-pair code keeps a few columns of its table, not the
# whole table: its scratch grows with the length of the sequences, not with
# its square, and its values are those of the plain recurrence.

om_scratch <- function(L, params, code = 1L) {
  r <- raw_seqs(list(rep(0:2, length.out = L), c(0L, 1L, 2L)))
  .Call("vltScratchProbe", r$seq, r$dim, r$len, params, 0L, code, PACKAGE = "veltris")
}

test_that("the scratch of optimal matching is linear in the length", {
  p <- list(scost = scost3, alphasize = 3L, indel = 1.5)
  small <- om_scratch(2500, p)
  large <- om_scratch(10000, p)
  # c(reported to the memory budget, allocated by one further worker)
  expect_identical(large[1], large[2])
  expect_gt(small[1], 0)
  # Four times the length: four times the scratch (plus what does not grow),
  # where a whole table would take sixteen times, 800 MB at 10,000.
  expect_lt(large[1] / small[1], 4.1)
  expect_lt(large[1], 8 * 10001^2 / 20)
})

# The plain recurrence on what is left once the common prefix and then the
# common suffix are set aside (the prefix changes no bit, the borders being
# the sums of the recurrence; the suffix does, with costs inexact in binary);
# nothing left to align costs |m - n| indels as one product.
om_trimmed_r <- function(x, y, scost, indel) {
  m <- length(x); n <- length(y)
  pre <- 0L
  while (pre < min(m, n) && x[pre + 1] == y[pre + 1]) pre <- pre + 1L
  x <- x[seq_len(m - pre) + pre]; y <- y[seq_len(n - pre) + pre]
  while (length(x) && length(y) && x[length(x)] == y[length(y)]) {
    x <- x[-length(x)]; y <- y[-length(y)]
  }
  if (!length(x) || !length(y)) return(abs(m - n) * indel)
  om_r(x, y, scost, indel)
}

test_that("the per-pair code gives the plain recurrence's values", {
  set.seed(24)
  # Short and long lengths (strips of four columns and the rest), costs with
  # a zero diagonal and without, an indel inexact in binary.
  cases <- list(
    list(scost = scost3, indel = 1.5, k = 3L),
    list(scost = rand_cost(4), indel = 0.1, k = 4L),
    list(scost = rand_cost(3, grid = TRUE), indel = 0.7, k = 3L)
  )
  for (cs in cases) {
    seqs <- c(rand_seqs(9, cs$k, 130), list(integer(0), 0L, c(1L, 0L, 1L, 1L, 0L)))
    p <- list(scost = cs$scost, alphasize = cs$k, indel = cs$indel)
    want <- ref_matrix(seqs, function(a, b) om_trimmed_r(seqs[[a]], seqs[[b]], cs$scost, cs$indel))
    expect_identical(copy_probe(seqs, p, 1L), want[lower.tri(want)], info = cs$indel)
    # The whole matrix, through the batched kernels and this code, too.
    got <- edit_matrix(seqs, p, 1L)
    expect_identical(got, want, info = cs$indel)
  }
  # A sequence of 10,000 positions against short ones, and the trace level
  # that keeps whole tables (for printing) gives the same values as the
  # columns.
  long <- sample.int(3, 10000, replace = TRUE) - 1L
  seqs <- list(long, long[c(1:7, 9000:9012)], c(2L, 2L, 1L, 0L, 1L))
  p <- list(scost = rand_cost(3), alphasize = 3L, indel = 0.3)
  want <- ref_matrix(seqs, function(a, b) om_trimmed_r(seqs[[a]], seqs[[b]], p$scost, p$indel))
  expect_identical(copy_probe(seqs, p, 1L), want[lower.tri(want)])
  small <- list(c(0L, 1L, 2L, 2L, 1L, 0L, 1L), c(1L, 1L, 2L, 0L, 0L, 2L), c(2L, 0L))
  traced <- NULL
  capture_trace(11, traced <- copy_probe(small, p, 1L))
  expect_identical(traced, copy_probe(small, p, 1L))
})

test_that("the time warp distance keeps two rows, with the recurrence's values", {
  p <- list(scost = scost3, alphasize = 3L, indel = 1.5, nu = 0.5, lambda = 1)
  small <- om_scratch(2500, p, 14L)
  large <- om_scratch(10000, p, 14L)
  expect_identical(large[1], large[2])
  expect_lt(large[1] / small[1], 4.1)
  expect_lt(large[1], 8 * 10001^2 / 20)
  set.seed(14)
  for (k in 2:4) {
    sc <- rand_cost(k)
    p <- list(scost = sc, alphasize = k, indel = 0.3, nu = 0.1, lambda = 0.7)
    seqs <- c(rand_seqs(9, k, 90), list(integer(0), 1L))
    want <- ref_matrix(seqs, function(a, b) twed_r(seqs[[a]], seqs[[b]], sc, p$indel, p$nu, p$lambda))
    expect_identical(copy_probe(seqs, p, 14L), want[lower.tri(want)], info = k)
  }
  # The trace level that keeps the whole table gives the same values.
  small <- list(c(0L, 1L, 2L, 2L, 1L), c(1L, 1L, 2L, 0L), c(2L, 0L))
  traced <- NULL
  capture_trace(11, traced <- copy_probe(small, p, 14L))
  expect_identical(traced, copy_probe(small, p, 14L))
})
