# Quality measures of clusterings against their plain definitions.

# Every measure by its definition over the pairs, unweighted.
quality_plain <- function(full, cl) {
  n <- nrow(full)
  lt <- lower.tri(full)
  dv <- full[lt]
  between <- outer(cl, cl, "!=")[lt]
  dw <- dv[!between]
  db <- dv[between]
  conc <- sum(outer(dw, db, "<"))
  disc <- sum(outer(dw, db, ">"))
  nw <- length(dw)
  srt <- sort(dv)
  ss <- function(delta) {
    t_ss <- sum(delta[lt]) / n
    w_ss <- sum(vapply(unique(cl), function(c) {
      m <- cl == c
      sum(delta[m, m][lower.tri(delta[m, m])]) / sum(m)
    }, 0))
    k <- length(unique(cl))
    c(ch = ((t_ss - w_ss) / (k - 1)) / (w_ss / (n - k)), r2 = (t_ss - w_ss) / t_ss)
  }
  c(PBC = cor(dv, as.numeric(between)), HG = (conc - disc) / (conc + disc),
    C_index = (sum(dw) - sum(srt[seq_len(nw)])) / (sum(rev(srt)[seq_len(nw)]) - sum(srt[seq_len(nw)])),
    CH = ss(full)[["ch"]], CHsq = ss(full^2)[["ch"]], R2 = ss(full)[["r2"]],
    R2sq = ss(full^2)[["r2"]])
}

test_that("every measure matches its plain definition, with and without ties", {
  skip_if_not_installed("cluster")
  set.seed(21)
  for (case in 1:6) {
    n <- sample(15:40, 1)
    x <- matrix(rnorm(n * 2), n) + sample(0:2, n, replace = TRUE) * 2.5
    full <- as.matrix(dist(x))
    if (case %% 2 == 0) full <- round(full)
    d <- as.dist(full)
    cls <- lapply(2:4, function(k) cutree(hclust(d, "average"), k))
    q <- vlt_cluster_quality(d, cls)
    expect_s3_class(q, "vlt_cluster_quality")
    expect_equal(attr(q, "pairs"), n * (n - 1) / 2)
    for (i in seq_along(cls)) {
      want <- quality_plain(full, cls[[i]])
      expect_equal(unlist(q[i, names(want)]), want, info = paste(case, i))
      expect_equal(q$ASW[i], mean(cluster::silhouette(cls[[i]], d)[, "sil_width"]))
      expect_identical(q$k[i], length(unique(cls[[i]])))
    }
  }
})

test_that("on Euclidean points, CHsq and R2sq are the classical statistics", {
  set.seed(2)
  x <- matrix(rnorm(90), 45) + rep(c(0, 3, 6), each = 15)
  cl <- rep(1:3, each = 15)
  q <- vlt_cluster_quality(dist(x), list(cl))
  within <- sum(sapply(1:3, function(c) sum(scale(x[cl == c, ], scale = FALSE)^2)))
  total <- sum(scale(x, scale = FALSE)^2)
  expect_equal(q$CHsq, ((total - within) / 2) / (within / 42))
  expect_equal(q$R2sq, 1 - within / total)
})

test_that("a weight counts as copies of the sequence", {
  set.seed(4)
  n <- 20
  full <- round(as.matrix(dist(matrix(runif(n * 2), n))) * 5)
  w <- sample(1:3, n, replace = TRUE)
  copies <- rep(seq_len(n), w)
  cls <- list(sample(1:2, n, TRUE), sample(1:4, n, TRUE))
  qw <- vlt_cluster_quality(as.dist(full), cls, weights = w)
  qc <- vlt_cluster_quality(as.dist(full[copies, copies]), lapply(cls, function(cl) cl[copies]))
  expect_equal(unclass(qw)[names(qw)], unclass(qc)[names(qc)])
})

test_that("every form of clusterings gives the same rows; threads change nothing", {
  set.seed(7)
  x <- matrix(rnorm(600), 300) + rep(c(0, 4), each = 150)
  d <- dist(x)
  fits <- vlt_pam(d, 2:4)
  q1 <- vlt_cluster_quality(d, fits, threads = 1)
  m <- sapply(fits, `[[`, "clustering")
  expect_equal(vlt_cluster_quality(d, m, threads = 3), q1)
  expect_equal(vlt_cluster_quality(d, lapply(fits, `[[`, "clustering")), q1)
  expect_equal(vlt_cluster_quality(d, fits[["3"]])$ASW, q1$ASW[2])
  h <- hclust(d, "ward.D2")
  qh <- vlt_cluster_quality(d, h, k = 2:5)
  expect_identical(rownames(qh), as.character(2:5))
  expect_equal(qh$ASW[1], vlt_cluster_quality(d, list(cutree(h, 2)))$ASW)
  expect_output(print(q1), "Quality of 3 clusterings of 300 sequences")
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  expect_identical(plot(q1), q1)
})

test_that("gamma and the C index on a sample of pairs beyond max_pairs", {
  set.seed(3)
  x <- matrix(rnorm(400), 200) + rep(c(0, 3), each = 100)
  d <- dist(x)
  cl <- rep(1:2, each = 100)
  exact <- vlt_cluster_quality(d, list(cl))
  set.seed(1)
  sampled <- vlt_cluster_quality(d, list(cl), max_pairs = 5000)
  expect_identical(attr(sampled, "pairs"), 5000L)
  expect_equal(sampled$HG, exact$HG, tolerance = 0.02)
  expect_equal(sampled$C_index, exact$C_index, tolerance = 0.1)
  # the other measures use every pair
  expect_identical(sampled$ASW, exact$ASW)
  expect_identical(sampled$CH, exact$CH)
})

test_that("measures of a clara clustering on its sample of the set", {
  data(transplant)
  s <- vlt_seq(transplant[, paste0("y", 0:10)])
  set.seed(1)
  fits <- vlt_clara(s, 2:3, "om", samples = 2, sample_size = 150, progress = FALSE)
  q <- vlt_cluster_quality(s, fits)
  idx <- fits[["2"]]$sample
  ds <- vlt_dist(s[idx], "om", progress = FALSE)
  expect_equal(unclass(q)[names(q)],
               unclass(vlt_cluster_quality(ds, lapply(fits, function(f) f$clustering[idx])))[names(q)])
  expect_identical(attr(q, "sample"), idx)
  set.seed(2)
  qr <- vlt_cluster_quality(s, lapply(fits, `[[`, "clustering"), method = "om", sample_size = 100)
  expect_identical(attr(qr, "n"), 100L)
})

test_that("vlt_cluster_quality names the argument that is wrong", {
  d <- dist(1:6)
  cases <- list(
    list(quote(vlt_cluster_quality(d, list(1:5))), "'clusterings'.*5 sequences"),
    list(quote(vlt_cluster_quality(d, list(c(1, 1, 2, NA, 2, 2)))), "'clusterings'.*NA"),
    list(quote(vlt_cluster_quality(d, "a")), "'clusterings'"),
    list(quote(vlt_cluster_quality(d, hclust(d), k = 9)), "'k'"),
    list(quote(vlt_cluster_quality(d, list(rep(1:2, 3)), k = 2)), "'k'.*hclust"),
    list(quote(vlt_cluster_quality(d, list(rep(1:2, 3)), weights = -(1:6))), "'weights'"),
    list(quote(vlt_cluster_quality(replace(d, 1, NA), list(rep(1:2, 3)))), "'d'"),
    list(quote(vlt_cluster_quality(d, list(rep(1:2, 3)), max_pairs = 0)), "'max_pairs'")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]])
})
