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

# The published time warp edit distance, positions as time stamps: infinite
# borders, both sequences preceded by the same padding state (which costs
# nothing against itself), match d(x_i, y_j) + d(x_i-1, y_j-1) + 2 nu |i - j|,
# deletion d(x_i, x_i-1) + nu + lambda.
twed_published_r <- function(x, y, scost, nu, lambda) {
  m <- length(x); n <- length(y)
  D <- matrix(Inf, m + 1, n + 1)
  D[1, 1] <- 0
  d <- function(a, b) if (is.na(a) && is.na(b)) 0 else if (is.na(a) || is.na(b)) Inf else scost[a + 1, b + 1]
  px <- c(NA, x); py <- c(NA, y)
  for (i in seq_len(m)) for (j in seq_len(n)) {
    mt <- D[i, j] + (d(x[i], y[j]) + d(px[i], py[j])) + 2 * nu * abs(i - j)
    dx <- D[i, j + 1] + d(x[i], px[i]) + nu + lambda
    dy <- D[i + 1, j] + d(y[j], py[j]) + nu + lambda
    D[i + 1, j + 1] <- min(mt, dx, dy)
  }
  D[m + 1, n + 1]
}

test_that("the two choices of the border and the first predecessor, and the published form", {
  s <- vlt_seq(rbind(c(3, 2), c(1, NA), c(2, NA)))
  d <- as.matrix(vlt_dist(s, "twed", nu = 0.1, lambda = 0.1, threads = 1))
  expect_equal(d[2:3, 1], c(4.2, 2.2), ignore_attr = TRUE)
  expect_equal(d[3, 2], 1.2)
  expect_gt(d[2, 1], d[3, 1] + d[3, 2])  # the triangle inequality fails
  s2 <- vlt_seq(rbind(c(3, 2), c(1, NA), c(2, NA)), alphabet = c(2, 1, 3))
  d2 <- as.matrix(vlt_dist(s2, "twed", nu = 0.1, lambda = 0.1, threads = 1))
  expect_equal(d2[2:3, 1], c(2.2, 3.2), ignore_attr = TRUE)
  # Infinite borders: no path starts with a deletion; both orders agree.
  for (x in list(s, s2)) {
    di <- as.matrix(vlt_dist(x, "twed", nu = 0.1, lambda = 0.1, indel = Inf, threads = 1))
    expect_equal(di[lower.tri(di)], c(4.2, 4.2, 2))
  }
  expect_error(vlt_dist(s, "twed", norm = "yujianbo", indel = Inf), "indel")
  expect_error(vlt_dist(s, "om", indel = Inf), "indel")
})

