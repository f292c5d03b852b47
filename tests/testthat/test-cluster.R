# Medoids and clustering summaries against plain loops over the full matrix.

brute_medoids <- function(full, groups, w = rep(1, nrow(full))) {
  g <- factor(groups)
  out <- integer(nlevels(g))
  for (k in seq_len(nlevels(g))) {
    m <- which(g == levels(g)[k])
    best <- NA
    bestsum <- Inf
    for (i in m) {
      s <- 0
      for (j in m) s <- s + w[j] * full[i, j]
      if (s < bestsum) {
        best <- i
        bestsum <- s
      }
    }
    out[k] <- best
  }
  out
}

test_that("medoids match a brute-force loop, with and without weights, on dist and matrix input", {
  set.seed(17)
  for (case in 1:6) {
    n <- sample(5:40, 1)
    x <- matrix(runif(n * 2), n)
    full <- as.matrix(dist(x))
    # integer-valued distances make ties frequent: the first member wins
    if (case %% 2 == 0) full <- round(full * 3)
    d <- as.dist(full)
    groups <- sample(c("b", "a", "c"), n, replace = TRUE)
    w <- if (case > 3) sample(0:4, n, replace = TRUE) + (groups == "a") else NULL
    wb <- if (is.null(w)) rep(1, n) else w
    want <- brute_medoids(full, groups, wb)
    got <- vlt_medoids(d, groups, w)
    expect_identical(unname(got), want)
    expect_identical(names(got), levels(factor(groups)))
    expect_identical(vlt_medoids(full, groups, w), got)
  }
})

test_that("medoids of a vlt_dist result follow the sequences and their weights", {
  s <- vlt_seq(rbind(c("a", "a", "a"), c("a", "a", "b"), c("a", "b", "b"),
                     c("c", "c", "c"), c("c", "c", "b")))
  d <- vlt_dist(s, "hamming")
  # group 1: sums 0+1+2, 1+0+1, 2+1+0 -> the middle sequence
  expect_identical(vlt_medoids(d, c(1, 1, 1, 2, 2)), c(`1` = 2L, `2` = 4L))
  # a heavy third sequence pulls the medoid to it; weights of group 2 tie -> first
  expect_identical(vlt_medoids(d, c(1, 1, 1, 2, 2), weights = c(1, 1, 5, 1, 1)),
                   c(`1` = 3L, `2` = 4L))
  expect_identical(vlt_medoids(d, factor(c("x", "x", "x", "y", "y"), levels = c("z", "y", "x"))),
                   c(y = 4L, x = 2L))
})

test_that("cluster helpers name the argument that is wrong", {
  d <- dist(1:4)
  cases <- list(
    list(quote(vlt_medoids(1:4, 1:4)), "'d'"),
    list(quote(vlt_medoids(d, 1:3)), "'groups'.*4"),
    list(quote(vlt_medoids(d, c(1, NA, 2, 2))), "'groups'.*NA"),
    list(quote(vlt_medoids(d, c(1, 1, 2, 2), weights = c(1, 1, -1, 1))), "'weights'"),
    list(quote(vlt_medoids(d, c(1, 1, 2, 2), weights = c(1, 1, 0, 0))), "'weights'.*group 2"),
    list(quote(vlt_cluster_summary(matrix(1, 2, 3), 1:2)), "'d'")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]])
})

test_that("the clustering summary gives sizes, distances to the medoid and silhouettes", {
  set.seed(3)
  n <- 30
  x <- matrix(rnorm(n * 2), n) + rep(c(0, 4, 8), each = 10)
  full <- as.matrix(dist(x))
  rownames(full) <- colnames(full) <- paste0("s", 1:n)
  d <- as.dist(full)
  groups <- rep(c(2, 1, 3), each = 10)
  groups[c(5, 15)] <- groups[c(15, 5)]
  w <- rep(1:3, 10)
  for (weights in list(NULL, w)) {
    sm <- vlt_cluster_summary(d, groups, weights)
    wb <- if (is.null(weights)) rep(1, n) else weights
    med <- brute_medoids(full, groups, wb)
    expect_s3_class(sm, "vlt_cluster_summary")
    expect_identical(sm$group, c("1", "2", "3"))
    expect_identical(sm$medoid, med)
    expect_identical(sm$label, paste0("s", med))
    for (k in 1:3) {
      m <- which(groups == k)
      expect_identical(sm$size[k], length(m))
      expect_equal(sm$weight[k], sum(wb[m]))
      expect_equal(sm$avg_dist[k], sum(wb[m] * full[med[k], m]) / sum(wb[m]))
      expect_equal(sm$max_dist[k], max(full[med[k], m]))
    }
    if (requireNamespace("cluster", quietly = TRUE)) {
      # silhouette width of member i: (b - a) / max(a, b), by a plain loop
      sw <- numeric(n)
      for (i in 1:n) {
        own <- setdiff(which(groups == groups[i]), i)
        a <- if (length(own)) mean(full[i, own]) else 0
        b <- min(vapply(setdiff(unique(groups), groups[i]),
                        function(k) mean(full[i, groups == k]), 0))
        sw[i] <- if (length(own)) (b - a) / max(a, b) else 0
      }
      expect_equal(sm$silhouette, as.vector(tapply(sw, groups, mean)))
      expect_equal(attr(sm, "silhouette"), mean(sw))
    }
  }
  out <- capture.output(print(vlt_cluster_summary(d, groups)))
  expect_match(out[1], "3 groups of 30 sequences")
})

test_that("the clustering summary reports no silhouette for a single group", {
  sm <- vlt_cluster_summary(dist(c(0, 1, 3)), c(1, 1, 1))
  expect_identical(sm$medoid, 2L)
  expect_true(is.na(sm$silhouette))
  expect_true(is.na(attr(sm, "silhouette")))
})

test_that("degenerate clusterings: singletons get width 0, missing distances are an error", {
  set.seed(1)
  d <- vlt_dist(vlt_seq(matrix(sample(c("a", "b", "c"), 80, TRUE), 10)), "om")
  sm <- vlt_cluster_summary(d, 1:10)
  expect_identical(sm$medoid, 1:10)
  expect_identical(sm$silhouette, rep(0, 10))
  expect_identical(attr(sm, "silhouette"), 0)
  expect_identical(sm$max_dist, rep(0, 10))
  bad <- list(replace(d, 1, NA), replace(d, 5, NaN), replace(d, 1:45, NA), replace(d, 3, Inf))
  for (b in bad) {
    expect_error(vlt_medoids(b, rep(1, 10)), "^'d' holds a distance that is")
    expect_error(vlt_cluster_summary(b, rep(1:2, 5)), "^'d' holds a distance that is")
    expect_error(vlt_medoids(as.matrix(b), rep(1, 10)), "^'d' holds NA")
  }
})

test_that("the summary and the medoids take a vlt_pam result and leave it unchanged by threads", {
  set.seed(6)
  x <- matrix(runif(900 * 2), 900)
  d <- dist(round(x * 6))
  fit <- vlt_pam(d, 5, weights = rep(1:3, 300))
  # At a local optimum every medoid is the medoid of its own cluster.
  expect_identical(unname(vlt_medoids(d, fit)), unname(fit$medoids))
  a <- vlt_cluster_summary(d, fit, threads = 1)
  expect_identical(a, vlt_cluster_summary(d, fit$clustering, weights = rep(1:3, 300), threads = 3))
  expect_identical(a$weight, as.vector(tapply(rep(1:3, 300), fit$clustering, sum)) + 0)
  expect_error(vlt_medoids(d, vlt_pam(d, 2:3)), "'groups'.*several k")
})
