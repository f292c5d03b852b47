# The batched kernels of the edit distances (several pairs sharing one
# sequence computed together, one per SIMD lane) against the per-pair code,
# under every instruction set this machine runs.
skip_on_cran()  # minutes of work on two cores: make test and CI run it (NOT_CRAN=true)

simd_sets <- function() .Call("vltSimdProbe", PACKAGE = "veltris")[-1]

with_simd <- function(set, expr) {
  old <- options(veltris.simd = set)
  on.exit(options(old))
  force(expr)
}

# Distances of row `shared` to the rows `others` (or, reversed, of the rows
# `others` to row `shared`) through the batched method and, for the same
# pairs, through distance() one pair at a time; `lanes` is the number of
# pairs the kernels computed (the batched method sends the others to the
# per-pair code).
batch_and_pairs <- function(r, params, code, norm, shared, others, reversed) {
  b <- .Call("vltBatchProbe", r$seq, r$dim, r$len, params, as.integer(norm), as.integer(code),
             as.integer(shared), as.integer(others), reversed, PACKAGE = "veltris")
  lanes <- attr(b, "lanes")
  int16 <- attr(b, "int16")
  int32 <- attr(b, "int32")
  attributes(b) <- NULL
  pr <- if (reversed) cbind(others, shared) else cbind(shared, others)
  p <- .Call("vltCopyProbe", r$seq, r$dim, r$len, params, as.integer(norm), as.integer(code),
             matrix(as.integer(pr), ncol = 2), PACKAGE = "veltris")
  list(batch = b, pair = p, lanes = lanes, int16 = int16, int32 = int32)
}

# A set with lengths 0 .. maxlen (both ends present), unequal lengths, and
# pairs with and without common prefixes and suffixes.
batch_fixture <- function(n = 70, k = 5L, maxlen = 23) {
  k <- as.integer(k)
  seqs <- c(list(integer(0), 1L, c(1L, k - 1L)), rand_seqs(n - 4, k, maxlen),
            list(sample.int(k, maxlen, replace = TRUE) - 1L))
  r <- raw_seqs(seqs, maxlen = maxlen)
  dur <- matrix(sample(c(0.5, 1, 1.5, 2, 4), length(r$seq), replace = TRUE), nrow(r$seq))
  list(seqs = seqs, r = r, dur = dur, k = k)
}

# Every metric the batched kernels serve, with costs whose path sums are
# exact (integers and halves), so batched and per-pair agree to the bit.
batch_metrics <- function(fx) {
  k <- fx$k
  sc <- rand_cost(k, grid = TRUE)
  diag(sc) <- 0
  twsc <- rand_cost(k, grid = TRUE)  # the time warp distance reads the diagonal
  list(
    om       = list(code = 1L, p = list(scost = sc, alphasize = k, indel = 1.5)),
    om_cheap = list(code = 1L, p = list(scost = sc, alphasize = k, indel = 0.5)),
    twed     = list(code = 14L, p = list(scost = twsc, alphasize = k, indel = 1, nu = 0.5,
                                         lambda = 0.25)),
    omv_sqrt = list(code = 10L, p = list(scost = sc, alphasize = k, indel = 1.5, seqdur = fx$dur,
                                         sublink = 0L)),
    omv_sum  = list(code = 10L, p = list(scost = sc, alphasize = k, indel = 1.5, seqdur = fx$dur,
                                         sublink = 1L)),
    omv_min  = list(code = 10L, p = list(scost = sc, alphasize = k, indel = 1, seqdur = fx$dur,
                                         sublink = 2L)),
    omper    = list(code = 8L, p = list(scost = sc, alphasize = k, indel = 1.5, timecost = 0.25,
                                        seqdur = fx$dur))
  )
}

