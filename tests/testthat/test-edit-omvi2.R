# Optimal matching with path-dependent indels (metric code 9).

omvi2_params <- function(scost, indel, timecost, localcost, fsm) {
  list(scost = scost, alphasize = nrow(scost), indel = indel, timecost = timecost,
       localcost = localcost, firststatemethod = as.integer(fsm))
}

test_that("the worked example: a repeated substitution pair costs 2 * timecost times its cost", {
  for (fsm in 0:1) {
    expect_equal(edit_pair(c(0, 0), c(1, 1), omvi2_params(scost3, 1.5, 0.1, 1, fsm), 9L), 1.4,
                 info = paste("firststatemethod", fsm))
  }
  # A single substitution pays the plain cost.
  expect_equal(edit_pair(0, 1, omvi2_params(scost3, 1.5, 0.1, 1, 0), 9L), 1)
})

test_that("an empty sequence against y: the first-state rules", {
  y <- c(2, 1, 1, 0)
  tc <- 0.3 * 2
  later <- sum(tc + 1 * scost3[cbind(y[-4] + 1, y[-1] + 1)])
  expect_equal(edit_pair(integer(0), y, omvi2_params(scost3, 1.5, 0.3, 1, 0), 9L),
               (tc + 1 * 2) + later)
  for (f in 0:2) {
    expect_equal(edit_pair(integer(0), y, omvi2_params(scost3, 1.5, 0.3, 1, 1), 9L, fill = f),
                 (tc + scost3[f + 1, y[1] + 1]) + later, info = paste("fill", f))
  }
  for (nm in 0:4) expect_identical(edit_pair(c(2, 0, 1), c(2, 0, 1), omvi2_params(scost3, 1.5, 0.3, 1, 0), 9L, norm = nm), 0)
})

test_that("a substitution less than 1e-7 dearer than the indel minimum is chosen", {
  s <- matrix(c(0, 1, 1, 0), 2)
  # localcost 0: both indel candidates of cell (1, 1) cost 2 * timecost * maxscost.
  near <- (1 - 5e-8) / 2
  expect_identical(edit_pair(0, 1, omvi2_params(s, 1, near, 0, 0), 9L), 1)
  far <- (1 - 2e-7) / 2
  expect_identical(edit_pair(0, 1, omvi2_params(s, 1, far, 0, 0), 9L), 2 * far + 0)
  expect_lt(2 * far, 1)
})

test_that("deletion and insertion closer than 1e-7 tie and keep the deletion", {
  # Cell (1, 1) of (0) against (1): the deletion candidate prices 0 after the
  # context (1, 1), the insertion candidate 1 after (0, 0); their costs of
  # replacement differ by 5e-6, times localcost 0.01. The substitution (9)
  # is far dearer, so the cell holds the tied minimum: the deletion
  # candidate, although it is the larger one.
  s <- matrix(c(0, 9 + 5e-6, 9, 0), 2)   # s(0, 1) = 9, s(1, 0) = 9 + 5e-6
  lc <- 0.01
  tc <- 0.01 * 9                          # timecost * maxscost
  first <- 0 + (lc * 9 + tc)
  D <- first + (lc * s[2, 1] + tc)
  I <- first + (lc * s[1, 2] + tc)
  expect_lt(abs(D - I), 1e-7)
  expect_gt(D, I)
  got <- edit_pair(0, 1, omvi2_params(s, 10, 0.01, lc, 0), 9L)
  expect_identical(got, D)
  expect_identical(got, omvi2_r(0, 1, s, 9, 0.01, lc, 0))
})

test_that("random sequences agree with the full-table recurrence, all normalizations", {
  set.seed(41)
  for (rep in 1:8) {
    k <- sample(2:4, 1)
    sc <- rand_cost(k, grid = TRUE)
    # Near ties: some costs move by less than 1e-7.
    if (rep %% 2 == 0) sc <- sc + sample(c(0, 3e-8, -4e-8), k * k, replace = TRUE)
    sc[sc < 0] <- 0
    indel <- sample(c(0.5, 1, 1.5), 1)
    seqs <- rand_seqs(7, k, 6)
    fill <- sample.int(k, 1) - 1L
    tc <- sample(c(0.1, 0.25, 0.5), 1); lc <- sample(c(0, 0.5, 1), 1); fsm <- rep %% 2
    p <- omvi2_params(sc, indel, tc, lc, fsm)
    for (nm in 0:4) {
      ms <- maxscost_r(sc, indel, nm)
      ref <- ref_matrix(seqs, function(i, j) {
        x <- seqs[[i]]; y <- seqs[[j]]
        x0 <- if (length(x)) x[1] else fill
        y0 <- if (length(y)) y[1] else fill
        m <- length(x); n <- length(y)
        norm_r(omvi2_r(x, y, sc, ms, tc, lc, fsm, x0, y0), indel * abs(n - m) + ms * min(m, n), m, n, nm)
      })
      expect_equal(edit_matrix(seqs, p, 9L, norm = nm, fill = fill), ref, tolerance = 0,
                   info = sprintf("rep %d norm %d", rep, nm))
    }
  }
})
