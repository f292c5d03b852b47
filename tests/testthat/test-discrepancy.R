# Discrepancy analysis against a plain R reading of its sums; permutation
# p-values on planted and random groups; multidimensional scaling against
# cmdscale.

# Sums of squares of a weighted pseudo-ANOVA, read from the full matrix.
plain_anova <- function(m, g, w) {
  ss <- function(idx) sum(outer(w[idx], w[idx]) * m[idx, idx]) / (2 * sum(w[idx]))
  total <- ss(seq_along(w))
  within <- sum(vapply(split(seq_along(w), g), ss, 0))
  G <- length(unique(g))
  W <- sum(w)
  c(total = total, within = within, R2 = (total - within) / total,
    F = ((total - within) / (G - 1)) / (within / (W - G)))
}

random_dist <- function(n, seed) {
  set.seed(seed)
  dist(matrix(rnorm(n * 3), n))
}

test_that("sums of squares, pseudo-R2 and pseudo-F follow the weighted formulas", {
  d <- random_dist(40, 1)
  m <- as.matrix(d)
  set.seed(2)
  w <- round(runif(40, 0, 3), 1)
  g <- sample(c("a", "b", "c"), 40, replace = TRUE)
  r <- vlt_discrepancy(d, g, permutations = 0, weights = w, threads = 2)
  want <- plain_anova(m, g, w)
  an <- r$anova$group
  expect_equal(an$SS[3], unname(want["total"]))
  expect_equal(an$SS[2], unname(want["within"]))
  expect_equal(r$table$pseudo_R2, unname(want["R2"]))
  expect_equal(r$table$pseudo_F, unname(want["F"]))
  # the total discrepancy is 1/W^2 times the weighted sum of the distances over pairs
  W <- sum(w)
  pairs <- sum(outer(w, w) * m) / 2
  expect_equal(an$discrepancy[3], pairs / W^2)
  # each group's discrepancy, and a matrix gives what its 'dist' gives
  ga <- g == "a"
  expect_equal(r$groups$group$discrepancy[1], sum(outer(w[ga], w[ga]) * m[ga, ga]) / (2 * sum(w[ga])^2))
  expect_equal(vlt_discrepancy(m, g, permutations = 0, weights = w)$table, r$table)
  # weights as copies
  k <- sample(1:3, 40, replace = TRUE)
  rep_idx <- rep(seq_len(40), k)
  rc <- vlt_discrepancy(as.dist(m[rep_idx, rep_idx]), g[rep_idx], permutations = 0)
  rw <- vlt_discrepancy(d, g, permutations = 0, weights = k)
  expect_equal(rw$table$pseudo_R2, rc$table$pseudo_R2)
  expect_equal(rw$anova$group$SS, rc$anova$group$SS)
  # the worked example of the help
  ex <- vlt_discrepancy(as.dist(matrix(c(0, 2, 4, 2, 0, 4, 4, 4, 0), 3)), c(1, 1, 2), permutations = 0)
  expect_equal(ex$table$pseudo_R2, 0.7)
  expect_equal(ex$table$pseudo_F, 7 / 3)
})

test_that("the shuffled sums equal a plain loop over each shuffle, for any number of threads", {
  d <- random_dist(70, 3)
  m <- as.matrix(d)
  set.seed(4)
  w <- runif(70)
  G <- 3L
  labels <- t(replicate(300, sample(0:(G - 1), 70, replace = TRUE)))
  one <- veltris:::.vlt_discrepancy_sums_native(as.double(d), w, labels, G, 1L)
  for (p in c(1, 150, 300)) for (g in 0:(G - 1)) {
    idx <- which(labels[p, ] == g)
    expect_equal(one[p, g + 1], sum(outer(w[idx], w[idx]) * m[idx, idx]) / 2)
  }
  expect_identical(veltris:::.vlt_discrepancy_sums_native(as.double(d), w, labels, G, 7L), one)
  old <- options(veltris.simd = "portable")
  on.exit(options(old))
  expect_identical(veltris:::.vlt_discrepancy_sums_native(as.double(d), w, labels, G, 3L), one)
})

