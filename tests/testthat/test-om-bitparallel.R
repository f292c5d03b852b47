# Optimal matching in bit-parallel lanes: the costs that make it a count of
# indels (every substitution at least twice the indel: n + m - 2 LCS indels;
# every substitution equal to the indel: the Levenshtein distance times the
# indel) against the per-pair code, bit for bit, and against plain R
# recurrences of the longest common subsequence and of the edit distance.
skip_on_cran()  # seconds of work, but many settings: make test and CI run it (NOT_CRAN=true)

bit_simd_sets <- function() .Call("vltSimdProbe", PACKAGE = "veltris")[-1]

with_bit_options <- function(simd, lanes, expr) {
  old <- options(veltris.simd = simd, veltris.lanes = lanes)
  on.exit(options(old))
  force(expr)
}

# Distances of row `shared` to the rows `others` (reversed: of the rows to
# it) through the batched method, with the number of pairs it computed in
# bit-parallel lanes, and (unless `pairs` is FALSE) through distance() pair
# by pair.
bit_batch <- function(r, params, norm, shared, others, reversed, pairs = TRUE) {
  b <- .Call("vltBatchProbe", r$seq, r$dim, r$len, params, as.integer(norm), 1L,
             as.integer(shared), as.integer(others), reversed, PACKAGE = "veltris")
  bits <- attr(b, "bits")
  attributes(b) <- NULL
  p <- if (pairs) bit_pairs(r, params, norm, shared, others, reversed)
  list(batch = b, pair = p, bits = bits)
}
bit_pairs <- function(r, params, norm, shared, others, reversed) {
  pr <- if (reversed) cbind(others, shared) else cbind(shared, others)
  .Call("vltCopyProbe", r$seq, r$dim, r$len, params, as.integer(norm), 1L,
        matrix(as.integer(pr), ncol = 2), PACKAGE = "veltris")
}

# Plain recurrences, independent of the library: the longest common
# subsequence and the edit distance with unit costs.
lcs_r <- function(x, y) {
  F <- matrix(0L, length(x) + 1, length(y) + 1)
  for (a in seq_along(x)) for (b in seq_along(y)) {
    F[a + 1, b + 1] <- if (x[a] == y[b]) F[a, b] + 1L else max(F[a, b + 1], F[a + 1, b])
  }
  F[length(x) + 1, length(y) + 1]
}
lev_r <- function(x, y) {
  F <- outer(0:length(x), 0:length(y), "+")
  for (a in seq_along(x)) for (b in seq_along(y)) {
    F[a + 1, b + 1] <- min(F[a, b + 1] + 1, F[a + 1, b] + 1, F[a, b] + (x[a] != y[b]))
  }
  F[length(x) + 1, length(y) + 1]
}

lev_cost <- function(k, v = 1) (matrix(1, k, k) - diag(k)) * v

# Sequences of the lengths at the edges of the words of 32 and 64 bits and
# of the kernels that keep 1 to 4 words in registers (0, 1, 20, 32, 33, 63,
# 64, 65, 128, 256, 257), random ones of 0 .. 130 positions, over k states,
# a few of them sharing stems so that common prefixes and suffixes occur,
# and copies of two of them.
bit_edges <- c(0, 1, 20, 32, 33, 63, 64, 65, 128, 256, 257)
bit_fixture <- function(k, n = 40, long = NULL, fill = 0L) {
  edge <- lapply(bit_edges, function(L) sample.int(k, L, TRUE) - 1L)
  seqs <- c(edge, rand_seqs(n, k, 130), list(edge[[7]], rev(edge[[8]])))
  if (!is.null(long)) seqs <- c(seqs, list(sample.int(k, long, TRUE) - 1L))
  list(seqs = seqs, r = raw_seqs(seqs, fill = fill))
}

