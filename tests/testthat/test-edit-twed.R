# Time warp edit distance (metric code 14).

twed_params <- function(scost, indel, nu, lambda) list(scost = scost, alphasize = nrow(scost), indel = indel, nu = nu, lambda = lambda)

test_that("the worked examples", {
  p <- twed_params(scost3, 1, 0.5, 1)
  expect_equal(edit_pair(c(0, 1), c(1, 1), p, 14L), 2)
  expect_equal(edit_pair(c(0, 1), c(1, 1), p, 14L, norm = 3L), 0.5)
  expect_equal(edit_pair(2, 0, p, 14L), 2)
})

test_that("borders use indel, the bound uses lambda", {
  p <- twed_params(scost3, 0.7, 0.5, 2)
  expect_identical(edit_pair(integer(0), integer(0), p, 14L), 0)
  expect_equal(edit_pair(integer(0), c(0, 1, 2), p, 14L), 3 * 0.7)
  # bound lambda * 3 + maxscost * 0
  expect_equal(edit_pair(integer(0), c(0, 1, 2), p, 14L, norm = 3L), 2.1 / 6)
  for (nm in 0:4) expect_identical(edit_pair(c(2, 0, 1), c(2, 0, 1), p, 14L, norm = nm), 0)
})

test_that("the first position's predecessor is state 1", {
  # With a non-zero diagonal for state 1 only, a first match of unequal states
  # pays s(A1, B1) + s(1, 1); nu 0, large lambda and indel keep the match.
  s <- scost3
  s[2, 2] <- 0.25
  p <- twed_params(s, 10, 0, 10)
  expect_equal(edit_pair(0, 2, p, 14L), 2 + 0.25)
  # Equal first states with equal predecessors cost nothing.
  expect_identical(edit_pair(0, 0, p, 14L), 0)
  # A deletion of a state equal to its predecessor costs only nu + lambda.
  p2 <- twed_params(scost3, 10, 0.5, 0.25)
  expect_equal(edit_pair(c(0, 0), 0, p2, 14L), 0.75)
})

test_that("random sequences agree with the full-table recurrence, all normalizations", {
  set.seed(14)
  for (rep in 1:8) {
    k <- sample(2:5, 1)
    sc <- rand_cost(k, grid = rep %% 2 == 1)
    indel <- runif(1, 0.3, 2); nu <- sample(c(0, 0.25, 1), 1); lambda <- runif(1, 0, 1.5)
    seqs <- rand_seqs(8, k, 7)
    p <- twed_params(sc, indel, nu, lambda)
    for (nm in 0:4) {
      ms <- maxscost_r(sc, indel, nm)
      ref <- ref_matrix(seqs, function(i, j) {
        m <- length(seqs[[i]]); n <- length(seqs[[j]])
        norm_r(twed_r(seqs[[i]], seqs[[j]], sc, indel, nu, lambda), lambda * abs(n - m) + ms * min(m, n), m, n, nm)
      })
      expect_equal(edit_matrix(seqs, p, 14L, norm = nm), ref, tolerance = 0,
                   info = sprintf("rep %d norm %d", rep, nm))
    }
  }
})

test_that("fewer than two states are refused", {
  r <- raw_seqs(list(c(0L, 0L), 0L))
  p <- twed_params(matrix(0, 1, 1), 1, 0.5, 1)
  expect_error(.Call("cstringdistanceOO", r$seq, r$dim, r$len, p, 0L, 0:2, 1:2, 14L,
                     PACKAGE = "veltris"), "alphasize.*at least 2")
})
