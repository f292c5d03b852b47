# threads, progress, cluster and blocks at the R level: vlt_dist(),
# vlt_refdist() and vlt_dist_block() give the same distances whichever way
# the pairs are computed.
skip_on_cran()  # minutes of work on two cores: make test and CI run it (NOT_CRAN=true)

# Two dist objects equal but for the call that made them.
expect_same_dist <- function(a, b, ...) {
  attr(a, "call") <- NULL
  attr(b, "call") <- NULL
  expect_identical(a, b, ...)
}

# A block without its method attribute.
block_values <- function(b) {
  attr(b, "method") <- NULL
  b
}

# Sequences of varying length over four states, some of them repeated.
threads_seqs <- function(n = 70, maxlen = 9, seed = 2) {
  set.seed(seed)
  st <- c("a", "b", "c", "d")
  m <- matrix(NA_character_, n, maxlen)
  for (i in seq_len(n)) {
    len <- sample(1:maxlen, 1)
    m[i, seq_len(len)] <- sample(st, len, TRUE)
  }
  m <- rbind(m, m[sample.int(n, 15, TRUE), ])
  rownames(m) <- paste0("s", seq_len(nrow(m)))
  vlt_seq(m)
}

test_that("vlt_dist gives the same result on 1 and several threads for every method", {
  s <- threads_seqs()
  for (k in seq_len(nrow(vlt_methods()))) {
    meth <- vlt_methods()$method[k]
    pos_args <- if (meth %in% c("hamming", "dhd")) list(unequal = "common") else list()
    vd <- function(...) do.call(vlt_dist, c(list(s, meth, ...), pos_args))
    one <- vd(threads = 1, progress = FALSE)
    for (t in c(2, 5)) {
      expect_same_dist(vd(threads = t, progress = FALSE), one,
                       info = paste(meth, t))
    }
    vr <- function(...) do.call(vlt_refdist, c(list(s, 3, meth, ...), pos_args))
    ref <- vr(threads = 1, progress = FALSE)
    expect_identical(vr(threads = 4, progress = FALSE), ref, info = meth)
  }
  # The dist object itself: labels, size, and the serial driver's values.
  d <- vlt_dist(s, "lcp", threads = 3, progress = FALSE)
  pr <- veltris:::.vlt_prepare(s)
  expect_identical(as.vector(d), veltris:::.vlt_pairwise(pr, 0L, 2L, list(sign = 1L)))
  expect_identical(attr(d, "Labels"), rownames(s$codes))
})

test_that("costs that are not exact in binary give the same distances on any number of threads", {
  # Transition-rate costs of real data: sums of such costs round, and the
  # batched kernels must see the same runs of pairs whatever the threads.
  data(transplant, package = "veltris", envir = environment())
  s <- vlt_seq(transplant[, paste0("y", 0:10)])
  sm <- vlt_costs(s, "transition")
  expect_false(all(sm * 1024 == round(sm * 1024)))
  for (meth in c("om", "twed", "om_scaled", "om_spell", "om_context", "om_path")) {
    one <- vlt_dist(s, meth, sm = sm, threads = 1, progress = FALSE)
    for (t in c(2, 3, 7, 16)) {
      expect_same_dist(vlt_dist(s, meth, sm = sm, threads = t, progress = FALSE), one,
                       info = paste(meth, t))
    }
  }
  cl <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cl))
  expect_same_dist(vlt_dist(s, "om", sm = sm, cluster = cl, progress = FALSE),
                   vlt_dist(s, "om", sm = sm, threads = 4, progress = FALSE))
})