test_that("bit-parallel lanes give the per-pair bits in both settings, every set, side and norm", {
  set.seed(301)
  # Each case: costs, indel, the alphabet, and whether the lanes take it.
  sc_mixed <- matrix(c(0, 2, 3.5, 2.25, 0, 9, 2, 1e6, 0), 3)  # every one at least 2 indels
  cases <- list(
    indel = list(sc = 2 * lev_cost(6), indel = 1, k = 6L, bits = TRUE),
    dearer = list(sc = sc_mixed, indel = 1, k = 3L, bits = TRUE),
    quarters = list(sc = 2 * lev_cost(5, 0.75), indel = 0.75, k = 5L, bits = TRUE),
    levenshtein = list(sc = lev_cost(6), indel = 1, k = 6L, bits = TRUE),
    lev_halves = list(sc = lev_cost(4, 1.5), indel = 1.5, k = 4L, bits = TRUE),
    # Past the width of the register permutations: gathered masks.
    states70 = list(sc = 2 * lev_cost(70), indel = 1, k = 70L, bits = TRUE),
    lev200 = list(sc = lev_cost(200, 2), indel = 2, k = 200L, bits = TRUE),
    one_state = list(sc = matrix(0, 1, 1), indel = 1.25, k = 1L, bits = TRUE),
    no_indel = list(sc = 2 * lev_cost(3), indel = 0, k = 3L, bits = TRUE),
    # Just missing the settings: the other kernels.
    just_below = list(sc = 2 * lev_cost(6) - 2^-20, indel = 1, k = 6L, bits = FALSE),
    one_cheaper = list(sc = replace(2 * lev_cost(4), 5, 1.5), indel = 1, k = 4L, bits = FALSE),
    one_dearer = list(sc = replace(lev_cost(4), 5, 1.5), indel = 1, k = 4L, bits = FALSE),
    # Neither setting's sums are exact in binary: the double kernels.
    tenths = list(sc = lev_cost(4, 0.1), indel = 0.1, k = 4L, bits = FALSE)
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    fx <- bit_fixture(cs$k, fill = if (nm == "states70") NA_integer_ else 0L)
    r <- fx$r
    n <- length(fx$seqs)
    p <- list(scost = cs$sc, alphasize = cs$k, indel = cs$indel)
    # Shared: every edge length and a random one, each normalization in
    # turn (all of them for two); the others every row, scrambled, with
    # repeats.
    others <- c(sample.int(n), 3L, 3L, 1L)
    shared <- c(seq_along(bit_edges), length(bit_edges) + 3L)
    kinds <- expand.grid(set = bit_simd_sets(), lanes = c("auto", "int16"), stringsAsFactors = FALSE)
    bits <- numeric(nrow(kinds))
    runs <- 0
    for (sh in shared) for (rev in c(FALSE, TRUE)) {
      norms <- if (sh %in% c(3L, 9L)) 0:4 else (sh + rev) %% 5L
      for (norm in norms) {
        ref <- bit_pairs(r, p, norm, sh, others, rev)
        runs <- runs + 1
        for (q in seq_len(nrow(kinds))) with_bit_options(kinds$set[q], kinds$lanes[q], {
          got <- bit_batch(r, p, norm, sh, others, rev, pairs = FALSE)
          expect_identical(got$batch, ref, info = sprintf("%s, %s, %s, shared %d, reversed %s, norm %d",
                                                          nm, kinds$set[q], kinds$lanes[q], sh, rev, norm))
          bits[q] <- bits[q] + got$bits
        })
      }
    }
    want <- ifelse(cs$bits & kinds$lanes == "auto", runs * length(others), 0)
    expect_identical(bits, want, info = nm)
  }
})

test_that("bit-parallel lanes count what plain recurrences count", {
  set.seed(302)
  for (k in c(1L, 2L, 5L, 20L)) {
    seqs <- c(list(integer(0), 0L), lapply(c(7, 20, 40, 63, 64, 65, 70, 129, 200, 300),
                                           function(L) sample.int(k, L, TRUE) - 1L))
    r <- raw_seqs(seqs)
    n <- length(seqs)
    for (shared in c(2L, 4L, 6L, 7L, 10L, 11L, 12L)) {
      x <- seqs[[shared]]
      lcs <- vapply(seqs, function(y) lcs_r(x, y), 0L)
      lev <- vapply(seqs, function(y) lev_r(x, y), 0)
      lens <- lengths(seqs)
      for (set in bit_simd_sets()) with_bit_options(set, "auto", {
        ind <- bit_batch(r, list(scost = 2 * lev_cost(k, 0.5), alphasize = k, indel = 0.5), 0L,
                         shared, seq_len(n), FALSE)
        expect_identical(ind$batch, (length(x) + lens - 2 * lcs) * 0.5, info = paste(set, k, shared))
        lv <- bit_batch(r, list(scost = lev_cost(k, 3), alphasize = k, indel = 3), 0L,
                        shared, seq_len(n), TRUE)
        expect_identical(lv$batch, lev * 3, info = paste(set, k, shared))
        expect_identical(c(ind$bits, lv$bits), c(n, n) + 0, info = paste(set, k, shared))
      })
    }
  }
})