test_that("a planted difference is found and random labels mostly are not", {
  set.seed(5)
  x <- rbind(matrix(rnorm(60), 30), matrix(rnorm(60, 1.2), 30))
  d <- dist(x)
  planted <- rep(1:2, each = 30)
  set.seed(6)
  r <- vlt_discrepancy(d, planted, permutations = 500)
  expect_lt(r$table$p_value, 0.01)
  # reproducible under set.seed
  set.seed(6)
  expect_identical(vlt_discrepancy(d, planted, permutations = 500)$table, r$table)
  p <- vapply(1:20, function(seed) {
    set.seed(seed)
    vlt_discrepancy(d, sample(1:2, 60, replace = TRUE), permutations = 200)$table$p_value
  }, 0)
  expect_gt(mean(p > 0.05), 0.8)
})

test_that("spread differences show in the Levene-style test; several factors, samples and clara", {
  set.seed(7)
  x <- c(rnorm(40, sd = 0.3), rnorm(40, sd = 3))
  d <- dist(x)
  f <- rep(c("narrow", "wide"), each = 40)
  r <- vlt_discrepancy(d, list(spread = f, noise = rep(1:4, 20)), permutations = 99)
  expect_identical(r$table$factor, c("spread", "noise"))
  expect_lt(r$table$levene_p[1], 0.001)
  # each factor alone gives what a call with it alone gives
  set.seed(1)
  both <- vlt_discrepancy(d, list(a = f, b = rep(1:4, 20)), permutations = 0)
  expect_equal(unlist(both$table[2, -1]), unlist(vlt_discrepancy(d, rep(1:4, 20), permutations = 0)$table[1, -1]))
  # the Levene statistic is the weighted one-way F of the contributions
  m <- as.matrix(d)
  contrib <- unlist(lapply(split(seq_along(x), f), function(idx) {
    rowMeans(m[idx, idx]) - mean(m[idx, idx]) / 2
  }))
  expect_equal(r$table$levene_F[1], unname(summary(aov(contrib ~ rep(c("n", "w"), each = 40)))[[1]]$`F value`[1]))

  data(transplant)
  s <- vlt_seq(transplant[1:120, paste0("y", 0:10)])
  set.seed(8)
  rs <- vlt_discrepancy(s, transplant$sex[1:120], permutations = 50, sample_size = 60, method = "lcp")
  expect_identical(rs$n, 60L)
  expect_identical(rs$N, 120L)
  expect_output(print(rs), "a sample of 60 of 120 sequences")
  sub <- s[rs$sample]
  full <- vlt_discrepancy(vlt_dist(sub, "lcp"), transplant$sex[1:120][rs$sample], permutations = 0)
  expect_equal(rs$table$pseudo_R2, full$table$pseudo_R2)
  set.seed(9)
  cl <- vlt_clara(s, 3, "om", samples = 2, sample_size = 50)
  rc <- vlt_discrepancy(cl, seq = s, permutations = 20)
  expect_identical(rc$n, 50L)
  expect_gt(rc$table$pseudo_R2, 0.2)
  errs <- list(
    list(quote(vlt_discrepancy(d, f[-1])), "'group' must have one element per sequence (80)"),
    list(quote(vlt_discrepancy(d, rep(1, 80))), "'group' has a single group: nothing to compare"),
    list(quote(vlt_discrepancy(d, list(a = f, b = replace(f, 3:4, NA)))),
         "'group$b' must not hold NA (2 sequences)"),
    list(quote(vlt_discrepancy(d, f, permutations = -1)), "'permutations' must be at least 0"),
    list(quote(vlt_discrepancy(cl, permutations = 5)), "'seq' must be the set"),
    list(quote(vlt_discrepancy(d, f, weights = rep(-1, 80))), "'weights' must hold 80 non-negative")
  )
  for (e in errs) expect_error(eval(e[[1]]), e[[2]], fixed = TRUE, info = deparse(e[[1]]))
})

