# The exact one-sweep totals of the counts without durations (matching
# counts, and soft-matched counts with whole similarities): past the range in
# which the sweep in doubles is exact, the total over every length is
# counted in exact integers and rounded once, to the nearest double. The
# option veltris.subseq = "exact" has the exact sweep serve every total it
# can, short sequences included.

A <- 0L; B <- 1L; C <- 2L

# Random short sequences over `a` states, lengths 0 .. maxlen.
short_set <- function(n, maxlen, a) {
  lens <- c(0L, maxlen, sample.int(maxlen, n - 2, replace = TRUE))
  lapply(lens, function(l) sample.int(a, l, replace = TRUE) - 1L)
}

test_that("big whole numbers round to the nearest double, ties to even", {
  skip_if_not_installed("gmp")
  halves <- function(z) {
    out <- numeric(0)
    repeat {
      out <- c(out, as.double(z %% 2^32))
      z <- z %/% 2^32
      if (z == 0) break
    }
    if (length(out) %% 2) out <- c(out, 0)
    out
  }
  two <- function(k) gmp::pow.bigz(2, k)
  cases <- list(
    gmp::as.bigz(0), two(53) - 1, two(53) + 1, two(53) + 3, two(64) - 1,
    two(100) + two(47), two(100) + two(47) + 1, two(100) + two(48) + two(47),
    two(200) + two(147) + 1, two(200) + two(147),
    two(1024) - two(970) - 1, two(1024) - two(970), two(1100))
  set.seed(2404)
  for (k in 1:60) {
    chunks <- floor(runif(sample(2:33, 1)) * 2^32)
    cases[[length(cases) + 1]] <- sum(gmp::as.bigz(chunks) * two(32 * (seq_along(chunks) - 1)))
  }
  for (z in cases) {
    expect_identical(.Call("vltExactRoundProbe", halves(z), PACKAGE = "veltris"),
                     round_bigz(z), info = as.character(z))
  }
})

test_that("the exact sweep agrees with enumeration of every occurrence pair", {
  # Raw feature distances I + J - 2A, small whole numbers, exact in R: with
  # every weight w, A = w times the sum over the lengths of the enumerated
  # pairs of occurrences (soft: times the product of their similarities,
  # one more at length 1).
  set.seed(2401)
  sm_cases <- list(identity = diag(3), zero_one = matrix(c(1, 1, 0, 1, 1, 0, 0, 0, 1), 3),
                   whole = matrix(c(2, 1, 0, 1, 3, 0, 0, 0, 1), 3))
  cases <- rbind(expand.grid(code = 5L, sm = "identity", w = c(1, 3, 0.5, 6),
                             stringsAsFactors = FALSE),
                 expand.grid(code = 12L, sm = names(sm_cases), w = c(1, 3, 0.5, 6),
                             stringsAsFactors = FALSE))
  for (r in seq_len(nrow(cases))) {
    cs <- cases[r, ]
    seqs <- short_set(8, 6L, 3L)
    sm <- sm_cases[[cs$sm]]
    soft <- cs$code == 12L
    p <- subseq_params(6L, rep(cs$w, 6), softmatch = if (soft) sm, alphasize = if (soft) 3L)
    tot <- function(x, y) {
      if (!length(x) || !length(y)) return(0)
      cs$w * sum(enum_kvect(x, y, if (soft) "soft" else "count", softmatch = sm, maxlen = 6L))
    }
    n <- length(seqs)
    want <- brute_dist_vector(n, function(i, j) {
      tot(seqs[[i]], seqs[[i]]) + tot(seqs[[j]], seqs[[j]]) - 2 * tot(seqs[[i]], seqs[[j]])
    })
    got <- with_subseq("exact", exact_pairs(seqs, p, 0L, cs$code))
    info <- sprintf("code %d, softmatch %s, weight %g", cs$code, cs$sm, cs$w)
    # Every self vector but the empty one, and every pair without it.
    expect_identical(attr(got, "exactTotals"), (n - 1) + (n - 1) * (n - 2) / 2, info = info)
    attributes(got) <- NULL
    expect_identical(got, want, info = info)
  }
})

