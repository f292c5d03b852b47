# The compiled whole-set steps of vlt_clara() and of the sorted index plot,
# each against the plain R it stands for: the nearest medoids and the
# objective, the columns already known, the weights of the distinct
# sequences, the groups of identical rows, and the order of rows by their
# states.

nearest <- function(...) veltris:::.vlt_clara_nearest_native(...)

# Distances with many ties (few values) and the weights as given.
tied_cols <- function(D, k, seed) {
  set.seed(seed)
  matrix(sample(c(0, 0.5, 1, 2, 3), D * k, replace = TRUE), D, k)
}

test_that("the nearest medoid, the objective and the members are max.col, sum and which", {
  cases <- list(
    list(D = 1L, k = 1L, w = "one"),
    list(D = 50L, k = 1L, w = "frac"),
    list(D = 200L, k = 3L, w = "one"),
    list(D = 200L, k = 6L, w = "frac"),
    list(D = 500L, k = 10L, w = "zero")
  )
  for (cs in cases) {
    cols <- tied_cols(cs$D, cs$k, cs$D + cs$k)
    w <- switch(cs$w, one = rep(1, cs$D), frac = runif(cs$D) * 7,
                zero = replace(runif(cs$D), seq(1, cs$D, by = 3), 0))
    for (ord in list(NULL, rev(seq_len(cs$k)), sample.int(cs$k))) {
      x <- if (is.null(ord)) cols else cols[, ord, drop = FALSE]
      near <- max.col(-x, ties.method = "first")
      dmin <- x[cbind(seq_len(cs$D), near)]
      info <- sprintf("D = %d, k = %d, weights %s", cs$D, cs$k, cs$w)
      expect_identical(nearest(cols, w, ord, NULL, 0L)$objective, sum(w * dmin), info = info)
      one <- nearest(cols, w, ord, NULL, 1L)
      expect_identical(one$near, near, info = info)
      expect_identical(one$distance, dmin, info = info)
      members <- lapply(seq_len(cs$k), function(c) one$members[seq.int(one$start[c] + 1L, length.out = one$start[c + 1L] - one$start[c])])
      expect_identical(members, lapply(seq_len(cs$k), function(c) which(near == c)), info = info)
      gid <- sample.int(cs$D, 3L * cs$D, replace = TRUE)
      all <- nearest(cols, w, ord, gid, 2L)
      expect_identical(all$clustering, near[gid], info = info)
      expect_identical(all$distance, dmin[gid], info = info)
      expect_identical(all$objective, sum(w * dmin), info = info)
    }
  }
  cols <- tied_cols(10L, 3L, 1)
  expect_error(nearest(cols, rep(1, 9), NULL, NULL, 0L), "'weights'")
  expect_error(nearest(cols, rep(1, 10), c(1L, 1L, 2L), NULL, 0L), "permutation")
  expect_error(nearest(cols, rep(1, 10), NULL, c(1L, 11L), 2L), "'gid'")
  expect_error(nearest(1:10, rep(1, 10), NULL, NULL, 0L), "double matrix")
})

test_that("the weights of the distinct sequences add as rowsum() adds", {
  set.seed(4)
  for (D in c(1L, 7L, 300L)) {
    gid <- c(seq_len(D), sample.int(D, 5L * D, replace = TRUE))
    w <- runif(length(gid)) * 10^sample(-3:3, length(gid), replace = TRUE)
    expect_identical(veltris:::.vlt_clara_weights_native(w, gid, D),
                     as.vector(rowsum(w, gid, reorder = TRUE)))
  }
  expect_error(veltris:::.vlt_clara_weights_native(1, 2L, 1L), "'gid'")
})