test_that("batched distances equal the per-pair ones bit for bit, for every metric, set and side", {
  set.seed(71)
  fx <- batch_fixture()
  metrics <- batch_metrics(fx)
  n <- length(fx$seqs)
  # The empty sequence, a length-1 one, a full-length one and a random one
  # take turns as the shared sequence; the others run over every row, in a
  # scrambled order with repeats and the shared row itself.
  shared_rows <- c(1L, 2L, n, 9L)
  others <- c(sample.int(n), 5L, 5L, 1L, n)
  for (set in simd_sets()) with_simd(set, {
    for (nm in names(metrics)) {
      lanes <- 0
      for (norm in 0:4) for (sh in shared_rows) for (rev in c(FALSE, TRUE)) {
        m <- metrics[[nm]]
        got <- batch_and_pairs(fx$r, m$p, m$code, norm, sh, c(sh, others), rev)
        expect_identical(got$batch, got$pair,
                         info = sprintf("%s, %s, norm %d, shared %d, reversed %s", set, nm, norm, sh, rev))
        lanes <- lanes + got$lanes
      }
      # The kernels computed a good part of the pairs (the per-pair code takes
      # an empty shared sequence, pairs that differ only in a short middle
      # part, and passes that would be mostly empty).
      expect_gt(lanes, 0.2 * 5 * 4 * 2 * (length(others) + 1), label = sprintf("lanes of %s, %s", set, nm))
    }
  })
})

test_that("alphabets beyond the width of a register permutation use the column tables", {
  set.seed(72)
  # 4, 8 and 16 states sit at the limits of the permuting kernels (a row of
  # costs plus one slot for lanes past their end); 40 states need the column
  # tables, or, with 16 or more states in the shared sequence, gathers from
  # its rows of costs; 200 states leave no room for those rows.
  for (k in c(3L, 4L, 7L, 8L, 15L, 16L, 40L, 200L)) {
    fx <- batch_fixture(n = 40, k = k, maxlen = if (k >= 40) 30 else 15)
    metrics <- batch_metrics(fx)
    for (set in simd_sets()) with_simd(set, {
      # Row 40 holds maxlen random states: many classes.
      for (nm in names(metrics)) for (sh in c(7L, 40L)) for (rev in c(FALSE, TRUE)) {
        m <- metrics[[nm]]
        got <- batch_and_pairs(fx$r, m$p, m$code, 0L, sh, seq_len(40), rev)
        expect_identical(got$batch, got$pair,
                         info = sprintf("%s, %s, %d states, shared %d, reversed %s", set, nm, k, sh, rev))
      }
    })
  }
})

# The per-pair definition of optimal matching in plain R: the common prefix
# and (when the prefix stops short of the shorter sequence) the common suffix
# skipped, the rest by the full-table recurrence; when nothing is left on
# one side, |m - n| indels as one product.
om_skip_r <- function(x, y, scost, indel) {
  m <- length(x); n <- length(y); k <- min(m, n)
  p <- 0L
  while (p < k && x[p + 1] == y[p + 1]) p <- p + 1L
  ms <- m; ns <- n
  if (p < k) while (ms > p && ns > p && x[ms] == y[ns]) { ms <- ms - 1L; ns <- ns - 1L }
  if (ms == p || ns == p) return(if (m == n) 0 else abs(m - n) * indel)
  om_r(x[p + seq_len(ms - p)], y[p + seq_len(ns - p)], scost, indel)
}

# "auto" lets optimal matching take its bit-parallel lanes where the costs
# allow them, "int16" keeps the integer lanes.
lane_settings <- c("auto", "int16", "int32", "double")

with_lanes <- function(lanes, expr) {
  old <- options(veltris.lanes = lanes)
  on.exit(options(old))
  force(expr)
}

test_that("with inexact costs batched optimal matching gives the per-pair bits on every set", {
  set.seed(73)
  fx <- batch_fixture(n = 60, k = 4, maxlen = 25)
  sc <- rand_cost(4)
  diag(sc) <- 0
  n <- length(fx$seqs)
  for (indel in c(0.7 + 1 / 3, 0.1)) {
    p <- list(scost = sc, alphasize = 4L, indel = indel)
    for (sh in c(n, 9L)) {
      for (set in simd_sets()) with_simd(set, for (rev in c(FALSE, TRUE)) {
        ref <- vapply(seq_len(n), function(j) {
          if (rev) om_skip_r(fx$seqs[[j]], fx$seqs[[sh]], sc, indel)
          else om_skip_r(fx$seqs[[sh]], fx$seqs[[j]], sc, indel)
        }, 0)
        got <- batch_and_pairs(fx$r, p, 1L, 0L, sh, seq_len(n), rev)
        info <- sprintf("%s, indel %g, shared %d, reversed %s", set, indel, sh, rev)
        expect_gt(got$lanes, n / 3)
        expect_identical(got$batch, got$pair, info = info)
        expect_identical(got$batch, ref, info = info)
      })
    }
  }
  # The border holds indel summed k times, but after a common prefix that
  # covers the shorter sequence the distance is 6 * 0.1, one product (as the
  # largest distance of "maxdist" is), not that sum, which differs from it
  # in the last place.
  seqs <- list(c(0L, 1L, 1L, 1L, 1L, 1L, 1L), 0L)
  r <- raw_seqs(seqs)
  six <- Reduce(`+`, rep(0.1, 6))
  expect_false(identical(six, 6 * 0.1))
  p <- list(scost = matrix(1, 2, 2) - diag(2), alphasize = 2L, indel = 0.1)
  expect_identical(.Call("cstringdistanceOO", r$seq, r$dim, r$len, p, 0L, 0:2, 1:2, 1L,
                         PACKAGE = "veltris"), 6 * 0.1)
})

