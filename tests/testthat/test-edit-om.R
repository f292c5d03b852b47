# Optimal matching (metric code 1).

om_params <- function(scost, indel) list(scost = scost, alphasize = nrow(scost), indel = indel)

test_that("the worked example: one substitution left after skipping prefix and suffix", {
  p <- om_params(scost3, 1)
  expect_equal(edit_pair(c(0, 1, 2), c(0, 2, 2), p, 1L, norm = 0L), 1)
  expect_equal(edit_pair(c(0, 1, 2), c(0, 2, 2), p, 1L, norm = 3L), 1 / 6)
})

test_that("borders, prefixes and suffixes give |m - n| * indel", {
  p <- om_params(scost3, 1.5)
  cases <- list(
    list(x = integer(0), y = integer(0), d = 0),
    list(x = integer(0), y = c(2, 1, 0), d = 4.5),
    list(x = c(0, 1), y = c(0, 1, 2, 2), d = 3),      # prefix
    list(x = c(1, 2), y = c(0, 0, 1, 2), d = 3),      # suffix
    list(x = c(2, 1, 0), y = c(2, 1, 0), d = 0),
    list(x = c(0, 1, 1, 0), y = c(0, 2, 2, 0), d = 2)  # differ in the middle only
  )
  for (cs in cases) {
    expect_equal(edit_pair(cs$x, cs$y, p, 1L), cs$d, info = paste(cs$x, collapse = ""))
    expect_equal(edit_pair(cs$y, cs$x, p, 1L), cs$d, info = paste(cs$y, collapse = ""))
  }
  # Identical sequences are 0 under every normalization.
  for (nm in 0:4) expect_identical(edit_pair(c(2, 0, 1), c(2, 0, 1), p, 1L, norm = nm), 0)
})

test_that("a substitution dearer than two indels is replaced by a deletion and an insertion", {
  s <- matrix(c(0, 5, 5, 0), 2)
  expect_equal(edit_pair(c(0), c(1), om_params(s, 1), 1L), 2)
  expect_equal(edit_pair(c(0), c(1), om_params(s, 3), 1L), 5)
})

test_that("maxscost: upper triangle only, capped at 2 * indel, 2 * indel under norm 4", {
  # Distance (0) to (1, 1): raw is 1 + indel; maximum is indel + maxscost.
  x <- c(0); y <- c(1, 1)
  lower_big <- matrix(c(0, 9, 0.5, 0), 2)  # 9 below the diagonal, 0.5 above
  expect_equal(edit_pair(x, y, om_params(lower_big, 1), 1L, norm = 3L), 1.5 / (1 + 0.5))
  expect_equal(edit_pair(x, y, om_params(lower_big, 1), 1L, norm = 4L), 2 * 1.5 / (1.5 + 3))
  upper_big <- matrix(c(0, 0.5, 9, 0), 2)  # 9 above the diagonal: capped at 2
  # raw 3 (one deletion, two insertions), maximum 1 + 2
  expect_equal(edit_pair(x, y, om_params(upper_big, 1), 1L, norm = 3L), 3 / (1 + 2))
  non_pos <- matrix(c(0, 1, -1, 0), 2)     # upper triangle negative: maxscost 0
  expect_equal(edit_pair(c(0, 0), c(1, 1, 1), om_params(non_pos, 1), 1L, norm = 3L),
               edit_pair(c(0, 0), c(1, 1, 1), om_params(non_pos, 1), 1L) / 1)
})

# The library skips common prefixes and suffixes, the R recurrence does not:
# the sums then differ by rounding only, hence a small tolerance.
test_that("random sequences and costs agree with the full-table recurrence, all normalizations", {
  set.seed(11)
  for (rep in 1:12) {
    k <- sample(2:5, 1)
    sc <- rand_cost(k, grid = rep %% 2 == 0)
    indel <- sample(c(0.5, 1, 1.3, 2), 1)
    seqs <- rand_seqs(9, k, sample(3:9, 1))
    p <- om_params(sc, indel)
    raw <- ref_matrix(seqs, function(i, j) om_r(seqs[[i]], seqs[[j]], sc, indel))
    for (nm in 0:4) {
      ms <- maxscost_r(sc, indel, nm)
      ref <- ref_matrix(seqs, function(i, j) {
        m <- length(seqs[[i]]); n <- length(seqs[[j]])
        norm_r(raw[i, j], indel * abs(n - m) + ms * min(m, n), m, n, nm)
      })
      expect_equal(edit_matrix(seqs, p, 1L, norm = nm), ref, tolerance = 1e-12,
                   info = sprintf("rep %d norm %d", rep, nm))
    }
  }
})

test_that("long sequences (four-column strips) agree with the full-table recurrence", {
  set.seed(5)
  k <- 4
  sc <- rand_cost(k)
  seqs <- c(lapply(c(4, 5, 7, 8, 13, 20, 31), function(L) sample.int(k, L, TRUE) - 1L),
            list(integer(0), 2L, c(1L, 3L, 0L)))
  # A random diagonal (never read) and a zero one take different paths.
  for (zero in c(FALSE, TRUE)) {
    if (zero) diag(sc) <- 0
    ref <- ref_matrix(seqs, function(i, j) om_r(seqs[[i]], seqs[[j]], sc, 0.9))
    expect_equal(edit_matrix(seqs, om_params(sc, 0.9), 1L), ref, tolerance = 1e-12)
  }
  # A zero diagonal for some states only.
  sc[2, 2] <- 5
  ref <- ref_matrix(seqs, function(i, j) om_r(seqs[[i]], seqs[[j]], sc, 0.9))
  expect_equal(edit_matrix(seqs, om_params(sc, 0.9), 1L), ref, tolerance = 1e-12)
})

test_that("unit costs give stringdist's Levenshtein distance", {
  skip_if_not_installed("stringdist")
  set.seed(3)
  k <- 6
  seqs <- c(rand_seqs(30, k, 25), lapply(1:10, function(i) sample.int(k, 40, TRUE) - 1L))
  strs <- vapply(seqs, function(s) paste(letters[s + 1], collapse = ""), "")
  lv <- as.matrix(stringdist::stringdistmatrix(strs, method = "lv"))
  dimnames(lv) <- NULL
  p <- om_params(matrix(1, k, k) - diag(k), 1)
  expect_identical(edit_matrix(seqs, p, 1L), lv + 0)
})

test_that("the diagonal of scost is never read", {
  s <- scost3
  diag(s) <- NaN
  seqs <- list(c(0, 1, 2, 2), c(0, 2, 2), c(1, 1, 0, 2, 2, 1), c(2, 2, 2, 2, 2))
  expect_identical(edit_matrix(seqs, om_params(s, 1), 1L), edit_matrix(seqs, om_params(scost3, 1), 1L))
})

test_that("the pairwise and reference drivers agree", {
  set.seed(8)
  seqs <- rand_seqs(8, 3, 6)
  p <- om_params(scost3, 1)
  full <- edit_matrix(seqs, p, 1L, norm = 2L)
  expect_equal(call_refseq(seqs, p, norm = 2L, code = 1L, ref = 4L), full[, 4])
})