test_that("below the double sweep's exact range the exact sweep has its bits", {
  # Whole values below 2^50 are exact in both: every normalization, with and
  # without the log transform, gives the same doubles whichever serves.
  set.seed(2402)
  sm <- matrix(c(2, 1, 0, 1, 3, 1, 0, 1, 1), 3)
  for (code in c(5L, 12L)) for (w in c(1, 0.25, 3)) {
    seqs <- short_set(12, 14L, 3L)
    for (tr in 0:1) {
      p <- subseq_params(14L, rep(w, 14), distTransform = tr,
                         softmatch = if (code == 12L) sm, alphasize = if (code == 12L) 3L)
      for (norm in 0:4) {
        info <- sprintf("code %d, weight %g, log %d, norm %d", code, w, tr, norm)
        fast <- exact_pairs(seqs, p, norm, code)
        exact <- with_subseq("exact", exact_pairs(seqs, p, norm, code))
        expect_identical(attr(fast, "exactTotals"), 0, info = info)
        expect_gt(attr(exact, "exactTotals"), 0)
        attributes(fast) <- attributes(exact) <- NULL
        expect_identical(exact, fast, info = info)
      }
    }
  }
})

test_that("long runs of one state give the correctly rounded true counts", {
  skip_if_not_installed("gmp")
  # x = A^m and y = A^n have sum_k C(m, k) C(n, k) g^k common pairs of
  # occurrences over all lengths (g the similarity of A to itself; soft
  # matching adds one): C(m + n, m) - 1 for the matching counts. The
  # distance to the empty sequence is the self total I; a pair's raw
  # feature distance is (I + J) - 2A of the three rounded totals. With the
  # weight w = M 2^e (M odd), the rounded w T is the rounded M T times 2^e.
  total <- function(m, n, g, start) {
    k <- 0:min(m, n)
    start + sum(gmp::chooseZ(m, k) * gmp::chooseZ(n, k) * gmp::as.bigz(g)^k) - 1
  }
  lens <- c(30L, 47L, 64L, 120L, 250L)
  seqs <- c(lapply(lens, function(l) rep(A, l)), list(integer(0)))
  ml <- max(lens)
  n <- length(seqs)
  passes_differ <- FALSE
  for (cs in list(list(code = 5L, g = 1, start = 0), list(code = 12L, g = 1, start = 1),
                  list(code = 12L, g = 2, start = 1), list(code = 12L, g = 3, start = 1))) {
    for (w in list(c(1, 0), c(3, 0), c(3, -2))) {
      soft <- cs$code == 12L
      p <- subseq_params(ml, rep(w[1] * 2^w[2], ml), softmatch = if (soft) matrix(cs$g, 1),
                         alphasize = if (soft) 1L)
      rounded <- function(i, j) {
        if (i == n || j == n) return(0)
        round_bigz(w[1] * total(lens[i], lens[j], cs$g, cs$start)) * 2^w[2]
      }
      want <- brute_dist_vector(n, function(i, j) {
        (rounded(i, i) + rounded(j, j)) - 2 * rounded(i, j)
      })
      got <- exact_pairs(seqs, p, 0L, cs$code)
      info <- sprintf("code %d, g %g, weight %g", cs$code, cs$g, w[1] * 2^w[2])
      expect_gt(attr(got, "exactTotals"), 0)
      attributes(got) <- NULL
      expect_identical(got, want, info = info)
      slow <- with_subseq("passes", call_pairwise(seqs, p, 0L, cs$code))
      if (!identical(as.vector(slow), got)) passes_differ <- TRUE
    }
  }
  # At these lengths the per-length passes, rounding at every step, miss
  # the true counts somewhere: the cases above tell the two apart.
  expect_true(passes_differ)
})