test_that("an infinite or very large indel gives the published distance on every path", {
  set.seed(141)
  k <- 5L
  seqs <- c(list(integer(0), 2L, c(1L, 1L)), rand_seqs(25, k, 12),
            list(sample.int(k, 12, replace = TRUE) - 1L))
  n <- length(seqs)
  r <- raw_seqs(seqs)
  sets <- .Call("vltSimdProbe", PACKAGE = "veltris")[-1]
  for (grid in c(TRUE, FALSE)) {
    sc <- rand_cost(k, grid = grid)
    diag(sc) <- 0
    nu <- if (grid) 0.5 else 0.3
    lambda <- if (grid) 1 else 0.7
    # The costs are not symmetric: ref[i, j] is the distance of i to j.
    ref <- matrix(0, n, n)
    for (i in seq_len(n)) for (j in seq_len(n)) ref[i, j] <- twed_published_r(seqs[[i]], seqs[[j]], sc, nu, lambda)
    lower <- lower.tri(ref)
    nonempty <- outer(lengths(seqs) > 0, lengths(seqs) > 0, "&")
    for (indel in c(Inf, 1e6)) {
      p <- twed_params(sc, indel, nu, lambda)
      # The per-pair code over the full matrix.
      # The per-pair code over the full matrix (each pair as (i, j), i < j).
      got <- edit_matrix(seqs, p, 14L)
      keep <- lower & (nonempty | indel == Inf)
      expect_false(anyNA(got))
      expect_equal(got[keep], t(ref)[keep], tolerance = 1e-12,
                   info = sprintf("per pair, grid %s, indel %g", grid, indel))
      # The batched kernels under every instruction set, either side, every
      # normalization that a finite or infinite indel allows, against the
      # per-pair code bit for bit; the raw distances against the reference.
      for (set in sets) {
        old <- options(veltris.simd = set)
        for (rev in c(FALSE, TRUE)) for (sh in c(4L, n, 2L)) for (norm in 0:3) {
          b <- .Call("vltBatchProbe", r$seq, r$dim, r$len, p, as.integer(norm), 14L, sh,
                     seq_len(n), rev, PACKAGE = "veltris")
          expect_gt(attr(b, "lanes"), 0)
          attributes(b) <- NULL
          pr <- if (rev) cbind(seq_len(n), sh) else cbind(sh, seq_len(n))
          pp <- .Call("vltCopyProbe", r$seq, r$dim, r$len, p, as.integer(norm), 14L,
                      matrix(as.integer(pr), ncol = 2), PACKAGE = "veltris")
          info <- sprintf("%s, grid %s, indel %g, shared %d, reversed %s, norm %d", set, grid,
                          indel, sh, rev, norm)
          expect_false(anyNA(b), info = info)
          expect_identical(b, pp, info = info)
          if (norm == 0L) {
            want <- if (rev) ref[, sh] else ref[sh, ]
            keep <- nonempty[sh, ] | indel == Inf
            expect_equal(b[keep], want[keep], tolerance = 1e-12, info = info)
          }
        }
        options(old)
      }
    }
    # From R, on one and on several threads (the threaded driver with the
    # batched kernels), with symmetric costs (vlt_dist() computes each pair
    # in the order of the first appearance of its distinct sequences).
    sym <- sc + t(sc)
    ref <- ref_matrix(seqs, function(i, j) twed_published_r(seqs[[i]], seqs[[j]], sym, nu, lambda))
    alphabet <- as.character(seq_len(k))
    s <- vlt_seq(t(vapply(seqs, function(x) c(alphabet[x + 1], rep(NA, 12 - length(x))), character(12))),
                 alphabet = alphabet)
    for (th in c(1L, 3L)) {
      d <- as.matrix(vlt_dist(s, "twed", sm = sym, indel = Inf, nu = nu, lambda = lambda, threads = th))
      expect_equal(unname(d), ref, tolerance = 1e-12, info = sprintf("threads %d", th))
    }
  }
  # With a metric for the costs (here the default constant costs, and
  # symmetric random ones), the published form is a metric too, where the
  # library's default border is not (see the test above).
  for (sc in list(matrix(2, k, k), { m <- rand_cost(k); m + t(m) })) {
    diag(sc) <- 0
    sc <- sc + 0  # keep the triangle inequality of the costs themselves:
    for (a in 1:k) for (b in 1:k) sc[a, b] <- min(sc[a, b], min(sc[a, ] + sc[, b]))
    d <- edit_matrix(seqs[-1], twed_params(sc, Inf, 0.3, 0.2), 14L)
    for (j in seq_len(nrow(d))) expect_true(all(d <= outer(d[, j], d[j, ], "+") + 1e-9))
  }
})