test_that("the default number of threads follows the option, then the variable, bounded by the cores", {
  without_thread_settings({
  cores <- veltris:::.vlt_cores()
  withr_local <- function(opt, env) {
    old_opt <- options(veltris.threads = opt)
    old_env <- Sys.getenv("VELTRIS_THREADS", NA)
    if (is.null(env)) Sys.unsetenv("VELTRIS_THREADS") else Sys.setenv(VELTRIS_THREADS = env)
    on.exit({
      options(old_opt)
      if (is.na(old_env)) Sys.unsetenv("VELTRIS_THREADS") else Sys.setenv(VELTRIS_THREADS = old_env)
    })
    vlt_threads()
  }
  cases <- list(
    list(opt = NULL, env = NULL, want = cores),
    list(opt = NULL, env = "", want = cores),
    list(opt = 1, env = NULL, want = 1L),
    list(opt = NULL, env = "1", want = 1L),
    list(opt = 1, env = "3", want = 1L),            # the option wins
    list(opt = 10000, env = NULL, want = cores),    # bounded by the cores
    list(opt = NULL, env = "10000", want = cores)
  )
  for (cs in cases) {
    expect_identical(withr_local(cs$opt, cs$env), as.integer(cs$want),
                     info = paste(deparse(cs$opt), deparse(cs$env)))
  }
  expect_error(withr_local(0, NULL), "option 'veltris.threads'")
  expect_error(withr_local("4", NULL), "option 'veltris.threads'")
  expect_error(withr_local(NULL, "many"), "VELTRIS_THREADS")
  expect_error(withr_local(NULL, "2.5"), "VELTRIS_THREADS")
  old <- Sys.getenv("_R_CHECK_LIMIT_CORES_", NA)
  Sys.setenv("_R_CHECK_LIMIT_CORES_" = "TRUE")
  expect_lte(veltris:::.vlt_cores(), 2L)
  if (is.na(old)) Sys.unsetenv("_R_CHECK_LIMIT_CORES_") else Sys.setenv("_R_CHECK_LIMIT_CORES_" = old)
  s <- threads_seqs(10)
  for (b in list(0, 1.5, NA, "2", c(1, 2), 5000)) {
    expect_error(vlt_dist(s, "lcp", threads = b), "'threads'", info = deparse(b))
  }
  expect_error(vlt_dist(s, "lcp", progress = NA), "'progress'")
  expect_error(vlt_dist(s, "lcp", cluster = "localhost"), "'cluster'")
  })
})

test_that("vlt_dist_block gives the rows of the full matrix", {
  s <- threads_seqs(40)
  N <- length(s)
  for (meth in c("lcp", "hamming", "dhd")) {
    pos_args <- if (meth == "lcp") list() else list(unequal = "common")
    full <- as.matrix(do.call(vlt_dist, c(list(s, meth, threads = 2, progress = FALSE), pos_args)))
    rowsets <- list(1L, c(N, 1L, 2L), c(5L, 5L), seq_len(N), c("s3", "s1"))
    for (rows in rowsets) {
      blk <- do.call(vlt_dist_block, c(list(s, rows, meth, threads = 2, progress = FALSE), pos_args))
      want <- full[rows, , drop = FALSE]
      expect_identical(block_values(blk), want, info = meth)
      expect_identical(attr(blk, "method"), meth)
    }
  }
  # Normalized, with a method's own parameter.
  full <- as.matrix(vlt_dist(s, "lcp", norm = "maxlength", direction = "suffix", progress = FALSE))
  blk <- vlt_dist_block(s, 7:9, "lcp", norm = "maxlength", direction = "suffix", progress = FALSE)
  expect_identical(block_values(blk), full[7:9, ])
  for (b in list(0, N + 1, 1.5, NA, "nope")) {
    expect_error(vlt_dist_block(s, b, "lcp"), "'rows'", info = deparse(b))
  }
  expect_error(vlt_dist_block(s, method = "lcp"), "'rows' is missing")
})