test_that("the exact totals are the same on every thread count and instruction set", {
  set.seed(2403)
  sets <- .Call("vltSimdProbe", PACKAGE = "veltris")[-1]
  mk <- function(len) {
    s <- integer(len)
    s[1] <- sample.int(3L, 1)
    for (q in seq_len(len - 1)) s[q + 1] <- if (runif(1) < 0.7) s[q] else sample.int(3L, 1)
    s
  }
  # Lengths 60 to 90: the lanes of a sweep hold pairs of different lengths.
  lens <- sample(60:90, 40, replace = TRUE)
  mat <- t(vapply(lens, function(l) c(mk(l), rep(NA_integer_, 90 - l)), integer(90)))
  sq <- vlt_seq(mat, na_end = "drop")
  sm <- matrix(c(2, 1, 0, 1, 2, 1, 0, 1, 2), 3)
  runs <- list(list(method = "subseq"), list(method = "subseq_soft"),
               list(method = "subseq_soft", softmatch = sm))
  for (run in runs) {
    ref <- NULL
    for (set in sets) for (th in c(1L, 3L)) {
      old <- options(veltris.simd = set)
      d <- do.call(vlt_dist, c(list(sq), run, list(threads = th, progress = FALSE)))
      attr(d, "call") <- NULL
      options(old)
      info <- sprintf("%s%s, %s, %d threads", run$method,
                      if (is.null(run$softmatch)) "" else " (whole similarities)", set, th)
      if (is.null(ref)) ref <- d else expect_identical(d, ref, info = info)
    }
    expect_true(all(is.finite(ref)))
  }
  # Sequences longer than the double sweep's lanes hold: the exact lanes run
  # on their own there.
  long <- vlt_seq(t(vapply(sample(260:300, 12, replace = TRUE),
                           function(l) c(mk(l), rep(NA_integer_, 300 - l)), integer(300))),
                  na_end = "drop")
  for (method in c("subseq", "subseq_soft")) {
    ref <- NULL
    for (set in sets) for (th in c(1L, 2L)) {
      old <- options(veltris.simd = set)
      d <- vlt_dist(long, method, threads = th, progress = FALSE)
      attr(d, "call") <- NULL
      options(old)
      info <- sprintf("%s at length 300, %s, %d threads", method, set, th)
      if (is.null(ref)) ref <- d else expect_identical(d, ref, info = info)
    }
    expect_true(all(is.finite(ref)))
  }
  # These totals are past the double sweep's exact range: the exact sweep
  # serves them.
  served <- exact_pairs(lapply(1:6, function(i) mat[i, seq_len(lens[i])] - 1L),
                        subseq_params(90L), 0L, 5L)
  expect_identical(attr(served, "exactTotals"), 6 + 15)
})

test_that("pairs of large self totals but small common counts keep the double sweep's bits", {
  # Long runs of A with a few B against long runs of B with a few A: every
  # self total is far past 2^50, the counts between the two kinds are small.
  # Both the lanes and the portable set (pair by pair) then sweep exactly
  # first and take from the exact total what the double sweep would have
  # given (w T, or the passes when the weight's mantissa is long). Both must
  # agree, for every weight, with and without the log transform; the next
  # test checks w T against a count of its own.
  set.seed(2405)
  runs <- function(a, b, k) {
    s <- rep(a, 70L)
    s[sample.int(70L, k)] <- b
    s
  }
  mat <- rbind(t(vapply(1:10, function(i) runs(1L, 2L, 2L), integer(70))),
               t(vapply(1:10, function(i) runs(2L, 1L, 2L), integer(70))))
  sq <- vlt_seq(mat)
  sets <- .Call("vltSimdProbe", PACKAGE = "veltris")[-1]
  skip_if(length(sets) < 2, "only the portable set: no lanes to compare")
  for (w in c(1, 1 / 3, 0.5)) for (method in c("subseq", "subseq_soft")) for (lg in c(FALSE, TRUE)) {
    ref <- NULL
    for (set in sets) {
      old <- options(veltris.simd = set)
      d <- vlt_dist(sq, method, kweights = rep(w, 70), logtransform = lg, threads = 1L,
                    progress = FALSE)
      options(old)
      attr(d, "call") <- NULL
      info <- sprintf("%s, weight %g, log %d, %s", method, w, lg, set)
      if (is.null(ref)) ref <- d else expect_identical(d, ref, info = info)
    }
  }
})

