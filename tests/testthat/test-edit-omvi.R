# Optimal matching with context-dependent indels (metric code 7) and its
# three indel calculators.

omvi_params <- function(scost, indel, method, timecost = 0.5, localcost = 1, indels = NULL) {
  p <- list(scost = scost, alphasize = nrow(scost), indel = indel, indelmethod = as.integer(method))
  if (method == 0) p$indels <- indels else { p$timecost <- timecost; p$localcost <- localcost }
  p
}

test_that("the worked example: average and minimum context costs", {
  expect_equal(edit_pair(c(0, 2), c(0, 2, 2), omvi_params(scost3, 1.5, 1), 7L), 2)
  expect_equal(edit_pair(c(0, 2), c(0, 2, 2), omvi_params(scost3, 1.5, 2), 7L), 1)
  # Every method other than 0 and 1 is the minimum form.
  expect_equal(edit_pair(c(0, 2), c(0, 2, 2), omvi_params(scost3, 1.5, 7), 7L), 1)
  expect_equal(edit_pair(c(0, 2), c(0, 2, 2), omvi_params(scost3, 1.5, -1), 7L), 1)
})

test_that("the calculators price sP = 2, sN = 1 as 1.05 and 0.8", {
  # A single insertion of state 2 into (0, 1) at its end: the context of the
  # last column is (0, 1), whose costs of replacement by 2 are 2 and 1.
  # localcost 0.5; timecost 0.15 * maxscost 2 = 0.3. Large substitution costs
  # keep the alignment on the matches.
  s <- scost3
  expect_equal(edit_pair(c(0, 1), c(0, 1, 2), omvi_params(s, 1.5, 1, timecost = 0.15, localcost = 0.5), 7L),
               1.05)
  expect_equal(edit_pair(c(0, 1), c(0, 1, 2), omvi_params(s, 1.5, 2, timecost = 0.15, localcost = 0.5), 7L),
               0.8)
})

test_that("method 0 with every cost equal to indel is optimal matching", {
  set.seed(31)
  seqs <- rand_seqs(9, 3, 7)
  sc <- rand_cost(3)
  expect_equal(edit_matrix(seqs, omvi_params(sc, 1.2, 0, indels = rep(1.2, 3)), 7L, norm = 3L),
               edit_matrix(seqs, list(scost = sc, alphasize = 3L, indel = 1.2), 1L, norm = 3L))
})

test_that("localcost 0 makes every indel cost timecost * maxscost; the bound still uses indel", {
  set.seed(32)
  seqs <- rand_seqs(8, 3, 6)
  # maxscost = min(2, 2 * 1.5) = 2, so the indels cost 0.4 * 2.
  got <- edit_matrix(seqs, omvi_params(scost3, 1.5, 1, timecost = 0.4, localcost = 0), 7L)
  expect_equal(got, edit_matrix(seqs, list(scost = scost3, alphasize = 3L, indel = 0.8), 1L))
  expect_equal(edit_pair(c(0, 1), 0, omvi_params(scost3, 1.5, 1, timecost = 0.4, localcost = 0), 7L, norm = 3L),
               0.8 / (1.5 + 2))
})

test_that("the minimum form never exceeds the average form", {
  set.seed(33)
  seqs <- rand_seqs(10, 4, 7)
  sc <- rand_cost(4)
  a <- edit_matrix(seqs, omvi_params(sc, 1, 1, timecost = 0.3, localcost = 0.7), 7L)
  b <- edit_matrix(seqs, omvi_params(sc, 1, 2, timecost = 0.3, localcost = 0.7), 7L)
  expect_true(all(b <= a + 1e-12))
  expect_true(any(b < a))
})

test_that("an empty sequence is priced in the context of the code stored at its first position", {
  p <- omvi_params(scost3, 1.5, 1, timecost = 0.5, localcost = 1)  # base cost 1
  price <- omvi_pricer(1, scost3, 2, 0.5, 1)
  for (f in 0:2) {
    expect_equal(edit_pair(integer(0), c(1, 2), p, 7L, fill = f),
                 price(1, f, f) + price(2, f, f), info = paste("fill", f))
  }
})

test_that("random sequences agree with the full-table recurrence, every method and normalization", {
  set.seed(34)
  for (rep in 1:6) {
    k <- sample(2:4, 1)
    sc <- rand_cost(k, grid = rep %% 2 == 0)
    indel <- runif(1, 0.5, 2)
    seqs <- rand_seqs(7, k, 6)
    fill <- sample.int(k, 1) - 1L
    indels <- runif(k, 0.2, 2)
    for (method in 0:2) {
      tc <- runif(1, 0, 1); lc <- runif(1, 0, 1.5)
      p <- omvi_params(sc, indel, method, timecost = tc, localcost = lc, indels = indels)
      for (nm in 0:4) {
        ms <- maxscost_r(sc, indel, nm)
        price <- omvi_pricer(method, sc, ms, tc, lc, indels)
        ref <- ref_matrix(seqs, function(i, j) {
          x <- seqs[[i]]; y <- seqs[[j]]
          x0 <- if (length(x)) x[1] else fill
          y0 <- if (length(y)) y[1] else fill
          m <- length(x); n <- length(y)
          norm_r(omvi_r(x, y, sc, price, x0, y0), indel * abs(n - m) + ms * min(m, n), m, n, nm)
        })
        expect_equal(edit_matrix(seqs, p, 7L, norm = nm, fill = fill), ref, tolerance = 0,
                     info = sprintf("rep %d method %d norm %d", rep, method, nm))
      }
    }
  }
})

test_that("\"indels\" must hold a cost per state, and empty rows need a valid context code", {
  r <- raw_seqs(list(c(0L, 1L, 2L), c(2L, 1L)))
  p <- omvi_params(scost3, 1, 0, indels = c(1, 1))
  expect_error(.Call("cstringdistanceOO", r$seq, r$dim, r$len, p, 0L, 0:2, 1:2, 7L,
                     PACKAGE = "veltris"), "indels")
  # An empty sequence whose first cell holds a code outside the states.
  r <- raw_seqs(list(c(0L, 1L), integer(0)), fill = 5L)
  p <- omvi_params(scost3, 1, 1)
  expect_error(.Call("cstringdistanceOO", r$seq, r$dim, r$len, p, 0L, 0:2, 1:2, 7L,
                     PACKAGE = "veltris"), "state code 5 of sequence 2")
  # The path-dependent metric records it at the origin.
  p9 <- list(scost = scost3, alphasize = 3L, indel = 1, timecost = 0.1, localcost = 1,
             firststatemethod = 1L)
  expect_error(.Call("cstringdistanceOO", r$seq, r$dim, r$len, p9, 0L, 0:2, 1:2, 9L,
                     PACKAGE = "veltris"), "state code 5 of sequence 2")
  # Optimal matching never reads it.
  expect_equal(.Call("cstringdistanceOO", r$seq, r$dim, r$len,
                     list(scost = scost3, alphasize = 3L, indel = 1), 0L, 0:2, 1:2, 1L,
                     PACKAGE = "veltris"), 2)
  # With maxlen 0 there is no first cell, and every distance is 0.
  r <- raw_seqs(list(integer(0), integer(0), integer(0)))
  expect_identical(.Call("cstringdistanceOO", r$seq, r$dim, r$len, p, 3L, 0:3, 1:3, 7L,
                         PACKAGE = "veltris"), c(0, 0, 0))
})
