# vlt_crossdist() and vlt_clara(): distances between two sets, and
# clustering around medoids found on samples.

clara_states <- c("a", "b", "c", "d")
.vlt_labels_of <- function(x) veltris:::.vlt_labels(x)

# Random sequences of lengths 0 to 6 over four states, with some repeats.
clara_set <- function(n, seed, lens = 0:6) {
  set.seed(seed)
  rows <- lapply(seq_len(n), function(i) sample(clara_states, sample(lens, 1), replace = TRUE))
  rows[sample(n, n %/% 4)] <- rows[sample(n, n %/% 4)]
  L <- max(1L, lengths(rows))
  m <- t(vapply(rows, function(r) c(r, rep(NA, L - length(r))), character(L)))
  rownames(m) <- paste0("s", seq_len(n))
  vlt_seq(m, alphabet = clara_states)
}

test_that("vlt_crossdist equals vlt_refdist column by column, for every method", {
  s <- clara_set(14, 1, lens = 1:6)
  dur <- matrix(runif(length(s$codes), 0.5, 2), nrow(s$codes))
  spells <- vlt_seq(sapply(seq_len(ncol(s$codes)), function(p) clara_states[s$codes[, p] + 1L]),
                    alphabet = clara_states, durations = dur)
  rownames(spells$codes) <- rownames(s$codes)
  # Position-wise methods compare sequences of equal length.
  even <- vlt_seq(matrix(sample(clara_states, 60, TRUE), 10), alphabet = clara_states)
  y_idx <- c(3, 1, 3, 9)
  info <- vlt_methods()
  for (meth in info$method) {
    x <- if (meth %in% c("hamming", "dhd")) even
         else if (info$spells[info$method == meth]) spells else s
    for (norm in c("none", "maxlength")) {
      got <- vlt_crossdist(x, x[y_idx], meth, norm, progress = FALSE)
      want <- sapply(y_idx, function(j) vlt_refdist(x, j, meth, norm, progress = FALSE))
      expect_identical(unname(unclass(got)[seq_len(nrow(got)), ]), unname(want),
                       info = paste(meth, norm))
      expect_identical(dimnames(got), list(.vlt_labels_of(x), .vlt_labels_of(x)[y_idx]))
      expect_identical(attr(got, "norm"), norm)
    }
  }
  # With symmetric costs, the columns of the full matrix.
  full <- as.matrix(vlt_dist(s, "om", progress = FALSE))
  expect_equal(unname(unclass(vlt_crossdist(s, s[y_idx], "om", progress = FALSE))[, ]),
               unname(full[, y_idx]))
})

test_that("vlt_crossdist puts x first for asymmetric costs, and handles edge sets", {
  s <- clara_set(12, 2)
  sm <- matrix(c(0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0), 4, 4,
               dimnames = list(clara_states, clara_states))
  y <- s[c(2, 5)]
  got <- vlt_crossdist(s, y, "om", sm = sm, indel = 1.5, progress = FALSE)
  want <- sapply(1:2, function(j) vlt_refdist(s, y[j], "om", sm = sm, indel = 1.5,
                                              progress = FALSE))
  expect_equal(unname(unclass(got)[, 1:2]), unname(want))
  # Empty and one-sequence sets; labels that differ from those of x.
  expect_identical(dim(vlt_crossdist(s, s[integer(0)], "lcp", progress = FALSE)), c(12L, 0L))
  expect_identical(dim(vlt_crossdist(s[integer(0)], s, "lcp", progress = FALSE)), c(0L, 12L))
  one <- s[4]
  rownames(one$codes) <- "elsewhere"
  g1 <- vlt_crossdist(one, s, "lcp", progress = FALSE)
  expect_identical(rownames(g1), "elsewhere")
  expect_identical(as.vector(g1), unname(vlt_refdist(s, 4, "lcp", progress = FALSE)))
  # Threads do not change the bits.
  expect_identical(vlt_crossdist(s, s, "om", threads = 1, progress = FALSE),
                   vlt_crossdist(s, s, "om", threads = 3, progress = FALSE))
})