test_that("pairs of large self totals but small common counts take w T from their count", {
  # As above: the self totals, past 2^50, come from the exact sweep; each
  # pair of the two kinds has a small count T (below 2^50, exact in doubles),
  # counted here by the recurrence F = g (1 + S(F)) row by row, and with a
  # weight of mantissa 1 the pair's weighted total is w T exactly, whichever
  # sweep goes first. d(x, y) = (I + J) - 2 w T, with I and J the distances
  # to the empty sequence.
  set.seed(2407)
  runs <- function(a, b, k) {
    s <- rep(a, 70L)
    s[sample.int(70L, k)] <- b
    s
  }
  count <- function(x, y) {
    col <- numeric(length(y))
    for (i in rev(seq_along(x))) {
      right <- c(rev(cumsum(rev(col)))[-1], 0)
      col <- col + (y == x[i]) * (1 + right)
    }
    sum(col)
  }
  seqs <- c(lapply(1:5, function(i) runs(A, B, 2L)), lapply(1:5, function(i) runs(B, A, 3L)),
            list(integer(0)))
  n <- length(seqs)
  for (code in c(5L, 12L)) for (w in c(1, 0.5, 8)) {
    soft <- code == 12L
    p <- subseq_params(70L, rep(w, 70), softmatch = if (soft) diag(2), alphasize = if (soft) 2L)
    for (set in .Call("vltSimdProbe", PACKAGE = "veltris")[-1]) {
      old <- options(veltris.simd = set)
      d <- as.vector(call_pairwise(seqs, p, 0L, code))
      options(old)
      at <- function(i, j) d[(i - 1) * n - i * (i - 1) / 2 + (j - i)]
      for (i in 1:5) for (j in 6:10) {
        T <- count(seqs[[i]], seqs[[j]]) + if (soft) 1 else 0
        expect_lt(T, 2^50)
        expect_identical(at(i, j), (at(i, n) + at(j, n)) - 2 * (w * T),
                         info = sprintf("code %d, weight %g, %s, pair %d %d", code, w, set, i, j))
      }
    }
  }
})

test_that("the overflow error means a true count past the double range", {
  skip_if_not_installed("gmp")
  # The self total of A^m, C(2m, m) - 1 pairs of occurrences, crosses the
  # largest double between m = 514 and 515 (unweighted), and earlier
  # weighted by 2^10 or 1000 (between 509 and 510).
  cases <- expand.grid(m = c(505L, 509L, 510L, 514L, 515L), w = c(1, 1024, 1000))
  for (r in seq_len(nrow(cases))) {
    m <- cases$m[r]
    w <- cases$w[r]
    p <- subseq_params(m, rep(w, m))
    info <- sprintf("m = %d, weight %g", m, w)
    for (code in c(5L, 12L)) {
      # Soft matching counts one more.
      true <- gmp::as.bigz(w) * (gmp::chooseZ(2 * m, m) - if (code == 12L) 0 else 1)
      pp <- if (code == 12L) c(p, list(softmatch = diag(1), alphasize = 1L)) else p
      run <- function() call_pairwise(list(rep(A, m), integer(0)), pp, 0L, code)
      if (is.infinite(round_bigz(true))) {
        expect_error(run(), overflow_msg, fixed = TRUE, info = info)
      } else {
        expect_identical(run(), round_bigz(true), info = info)
      }
    }
  }
})

test_that("the lanes hold the largest counts at every block and digit edge", {
  skip_if_not_installed("gmp")
  # Runs of one state have the most pairs of occurrences there are for their
  # lengths, C(m + n, m) - 1 (soft matching: one more): every bound on the
  # digits a block of a row needs is met with the least room there. Lengths
  # on both sides of the edges of the lanes' column blocks, with the lanes
  # of a sweep holding pairs of different lengths, through the full driver
  # on every instruction set (the portable one sweeps pair by pair in
  # limbs).
  lens <- c(1L, 2L, 15L, 16L, 17L, 31L, 32L, 33L, 50L, 51L, 64L, 65L, 127L, 128L, 129L,
            200L, 255L, 256L, 257L, 300L)
  ml <- max(lens)
  sq <- vlt_seq(t(vapply(lens, function(l) c(rep(1L, l), rep(NA_integer_, ml - l)), integer(ml))),
                na_end = "drop")
  n <- length(lens) + 1L
  sets <- .Call("vltSimdProbe", PACKAGE = "veltris")[-1]
  for (cs in list(list(method = "subseq", start = 0), list(method = "subseq_soft", start = 1))) {
    for (w in list(c(1, 0), c(3, -2))) {
      rounded <- function(i, j) {
        if (i == n || j == n) return(0)
        round_bigz(w[1] * (gmp::chooseZ(lens[i] + lens[j], lens[i]) - 1 + cs$start)) * 2^w[2]
      }
      want <- brute_dist_vector(n, function(i, j) {
        (rounded(i, i) + rounded(j, j)) - 2 * rounded(i, j)
      })
      # The distances to the empty sequence (last) are the self totals.
      want <- want[-(n - 1 + c(0, cumsum(seq(n - 2, 1))))]
      for (set in sets) {
        old <- options(veltris.simd = set)
        got <- vlt_dist(sq, cs$method, kweights = rep(w[1] * 2^w[2], ml), threads = 1L,
                        progress = FALSE)
        options(old)
        expect_identical(as.vector(got), want,
                         info = sprintf("%s, weight %g, %s", cs$method, w[1] * 2^w[2], set))
      }
    }
  }
})

