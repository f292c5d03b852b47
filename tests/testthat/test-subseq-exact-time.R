# The exact one-sweep totals of the duration-weighted subsequence metrics
# (shared times, soft-matched shared times, soft-matched duration products)
# with whole durations and similarities: past the range in which the sweep
# in doubles is exact, the total over every length is summed in exact
# integers and rounded once, to the nearest double. The option
# veltris.subseq = "exact" has the exact sweep serve every total it can.

# Every pair of the set (in dist order) through one calculator, with the
# durations durs.
time_pairs <- function(seqs, durs, p, ...) exact_pairs(seqs, p, ..., durs = durs)

# The value of one chain of position pairs (positions ix of x, iy of y, both
# increasing) in each metric, from the metric's definition along the chain:
# g the similarities of the chain's pairs, t1 their shared times (the
# smaller duration), da and db the durations in x and y.
chain_value <- function(code, g, da, db) {
  k <- length(g)
  if (code == 6L) return(if (all(g == 1)) sum(pmin(da, db)) else 0)
  if (code == 11L) {
    # Every pair's shared time but the last is weighed by its similarity
    # twice and the others' once; the last one's by the similarities before
    # it only.
    t1 <- pmin(da, db)
    v <- t1[k] * prod(g[-k])
    if (k > 1) v <- v + sum(t1[-k] * g[-k]) * prod(g)
    return(v)
  }
  # Duration products, from the last pair back to the first.
  e <- g[k]; ti <- g[k] * da[k]; tj <- g[k] * db[k]; tij <- g[k]^2 * da[k] * db[k]
  for (r in rev(seq_len(k - 1))) {
    e <- e * g[r]
    tij <- (tj * da[r] + tij + ti * db[r] + e * da[r] * db[r]) * g[r]
    ti <- (e * da[r] + ti) * g[r]
    tj <- (e * db[r] + tj) * g[r]
  }
  tij
}

# The total over every length of the per-length values of the pair, by
# enumeration of every chain. The soft-matched times stop at the longest
# chain of pairs of positive similarity (the first length always counts);
# the duration products are 0 when the first length's total is.
chain_total <- function(code, x, y, dx, dy, sm) {
  if (!length(x) || !length(y)) return(0)
  G <- function(ix, iy) if (code == 6L) as.numeric(x[ix] == y[iy]) else sm[cbind(x[ix] + 1, y[iy] + 1)]
  per <- numeric(0)
  longest <- 0
  for (k in seq_len(min(length(x), length(y)))) {
    s <- 0
    for (ix in combn(length(x), k, simplify = FALSE)) for (iy in combn(length(y), k, simplify = FALSE)) {
      g <- G(ix, iy)
      if (all(g > 0)) longest <- k
      s <- s + chain_value(code, g, dx[ix], dy[iy])
    }
    per[k] <- s
  }
  if (code == 11L) return(sum(per[seq_len(max(1, longest))]))
  if (code == 13L) {
    first <- sum(outer(seq_along(x), seq_along(y), function(i, j) G(i, j)^2 * dx[i] * dy[j]))
    if (first == 0) return(0)
  }
  sum(per)
}