test_that("bit-parallel passes over consecutive rows of one length give the per-pair bits", {
  set.seed(305)
  # Lengths at the edges of the words of 16, 32 and 64 bits and of the words
  # kept in registers; alphabets at the edges of the register look-ups (8,
  # 16 and 32 slots, the past-end slot included). 150 rows: from row 1 a
  # full pass and a short one; from the last rows, passes whose registers
  # would load past the matrix.
  lens <- c(15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 160)
  alphabets <- c(7L, 8L, 15L, 16L, 17L, 31L, 32L, 33L)
  n <- 150L
  for (i in seq_along(lens)) {
    for (k in alphabets[c(i, i + 3L) %% length(alphabets) + 1L]) {
      seqs <- lapply(seq_len(n), function(j) sample.int(k, lens[i], TRUE) - 1L)
      # One row shorter by one position: a pass of two lengths.
      seqs[[n - 20L]] <- seqs[[n - 20L]][-1]
      r <- raw_seqs(seqs, fill = NA_integer_)
      costs <- list(indel = list(scost = 2 * lev_cost(k), alphasize = k, indel = 1),
                    lev = list(scost = lev_cost(k, 0.5), alphasize = k, indel = 0.5))
      for (nm in names(costs)) for (sh in c(1L, 2L, n - 40L, n - 10L, n - 1L)) {
        others <- (sh + 1L):n
        norm <- (sh + i) %% 5L
        rev <- sh %% 2L == 0L
        ref <- bit_pairs(r, costs[[nm]], norm, sh, others, rev)
        for (set in bit_simd_sets()) with_bit_options(set, "auto", {
          got <- bit_batch(r, costs[[nm]], norm, sh, others, rev, pairs = FALSE)
          info <- sprintf("%s, L = %d, %d states, shared %d, %s", nm, lens[i], k, sh, set)
          expect_identical(got$batch, ref, info = info)
          expect_identical(got$bits, as.numeric(length(others)), info = info)
        })
      }
    }
  }
})

test_that("bit-parallel lanes hold long sequences, all-equal sets and past-end fillers", {
  set.seed(303)
  # A 1000-position sequence (16 words) among shorter ones; then a set of
  # copies of one sequence, whose distances are all 0.
  fx <- bit_fixture(4L, n = 10, long = 1000, fill = 3L)
  n <- length(fx$seqs)
  same <- raw_seqs(rep(list(sample.int(4, 150, TRUE) - 1L), 9), fill = NA_integer_)
  for (p in list(list(scost = 2 * lev_cost(4), alphasize = 4L, indel = 1),
                 list(scost = lev_cost(4), alphasize = 4L, indel = 1))) {
    for (set in bit_simd_sets()) with_bit_options(set, "auto", {
      for (sh in c(n, 4L)) for (rev in c(FALSE, TRUE)) {
        got <- bit_batch(fx$r, p, 3L, sh, seq_len(n), rev)
        expect_identical(got$batch, got$pair, info = paste(set, sh, rev))
        expect_identical(got$bits, as.numeric(n))
      }
      got <- bit_batch(same, p, 0L, 1L, 1:9, FALSE)
      expect_identical(got$batch, rep(0, 9))
      expect_identical(got$pair, rep(0, 9))
    })
  }
})

test_that("every driver, thread count, set and lane setting gives the same matrix", {
  set.seed(304)
  k <- 5L
  seqs <- c(list(integer(0)), rand_seqs(70, k, 80), list(sample.int(k, 64, TRUE) - 1L))
  n <- length(seqs)
  states <- letters[seq_len(k)]
  tab <- t(vapply(seqs, function(s) c(states[s + 1L], rep(NA, 80 - length(s))), character(80)))
  s <- suppressWarnings(vlt_seq(as.data.frame(tab, stringsAsFactors = FALSE), states = states))
  sms <- list(indel = 2 * lev_cost(k, 1.5), lev = lev_cost(k, 1.5))
  # The serial driver: the per-pair code (itself checked against the plain
  # recurrences above).
  want <- lapply(sms, function(sm) edit_matrix(seqs, list(scost = sm, alphasize = k, indel = 1.5), 1L))
  rows <- c(1L, 7L, n)
  # The values of a result, as a plain vector or matrix.
  plain <- function(v) {
    attributes(v) <- if (is.matrix(v)) list(dim = dim(v)) else NULL
    v
  }
  for (nm in names(sms)) {
    sm <- sms[[nm]]
    dimnames(sm) <- list(states, states)
    for (set in bit_simd_sets()) for (lanes in c("auto", "int16", "double")) with_bit_options(set, lanes, {
      for (threads in c(1L, 4L)) {
        info <- sprintf("%s, %s, %s, %d threads", nm, set, lanes, threads)
        d <- vlt_dist(s, "om", sm = sm, indel = 1.5, threads = threads)
        expect_identical(plain(d), want[[nm]][lower.tri(want[[nm]])], info = info)
        x <- vlt_crossdist(s, s[rows], "om", sm = sm, indel = 1.5, threads = threads)
        expect_identical(plain(x), want[[nm]][, rows], info = info)
        y <- vlt_crossdist(s[rows], s, "om", sm = sm, indel = 1.5, threads = threads)
        expect_identical(plain(y), want[[nm]][rows, ], info = info)
        b <- vlt_dist_block(s, rows, "om", sm = sm, indel = 1.5, threads = threads)
        expect_identical(plain(b), want[[nm]][rows, ], info = info)
        nd <- vlt_dist(s, "om", norm = "maxdist", sm = sm, indel = 1.5, threads = threads)
        expect_identical(plain(nd), plain(with_bit_options(set, "double",
          vlt_dist(s, "om", norm = "maxdist", sm = sm, indel = 1.5, threads = 1L))), info = info)
      }
    })
  }
})