test_that("integer lanes: the per-pair bits, and the costs that send a pass there", {
  set.seed(142)
  k <- 5L
  seqs <- c(list(integer(0), 2L, c(1L, 1L)), rand_seqs(36, k, 16),
            list(sample.int(k, 16, replace = TRUE) - 1L))
  n <- length(seqs)
  r <- raw_seqs(seqs)
  grid <- rand_cost(k, grid = TRUE)  # the diagonal is read too
  # Costs, nu, lambda and indel that are whole multiples of a power of two
  # go to int16 lanes while a pass's values fit, else to int32 ones; costs
  # off every such grid or above 255 units, and an infinite or negative
  # (zero) indel, stay in doubles.
  cases <- list(
    list(p = twed_params(grid, 1, 0.5, 0.25), lanes = "int16"),
    # A zero diagonal: the match costs of a column are sums of rows by state.
    list(p = twed_params(replace(grid, cbind(1:k, 1:k), 0), 1, 0.5, 0.25), lanes = "int16"),
    list(p = twed_params(grid / 64, 1 / 32, 0, 1 / 128), lanes = "int16"),
    list(p = twed_params(grid, 2048, 0.5, 0.25), lanes = "int32"),  # long border steps
    list(p = twed_params(grid, 1, 0.1, 0.25), lanes = "double"),
    list(p = twed_params(grid + 1 / 3, 1, 0.5, 0.25), lanes = "double"),
    list(p = twed_params(grid, 1, 0.5, 2^-8), lanes = "double"),  # costs above 255 units
    list(p = twed_params(grid, Inf, 0.5, 0.25), lanes = "double"),
    list(p = twed_params(grid, -0, 0.5, 0.25), lanes = "double")
  )
  sets <- .Call("vltSimdProbe", PACKAGE = "veltris")[-1]
  for (case in cases) for (set in sets) for (setting in c("auto", "int32", "double")) {
    old <- options(veltris.simd = set, veltris.lanes = setting)
    p16 <- p32 <- lanes <- 0
    for (norm in c(0L, 2L)) for (sh in c(2L, n, 9L)) for (rev in c(FALSE, TRUE)) {
      b <- .Call("vltBatchProbe", r$seq, r$dim, r$len, case$p, norm, 14L, sh, seq_len(n), rev,
                 PACKAGE = "veltris")
      p16 <- p16 + attr(b, "int16")
      p32 <- p32 + attr(b, "int32")
      lanes <- lanes + attr(b, "lanes")
      attributes(b) <- NULL
      pr <- if (rev) cbind(seq_len(n), sh) else cbind(sh, seq_len(n))
      pp <- .Call("vltCopyProbe", r$seq, r$dim, r$len, case$p, norm, 14L,
                  matrix(as.integer(pr), ncol = 2), PACKAGE = "veltris")
      info <- sprintf("%s, %s lanes, %s costs, norm %d, shared %d, reversed %s", set, setting,
                      case$lanes, norm, sh, rev)
      expect_identical(b, pp, info = info)
      if (norm == 0L && is.finite(case$p$indel) && sh == 9L) {
        ref <- vapply(seq_len(n), function(j) {
          x <- seqs[[sh]]; y <- seqs[[j]]
          if (rev) twed_r(y, x, case$p$scost, case$p$indel, case$p$nu, case$p$lambda)
          else twed_r(x, y, case$p$scost, case$p$indel, case$p$nu, case$p$lambda)
        }, 0)
        expect_equal(b, ref, tolerance = 1e-12, info = info)
      }
    }
    want <- case$lanes
    if (want == "int16" && (setting == "int32" || set == "portable")) want <- "int32"
    if (setting == "double") want <- "double"
    info <- sprintf("%s, %s lanes, %s costs", set, setting, case$lanes)
    expect_gt(lanes, 0)
    if (want == "double") expect_identical(c(p16, p32), c(0, 0), info = info)
    if (want == "int16") expect_identical(c(p16, p32), c(lanes, 0), info = info)
    if (want == "int32") {
      # The passes of a short shared sequence may still fit int16.
      expect_gt(p32, 0, label = info)
      expect_identical(p16 + p32, lanes, info = info)
      if (setting == "int32" || set == "portable") expect_identical(p16, 0, info = info)
    }
    options(old)
  }
})