test_that("vlt_refdist with several references is vlt_crossdist, and blocks match the full matrix", {
  s <- clara_set(16, 5)
  refs <- s[c(7, 2, 7)]
  expect_identical(vlt_refdist(s, refs, "om", progress = FALSE),
                   vlt_crossdist(s, refs, "om", progress = FALSE))
  expect_error(vlt_refdist(s, s[integer(0)]), "'ref' holds no sequence")
  expect_error(vlt_refdist(s, vlt_seq(matrix(c("a", "z"), 2))), "'ref' has the alphabet")
  # A block of the full matrix, with repeated rows and identical sequences,
  # and the same block without them (returned as computed).
  full <- as.matrix(vlt_dist(s, "lcp", progress = FALSE))
  for (rows in list(c(3, 3, 11), 1:16)) {
    expect_identical(unclass(vlt_dist_block(s, rows, "lcp", progress = FALSE))[, ],
                     full[rows, , drop = FALSE])
  }
  u <- s[!duplicated(as.character(s))]
  fu <- as.matrix(vlt_dist(u, "lcp", progress = FALSE))
  expect_identical(unclass(vlt_dist_block(u, 2:4, "lcp", progress = FALSE))[, ], fu[2:4, ])
})

test_that("the cross and row-expansion entry points refuse arguments out of range", {
  s <- clara_set(6, 6)
  p <- veltris:::.vlt_prepare(s)
  params <- veltris:::.vlt_params("lcp", s, p, list(), 0L)
  cross <- function(rows, cols) {
    .Call("cstringcrossdistancethreadsOO", p$seq, p$dim, p$len, params, 0L, 2L,
          rows, cols, FALSE, 1L, FALSE, PACKAGE = "veltris")
  }
  n <- p$dim[1]
  expect_identical(dim(cross(1:2, c(1L, n))), c(2L, 2L))
  for (bad in list(list(0L, 1L), list(1L, n + 1L), list(NA_integer_, 1L), list(1, 1L))) {
    expect_error(do.call(cross, bad), "'rows'|'cols'")
  }
  N <- p$N
  out <- numeric(N * (N - 1) / 2)
  into <- function(out, slice, first, last, gs = p$groupstart) {
    .Call("vltExpandRowsInto", out, slice, first, last, gs, p$groupmembers, PACKAGE = "veltris")
  }
  expect_error(into(out, numeric(1), 1L, 1L), "'slice' must be a double vector")
  expect_error(into(numeric(1), numeric(n - 1), 1L, 1L), "'out' must be a double vector")
  expect_error(into(out, numeric(0), 2L, 1L), "'first'")
  expect_error(into(out, numeric(0), 1L, n + 1L), "'last'")
  expect_error(into(out, numeric(0), 1L, 1L, gs = integer(0)), "'groupstart'")
})

test_that("vlt_crossdist refuses sets that do not match", {
  s <- clara_set(5, 3)
  other <- vlt_seq(matrix(c("a", "b", "z"), 1))
  expect_error(vlt_crossdist(s, other), "'y' has the alphabet \\(a, b, z\\), 'x' has")
  expect_error(vlt_crossdist(s, "a"), "'y'")
  expect_error(vlt_crossdist(s), "'y' is missing")
  sp <- vlt_spells(s)
  expect_error(vlt_crossdist(s, sp), "'y' has durations")
  # A matrix that cannot fit is refused before any work, with its size.
  old_mem <- options(veltris.memory = 100)
  on.exit(options(old_mem), add = TRUE)
  expect_error(vlt_crossdist(s, s), "'x' has 5 sequences: the cross matrix needs 200 bytes")
})

# Three planted groups of sequences far apart: long runs of a, of c, of d.
planted <- function(n_each, seed) {
  set.seed(seed)
  make <- function(st, n) {
    t(vapply(seq_len(n), function(i) {
      x <- rep(st, 10)
      flip <- sample(10, 1)
      x[flip] <- sample(clara_states, 1)
      x
    }, character(10)))
  }
  m <- rbind(make("a", n_each), make("c", n_each), make("d", n_each))
  rownames(m) <- paste0("p", seq_len(nrow(m)))
  list(seq = vlt_seq(m, alphabet = clara_states), truth = rep(1:3, each = n_each))
}

