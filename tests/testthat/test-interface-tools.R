# Cost matrices, chi-squared distances, the trace level, the index plot and
# the shipped data set.

tool_fixture <- function() {
  vlt_seq(rbind(c("a", "a", "b", "c"), c("a", "b", "b", "b"), c("c", "c", "b", "a"),
                c("b", NA, NA, NA), c("c", "a", NA, NA)))
}

# Transition rates counted by explicit loops over sequences and positions.
loop_rates <- function(s, from_pos = NULL) {
  a <- length(s$alphabet)
  cnt <- matrix(0, a, a)
  for (i in seq_along(s$lengths)) {
    x <- s$codes[i, seq_len(s$lengths[i])]
    for (t in seq_len(length(x) - 1L)) {
      if (is.null(from_pos) || t == from_pos) cnt[x[t] + 1, x[t + 1] + 1] <- cnt[x[t] + 1, x[t + 1] + 1] + 1
    }
  }
  tot <- rowSums(cnt)
  for (r in seq_len(a)) if (tot[r] > 0) cnt[r, ] <- cnt[r, ] / tot[r]
  cnt
}

test_that("transition-rate costs follow 2 - p(a->b) - p(b->a)", {
  s <- tool_fixture()
  p <- loop_rates(s)
  want <- 2 - p - t(p)
  diag(want) <- 0
  got <- vlt_costs(s, "transition")
  expect_equal(unname(got), want)
  expect_identical(dimnames(got), list(c("a", "b", "c"), c("a", "b", "c")))
  expect_true(isSymmetric(unname(got)))
  # Position-dependent costs average the rates into and out of each position.
  arr <- vlt_costs(s, "transition", time_varying = TRUE)
  expect_identical(dim(arr), c(3L, 3L, 4L))
  L <- 4L
  for (t in seq_len(L)) {
    parts <- list()
    if (t > 1) parts <- c(parts, list(loop_rates(s, t - 1)))
    if (t < L) parts <- c(parts, list(loop_rates(s, t)))
    pt <- Reduce(`+`, parts) / length(parts)
    w <- 2 - pt - t(pt); diag(w) <- 0
    expect_equal(unname(arr[, , t]), w, info = t)
  }
  const <- vlt_costs(s, "constant", cost = 3)
  expect_equal(unname(const), 3 * (1 - diag(3)))
  expect_equal(unname(vlt_costs(s, cost = 3, time_varying = TRUE)[, , 2]), unname(const))
})

test_that("chi-squared distances agree with a plain R formula", {
  x <- rbind(r1 = c(1, 2, 0), r2 = c(3, 2, 5), r3 = c(0, 4, 1), r4 = c(2, 2, 2))
  w <- c(4, 1, 0.5)
  raw <- vlt_chisq(x, weights = w, profiles = FALSE)
  want <- brute_dist_vector(4, function(i, j) sqrt(sum((x[i, ] - x[j, ])^2 / w)))
  expect_equal(as.vector(raw), want)
  expect_identical(attr(raw, "Labels"), c("r1", "r2", "r3", "r4"))
  # Default: row profiles, weighted by the column masses.
  prof <- x / rowSums(x)
  mass <- colSums(x) / sum(x)
  want <- brute_dist_vector(4, function(i, j) sqrt(sum((prof[i, ] - prof[j, ])^2 / mass)))
  expect_equal(as.vector(vlt_chisq(x)), want)
  # From sequences: the state distributions; a state no one visits is dropped.
  s <- vlt_seq(rbind(c("a", "a", "b"), c("b", "b", "b"), c("a", "b", NA)), alphabet = c("a", "b", "z"))
  tab <- vlt_statedist(s)[, 1:2]
  p <- tab / rowSums(tab)
  m <- colSums(tab) / sum(tab)
  expect_equal(as.vector(vlt_chisq(s)), brute_dist_vector(3, function(i, j) sqrt(sum((p[i, ] - p[j, ])^2 / m))))
  expect_length(vlt_chisq(x[1, , drop = FALSE]), 0L)
})

test_that("the trace level is read and set through vlt_trace", {
  old <- vlt_trace()
  on.exit(vlt_trace(old))
  expect_identical(vlt_trace(7), old)
  expect_identical(vlt_trace(), 7)
  expect_identical(vlt_trace(0), 7)
  lines <- capture_trace(6, vlt_dist(vlt_seq(rbind(c("a", "b"), c("b", "a"))), "lcp"))
  expect_true(any(grepl("cmpres", lines)))
  expect_identical(vlt_trace(), old)
})

test_that("the index plot draws every position or spell", {
  s <- tool_fixture()
  f <- tempfile(fileext = ".png")
  grDevices::png(f, width = 400, height = 300)
  # Count the coloured cells of the images handed to rasterImage() by the
  # plot (the spells of whole durations are drawn one cell per unit of time).
  counter <- new.env()
  counter$n <- 0L
  trace(graphics::rasterImage, bquote(assign("n", get("n", envir = .(counter)) +
                                               sum(as.matrix(image) != "transparent"), envir = .(counter))),
        print = FALSE, where = asNamespace("graphics"))
  plot(s, legend = FALSE)
  plot(s, group = c(1, 1, 2, 2, 2), sort = TRUE, legend = FALSE)
  plot(vlt_spells(s), legend = FALSE)
  untrace(graphics::rasterImage, where = asNamespace("graphics"))
  expect_identical(plot(s, group = c("x", "y", "x", "y", "x")), s)
  grDevices::dev.off()
  expect_identical(counter$n, sum(s$lengths) * 3L)
  expect_gt(file.size(f), 0)
})

test_that("the shipped data set builds sequences that end where the follow-up ends", {
  data("transplant", package = "veltris", envir = environment())
  cols <- paste0("y", 0:10)
  s <- vlt_seq(transplant[, cols])
  expect_identical(length(s), 622L)
  expect_identical(s$alphabet, c("none", "mild", "severe", "dead"))
  expect_identical(rownames(s$codes), as.character(transplant$id))
  # Death, when it occurs, is the last state.
  dead <- which(s$codes == 3L, arr.ind = TRUE)
  expect_true(all(dead[, "col"] == s$lengths[dead[, "row"]]))
  expect_identical(s$lengths, as.integer(rowSums(!is.na(transplant[, cols]))))
})