test_that("inexact costs give the same bits on every driver, thread count, set and lane setting", {
  # Many pairs share long prefixes and suffixes (three stems), so that the
  # per-pair code and the lanes split the pairs differently on each set.
  set.seed(77)
  fx <- batch_fixture(n = 150, k = 5, maxlen = 30)
  r <- fx$r
  n <- length(fx$seqs)
  sc <- rand_cost(5)
  diag(sc) <- 0
  p <- list(scost = sc, alphasize = 5L, indel = 0.1 * 7)
  serial <- .Call("cstringdistanceOO", r$seq, r$dim, r$len, p, 0L, as.integer(0:n), seq_len(n),
                  1L, PACKAGE = "veltris")
  ref <- .Call("cstringrefseqdistanceOO", r$seq, r$dim, r$len, p, 0L, 1L, 70L, PACKAGE = "veltris")
  full <- matrix(0, n, n)
  full[lower.tri(full)] <- serial
  full <- full + t(full)
  # The serial driver is the per-pair definition.
  pick <- sample(which(lower.tri(full)), 40)
  expect_identical(full[pick], vapply(pick, function(q) {
    i <- (q - 1) %% n + 1; j <- (q - 1) %/% n + 1
    om_skip_r(fx$seqs[[j]], fx$seqs[[i]], sc, p$indel)
  }, 0))
  for (set in simd_sets()) with_simd(set, for (lanes in lane_settings) with_lanes(lanes, {
    for (threads in c(1L, 4L)) {
      info <- sprintf("%s, %s, %d threads", set, lanes, threads)
      expect_identical(.Call("cstringdistancethreadsOO", r$seq, r$dim, r$len, p, 0L,
                             as.integer(0:n), seq_len(n), 1L, threads, FALSE, PACKAGE = "veltris"),
                       serial, info = info)
      expect_identical(.Call("cstringrefseqdistancethreadsOO", r$seq, r$dim, r$len, p, 0L, 1L,
                             70L, threads, FALSE, PACKAGE = "veltris"), ref, info = info)
      rows <- c(1L, 70L, n)
      expect_identical(.Call("cstringblockdistancethreadsOO", r$seq, r$dim, r$len, p, 0L, 1L,
                             rows, threads, FALSE, PACKAGE = "veltris"),
                       full[rows, , drop = FALSE], info = info)
      expect_identical(.Call("cstringslicedistancethreadsOO", r$seq, r$dim, r$len, p, 0L, 1L,
                             3L, 9L, threads, FALSE, PACKAGE = "veltris"),
                       unlist(lapply(3:9, function(i) full[(i + 1):n, i])), info = info)
    }
  }))
})