test_that("the exact sweep agrees with enumeration of every chain of position pairs", {
  # Raw feature distances (I + J) - 2A, small whole numbers times the
  # weight, exact in R. Durations 0 to 4 (zeros included), similarities
  # 0/1 and larger whole numbers.
  set.seed(2411)
  sms <- list(identity = diag(3), zero_one = matrix(c(1, 1, 0, 1, 1, 0, 0, 0, 1), 3),
              whole = matrix(c(2, 1, 0, 1, 3, 0, 0, 2, 1), 3))
  cases <- rbind(data.frame(code = 6L, sm = "identity"),
                 expand.grid(code = c(11L, 13L), sm = names(sms), stringsAsFactors = FALSE))
  for (r in seq_len(nrow(cases))) {
    code <- cases$code[r]
    sm <- sms[[cases$sm[r]]]
    lens <- c(0L, 5L, sample.int(5L, 5, replace = TRUE))
    seqs <- lapply(lens, function(l) sample.int(3L, l, replace = TRUE) - 1L)
    durs <- lapply(lens, function(l) as.numeric(sample(0:4, l, replace = TRUE, prob = c(1, 3, 3, 2, 2))))
    n <- length(seqs)
    tot <- matrix(0, n, n)
    for (i in seq_len(n)) for (j in seq_len(n)) {
      tot[i, j] <- chain_total(code, seqs[[i]], seqs[[j]], durs[[i]], durs[[j]], sm)
    }
    for (w in c(1, 3, 0.5)) {
      p <- subseq_params(5L, rep(w, 5), softmatch = if (code != 6L) sm,
                         alphasize = if (code != 6L) 3L)
      want <- brute_dist_vector(n, function(i, j) (w * tot[i, i] + w * tot[j, j]) - 2 * w * tot[i, j])
      got <- with_subseq("exact", time_pairs(seqs, durs, p, 0L, code))
      info <- sprintf("code %d, softmatch %s, weight %g", code, cases$sm[r], w)
      # Every self vector but the empty one's, and every pair without it.
      expect_identical(attr(got, "exactTotals"), (n - 1) + (n - 1) * (n - 2) / 2, info = info)
      attributes(got) <- NULL
      expect_identical(got, want, info = info)
    }
  }
})

test_that("below the double sweep's exact range the exact sweep has its bits", {
  # Whole values below 2^50 are exact in both: every normalization, with
  # and without the log transform, gives the same doubles whichever serves.
  set.seed(2412)
  sm <- matrix(c(2, 1, 0, 1, 3, 1, 0, 1, 1), 3)
  for (code in c(6L, 11L, 13L)) for (w in c(1, 0.25, 3)) {
    lens <- c(0L, 12L, sample.int(12L, 10, replace = TRUE))
    seqs <- lapply(lens, function(l) sample.int(3L, l, replace = TRUE) - 1L)
    durs <- lapply(lens, function(l) as.numeric(sample(1:5, l, replace = TRUE)))
    for (tr in 0:1) {
      p <- subseq_params(12L, rep(w, 12), distTransform = tr,
                         softmatch = if (code != 6L) sm, alphasize = if (code != 6L) 3L)
      for (norm in 0:4) {
        info <- sprintf("code %d, weight %g, log %d, norm %d", code, w, tr, norm)
        fast <- time_pairs(seqs, durs, p, norm, code)
        exact <- with_subseq("exact", time_pairs(seqs, durs, p, norm, code))
        expect_identical(attr(fast, "exactTotals"), 0, info = info)
        expect_gt(attr(exact, "exactTotals"), 0)
        attributes(fast) <- attributes(exact) <- NULL
        expect_identical(exact, fast, info = info)
      }
    }
  }
})