test_that("known columns are copied, the others computed as by the cross driver", {
  set.seed(8)
  m <- matrix(sample(c("a", "b", "c"), 60 * 8, replace = TRUE), 60)
  s <- vlt_seq(m)
  pr <- veltris:::.vlt_prepare(s)
  params <- veltris:::.vlt_params("om", s, pr, list(), 0L)
  D <- pr$dim[1]
  norm <- veltris:::.vlt_norm_code("none")
  code <- veltris:::.vlt_methods$om$code
  cross <- function(cols) veltris:::.vlt_cross_native(pr, norm, code, params, seq_len(D), cols, 2L,
                                                      FALSE, lower_first = TRUE)
  known <- cross(c(5L, 9L, 2L))
  cols <- c(9L, 1L, 2L, 30L)
  have <- c(2L, NA, 3L, NA)
  got <- veltris:::.vlt_cross_known_native(pr, norm, code, params, seq_len(D), cols, 3L, known, have)
  expect_identical(got, cross(cols))
  expect_identical(got[, c(1L, 3L)], known[, c(2L, 3L)])
  none <- veltris:::.vlt_cross_known_native(pr, norm, code, params, seq_len(D), cols, 1L, NULL,
                                            rep(NA_integer_, 4))
  expect_identical(none, cross(cols))
  expect_error(veltris:::.vlt_cross_known_native(pr, norm, code, params, seq_len(D), cols, 1L,
                                                 known, c(4L, NA, NA, NA)), "'have'")
  expect_error(veltris:::.vlt_cross_known_native(pr, norm, code, params, seq_len(D), cols, 1L,
                                                 known[-1, ], have), "'known'")
})

test_that("a set read in place and its laid-out distinct sequences give the same clara", {
  # No missing code: read in place on this process; the laid-out matrix is
  # what the workers of a cluster receive.
  set.seed(2)
  m <- matrix(sample(c("a", "b", "c", "d"), 300 * 6, replace = TRUE, prob = c(6, 2, 1, 1)), 300)
  s <- vlt_seq(m)
  inplace <- veltris:::.vlt_clara_set(s, FALSE, TRUE)
  laid <- veltris:::.vlt_clara_set(s, FALSE, FALSE)
  expect_identical(inplace$seq, s$codes)
  expect_identical(inplace$gid, laid$gid)
  expect_lt(length(laid$first), 300L)
  expect_identical(unname(laid$seq), unname(s$codes[laid$first, ]))
  # A missing code: laid out on this process too.
  m[3, 6] <- NA
  gap <- veltris:::.vlt_clara_set(vlt_seq(m, na_end = "drop"), FALSE, TRUE)
  expect_identical(gap$rows, seq_along(gap$first))
  expect_identical(nrow(gap$seq), length(gap$first))
  # The same distances from both: every distinct sequence to a few of them.
  pr <- veltris:::.vlt_prepare(s)
  params <- veltris:::.vlt_params("om", s, pr, list(), 0L)
  norm <- veltris:::.vlt_norm_code("none")
  code <- veltris:::.vlt_methods$om$code
  g <- c(4L, 1L, 17L)
  cross <- function(set) {
    veltris:::.vlt_cross_known_native(set, norm, code, params, set$rows, set$rows[g], 2L, NULL,
                                      rep(NA_integer_, length(g)))
  }
  expect_identical(cross(inplace), cross(laid))
  set.seed(6)
  here <- vlt_clara(s, 3, "om", samples = 2, sample_size = 60, progress = FALSE)
  # Every sequence at its distance to the nearest medoid, from the full matrix.
  D <- as.matrix(vlt_dist(s, "om", progress = FALSE))
  expect_identical(unname(here$distance), unname(apply(D[, here$medoids], 1, min)))
  expect_identical(here$objective, sum(here$distance))
})

test_that("identical rows are grouped as pasted keys group them, for every code width", {
  keys_of <- function(codes) apply(codes, 1, function(r) paste(ifelse(is.na(r), "NA", r), collapse = ","))
  set.seed(3)
  for (a in c(1L, 2L, 3L, 4L, 7L, 8L, 15L, 16L, 255L, 256L, 65534L, 65535L, 70000L)) {
    for (L in c(1L, 2L, 10L, 33L)) {
      n <- 400L
      codes <- matrix(sample.int(min(a, 3L), n * L, replace = TRUE) - 1L, n, L)
      # The largest code sets the width; a few large codes and NAs.
      codes[sample(length(codes), 5)] <- a - 1L
      codes[sample(length(codes), 20)] <- NA
      g <- veltris:::.vlt_seq_groups_native(codes, c(n, L), NULL)
      k <- keys_of(codes)
      info <- sprintf("%d states, %d positions", a, L)
      expect_identical(g$map, match(k, unique(k)), info = info)
      expect_identical(g$first, match(unique(k), k), info = info)
      expect_identical(g$missing, anyNA(codes), info = info)
      full <- codes
      full[is.na(full)] <- 0L
      expect_false(veltris:::.vlt_seq_groups_native(full, c(n, L), NULL)$missing, info = info)
    }
  }
})