test_that("vlt_clara recovers planted clusters, reproducibly under set.seed", {
  pl <- planted(60, 6)
  set.seed(11)
  fit <- vlt_clara(pl$seq, 3, "om", samples = 3, sample_size = 30, progress = FALSE)
  expect_s3_class(fit, "vlt_clara")
  expect_identical(length(fit$clustering), 180L)
  tab <- table(fit$clustering, pl$truth)
  expect_true(all(rowSums(tab > 0) == 1) && all(colSums(tab > 0) == 1))
  # Every sequence sits at its distance to its medoid, the nearest one.
  cross <- vlt_crossdist(pl$seq, fit$medoid_seq, "om", progress = FALSE)
  expect_identical(unname(fit$distance), unname(apply(cross, 1, min)))
  expect_identical(unname(fit$clustering), unname(max.col(-cross, ties.method = "first")))
  expect_equal(fit$objective, sum(fit$distance))
  expect_identical(names(fit$medoids), rownames(pl$seq$codes)[fit$medoids])
  set.seed(11)
  again <- vlt_clara(pl$seq, 3, "om", samples = 3, sample_size = 30, progress = FALSE)
  expect_identical(again, fit)
  # Several k at once reuse the same samples: each equals its own call.
  set.seed(11)
  both <- vlt_clara(pl$seq, c(3, 2), "om", samples = 3, sample_size = 30, progress = FALSE)
  expect_s3_class(both, "vlt_clara_list")
  expect_identical(names(both), c("2", "3"))
  expect_identical(both[["3"]], fit)
  expect_output(print(both), "k = 2, 3")
  expect_output(print(fit), "around 3 medoids")
})

test_that("weights change the objective as a weighted total", {
  pl <- planted(8, 7)
  w <- rep(c(1, 2, 0.5), each = 8)
  set.seed(3)
  fit <- vlt_clara(pl$seq, 2, "om", samples = 2, sample_size = 24, weights = w,
                   progress = FALSE)
  expect_equal(fit$objective, sum(w * fit$distance))
  # With the whole set as its sample, the medoids are the weighted optimum.
  D <- as.matrix(vlt_dist(pl$seq, "om", progress = FALSE))
  pairs <- combn(24, 2)
  wobj <- function(m) sum(w * apply(D[, m, drop = FALSE], 1, min))
  expect_equal(fit$objective, min(apply(pairs, 2, wobj)))
  expect_error(vlt_clara(pl$seq, 2, weights = -w), "'weights'")
  expect_error(vlt_clara(pl$seq, 2, weights = w[-1]), "'weights'")
})

test_that("vlt_clara gives the same result on threads, a parallel cluster and a future plan", {
  pl <- planted(20, 8)
  set.seed(5)
  local1 <- vlt_clara(pl$seq, 3, "om", samples = 2, sample_size = 20, threads = 1,
                      progress = FALSE)
  set.seed(5)
  local3 <- vlt_clara(pl$seq, 3, "om", samples = 2, sample_size = 20, threads = 3,
                      progress = FALSE)
  expect_identical(local3, local1)
  cl <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  set.seed(5)
  remote <- vlt_clara(pl$seq, 3, "om", samples = 2, sample_size = 20, cluster = cl,
                      progress = FALSE)
  expect_identical(remote, local1)
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  set.seed(5)
  fut <- vlt_clara(pl$seq, 3, "om", samples = 2, sample_size = 20, cluster = "future",
                   progress = FALSE)
  expect_identical(fut, local1)
  dfut <- vlt_dist(pl$seq, "om", cluster = "future", progress = FALSE)
  dloc <- vlt_dist(pl$seq, "om", progress = FALSE)
  attr(dfut, "call") <- attr(dloc, "call") <- NULL
  expect_identical(dfut, dloc)
})

test_that("refinement on the whole set only lowers the objective", {
  s <- clara_set(400, 12, lens = 4:8)
  for (seed in 1:3) {
    set.seed(seed)
    raw <- vlt_clara(s, 4, "om", samples = 3, sample_size = 40, refine = 0, progress = FALSE)
    set.seed(seed)
    fit <- vlt_clara(s, 4, "om", samples = 3, sample_size = 40, progress = FALSE)
    expect_identical(raw$refined, 0L)
    expect_identical(raw$objective, min(raw$objectives))
    expect_identical(fit$objectives, raw$objectives)
    expect_lte(fit$objective, raw$objective)
    # Near the full matrix's k-medoids, from samples of a tenth of the set.
    full <- vlt_pam(vlt_dist(s, "om", progress = FALSE), 4)
    expect_lt(fit$objective, full$total * 1.02)
  }
})

test_that("vlt_clara checks its arguments", {
  pl <- planted(5, 9)
  expect_error(vlt_clara(pl$seq), "'k' is missing")
  expect_error(vlt_clara(pl$seq, 15), "'k'")
  expect_error(vlt_clara(pl$seq, 0), "'k'")
  expect_error(vlt_clara(pl$seq, 2, samples = 0), "'samples'")
  expect_error(vlt_clara(pl$seq, 3, sample_size = 3), "'sample_size'")
  expect_error(vlt_clara(pl$seq, 2, cluster = "nope"), "'cluster'")
})