test_that("long runs of one state give the correctly rounded true totals", {
  skip_if_not_installed("gmp")
  # x = A^m with every duration a, y = A^n with every duration b, similarity
  # g of A to itself: the C(m, k) C(n, k) chains of k pairs have one value
  # each, in exact integers: k min(a, b) (shared times, g = 1);
  # min(a, b) ((k - 1) g^(k + 1) + g^(k - 1)) (soft-matched times); the
  # duration products along the chain (chain_value) in big integers.
  # The chain values for k = 1 .. K (a bigz vector).
  chains_big <- function(code, K, g, a, b) {
    g <- gmp::as.bigz(g)
    k <- seq_len(K)
    if (code == 6L) return(gmp::as.bigz(k * min(a, b)))
    if (code == 11L) return(min(a, b) * ((k - 1) * g^(k + 1) + g^(k - 1)))
    out <- gmp::as.bigz(numeric(K))
    e <- g; ti <- g * a; tj <- g * b; tij <- g^2 * a * b
    out[1] <- tij
    for (r in seq_len(K - 1)) {
      e <- e * g
      tij <- (tj * a + tij + ti * b + e * a * b) * g
      ti <- (e * a + ti) * g
      tj <- (e * b + tj) * g
      out[r + 1] <- tij
    }
    out
  }
  total <- function(code, m, n, g, a, b) {
    k <- seq_len(min(m, n))
    sum(gmp::chooseZ(m, k) * gmp::chooseZ(n, k) * chains_big(code, min(m, n), g, a, b))
  }
  lens <- c(30L, 47L, 64L, 120L, 180L)
  durs1 <- c(1, 3, 2, 5, 1)
  seqs <- c(lapply(lens, function(l) rep(0L, l)), list(integer(0)))
  durs <- c(Map(function(l, d) rep(d, l), lens, durs1), list(numeric(0)))
  ml <- max(lens)
  n <- length(seqs)
  passes_differ <- FALSE
  for (cs in list(list(code = 6L, g = 1), list(code = 11L, g = 1), list(code = 11L, g = 2),
                  list(code = 13L, g = 1), list(code = 13L, g = 2))) {
    for (w in list(c(1, 0), c(3, -2))) {
      soft <- cs$code != 6L
      p <- subseq_params(ml, rep(w[1] * 2^w[2], ml), softmatch = if (soft) matrix(cs$g, 1),
                         alphasize = if (soft) 1L)
      rt <- matrix(0, n, n)
      for (i in seq_len(n - 1)) for (j in i:(n - 1)) {
        rt[i, j] <- rt[j, i] <-
          round_bigz(w[1] * total(cs$code, lens[i], lens[j], cs$g, durs1[i], durs1[j])) * 2^w[2]
      }
      rounded <- function(i, j) rt[i, j]
      want <- brute_dist_vector(n, function(i, j) (rounded(i, i) + rounded(j, j)) - 2 * rounded(i, j))
      got <- time_pairs(seqs, durs, p, 0L, cs$code)
      info <- sprintf("code %d, g %g, weight %g", cs$code, cs$g, w[1] * 2^w[2])
      expect_gt(attr(got, "exactTotals"), 0)
      attributes(got) <- NULL
      expect_identical(got, want, info = info)
      pp <- p
      pp$seqdur <- dur_matrix(durs, ml)
      slow <- with_subseq("passes", call_pairwise(seqs, pp, 0L, cs$code))
      if (!identical(as.vector(slow), got)) passes_differ <- TRUE
    }
  }
  # The per-length passes, rounding at every step, miss the true totals
  # somewhere at these lengths: the cases above tell the two apart.
  expect_true(passes_differ)
})

test_that("the exact totals are the same on every thread count, instruction set and lane setting", {
  set.seed(2413)
  sets <- .Call("vltSimdProbe", PACKAGE = "veltris")[-1]
  mk <- function(len) {
    s <- integer(len)
    s[1] <- sample.int(3L, 1)
    for (q in seq_len(len - 1)) s[q + 1] <- if (runif(1) < 0.3) s[q] else sample.int(3L, 1)
    s
  }
  # Spell sequences of 60 to 90 spells with whole durations: the lanes of
  # a sweep hold pairs of different lengths.
  lens <- sample(60:90, 30, replace = TRUE)
  mat <- t(vapply(lens, function(l) c(mk(l), rep(NA_integer_, 90 - l)), integer(90)))
  dmat <- t(vapply(lens, function(l) c(sample(1:4, l, TRUE), rep(NA, 90 - l)), numeric(90)))
  sq <- vlt_seq(mat, durations = dmat)
  sm <- matrix(c(2, 1, 0, 1, 2, 1, 0, 1, 2), 3)
  runs <- list(list(method = "subseq_time"), list(method = "subseq_time_soft"),
               list(method = "subseq_time_soft", softmatch = sm),
               list(method = "subseq_dur_soft"), list(method = "subseq_dur_soft", softmatch = sm))
  for (run in runs) {
    ref <- NULL
    for (set in sets) for (lanes in c("auto", "double")) for (th in c(1L, 3L)) {
      old <- options(veltris.simd = set, veltris.lanes = lanes)
      d <- do.call(vlt_dist, c(list(sq), run, list(threads = th, progress = FALSE)))
      attr(d, "call") <- NULL
      options(old)
      info <- sprintf("%s%s, %s, lanes %s, %d threads", run$method,
                      if (is.null(run$softmatch)) "" else " (whole similarities)", set, lanes, th)
      if (is.null(ref)) ref <- d else expect_identical(d, ref, info = info)
    }
    expect_true(all(is.finite(ref)))
  }
  # These totals are past the double sweep's exact range: the exact sweep
  # serves them.
  s6 <- lapply(1:5, function(i) mat[i, seq_len(lens[i])] - 1L)
  d6 <- lapply(1:5, function(i) dmat[i, seq_len(lens[i])])
  served <- time_pairs(s6, d6, subseq_params(90L), 0L, 6L)
  expect_identical(attr(served, "exactTotals"), 5 + 10)
})