test_that("rows are ordered by their states as order() orders the code columns", {
  oracle <- function(x, idx, end) {
    codes <- x$codes[idx, , drop = FALSE]
    if (end && ncol(codes)) {
      L <- ncol(codes)
      rev_codes <- matrix(NA_integer_, nrow(codes), L)
      for (r in seq_len(nrow(codes))) {
        len <- x$lengths[idx[r]]
        if (len) rev_codes[r, seq_len(len)] <- codes[r, len:1]
      }
      codes <- rev_codes
    }
    keys <- lapply(seq_len(ncol(codes)), function(p) codes[, p])
    ord <- if (length(keys)) do.call(order, c(keys, list(na.last = FALSE, method = "radix")))
           else seq_along(idx)
    idx[ord]
  }
  set.seed(1)
  for (a in c(1L, 2L, 6L, 7L, 8L, 300L, 70000L)) {
    for (L in c(1L, 5L, 21L, 22L, 40L)) {
      n <- 300L
      codes <- matrix(sample.int(min(a, 4L), n * L, replace = TRUE) - 1L, n, L)
      codes[sample(length(codes), 10)] <- a - 1L
      len <- sample(0:L, n, replace = TRUE)
      for (i in seq_len(n)) if (len[i] < L) codes[i, (len[i] + 1L):L] <- NA
      codes[sample(length(codes), length(codes) %/% 50)] <- NA
      x <- list(codes = codes, lengths = len)
      idx <- sample.int(n, 200L, replace = TRUE)
      for (end in c(FALSE, TRUE)) {
        expect_identical(veltris:::.vlt_sort_rows_native(codes, idx, len, end), oracle(x, idx, end),
                         info = sprintf("%d states, %d positions, from the end %s", a, L, end))
      }
    }
  }
  # Through the plot's sort argument, on a set with ties and ends.
  s <- vlt_seq(rbind(c("b", "a", NA), c("a", "b", "b"), c("a", NA, NA), c("b", "a", NA),
                     c("a", "b", "a")))
  expect_identical(veltris:::.vlt_sort_arg("start", s)(5:1), c(3L, 5L, 2L, 4L, 1L))
  expect_identical(veltris:::.vlt_sort_arg("end", s)(1:5), c(3L, 1L, 4L, 5L, 2L))
  expect_error(veltris:::.vlt_sort_rows_native(matrix(0L, 2, 2), 3L, c(2L, 2L), FALSE), "'rows'")
})

test_that("the chunked swaps on the whole set are the swaps of the chunk-by-chunk loop", {
  set.seed(12)
  m <- matrix(sample(c("a", "b", "c", "d"), 150 * 7, replace = TRUE, prob = c(5, 3, 1, 1)), 150)
  s <- vlt_seq(m)
  pr <- veltris:::.vlt_prepare(s)
  params <- veltris:::.vlt_params("om", s, pr, list(), 0L)
  norm <- veltris:::.vlt_norm_code("none")
  code <- veltris:::.vlt_methods$om$code
  D <- pr$dim[1]
  rows <- seq_len(D)
  cross <- function(cols) veltris:::.vlt_cross_native(pr, norm, code, params, rows, cols, 1L,
                                                      FALSE, lower_first = TRUE)
  # The loop it replaces: each chunk without the medoids of the moment,
  # its columns computed, then the eager swaps over them.
  loop <- function(cand, med, chunk, cols, w) {
    swaps <- 0L
    for (first in seq(1L, length(cand), by = chunk)) {
      part <- cand[first:min(length(cand), first + chunk - 1L)]
      part <- part[!part %in% med]
      if (!length(part)) next
      res <- veltris:::.vlt_pam_columns_native(cols, w, cross(part), 1e-11)
      for (j in which(res[[1L]] > 0L)) med[res[[1L]][j]] <- part[j]
      swaps <- swaps + sum(res[[1L]] > 0L)
      if (any(res[[1L]] > 0L)) cols <- res[[2L]]
    }
    list(med, cols, swaps)
  }
  for (k in 1:4) {
    for (chunk in c(1L, 3L, 7L)) {
      med <- sample.int(D, k)
      # Candidates, some of them medoids already or again.
      cand <- c(sample(setdiff(seq_len(D), med), 12), med[1])
      w <- runif(D) * 2
      cols <- cross(med)
      got <- veltris:::.vlt_cross_swaps_native(pr, norm, code, params, rows, cand, med, chunk, 3L,
                                               cols, w, 1e-11)
      want <- loop(cand, med, chunk, cols, w)
      info <- sprintf("k = %d, chunk = %d", k, chunk)
      expect_identical(got[[1L]], want[[1L]], info = info)
      expect_identical(got[[2L]], want[[2L]], info = info)
      expect_identical(got[[3L]], want[[3L]], info = info)
      expect_gt(got[[3L]], 0L)
    }
  }
  # No swap: the columns come back as they were given.
  med <- want[[1L]]
  again <- veltris:::.vlt_cross_swaps_native(pr, norm, code, params, rows, med[1], med, 2L, 1L,
                                             want[[2L]], w, 1e-11)
  expect_identical(again[[3L]], 0L)
  expect_identical(again[[2L]], want[[2L]])
  expect_error(veltris:::.vlt_cross_swaps_native(pr, norm, code, params, rows, D + 1L, med, 2L, 1L,
                                                 want[[2L]], w, 1e-11), "'cand'")
  expect_error(veltris:::.vlt_cross_swaps_native(pr, norm, code, params, rows, 1L, med, 0L, 1L,
                                                 want[[2L]], w, 1e-11), "'chunk'")
})