test_that("vlt_mds gives cmdscale's map; weights count as copies; landmarks come close", {
  d <- random_dist(50, 10)
  cm <- cmdscale(d, 3, eig = TRUE)
  m <- vlt_mds(d, 3)
  # the same axes up to their signs
  sg <- sign(colSums(m$points * cm$points))
  expect_equal(unname(m$points %*% diag(sg)), unname(cm$points), tolerance = 1e-8)
  expect_equal(m$eig, cm$eig, tolerance = 1e-8)
  expect_equal(m$inertia, cm$eig[1:3] / sum(cm$eig))
  set.seed(11)
  k <- sample(1:3, 50, replace = TRUE)
  rep_idx <- rep(1:50, k)
  mw <- vlt_mds(d, 2, weights = k)
  mc <- vlt_mds(as.dist(as.matrix(d)[rep_idx, rep_idx]), 2)
  sg <- sign(colSums(mw$points[rep_idx, ] * mc$points))
  expect_equal(unname(mw$points[rep_idx, ] %*% diag(sg)), unname(mc$points), tolerance = 1e-8)
  # a point of weight 0 is placed where it would fall: a copy of a weighted point
  dd <- as.matrix(d)[c(1:50, 7), c(1:50, 7)]
  m0 <- vlt_mds(as.dist(dd), 2, weights = c(rep(1, 50), 0))
  expect_equal(m0$points[51, ], m0$points[7, ], tolerance = 1e-8)
  expect_equal(unname(abs(m0$points[1:50, ])), unname(abs(cmdscale(d, 2))), tolerance = 1e-8)

  data(transplant)
  s <- vlt_seq(transplant[1:200, paste0("y", 0:10)])
  full <- vlt_mds(vlt_dist(s, "om"), 2)
  set.seed(12)
  lm <- vlt_mds(s, 2, landmarks = 80, method = "om")
  expect_length(lm$landmarks, 80)
  expect_gt(abs(cor(lm$points[, 1], full$points[, 1])), 0.95)
  # every landmark on the whole set gives the full map
  all <- vlt_mds(s, 2, landmarks = 200, method = "om")
  sg <- sign(colSums(all$points * full$points))
  expect_equal(unname(all$points %*% diag(sg)), unname(full$points), tolerance = 1e-6)
  expect_error(vlt_mds(d, 3, landmarks = 5), "'landmarks' is used only with a set")
})

test_that("the map is drawn coloured by group, with the medoids marked", {
  skip_if_not_installed("png")
  d <- random_dist(60, 13)
  g <- rep(1:3, each = 20)
  col <- c("#E41A1C", "#377EB8", "#4DAF4A")
  f <- tempfile(fileext = ".png")
  grDevices::png(f, width = 500, height = 450)
  out <- plot(vlt_mds(d), group = g, medoids = vlt_medoids(d, g), col = col)
  grDevices::dev.off()
  img <- png::readPNG(f)
  unlink(f)
  expect_s3_class(out, "vlt_mds")
  for (cl in col) {
    v <- grDevices::col2rgb(cl)[, 1] / 255
    # the medoid of each group is drawn in the group's full colour
    hit <- abs(img[, , 1] - v[1]) < 0.01 & abs(img[, , 2] - v[2]) < 0.01 & abs(img[, , 3] - v[3]) < 0.01
    expect_gt(sum(hit), 20)
  }
  expect_error(plot(vlt_mds(d), group = g, col = col[1:2]), "'col' must give 3 colours")
  expect_error(plot(vlt_mds(d), axes = c(1, 3)), "'axes' must be two axes from 1 to 2")
})
