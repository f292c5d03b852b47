# The per-pair code of every edit distance keeps a few columns of its
# tables, not whole tables: its scratch grows with the length of the
# sequences, not with its square, and its values are those of the plain
# recurrence.

# c(scratch reported to the memory budget, bytes one further worker
# allocates) for sequences of up to L positions; `dur` adds unit durations.
om_scratch <- function(L, params, code = 1L, dur = FALSE) {
  r <- raw_seqs(list(rep(0:2, length.out = L), c(0L, 1L, 2L)))
  if (dur) params$seqdur <- matrix(1, 2, L)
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

# The edit distances whose recurrences read spell durations or price indels
# by their context: the metric code, the parameters beyond the costs, whether
# it reads durations, and the plain recurrence (x, y, their durations, the
# parameters, and the codes stored at position 0 of each row).
column_cases <- list(
  om_context_state = list(code = 7L, p = list(indelmethod = 0L, indels = c(0.4, 1.3, 0.9)),
                          ref = function(x, y, dx, dy, p, x0, y0)
                            omvi_r(x, y, p$scost, omvi_pricer(0, p$scost, 0, 0, 0, p$indels), x0, y0)),
  om_context_local = list(code = 7L, p = list(indelmethod = 1L, timecost = 0.5, localcost = 0.3),
                          ref = function(x, y, dx, dy, p, x0, y0) {
                            ms <- maxscost_r(p$scost, p$indel, 0L)
                            omvi_r(x, y, p$scost, omvi_pricer(1, p$scost, ms, 0.5, 0.3), x0, y0)
                          }),
  om_context_min = list(code = 7L, p = list(indelmethod = 2L, timecost = 0.2, localcost = 1.1),
                        ref = function(x, y, dx, dy, p, x0, y0) {
                          ms <- maxscost_r(p$scost, p$indel, 0L)
                          omvi_r(x, y, p$scost, omvi_pricer(2, p$scost, ms, 0.2, 1.1), x0, y0)
                        }),
  om_path_max = list(code = 9L, p = list(timecost = 0.4, localcost = 0.6, firststatemethod = 0L),
                     ref = function(x, y, dx, dy, p, x0, y0)
                       omvi2_r(x, y, p$scost, maxscost_r(p$scost, p$indel, 0L), 0.4, 0.6, 0, x0, y0)),
  om_path_context = list(code = 9L, p = list(timecost = 0.25, localcost = 1, firststatemethod = 1L),
                         ref = function(x, y, dx, dy, p, x0, y0)
                           omvi2_r(x, y, p$scost, maxscost_r(p$scost, p$indel, 0L), 0.25, 1, 1, x0, y0)),
  om_spell = list(code = 8L, p = list(timecost = 0.3), dur = TRUE,
                  ref = function(x, y, dx, dy, p, x0, y0) omper_r(x, y, dx, dy, p$scost, p$indel, 0.3)),
  om_scaled_gmean = list(code = 10L, p = list(sublink = 0L), dur = TRUE,
                         ref = function(x, y, dx, dy, p, x0, y0) omv_r(x, y, dx, dy, p$scost, p$indel, 0)),
  om_scaled_sum = list(code = 10L, p = list(sublink = 1L), dur = TRUE,
                       ref = function(x, y, dx, dy, p, x0, y0) omv_r(x, y, dx, dy, p$scost, p$indel, 1)),
  om_scaled_min = list(code = 10L, p = list(sublink = 2L), dur = TRUE,
                       ref = function(x, y, dx, dy, p, x0, y0) omv_r(x, y, dx, dy, p$scost, p$indel, 2))
)

test_that("the scratch of every other edit distance is linear in the length", {
  for (nm in names(column_cases)) {
    cs <- column_cases[[nm]]
    p <- c(list(scost = scost3, alphasize = 3L, indel = 1.5), cs$p)
    dur <- isTRUE(cs$dur)
    small <- om_scratch(2500, p, cs$code, dur)
    large <- om_scratch(10000, p, cs$code, dur)
    expect_identical(large[1], large[2], info = nm)
    expect_gt(small[1], 0)
    expect_lt(large[1] / small[1], 4.1)
    # A whole table of doubles at 10,000 positions takes 800 MB.
    expect_lt(large[1], 8 * 10001^2 / 20)
  }
})

test_that("the columns give the plain recurrences' values, long sequences and traced tables alike", {
  set.seed(7)
  sc <- rand_cost(3)
  diag(sc) <- c(0, 0.2, 0)  # read by the duration-scaled metric
  long <- sample.int(3, 1500, replace = TRUE) - 1L
  seqs <- list(long, long[c(1:6, 1400:1407)], c(2L, 2L, 1L, 0L, 1L), integer(0), 1L,
               c(0L, 0L, 2L, 1L, 1L, 0L, 2L, 2L, 1L, 0L, 1L))
  durs <- lapply(seqs, function(s) sample(c(0.5, 1, 1.5, 3), length(s), replace = TRUE))
  small <- seqs[3:6]
  for (nm in names(column_cases)) {
    cs <- column_cases[[nm]]
    p <- c(list(scost = sc, alphasize = 3L, indel = 0.7), cs$p)
    dur <- if (isTRUE(cs$dur)) durs else NULL
    for (ord in list(seq_along(seqs), rev(seq_along(seqs)))) {
      s <- seqs[ord]
      d <- dur[ord]
      want <- ref_matrix(s, function(a, b) {
        x <- s[[a]]; y <- s[[b]]
        cs$ref(x, y, d[[a]], d[[b]], p, if (length(x)) x[1] else 0L, if (length(y)) y[1] else 0L)
      })
      expect_identical(copy_probe(s, p, cs$code, dur = d), want[lower.tri(want)], info = nm)
    }
    # The trace level that prints whole tables keeps them, with the same values.
    dsmall <- if (isTRUE(cs$dur)) durs[3:6] else NULL
    traced <- NULL
    out <- capture_trace(11, traced <- copy_probe(small, p, cs$code, dur = dsmall))
    expect_gt(length(out), 0)
    expect_identical(traced, copy_probe(small, p, cs$code, dur = dsmall), info = nm)
  }
})