test_that("the objective without the columns is the objective of the columns", {
  # More rows than one block of the streamed objective (65,536).
  set.seed(21)
  n <- 70000L
  m <- matrix(sample(c("a", "b", "c", "d"), n * 10, replace = TRUE), n)
  s <- vlt_seq(m)
  set <- veltris:::.vlt_clara_set(s, FALSE, TRUE)
  params <- veltris:::.vlt_params("om", s, set, list(), 0L)
  norm <- veltris:::.vlt_norm_code("none")
  code <- veltris:::.vlt_methods$om$code
  D <- length(set$first)
  expect_gt(D, 65536L)
  w <- veltris:::.vlt_clara_weights_native(runif(n) * 3, set$gid, D)
  known_g <- c(3L, 70L, 9000L)
  known <- veltris:::.vlt_cross_known_native(set, norm, code, params, set$rows,
                                             set$rows[known_g], 4L, NULL, rep(NA_integer_, 3))
  for (have in list(c(2L, NA, NA, 1L), c(NA, NA, NA, NA), c(3L, 1L, 2L, NA), c(1L, 2L, 3L, 1L))) {
    g <- ifelse(is.na(have), c(5L, 66000L, 12L, 40000L), known_g[have])
    cols <- veltris:::.vlt_cross_known_native(set, norm, code, params, set$rows, set$rows[g], 4L,
                                              known, have)
    got <- veltris:::.vlt_cross_objective_native(set, norm, code, params, set$rows, set$rows[g],
                                                 4L, known, have, w)
    expect_identical(got, veltris:::.vlt_clara_nearest_native(cols, w, NULL, NULL, 0L)$objective,
                     info = paste(have, collapse = " "))
    expect_identical(got, sum(w * apply(cols, 1, min)))
  }
})

test_that("integer groups are factor() and split() of them, dense or sparse", {
  set.seed(5)
  cases <- list(sample(1:6, 500, TRUE), sample(c(-7L, 0L, 3L, 2e9L), 300, TRUE),
                sample(c(-2e9L, 5L, 2e9L), 50, TRUE), 7L, rep(4L, 20),
                sample.int(1e6, 2000, TRUE))
  for (x in cases) {
    for (named in c(FALSE, TRUE)) {
      if (named) names(x) <- paste0("s", seq_along(x))
      got <- veltris:::.vlt_integer_groups_native(x)
      expect_identical(got[[1L]], factor(x))
      expect_identical(got[[2L]], unname(split(seq_along(x), factor(x))))
    }
  }
  expect_error(veltris:::.vlt_integer_groups_native(c(1L, NA)), "NA")
  # The plot takes them and counts each panel as before.
  s <- vlt_seq(matrix(sample(c("a", "b"), 60, TRUE), 20))
  f <- tempfile(fileext = ".png")
  grDevices::png(f)
  on.exit(unlink(f))
  expect_silent(plot(s, group = rep(c(5L, -1L), 10), sort = TRUE))
  grDevices::dev.off()
})