test_that("integer lanes give the per-pair bits, at the edges of their range and on fallback", {
  set.seed(78)
  # Each case: costs, indel, the lane types the kernels must use (int16
  # setting, AVX2 and AVX-512), the alphabet and the sequences.
  lev <- function(k) matrix(1, k, k) - diag(k)
  edge16 <- matrix(2 * 1057, 6, 6)    # every substitution at 2 * indel
  edge16[2, 3] <- 1057 + 3; edge16[4, 1] <- 5000
  diag(edge16) <- 0
  seq_set <- function(k, maxlen, n = 50) {
    c(list(integer(0), 0L, sample.int(k, maxlen, TRUE) - 1L), rand_seqs(n, k, maxlen))
  }
  cases <- list(
    levenshtein = list(sc = lev(6), indel = 1, k = 6L, maxlen = 40, want = "int16"),
    lcs = list(sc = 2 * lev(6), indel = 1, k = 6L, maxlen = 40, want = "int16"),
    integers = list(sc = matrix(sample(0:9, 36, TRUE), 6), indel = 3, k = 6L, maxlen = 30, want = "int16"),
    quarters = list(sc = matrix(sample(0:12, 36, TRUE) / 4, 6), indel = 1.25, k = 6L, maxlen = 30,
                    want = "int16"),
    # Dearer than two indels, never used: need not be a multiple.
    capped = list(sc = matrix(c(0, 1, 2.1 + 1 / 3, 1, 0, 1, 2.7, 1, 0), 3), indel = 1, k = 3L,
                  maxlen = 30, want = "int16"),
    wide = list(sc = lev(16), indel = 1, k = 16L, maxlen = 30, want = "int16"),
    # A shared sequence of a few of the 200 states keeps its cost table small.
    states200 = list(sc = matrix(sample(1:4, 200^2, TRUE), 200), indel = 2, k = 200L, maxlen = 30,
                     shared_seq = rep(c(0L, 199L, 57L), 10), want = "int16"),
    # (16 + 15) * 1057 = 32767, the largest int16; a 16th position of the
    # others takes int32 lanes.
    edge16 = list(sc = edge16, indel = 1057, k = 6L, maxlen = 16, shared_len = 16, others_max = 15,
                  want = "int16"),
    past16 = list(sc = edge16, indel = 1057, k = 6L, maxlen = 16, shared_len = 16, others_max = 16,
                  want = "int32"),
    # (2 + 2) * (2^29 - 1) below 2^31 - 1: int32; one position more: doubles.
    edge32 = list(sc = lev(3) * 536870911, indel = 536870911, k = 3L, maxlen = 2, want = "int32"),
    past32 = list(sc = lev(3) * 536870911, indel = 536870911, k = 3L, maxlen = 3, want = "double"),
    tenths = list(sc = lev(6) * 0.1, indel = 1, k = 6L, maxlen = 30, want = "double")
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    sc <- cs$sc
    diag(sc) <- 0
    seqs <- seq_set(cs$k, cs$maxlen)
    if (!is.null(cs$shared_len)) {
      # A shared sequence of shared_len positions and others of at most
      # others_max, one of them of that length, all states unlike the shared
      # ones so that some distance reaches the bound.
      seqs <- c(list(rep(0L, cs$shared_len), rep(1L, cs$others_max)),
                lapply(seqs, function(s) s[seq_len(min(length(s), cs$others_max))]))
    }
    if (!is.null(cs$shared_seq)) seqs <- c(list(cs$shared_seq), seqs)
    r <- raw_seqs(seqs, maxlen = cs$maxlen)
    p <- list(scost = sc, alphasize = cs$k, indel = cs$indel)
    shared <- if (is.null(cs$shared_len) && is.null(cs$shared_seq)) 3L else 1L
    n <- length(seqs)
    for (set in simd_sets()) with_simd(set, for (lanes in lane_settings) with_lanes(lanes, {
      # Runs of n, 40, 20 and 7 pairs take passes of 4, 2 and 1 registers.
      for (rev in c(FALSE, TRUE)) for (cnt in unique(pmin(n, c(n, 40L, 20L, 7L)))) {
        got <- batch_and_pairs(r, p, 1L, 0L, shared, seq_len(cnt), rev)
        info <- sprintf("%s, %s, %s, reversed %s, %d pairs", nm, set, lanes, rev, cnt)
        expect_identical(got$batch, got$pair, info = info)
        if (set %in% c("avx2", "avx512") && lanes == "int16") {
          used <- c(int16 = got$int16, int32 = got$int32)
          if (cs$want == "double") expect_identical(sum(used), 0, info = info)
          else expect_gt(used[[cs$want]], 0, label = info)
        }
        if (lanes == "double") expect_identical(got$int16 + got$int32, 0, info = info)
      }
    }))
    # The edge of int16: some distance is the largest int16 value.
    if (nm == "edge16") expect_identical(max(batch_and_pairs(r, p, 1L, 0L, shared, seq_len(n), FALSE)$batch),
                                          32767)
  }
  p <- list(scost = lev(2), alphasize = 2L, indel = 1)
  expect_error(with_lanes("int8", batch_and_pairs(raw_seqs(list(0L, 1L)), p, 1L, 0L, 1L, 1:2, FALSE)),
               "veltris.lanes")
})

