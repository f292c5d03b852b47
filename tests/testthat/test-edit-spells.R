# Spell metrics with durations: duration-scaled costs (code 10) and time
# cost (code 8).

omv_params <- function(scost, indel, sublink) list(scost = scost, alphasize = nrow(scost), indel = indel, sublink = as.integer(sublink))
omper_params <- function(scost, indel, timecost) list(scost = scost, alphasize = nrow(scost), indel = indel, timecost = timecost)

test_that("duration-scaled costs: the worked example for each sublink", {
  s <- matrix(c(0, 1, 1, 0), 2)
  for (cs in list(list(l = 1, d = 5), list(l = 2, d = 1), list(l = 0, d = 2),
                  list(l = 3, d = 2), list(l = -1, d = 2))) {
    expect_equal(edit_pair(0, 1, omv_params(s, 1, cs$l), 10L, dx = 4, dy = 1), cs$d,
                 info = paste("sublink", cs$l))
  }
})

test_that("duration-scaled costs: borders, equal states, unit durations", {
  p <- omv_params(scost3, 1.5, 1)
  expect_identical(edit_pair(integer(0), integer(0), p, 10L, dx = numeric(0), dy = numeric(0)), 0)
  expect_equal(edit_pair(integer(0), c(0, 2), p, 10L, dx = numeric(0), dy = c(2, 3)), 1.5 * 5)
  expect_equal(edit_pair(1, 1, p, 10L, dx = 3, dy = 7), 0)
  # Unit durations: sublink 2 and 0 give optimal matching, sublink 1 doubles
  # every substitution.
  set.seed(4)
  seqs <- rand_seqs(8, 3, 6)
  dur <- lapply(seqs, function(s) rep(1, length(s)))
  om <- edit_matrix(seqs, list(scost = scost3, alphasize = 3L, indel = 1.5), 1L)
  expect_equal(edit_matrix(seqs, omv_params(scost3, 1.5, 2), 10L, dur = dur), om)
  expect_equal(edit_matrix(seqs, omv_params(scost3, 1.5, 0), 10L, dur = dur), om)
  expect_equal(edit_matrix(seqs, omv_params(scost3, 1.5, 1), 10L, dur = dur),
               edit_matrix(seqs, list(scost = 2 * scost3, alphasize = 3L, indel = 1.5), 1L))
})

test_that("time cost: the worked examples and borders", {
  s <- matrix(c(0, 1, 1, 0), 2)
  expect_equal(edit_pair(0, 0, omper_params(s, 2, 1), 8L, dx = 3, dy = 5), 2)
  expect_equal(edit_pair(0, 1, omper_params(s, 2, 1), 8L, dx = 3, dy = 5), 9)
  expect_equal(edit_pair(integer(0), c(1, 0), omper_params(s, 2, 0.5), 8L,
                         dx = numeric(0), dy = c(4, 6)), 2 * 2 + 0.5 * 10)
  expect_identical(edit_pair(c(1, 0), c(1, 0), omper_params(s, 2, 0.5), 8L, dx = c(2, 3), dy = c(2, 3), norm = 2L), 0)
  # timecost 0 is optimal matching on the states.
  set.seed(9)
  seqs <- rand_seqs(8, 3, 6)
  dur <- lapply(seqs, function(s) runif(length(s), 0.5, 4))
  expect_equal(edit_matrix(seqs, omper_params(scost3, 1.2, 0), 8L, dur = dur),
               edit_matrix(seqs, list(scost = scost3, alphasize = 3L, indel = 1.2), 1L))
})

test_that("random spells agree with the full-table recurrences, all normalizations", {
  set.seed(21)
  for (rep in 1:6) {
    k <- sample(2:4, 1)
    sc <- rand_cost(k)
    diag(sc) <- runif(k, 0, 0.5)  # read by the duration-scaled metric
    indel <- runif(1, 0.5, 2)
    seqs <- rand_seqs(7, k, 7)
    dur <- lapply(seqs, function(s) sample(c(0.5, 1, 2, 3.5), length(s), replace = TRUE))
    for (nm in 0:4) {
      ms <- maxscost_r(sc, indel, nm)
      bound <- function(i, j) indel * abs(length(seqs[[j]]) - length(seqs[[i]])) + ms * min(length(seqs[[i]]), length(seqs[[j]]))
      nrm <- function(d, i, j) norm_r(d, bound(i, j), length(seqs[[i]]), length(seqs[[j]]), nm)
      for (sl in c(1, 2, 0)) {
        ref <- ref_matrix(seqs, function(i, j)
          nrm(omv_r(seqs[[i]], seqs[[j]], dur[[i]], dur[[j]], sc, indel, sl), i, j))
        expect_equal(edit_matrix(seqs, omv_params(sc, indel, sl), 10L, norm = nm, dur = dur), ref,
                     tolerance = 0, info = sprintf("rep %d norm %d sublink %d", rep, nm, sl))
      }
      tc <- runif(1, 0, 1)
      ref <- ref_matrix(seqs, function(i, j)
        nrm(omper_r(seqs[[i]], seqs[[j]], dur[[i]], dur[[j]], sc, indel, tc), i, j))
      expect_equal(edit_matrix(seqs, omper_params(sc, indel, tc), 8L, norm = nm, dur = dur), ref,
                   tolerance = 0, info = sprintf("rep %d norm %d", rep, nm))
    }
  }
})

test_that("the bound ignores durations, so normalized values can exceed 1", {
  s <- matrix(c(0, 1, 1, 0), 2)
  expect_gt(edit_pair(0, integer(0), omv_params(s, 1, 1), 10L, norm = 3L, dx = 5, dy = numeric(0)), 1)
})

test_that("\"seqdur\" must cover the sequence matrix", {
  r <- raw_seqs(list(c(0L, 1L, 1L), c(1L, 0L)))
  for (code in c(8L, 10L)) {
    p <- c(list(scost = scost3, alphasize = 3L, indel = 1, timecost = 1, sublink = 1L),
           list(seqdur = matrix(1, 2, 2)))
    expect_error(.Call("cstringdistanceOO", r$seq, r$dim, r$len, p, 0L, 0:2, 1:2, code,
                       PACKAGE = "veltris"), "seqdur")
    p$seqdur <- matrix(1L, 2, 3)
    expect_error(.Call("cstringdistanceOO", r$seq, r$dim, r$len, p, 0L, 0:2, 1:2, code,
                       PACKAGE = "veltris"), "seqdur")
  }
})
