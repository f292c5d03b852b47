# k-medoids on a full matrix against brute force, cluster::pam and copies.

# Weighted total distance of every point to its nearest medoid.
pam_total <- function(full, med, w) sum(w * apply(full[, med, drop = FALSE], 1, min))

# Random small distance matrices: continuous, or integer-valued (many ties).
pam_case <- function(n, ties) {
  x <- matrix(runif(n * 2), n)
  full <- as.matrix(dist(x))
  if (ties) full <- round(full * 4)
  full
}

test_that("no single swap improves the result, and the global optimum is reached on most sets", {
  set.seed(42)
  optimal <- 0
  cases <- 0
  for (case in 1:40) {
    n <- sample(6:10, 1)
    k <- sample(2:3, 1)
    full <- pam_case(n, ties = case %% 2 == 0)
    w <- if (case %% 3 == 0) sample(0:3, n, replace = TRUE) + 0.5 else rep(1, n)
    fit <- vlt_pam(as.dist(full), k, weights = if (case %% 3 == 0) w)
    got <- pam_total(full, fit$medoids, w)
    expect_equal(fit$total, got)
    tol <- 1e-9 * max(1, got)
    swapped <- outer(seq_len(k), setdiff(seq_len(n), fit$medoids), Vectorize(function(i, h) {
      m <- fit$medoids
      m[i] <- h
      pam_total(full, m, w)
    }))
    expect_gte(min(swapped), got - tol)
    best <- min(combn(n, k, function(m) pam_total(full, m, w)))
    cases <- cases + 1
    optimal <- optimal + (got <= best + tol)
  }
  expect_gte(optimal / cases, 0.8)
})

test_that("the result is consistent: nearest medoids, distances, objectives", {
  set.seed(5)
  full <- pam_case(60, ties = TRUE)
  rownames(full) <- colnames(full) <- paste0("p", 1:60)
  w <- runif(60)
  fit <- vlt_pam(as.dist(full), 4, weights = w)
  expect_s3_class(fit, "vlt_pam")
  expect_true(all(diff(fit$medoids) > 0))
  expect_identical(names(fit$medoids), paste0("p", fit$medoids))
  expect_identical(fit$id.med, fit$medoids)
  sub <- full[, fit$medoids]
  expect_identical(unname(fit$clustering), max.col(-sub, ties.method = "first"))
  expect_equal(unname(fit$distance), unname(apply(sub, 1, min)))
  expect_equal(fit$total, sum(w * fit$distance))
  expect_equal(fit$objective[["swap"]], fit$total / sum(w))
  expect_lte(fit$objective[["swap"]], fit$objective[["build"]])
})

test_that("BUILD matches cluster::pam's, and the swaps reach its objectives", {
  skip_if_not_installed("cluster")
  set.seed(11)
  rel <- numeric(0)
  for (case in 1:12) {
    n <- sample(80:200, 1)
    x <- matrix(rnorm(n * 3), n) + sample(0:3, n, replace = TRUE) * 2
    d <- dist(x)
    k <- sample(2:7, 1)
    ours <- vlt_pam(d, k)
    theirs <- cluster::pam(d, k)
    # Continuous data: no tied gains, so BUILD picks the same medoids.
    expect_equal(ours$objective[["build"]], theirs$objective[["build"]], tolerance = 1e-12)
    rel <- c(rel, ours$objective[["swap"]] / theirs$objective[["swap"]] - 1)
  }
  expect_lt(mean(rel), 0.005)
  expect_lt(max(rel), 0.03)
})

test_that("a weight counts as copies of the sequence", {
  set.seed(8)
  for (case in 1:4) {
    n <- 25
    full <- pam_case(n, ties = TRUE)
    w <- sample(1:3, n, replace = TRUE)
    copies <- rep(seq_len(n), w)
    fw <- vlt_pam(as.dist(full), 2:4, weights = w)
    fc <- vlt_pam(as.dist(full[copies, copies]), 2:4)
    for (k in c("2", "3", "4")) {
      expect_identical(fw[[k]]$total, fc[[k]]$total)
      expect_identical(unname(fw[[k]]$medoids), copies[fc[[k]]$medoids])
    }
  }
})