test_that("negative or NaN costs fall back to the per-pair optimal matching", {
  # With a negative cost the skipped common prefix and suffix no longer give
  # the full table's value: (0, 1) against itself is 0 for the per-pair code,
  # while the full table finds an insertion, a substitution at -5 and a
  # deletion.
  sc <- matrix(c(0, -5, -5, 0), 2)
  x <- c(0L, 1L)
  expect_lt(om_r(x, x, sc, 1), 0)
  seqs <- c(list(x, x, c(1L, 0L), integer(0), 0L), rand_seqs(30, 2, 9))
  r <- raw_seqs(seqs)
  cases <- list(
    negative = sc,
    nan = matrix(c(0, NaN, 1, 0), 2),
    infinite = matrix(c(0, Inf, 1, 0), 2)
  )
  for (set in simd_sets()) with_simd(set, {
    for (nm in names(cases)) for (rev in c(FALSE, TRUE)) {
      p <- list(scost = cases[[nm]], alphasize = 2L, indel = 1)
      got <- batch_and_pairs(r, p, 1L, 0L, 1L, seq_along(seqs), rev)
      expect_identical(got$batch, got$pair, info = sprintf("%s, %s, reversed %s", set, nm, rev))
      expect_identical(got$lanes, 0)
    }
    expect_identical(batch_and_pairs(r, list(scost = sc, alphasize = 2L, indel = 1), 1L, 0L, 1L,
                                     2L, FALSE)$batch, 0)
    # A negative indel is refused by the kernel too.
    p <- list(scost = matrix(c(0, 1, 1, 0), 2), alphasize = 2L, indel = -0.5)
    got <- batch_and_pairs(r, p, 1L, 0L, 3L, seq_along(seqs), FALSE)
    expect_identical(got$batch, got$pair, info = set)
  })
})

test_that("sequences of the largest length agree with stringdist's Levenshtein distance", {
  skip_if_not_installed("stringdist")
  set.seed(74)
  maxlen <- 300L
  seqs <- c(replicate(20, sample.int(4, maxlen, replace = TRUE) - 1L, simplify = FALSE),
            list(sample.int(4, maxlen - 1, replace = TRUE) - 1L, 1L, integer(0)))
  r <- raw_seqs(seqs, maxlen = maxlen)
  p <- list(scost = matrix(1, 4, 4) - diag(4), alphasize = 4L, indel = 1)
  strs <- vapply(seqs, function(s) paste(letters[s + 1L], collapse = ""), "")
  lv <- stringdist::stringdist(strs[1], strs, method = "lv", nthread = 1)
  for (set in simd_sets()) with_simd(set, {
    for (rev in c(FALSE, TRUE)) {
      got <- batch_and_pairs(r, p, 1L, 0L, 1L, seq_along(seqs), rev)
      expect_gte(got$lanes, length(seqs) / 2)
      expect_identical(got$batch, lv, info = sprintf("%s, reversed %s", set, rev))
      expect_identical(got$batch, got$pair, info = set)
    }
  })
})