test_that("fractional durations and similarities, and weights that differ, keep the passes", {
  set.seed(2414)
  lens <- c(50L, 55L, 60L, 52L)
  seqs <- lapply(lens, function(l) rep(0L, l))
  whole <- lapply(lens, function(l) rep(2, l))
  frac <- lapply(lens, function(l) rep(2.5, l))
  cases <- list(
    list(code = 6L, durs = frac, sm = NULL, w = 1),
    list(code = 11L, durs = whole, sm = matrix(1.5, 1), w = 1),
    list(code = 13L, durs = frac, sm = matrix(1, 1), w = 1),
    list(code = 13L, durs = whole, sm = matrix(1, 1), w = 2))
  for (cs in cases) {
    ml <- max(lens)
    # Weight 2 on every length but the second: the lengths of a pair differ.
    kw <- rep(cs$w, ml)
    kw[2] <- 1
    p <- subseq_params(ml, if (cs$w == 2) kw else rep(cs$w, ml), softmatch = cs$sm,
                       alphasize = if (!is.null(cs$sm)) 1L)
    got <- with_subseq("exact", time_pairs(seqs, cs$durs, p, 0L, cs$code))
    expect_identical(attr(got, "exactTotals"), 0, info = sprintf("code %d", cs$code))
    pp <- p
    pp$seqdur <- dur_matrix(cs$durs, ml)
    attributes(got) <- NULL
    expect_identical(got, as.vector(with_subseq("passes", call_pairwise(seqs, pp, 0L, cs$code))))
  }
})

test_that("the overflow error means a true total past the double range", {
  skip_if_not_installed("gmp")
  # The self total of A^m with durations 1 (similarity 1) is
  # sum_k C(m, k)^2 v_k, the chains of k pairs worth v_k = k in shared times
  # (soft-matched too: (k - 1) + 1) and k^2 in duration products. It crosses
  # the largest double between m = 510 and 511 for the times (weighted by
  # 1000: 505 and 506), between 506 and 507 for the products (1000: 501 and
  # 502).
  cases <- rbind(expand.grid(code = c(6L, 11L), m = c(505L, 506L, 510L, 511L), w = c(1, 1000)),
                 expand.grid(code = 13L, m = c(501L, 502L, 506L, 507L), w = c(1, 1000)))
  for (r in seq_len(nrow(cases))) {
    code <- cases$code[r]
    m <- cases$m[r]
    w <- cases$w[r]
    k <- seq_len(m)
    true <- gmp::as.bigz(w) * sum(gmp::chooseZ(m, k)^2 * if (code == 13L) k^2 else k)
    p <- subseq_params(m, rep(w, m), softmatch = if (code != 6L) matrix(1, 1),
                       alphasize = if (code != 6L) 1L)
    p$seqdur <- dur_matrix(list(rep(1, m), numeric(0)), m)
    run <- function() call_pairwise(list(rep(0L, m), integer(0)), p, 0L, code)
    info <- sprintf("code %d, m = %d, weight %g", code, m, w)
    if (is.infinite(round_bigz(true))) {
      expect_error(run(), overflow_msg, fixed = TRUE, info = info)
    } else {
      expect_identical(run(), round_bigz(true), info = info)
    }
  }
})

