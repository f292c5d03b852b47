# The counting kernels of the position-wise distances with one cost
# ("hamming", and "dhd" whose costs are one value off the diagonal at every
# position) against the per-pair code and against a plain count in R, under
# every instruction set this machine runs.

simd_sets <- function() .Call("vltSimdProbe", PACKAGE = "veltris")[-1]

with_options <- function(opts, expr) {
  old <- options(opts)
  on.exit(options(old))
  force(expr)
}

# The native parameters of "hamming" with mismatch cost `cost` on `k` states
# and `maxlen` positions, as the method table builds them.
one_cost_params <- function(k, maxlen, cost, longest = maxlen) {
  sm <- array(cost, c(k, k, max(1L, maxlen)))
  for (s in seq_len(k)) sm[s, s, ] <- 0
  list(scost = sm, alphasize = as.integer(k), maxdist = as.double(cost * longest))
}

# `cost` added `count` times, left to right: the sum the per-pair code makes
# (R's sum() would add in extended precision).
repeated_sum <- function(cost, count) {
  s <- 0
  for (i in seq_len(count)) s <- s + cost
  s
}

# The distance of sequences a and b by a plain count of their differing
# positions among those both cover.
plain_distance <- function(a, b, cost, maxdist, norm) {
  k <- min(length(a), length(b))
  count <- sum(a[seq_len(k)] != b[seq_len(k)])
  .Call("vltNormalizeProbe", as.integer(norm),
        c(repeated_sum(cost, count), maxdist, length(a), length(b)), PACKAGE = "veltris")
}

# Distances of row `shared` to the rows `others` through the batched methods
# (`reversed`: of the rows `others` to row `shared`), how many of them the
# kernels computed, and the same pairs through distance() one at a time.
batch_and_pairs <- function(r, params, norm, shared, others, reversed) {
  b <- .Call("vltBatchProbe", r$seq, r$dim, r$len, params, as.integer(norm), 4L,
             as.integer(shared), as.integer(others), reversed, PACKAGE = "veltris")
  lanes <- attr(b, "lanes")
  attributes(b) <- NULL
  pr <- if (reversed) cbind(others, shared) else cbind(shared, others)
  p <- .Call("vltCopyProbe", r$seq, r$dim, r$len, params, as.integer(norm), 4L,
             matrix(as.integer(pr), ncol = 2), PACKAGE = "veltris")
  list(batch = b, pair = p, lanes = lanes)
}

# Five sequences of each length (so that runs of pairs with one common
# length occur), the lengths at and around the kernels' word and vector
# sizes; the first two of each length are equal, the third holds one state
# only.
length_fixture <- function(k, lengths = c(0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1000)) {
  seqs <- list()
  for (len in lengths) {
    base <- sample.int(k, len, replace = TRUE) - 1L
    seqs <- c(seqs, list(base, base, rep(0L, len)),
              replicate(2, sample.int(k, len, replace = TRUE) - 1L, simplify = FALSE))
  }
  seqs
}

test_that("the kernels give the per-pair doubles and the plain count, at every length, alphabet and cost", {
  set.seed(20)
  all_lengths <- c(0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1000)
  cases <- list(
    list(k = 1L, cost = 1, lengths = all_lengths, norms = 0:4),
    list(k = 2L, cost = 1, lengths = all_lengths, norms = 0:4),
    list(k = 6L, cost = 0.1, lengths = all_lengths, norms = 0:4),  # sums of 0.1 are not multiples of it
    list(k = 256L, cost = 3, lengths = c(0, 1, 32, 33, 64, 65), norms = c(0L, 3L))  # the most states of a byte
  )
  for (cs in cases) {
    seqs <- length_fixture(cs$k, cs$lengths)
    r <- raw_seqs(seqs)
    n <- length(seqs)
    p <- one_cost_params(cs$k, r$dim[2], cs$cost)
    lens <- lengths(seqs)
    # Shared rows of lengths 0, 1, 33 and the longest; the others every row,
    # in order (runs of one length) and scrambled.
    shared_rows <- unique(c(match(c(0, 1, 33), lens), n))
    for (shared in shared_rows) for (others in list(seq_len(n), sample.int(n))) {
      for (set in simd_sets()) with_options(list(veltris.simd = set), {
        for (norm in cs$norms) for (rev in c(FALSE, TRUE)) {
          x <- batch_and_pairs(r, p, norm, shared, others, rev)
          info <- sprintf("k %d, cost %g, set %s, norm %d, shared %d, reversed %s",
                          cs$k, cs$cost, set, norm, shared, rev)
          expect_identical(x$batch, x$pair, info = info)
          expect_identical(x$lanes, as.double(length(others)), info = info)
          if (norm %in% c(0L, 3L) && !rev) {
            plain <- vapply(others, function(o) {
              plain_distance(seqs[[shared]], seqs[[o]], cs$cost, p$maxdist, norm)
            }, 0)
            expect_identical(x$batch, plain, info = info)
          }
        }
      })
    }
  }
})