test_that("the threaded drivers reach the batched kernels and return the serial results", {
  set.seed(75)
  fx <- batch_fixture(n = 90, k = 6, maxlen = 30)
  metrics <- batch_metrics(fx)
  r <- fx$r
  n <- length(fx$seqs)
  for (set in simd_sets()) with_simd(set, {
    for (nm in c("om", "twed", "omv_sqrt", "omper")) {
      m <- metrics[[nm]]
      serial <- .Call("cstringdistanceOO", r$seq, r$dim, r$len, m$p, 3L, as.integer(0:n),
                      seq_len(n), m$code, PACKAGE = "veltris")
      ref <- .Call("cstringrefseqdistanceOO", r$seq, r$dim, r$len, m$p, 3L, m$code, 40L,
                   PACKAGE = "veltris")
      full <- matrix(0, n, n)
      full[lower.tri(full)] <- serial
      full <- full + t(full)
      for (threads in c(1L, 3L)) {
        info <- sprintf("%s, %s, %d threads", set, nm, threads)
        expect_identical(.Call("cstringdistancethreadsOO", r$seq, r$dim, r$len, m$p, 3L,
                               as.integer(0:n), seq_len(n), m$code, threads, FALSE,
                               PACKAGE = "veltris"), serial, info = info)
        expect_identical(.Call("cstringrefseqdistancethreadsOO", r$seq, r$dim, r$len, m$p, 3L,
                               m$code, 40L, threads, FALSE, PACKAGE = "veltris"), ref, info = info)
        rows <- c(1L, 40L, n)
        # The block holds distance(smaller row, larger row), which for an
        # asymmetric metric is the serial driver's lower triangle read by
        # rows.
        expect_identical(.Call("cstringblockdistancethreadsOO", r$seq, r$dim, r$len, m$p, 3L,
                               m$code, rows, threads, FALSE, PACKAGE = "veltris"),
                         full[rows, , drop = FALSE], info = info)
        expect_identical(.Call("cstringslicedistancethreadsOO", r$seq, r$dim, r$len, m$p, 3L,
                               m$code, 2L, 5L, threads, FALSE, PACKAGE = "veltris"),
                         unlist(lapply(2:5, function(i) full[(i + 1):n, i])), info = info)
      }
    }
  })
})

test_that("a calculator without its own batched method keeps its per-pair results", {
  # Context-dependent indels derive from optimal matching but replace
  # distance(); its batched method must not run the kernel of its base.
  set.seed(76)
  fx <- batch_fixture(n = 30, k = 3, maxlen = 10)
  p <- list(scost = scost3, alphasize = 3L, indel = 1.5, indelmethod = 1L, timecost = 0.5,
            localcost = 1)
  for (set in simd_sets()) with_simd(set, {
    got <- batch_and_pairs(fx$r, p, 7L, 0L, 5L, seq_len(30), FALSE)
    expect_identical(got$batch, got$pair, info = set)
    plain <- batch_and_pairs(fx$r, list(scost = scost3, alphasize = 3L, indel = 1.5), 1L, 0L, 5L,
                             seq_len(30), FALSE)
    expect_false(identical(got$batch, plain$batch))
  })
})

test_that("with the trace on the batched method writes the per-pair trace", {
  seqs <- list(c(0L, 1L, 2L), c(0L, 2L, 2L), c(1L, 1L), 2L)
  r <- raw_seqs(seqs)
  p <- list(scost = scost3, alphasize = 3L, indel = 1)
  lines <- capture_trace(7, got <- batch_and_pairs(r, p, 1L, 0L, 1L, 2:4, FALSE))
  expect_identical(got$batch, got$pair)
  # Two calls of distance() per pair: the batched method's and the probe's.
  expect_identical(sum(grepl("Skipping common prefix", lines)), 6L)
})