test_that("sets past 46341 sequences work through blocks, slices and their index arithmetic", {
  # 46400 distinct sequences of length 8 on 4 states: more distinct rows
  # than the 32-bit pair index can address.
  N <- 46400L
  set.seed(46341)
  codes <- sample.int(4L^8, N) - 1L
  m <- sapply(0:7, function(p) (codes %/% 4L^p) %% 4L)
  s <- veltris:::.vlt_new_seq(matrix(as.integer(m), N), rep(8L, N), c("a", "b", "c", "d"))
  rows <- c(1L, 46340L, 46341L, 46342L, N)
  blk <- vlt_dist_block(s, rows, "hamming", threads = 2, progress = FALSE)
  # Plain R oracle: positions that differ.
  want <- t(vapply(rows, function(r) rowSums(m != matrix(m[r, ], N, 8, byrow = TRUE)),
                   numeric(N)))
  expect_equal(unname(block_values(blk)), want)
  # The last rows' slice of the dist vector: the part of each row's block
  # after it.
  pr <- veltris:::.vlt_prepare(s)
  expect_identical(nrow(pr$seq), N)
  params <- veltris:::.vlt_params("hamming", s, pr, list(), 0L)
  from <- N - 3L
  sl <- .Call("cstringslicedistancethreadsOO", pr$seq, pr$dim, pr$len, params, 0L, 4L,
              from, N, 2L, FALSE, PACKAGE = "veltris")
  tail_rows <- vlt_dist_block(s, from:N, "hamming", threads = 2, progress = FALSE)
  want_sl <- unlist(lapply(seq_along(from:N), function(k) {
    i <- from - 1L + k
    if (i < N) block_values(tail_rows)[k, (i + 1L):N] else numeric(0)
  }), use.names = FALSE)
  expect_identical(sl, unname(want_sl))
  # The cluster's blocks cover every row once, in order, with balanced pairs.
  for (d in c(2L, 3L, 10L, 46342L, 50000L)) {
    for (k in c(1L, 2L, 7L, 64L)) {
      b <- veltris:::.vlt_balanced_blocks(d, k)
      st <- vapply(b, `[`, 1L, 1L)
      en <- vapply(b, `[`, 1L, 2L)
      expect_identical(st, c(1L, head(en, -1) + 1L))
      expect_identical(en[length(en)], d - 1L)
      pairs <- (as.double(d) - st + as.double(d) - en) * (en - st + 1) / 2
      expect_identical(sum(pairs), as.double(d) * (d - 1) / 2)
      if (d >= 1000L) {
        # No block holds much more than its share.
        expect_lt(max(pairs), 1.05 * sum(pairs) / length(b) + d)
      }
    }
  }
})

test_that("vlt_dist over a local two-worker cluster equals the single-process result", {
  s <- threads_seqs(60)
  cl <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cl))
  for (meth in c("lcp", "hamming")) {
    pos_args <- if (meth == "lcp") list() else list(unequal = "common")
    local <- do.call(vlt_dist, c(list(s, meth, threads = 1, progress = FALSE), pos_args))
    remote <- do.call(vlt_dist, c(list(s, meth, cluster = cl, threads = 1, progress = FALSE), pos_args))
    expect_same_dist(remote, local, info = meth)
  }
  # Without duplicates the slices are used as they come.
  u <- s[!duplicated(veltris:::.vlt_row_keys(s$codes))]
  expect_same_dist(vlt_dist(u, "lcp", cluster = cl, progress = FALSE),
                   vlt_dist(u, "lcp", progress = FALSE))
  # The progress path (rounds of blocks) gives the same result.
  expect_same_dist(vlt_dist(s, "lcp", cluster = cl, progress = TRUE),
                   vlt_dist(s, "lcp", progress = FALSE))
  # Tiny sets.
  for (n in 1:2) {
    t1 <- s[seq_len(n)]
    expect_same_dist(vlt_dist(t1, "lcp", cluster = cl, progress = FALSE),
                     vlt_dist(t1, "lcp", progress = FALSE))
  }
  # Nothing is left on the workers.
  left <- parallel::clusterCall(cl, function() length(ls(veltris:::.vlt_cluster_env)))
  expect_identical(unlist(left), c(0L, 0L))
})