test_that("blocks of 64 sequences give the per-pair doubles, with every length inside or across them", {
  set.seed(24)
  k <- 5L
  draw <- function(len) sample.int(k, len, replace = TRUE) - 1L
  # Rows 1-64 of 300 positions (past the byte counts' 254), 65-128 of 64,
  # then a partial block of mixed lengths.
  seqs <- c(replicate(64, draw(300), simplify = FALSE), replicate(64, draw(64), simplify = FALSE),
            lapply(sample(c(0, 1, 17, 64, 65, 300, 1000), 40, TRUE), draw))
  seqs[[2]] <- seqs[[1]]
  r <- raw_seqs(seqs)
  n <- length(seqs)
  p <- one_cost_params(k, r$dim[2], 0.1)
  lens <- lengths(seqs)
  runs <- list(seq_len(n), 10:150, 70:75, c(3:40, 1:2, 100:168))
  for (set in simd_sets()) with_options(list(veltris.simd = set), {
    for (shared in c(1L, 65L, match(c(0, 17, 1000), lens))) for (others in runs) {
      for (rev in c(FALSE, TRUE)) for (norm in c(0L, 2L)) {
        x <- batch_and_pairs(r, p, norm, shared, others, rev)
        info <- sprintf("set %s, shared %d (length %d), others from %d, reversed %s, norm %d",
                        set, shared, lens[shared], others[1], rev, norm)
        expect_identical(x$batch, x$pair, info = info)
        expect_identical(x$lanes, as.double(length(others)), info = info)
      }
    }
  })
})

test_that("costs that are not one cost, and the lane settings other than \"auto\", stay on the per-pair code", {
  set.seed(21)
  k <- 4L
  seqs <- length_fixture(k, lengths = c(3, 70))
  r <- raw_seqs(seqs)
  n <- length(seqs)
  L <- r$dim[2]
  one <- one_cost_params(k, L, 1.5)
  # Each array differs from one cost in one cell, at a position the long
  # sequences reach (the last one, or the first).
  off_by_one <- function(x, y, position, value) {
    q <- one
    q$scost[x, y, position] <- value
    q
  }
  misses <- list(
    larger_last = off_by_one(1, 2, L, 1.5 * (1 + 2^-52)),
    diagonal_last = off_by_one(3, 3, L, 2^-1074),
    zero_last = off_by_one(4, 1, L, 0),
    smaller_first = off_by_one(2, 1, 1, 1.5 * (1 - 2^-53))
  )
  others <- seq_len(n)
  for (name in names(misses)) {
    x <- batch_and_pairs(r, misses[[name]], 0L, n, others, FALSE)
    expect_identical(x$batch, x$pair, info = name)
    expect_identical(x$lanes, 0, info = name)
  }
  # The one-cost array goes to the kernels under the lane setting "auto"
  # only.
  x <- batch_and_pairs(r, one, 0L, n, others, FALSE)
  expect_identical(x$lanes, as.double(n))
  for (lanes in c("int16", "int32", "double")) with_options(list(veltris.lanes = lanes), {
    y <- batch_and_pairs(r, one, 0L, n, others, FALSE)
    expect_identical(y$lanes, 0, info = lanes)
    expect_identical(y$batch, x$batch, info = lanes)
  })
  # More states than a byte holds: the per-pair code, with the same values.
  big <- length_fixture(300L, lengths = c(5, 40))
  rb <- raw_seqs(big)
  x <- batch_and_pairs(rb, one_cost_params(300L, rb$dim[2], 1), 0L, 1L, seq_along(big), FALSE)
  expect_identical(x$lanes, 0)
  expect_identical(x$batch, x$pair)
})

# Every result of the R functions with the kernels, equal to the per-pair
# code's (lanes "double"), on every instruction set and thread count.
test_that("vlt_dist, its rows, vlt_refdist and vlt_crossdist give the per-pair results", {
  set.seed(22)
  states <- letters[1:5]
  draw <- function(n, L) vlt_seq(matrix(sample(states, n * L, TRUE), n), states = states)
  s <- draw(60, 33)
  u <- draw(25, 33)
  # Unequal lengths, compared over their common positions.
  m <- matrix(sample(states, 40 * 20, TRUE), 40)
  ends <- sample(5:21, 40, TRUE)
  for (i in 1:40) if (ends[i] <= 20) m[i, ends[i]:20] <- NA
  w <- vlt_seq(m, states = states)
  calls <- list(
    hamming = function(th) vlt_dist(s, "hamming", norm = "maxdist", cost = 0.7, threads = th),
    dhd_constant = function(th) vlt_dist(s, "dhd", sm = "constant", norm = "gmean", threads = th),
    unequal = function(th) vlt_dist(w, "hamming", unequal = "common", norm = "maxlength", threads = th),
    rows = function(th) vlt_dist_block(s, c(3, 17, 60), "hamming", norm = "maxlength", threads = th),
    refdist = function(th) vlt_refdist(s, 5, "hamming", threads = th),
    crossdist = function(th) vlt_crossdist(s, u, "hamming", norm = "yujianbo", threads = th)
  )
  strip <- function(d) {
    attr(d, "call") <- NULL
    d
  }
  for (name in names(calls)) {
    pair <- with_options(list(veltris.lanes = "double"), strip(calls[[name]](1L)))
    for (set in simd_sets()) for (th in c(1L, 3L)) {
      got <- with_options(list(veltris.simd = set), strip(calls[[name]](th)))
      expect_identical(got, pair, info = sprintf("%s, set %s, %d threads", name, set, th))
    }
  }
})

test_that("the full matrix places every pair, with and without repeated sequences", {
  set.seed(23)
  states <- c("a", "b", "c")
  m <- matrix(sample(states, 30 * 9, TRUE), 30)
  with_repeats <- m[c(1:30, 4, 4, 17), ]
  for (x in list(m, with_repeats)) {
    s <- vlt_seq(x, states = states)
    codes <- lapply(seq_len(nrow(x)), function(i) match(x[i, ], states))
    # Every pair by the plain count, in the order of a dist vector.
    plain <- brute_dist_vector(nrow(x), function(a, b) {
      plain_distance(codes[[a]], codes[[b]], 0.3, 0.3 * 9, 3L)
    })
    for (th in c(1L, 4L)) {
      d <- vlt_dist(s, "hamming", cost = 0.3, norm = "maxdist", threads = th)
      expect_identical(as.vector(d), plain, info = sprintf("%d rows, %d threads", nrow(x), th))
    }
  }
})