test_that("between 2^50 and 2^52 the exact sweep gives the passes' exact totals", {
  # Random sequences whose self totals lie between 2^50 and 2^52: every
  # total of a pair is then below 2^53, where the passes add whole numbers
  # without rounding, so they give the true totals too, tails of the
  # soft-matched times (chains stopped by a zero similarity) included; the
  # exact sweep serves these totals by default.
  set.seed(2415)
  sm <- matrix(c(2, 1, 0, 1, 1, 0, 0, 0, 1), 3)
  for (cs in list(list(code = 6L, L = 34L), list(code = 11L, L = 26L),
                  list(code = 13L, L = 25L))) {
    soft <- cs$code != 6L
    cand <- c(lapply(1:40, function(i) sample.int(3L, cs$L, TRUE) - 1L), list(integer(0)))
    cdur <- c(lapply(1:40, function(i) as.numeric(sample(1:3, cs$L, TRUE))), list(numeric(0)))
    p <- subseq_params(cs$L, softmatch = if (soft) sm, alphasize = if (soft) 3L)
    v <- with_subseq("passes", time_pairs(cand, cdur, p, 0L, cs$code))
    d <- matrix(0, 41, 41)
    d[lower.tri(d)] <- v
    self <- d[41, 1:40]
    keep <- which(self >= 2^50 & self < 2^52)[1:6]
    expect_false(anyNA(keep), info = sprintf("code %d", cs$code))
    seqs <- c(cand[keep], list(integer(0)))
    durs <- c(cdur[keep], list(numeric(0)))
    got <- time_pairs(seqs, durs, p, 0L, cs$code)
    # The self totals at least (the pairs' may lie below 2^50).
    expect_gte(attr(got, "exactTotals"), 6)
    attributes(got) <- NULL
    want <- with_subseq("passes", time_pairs(seqs, durs, p, 0L, cs$code))
    attributes(want) <- NULL
    expect_identical(got, want, info = sprintf("code %d", cs$code))
  }
})

test_that("pairs of large self totals but small common totals keep the double sweep's bits", {
  # Long runs of A with a few B against long runs of B with a few A: every
  # self total is far past 2^50, the totals between the two kinds are
  # small. The exact sweep then runs first (in lanes where the processor
  # has them) and leaves such pairs to the double sweep's own decision (its
  # total, or the passes when the weight's mantissa is long); the portable
  # set goes pair by pair. Every instruction set must agree, for every
  # weight, with and without the log transform.
  set.seed(2416)
  runs <- function(a, b, k) {
    s <- rep(a, 60L)
    s[sample.int(60L, k)] <- b
    s
  }
  mat <- rbind(t(vapply(1:9, function(i) runs(1L, 2L, 2L), integer(60))),
               t(vapply(1:9, function(i) runs(2L, 1L, 2L), integer(60))))
  dur <- matrix(as.double(sample(1:3, length(mat), TRUE)), nrow(mat))
  sq <- vlt_seq(mat, durations = dur)
  sets <- .Call("vltSimdProbe", PACKAGE = "veltris")[-1]
  skip_if(length(sets) < 2, "only the portable set: no lanes to compare")
  for (method in c("subseq_time", "subseq_time_soft", "subseq_dur_soft")) {
    for (w in c(1, 1 / 3, 0.5)) for (lg in c(FALSE, TRUE)) {
      ref <- NULL
      for (set in sets) {
        old <- options(veltris.simd = set)
        d <- vlt_dist(sq, method, kweights = rep(w, 60), logtransform = lg, threads = 1L,
                      progress = FALSE)
        options(old)
        attr(d, "call") <- NULL
        info <- sprintf("%s, weight %g, log %d, %s", method, w, lg, set)
        if (is.null(ref)) ref <- d else expect_identical(d, ref, info = info)
      }
      # A pair of the two kinds, below 2^50: its total is the double
      # sweep's (the same as the exact sweep's with a short mantissa), only
      # the self totals are exact ones.
      code <- c(subseq_time = 6L, subseq_time_soft = 11L, subseq_dur_soft = 13L)[[method]]
      two <- list(mat[1, ] - 1L, mat[10, ] - 1L)
      p <- subseq_params(60L, rep(w, 60), distTransform = as.integer(lg),
                         softmatch = if (code != 6L) diag(2), alphasize = if (code != 6L) 2L)
      got <- time_pairs(two, list(dur[1, ], dur[10, ]), p, 0L, code)
      info <- sprintf("%s, weight %g, log %d", method, w, lg)
      expect_identical(attr(got, "exactTotals"), 2, info = info)
      if (w != 1 / 3) {
        exact <- with_subseq("exact", time_pairs(two, list(dur[1, ], dur[10, ]), p, 0L, code))
        expect_identical(as.vector(got), as.vector(exact), info = info)
      }
    }
  }
})