test_that("the medoids do not depend on the number of threads, and several k share BUILD", {
  set.seed(3)
  n <- 1100
  x <- matrix(runif(n * 4), n)
  d <- dist(round(x * 5))  # many ties
  one <- vlt_pam(d, c(3, 7), threads = 1)
  four <- vlt_pam(d, c(7, 3), threads = 4)
  expect_identical(one, four)
  expect_identical(one[["3"]], vlt_pam(d, 3, threads = 3))
  expect_s3_class(one, "vlt_pam_list")
  expect_output(print(one), "k = 3, 7")
})

test_that("starts: given medoids, random ones under set.seed", {
  set.seed(2)
  full <- pam_case(40, ties = FALSE)
  d <- as.dist(full)
  fit <- vlt_pam(d, 3, init = c(1, 2, 3))
  expect_equal(fit$objective[["build"]], pam_total(full, 1:3, rep(1, 40)) / 40)
  set.seed(9)
  a <- vlt_pam(d, 3, init = "random")
  set.seed(9)
  expect_identical(vlt_pam(d, 3, init = "random"), a)
  # k = 1: the medoid is the point of smallest total distance
  expect_identical(unname(vlt_pam(d, 1)$medoids), unname(which.min(colSums(full))))
})

test_that("silhouettes match cluster::silhouette", {
  skip_if_not_installed("cluster")
  set.seed(4)
  x <- matrix(rnorm(150), 75) + rep(c(0, 3, 6), each = 25)
  d <- dist(x)
  fit <- vlt_pam(d, 3, silhouette = TRUE)
  ref <- cluster::silhouette(fit$clustering, d)
  wd <- fit$silinfo$widths
  expect_equal(unname(wd[order(as.integer(rownames(wd))), "sil_width"]), unname(ref[, "sil_width"]))
  expect_equal(unname(wd[order(as.integer(rownames(wd))), "neighbor"]), unname(ref[, "neighbor"]))
  expect_equal(fit$silinfo$avg.width, mean(ref[, "sil_width"]))
  expect_equal(fit$silinfo$clus.avg.widths, as.vector(summary(ref)$clus.avg.widths))
})

test_that("vlt_pam names the argument that is wrong", {
  d <- dist(c(0, 1, 3, 7))
  cases <- list(
    list(quote(vlt_pam(1:4, 2)), "'d'"),
    list(quote(vlt_pam(replace(d, 2, NA), 2)), "'d'.*NA"),
    list(quote(vlt_pam(replace(d, 2, -1), 2)), "'d'.*negative"),
    list(quote(vlt_pam(d, 4)), "'k'.*1 to 3"),
    list(quote(vlt_pam(d, 1.5)), "'k'"),
    list(quote(vlt_pam(d)), "'k'.*missing"),
    list(quote(vlt_pam(d, 2, weights = c(1, 1, -1, 1))), "'weights'"),
    list(quote(vlt_pam(d, 2, weights = c(0, 0, 0, 0))), "'weights'.*positive"),
    list(quote(vlt_pam(d, 2, init = c(1, 1))), "'init'"),
    list(quote(vlt_pam(d, 2, init = c(1, 2, 3))), "'init'.*3 medoids"),
    list(quote(vlt_pam(d, 2, init = "other")), "'init'")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]])
})

test_that("the eager swaps over given columns follow a plain loop", {
  set.seed(12)
  for (case in 1:4) {
    n <- 60
    k <- c(1, 2, 3, 5)[case]
    x <- matrix(runif(n * 2), n)
    full <- round(as.matrix(dist(x)) * 6)
    med <- sample(n, k)
    cand <- sample(setdiff(seq_len(n), med), 12)
    w <- sample(1:3, n, replace = TRUE)
    res <- veltris:::.vlt_pam_columns_native(full[, med, drop = FALSE], w, full[, cand], 1e-11)
    # The plain loop: each candidate in turn, the best exchange if it gains.
    m <- med
    want <- integer(length(cand))
    for (j in seq_along(cand)) {
      now <- sum(w * apply(full[, m, drop = FALSE], 1, min))
      tries <- vapply(seq_len(k), function(i) {
        mm <- m
        mm[i] <- cand[j]
        sum(w * apply(full[, mm, drop = FALSE], 1, min))
      }, 0)
      i <- which.min(tries)
      if (tries[i] < now - 1e-9) {
        m[i] <- cand[j]
        want[j] <- i
      }
    }
    expect_identical(res[[1]], want)
    expect_identical(unname(res[[2]]), unname(full[, m, drop = FALSE]))
  }
})