test_that("the instruction set is chosen by option or environment, and bad values are refused", {
  old_env <- Sys.getenv("VELTRIS_SIMD", unset = NA)
  on.exit(if (is.na(old_env)) Sys.unsetenv("VELTRIS_SIMD") else Sys.setenv(VELTRIS_SIMD = old_env))
  sets <- simd_sets()
  best <- sets[length(sets)]
  expect_true("portable" %in% sets)
  withr_opt <- function(value, expr) {
    old <- options(veltris.simd = value)
    on.exit(options(old))
    force(expr)
  }
  Sys.unsetenv("VELTRIS_SIMD")
  withr_opt(NULL, expect_identical(.Call("vltSimdProbe", PACKAGE = "veltris")[1], best))
  withr_opt("auto", expect_identical(.Call("vltSimdProbe", PACKAGE = "veltris")[1], best))
  for (s in sets) withr_opt(s, expect_identical(.Call("vltSimdProbe", PACKAGE = "veltris")[1], s))
  Sys.setenv(VELTRIS_SIMD = "portable")
  withr_opt(NULL, expect_identical(.Call("vltSimdProbe", PACKAGE = "veltris")[1], "portable"))
  # The option wins over the environment.
  withr_opt(best, expect_identical(.Call("vltSimdProbe", PACKAGE = "veltris")[1], best))
  Sys.setenv(VELTRIS_SIMD = "sse9")
  withr_opt(NULL, expect_error(.Call("vltSimdProbe", PACKAGE = "veltris"), "VELTRIS_SIMD"))
  Sys.unsetenv("VELTRIS_SIMD")
  withr_opt("sse9", expect_error(.Call("vltSimdProbe", PACKAGE = "veltris"), "veltris.simd"))
  withr_opt(c("avx2", "portable"),
            expect_error(.Call("vltSimdProbe", PACKAGE = "veltris"), "veltris.simd"))
  withr_opt(1L, expect_error(.Call("vltSimdProbe", PACKAGE = "veltris"), "veltris.simd"))
  missing <- setdiff(c("avx2", "avx512"), sets)
  for (s in missing) {
    withr_opt(s, expect_error(.Call("vltSimdProbe", PACKAGE = "veltris"), "does not run"))
  }
  # The threaded drivers read the option too.
  r <- raw_seqs(list(0L, 1L))
  p <- list(scost = scost3, alphasize = 3L, indel = 1)
  withr_opt("sse9", expect_error(.Call("cstringdistancethreadsOO", r$seq, r$dim, r$len, p, 0L,
                                       0:2, 1:2, 1L, 1L, FALSE, PACKAGE = "veltris"),
                                 "veltris.simd"))
})

test_that("the batch probe checks its row numbers", {
  r <- raw_seqs(list(0L, 1L))
  p <- list(scost = scost3, alphasize = 3L, indel = 1)
  probe <- function(shared, others, rev = FALSE) {
    b <- .Call("vltBatchProbe", r$seq, r$dim, r$len, p, 0L, 1L, shared, others, rev, PACKAGE = "veltris")
    attributes(b) <- NULL
    b
  }
  expect_error(probe(0L, 1L), "'shared' element 1")
  expect_error(probe(c(1L, 3L), 1L), "'shared' element 2")
  expect_error(probe(1L, c(1L, 3L)), "'others' element 2")
  expect_error(probe(1L, NA_integer_), "'others' element 1")
  expect_error(probe(1L, 1L, NA), "'reversed'")
  expect_identical(probe(1L, integer(0)), numeric(0))
  # Several shared rows: one batch after the other.
  expect_identical(probe(c(2L, 1L), 1:2), c(probe(2L, 1:2), probe(1L, 1:2)))
})

test_that("vlt_dist reaches the batched kernels and matches the per-pair driver", {
  data(transplant, package = "veltris", envir = environment())
  s <- vlt_seq(transplant[, paste0("y", 0:10)])
  sm <- vlt_costs(s, "transition")
  cases <- list(
    # Integer costs: every path sum is exact.
    list(method = "om", args = list(sm = vlt_costs(s, "constant", cost = 2), indel = 1), exact = TRUE),
    list(method = "twed", args = list(sm = sm), exact = TRUE),
    # Costs from transition rates, not exact in binary: the same bits too.
    list(method = "om", args = list(sm = sm), exact = TRUE)
  )
  for (cs in cases) {
    call <- function() do.call(vlt_dist, c(list(s, cs$method, norm = "maxlength"), cs$args,
                                           list(threads = 2L, progress = FALSE)))
    # Above trace level 2 the per-pair serial driver runs.
    capture_trace(3, serial <- call())
    for (set in simd_sets()) with_simd(set, {
      d <- call()
      info <- sprintf("%s, %s", cs$method, set)
      if (cs$exact) expect_identical(as.vector(d), as.vector(serial), info = info)
      else expect_equal(as.vector(d), as.vector(serial), tolerance = 1e-12, info = info)
    })
  }
  # The cluster path (workers run the best set of their machine) too.
  cl <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cl))
  capture_trace(3, serial <- vlt_dist(s, "om", sm = sm, progress = FALSE))
  expect_identical(as.vector(vlt_dist(s, "om", sm = sm, cluster = cl, progress = FALSE)),
                   as.vector(serial))
})