test_that("self totals on both sides of the double sweep's exact range agree on every path", {
  # A sequence of m different states has 2^m - 1 pairs of occurrences with
  # itself: below 2^50 up to 50 positions, past it from 51 on (where the self
  # totals go through the lanes, eight at a time). Below 2^53 the per-length
  # passes are exact too, and so is every product with a power of two.
  set.seed(2406)
  lens <- c(48L, 49L, 50L, 51L, 52L, 50L, 51L, 49L, 52L, 51L)
  seqs <- lapply(lens, function(l) sample.int(60L, l) - 1L)
  seqs <- c(seqs, list(integer(0)))
  n <- length(seqs)
  sets <- .Call("vltSimdProbe", PACKAGE = "veltris")[-1]
  for (code in c(5L, 12L)) for (w in c(1, 0.5, 1 / 3)) {
    soft <- code == 12L
    p <- subseq_params(52L, rep(w, 52), softmatch = if (soft) diag(60),
                       alphasize = if (soft) 60L)
    info <- sprintf("code %d, weight %g", code, w)
    ref <- NULL
    for (set in sets) {
      old <- options(veltris.simd = set)
      got <- as.vector(call_pairwise(seqs, p, 0L, code))
      options(old)
      if (is.null(ref)) ref <- got else expect_identical(got, ref, info = paste(info, set))
    }
    # The distances to the empty sequence are the self totals, rounded once
    # where the exact sweep serves them (below 2^50 a weight of a long
    # mantissa keeps the passes, rounding at every length).
    self <- w * (2^lens - 1 + if (soft) 1 else 0)
    once <- w != 1 / 3 | lens > 50
    expect_identical(ref[n - 1 + c(0, cumsum(seq(n - 2, 1)))][once], self[once], info = info)
    if (w != 1 / 3) {
      passes <- with_subseq("passes", as.vector(call_pairwise(seqs, p, 0L, code)))
      expect_identical(ref, passes, info = info)
    }
  }
})

test_that("the lanes report a true count past the double range as the overflow", {
  skip_if_not_installed("gmp")
  # Sets of runs of one state, their self totals C(2m, m) - 1 swept in the
  # lanes: the largest self total crosses the largest double between
  # m = 514 and 515 (unweighted), earlier weighted. The longest, 600, is
  # past the reach of the digits' bound, where the sweep keeps the carries
  # out of its top digits.
  cases <- list(c(505L, 509L, 510L), c(510L, 513L, 514L), c(512L, 514L, 515L),
                c(300L, 514L, 600L))
  for (lens in cases) for (w in c(1, 1000)) for (code in c(5L, 12L)) {
    soft <- code == 12L
    ml <- max(lens)
    p <- subseq_params(ml, rep(w, ml), softmatch = if (soft) diag(1), alphasize = if (soft) 1L)
    seqs <- c(lapply(lens, function(l) rep(A, l)), list(integer(0)))
    n <- length(seqs)
    total <- function(i, j) {
      if (i == n || j == n) return(0)
      round_bigz(w * (gmp::chooseZ(lens[i] + lens[j], lens[i]) - 1 + if (soft) 1 else 0))
    }
    info <- sprintf("lengths %s, weight %g, code %d", paste(lens, collapse = " "), w, code)
    totals <- outer(seq_len(n), seq_len(n), Vectorize(total))
    if (any(is.infinite(totals))) {
      expect_error(call_pairwise(seqs, p, 0L, code), overflow_msg, fixed = TRUE, info = info)
    } else {
      want <- brute_dist_vector(n, function(i, j) (totals[i, i] + totals[j, j]) - 2 * totals[i, j])
      expect_identical(as.vector(call_pairwise(seqs, p, 0L, code)), want, info = info)
    }
  }
})