# Passes of every width of the batched optimal matching, and lanes that hold
# consecutive rows of the sequence matrix (whose states the kernels read with
# vector loads), against the per-pair code and a plain R recurrence.
test_that("passes of every width and lanes of consecutive rows give the per-pair bits", {
  set.seed(79)
  maxlen <- 25L
  n <- 80L
  # Lengths that grow with the row, so that sorting the others by length
  # keeps runs of consecutive rows whose lanes end at different columns;
  # lengths 0, 1 and maxlen all present.
  lens <- sort(c(0L, 1L, maxlen, sample.int(maxlen + 1L, n - 3L, replace = TRUE) - 1L))
  lev <- function(k) matrix(1, k, k) - diag(k)
  # Alphabets for each way of building the costs of a column: permuted from
  # a row in registers (up to 7 states on AVX2, 15 on AVX-512), written by
  # the column builder (8 to 15 states, or too many for a table), gathered
  # (16 or more states in the shared sequence), and the integer lanes with
  # byte rows (up to 15 states) or tables of int32.
  cases <- list(
    two = list(k = 2L, sc = lev(2), indel = 1),
    # Every distance 0 (the integer lanes take a unit of 1 and an indel of 0).
    zero_indel = list(k = 6L, sc = matrix(sample(0:3, 36, TRUE), 6), indel = 0),
    # Sums that overflow to Inf in the doubles, as in the per-pair code.
    huge = list(k = 6L, sc = matrix(runif(36, 1e307, 1.7e308), 6), indel = 0.9e308),
    six_integer = list(k = 6L, sc = matrix(sample(0:5, 36, TRUE), 6), indel = 2),
    six_real = list(k = 6L, sc = matrix(runif(36, 0.2, 2), 6), indel = 0.7 + 1 / 3),
    twelve_real = list(k = 12L, sc = matrix(runif(144, 0.2, 2), 12), indel = 1.1),
    twenty_integer = list(k = 20L, sc = 3 * lev(20), indel = 2),
    twenty_real = list(k = 20L, sc = matrix(runif(400, 0.2, 2), 20), indel = 0.9),
    # No room for a table of costs by state: the column builder.
    forty_real = list(k = 40L, sc = matrix(runif(1600, 0.2, 2), 40), indel = 0.9)
  )
  # Runs of 1 to 80 pairs: every number of groups and registers per pass,
  # full and partly filled.
  counts <- c(1L, 3L, 5L, 9L, 13L, 16L, 17L, 33L, 64L, 65L, 80L)
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    sc <- cs$sc
    diag(sc) <- 0
    seqs <- lapply(lens, function(l) sample.int(cs$k, l, replace = TRUE) - 1L)
    # A shared sequence of every state (the gathering kernels need 16
    # classes), starting and ending unlike most others.
    shared_seq <- rep_len(c(seq_len(cs$k) - 1L), maxlen)
    seqs <- c(list(shared_seq), seqs)
    # Past its length a row holds NA, which no state code may be: a kernel
    # that used it as an index would read far outside its tables.
    r <- raw_seqs(seqs, maxlen = maxlen, fill = NA_integer_)
    p <- list(scost = sc, alphasize = cs$k, indel = cs$indel)
    rows <- seq_len(n) + 1L
    for (set in simd_sets()) with_simd(set, for (lanes in lane_settings) with_lanes(lanes, {
      kernel_pairs <- 0
      for (rev in c(FALSE, TRUE)) for (cnt in counts) {
        # In row order (consecutive rows) and scrambled.
        for (others in list(rows[seq_len(cnt)], rev(rows[seq_len(cnt)]))) {
          got <- batch_and_pairs(r, p, 1L, 0L, 1L, others, rev)
          expect_identical(got$batch, got$pair,
                           info = sprintf("%s, %s, %s, reversed %s, %d pairs", nm, set, lanes, rev, cnt))
          kernel_pairs <- kernel_pairs + got$lanes
        }
      }
      expect_gt(kernel_pairs, sum(counts), label = sprintf("pairs in lanes, %s, %s, %s", nm, set, lanes))
    }))
    # The per-pair code itself against the plain recurrence, on a sample.
    pick <- sample(rows, 6)
    got <- batch_and_pairs(r, p, 1L, 0L, 1L, pick, FALSE)
    expect_identical(got$pair, vapply(pick, function(j) om_skip_r(seqs[[1]], seqs[[j]], sc, cs$indel), 0),
                     info = nm)
  }
})
