# Every method of vlt_dist() against an oracle written in plain R (dynamic
# programs and brute-force enumeration of subsequences), so that the
# parameter lists built by the interface are checked end to end.

# Sequences without duplicates (so that the pairs keep the set order), of
# lengths 0 to 5, over three states.
metric_fixture <- function() {
  vlt_seq(rbind(s1 = c("a", "a", "b", "c", "c"),
                s2 = c("a", "b", "b", "c", NA),
                s3 = c("c", "c", "b", "a", "a"),
                s4 = c("b", NA, NA, NA, NA),
                s5 = c(NA, NA, NA, NA, NA),
                s6 = c("b", "a", "c", "a", NA),
                s7 = c("c", "c", NA, NA, NA)))
}
spell_fixture <- function() {
  vlt_seq(rbind(s1 = c("a", "b", "c"), s2 = c("a", "c", NA), s3 = c("b", "a", "b"),
                s4 = c("c", NA, NA), s5 = c("a", "b", "c")),
          durations = rbind(c(2, 1, 3), c(1, 4, NA), c(1, 1, 2), c(5, NA, NA), c(1, 2, 3)))
}

# Pieces of one sequence: state codes, durations (1 per position when none)
# and the code stored at its first position (0 for an empty sequence).
codes_of <- function(s, i) unname(s$codes[i, seq_len(s$lengths[i])])
durs_of <- function(s, i) {
  if (is.null(s$durations)) rep(1, s$lengths[i]) else unname(s$durations[i, seq_len(s$lengths[i])])
}
first_code <- function(x) if (length(x)) x[1] else 0L

all_pairs <- function(s, f) brute_dist_vector(length(s), f)

test_that("optimal matching agrees with a plain recurrence and with stringdist", {
  s <- metric_fixture()
  sm <- matrix(c(0, 1, 2.5, 1, 0, 1, 2.5, 1, 0), 3)
  for (norm in NORM_NAMES) for (indel in c(1, 0.7)) {
    want <- all_pairs(s, function(a, b) {
      x <- codes_of(s, a); y <- codes_of(s, b); m <- length(x); n <- length(y)
      D <- indel * abs(n - m) + maxscost_r(sm, indel, norm) * min(m, n)
      norm_r(om_r(x, y, sm, indel), D, m, n, norm)
    })
    expect_equal(as.vector(vlt_dist(s, "om", norm = norm, sm = sm, indel = indel)), want,
                 info = paste(norm, indel))
  }
  # indel defaults to half the largest cost.
  expect_equal(as.vector(vlt_dist(s, "om", sm = sm * 2)), as.vector(vlt_dist(s, "om", sm = sm * 2, indel = 2.5)))
  expect_equal(as.vector(vlt_dist(s, "om", sm = "transition")),
               as.vector(vlt_dist(s, "om", sm = vlt_costs(s, "transition"))))
  # Defaults: constant substitution cost 2 and indel 1, which is the
  # weighted Levenshtein distance with substitutions at 2.
  skip_if_not_installed("stringdist")
  txt <- vapply(seq_along(s), function(i) paste(letters[codes_of(s, i) + 1], collapse = ""), "")
  lev <- stringdist::stringdist(txt[rep(1:7, 7)], txt[rep(1:7, each = 7)], method = "lv",
                                weight = c(d = 0.5, i = 0.5, s = 1))
  expect_equal(as.vector(vlt_dist(s, "om")), 2 * as.vector(as.dist(matrix(lev, 7))))
})

test_that("time warp edit distance agrees with a plain recurrence", {
  s <- metric_fixture()
  sm <- matrix(c(0, 1, 2, 1, 0, 1, 2, 1, 0), 3)
  for (cfg in list(list(nu = 0.5, lambda = 1, norm = "none"), list(nu = 0.1, lambda = 0, norm = "maxdist"),
                   list(nu = 1, lambda = 0.5, norm = "yujianbo"))) {
    want <- all_pairs(s, function(a, b) {
      x <- codes_of(s, a); y <- codes_of(s, b); m <- length(x); n <- length(y)
      D <- cfg$lambda * abs(n - m) + maxscost_r(sm, 1, cfg$norm) * min(m, n)
      norm_r(twed_r(x, y, sm, 1, cfg$nu, cfg$lambda), D, m, n, cfg$norm)
    })
    got <- vlt_dist(s, "twed", norm = cfg$norm, sm = sm, nu = cfg$nu, lambda = cfg$lambda)
    expect_equal(as.vector(got), want, info = cfg$norm)
  }
  expect_equal(as.vector(vlt_dist(s, "twed", sm = sm)), as.vector(vlt_dist(s, "twed", sm = sm, indel = 1, nu = 0.5, lambda = 1)))
})

test_that("context-dependent indels agree with a plain recurrence for every indel method", {
  s <- metric_fixture()
  sm <- matrix(c(0, 1, 2, 1, 0, 1, 2, 1, 0), 3)
  indel <- 1.5
  ms <- maxscost_r(sm, indel, "none")
  cases <- list(
    list(args = list(indel_method = "local", timecost = 0.5, localcost = 1),
         f = omvi_pricer(1, sm, ms, timecost = 0.5, localcost = 1, indels = NULL)),
    list(args = list(indel_method = "min", timecost = 0.25, localcost = 2),
         f = omvi_pricer(2, sm, ms, timecost = 0.25, localcost = 2, indels = NULL)),
    list(args = list(indel_method = "state", indels = c(0.5, 1, 2)),
         f = omvi_pricer(0, sm, ms, timecost = 0, localcost = 0, indels = c(0.5, 1, 2)))
  )
  for (cs in cases) for (norm in c("none", "maxdist")) {
    want <- all_pairs(s, function(a, b) {
      x <- codes_of(s, a); y <- codes_of(s, b); m <- length(x); n <- length(y)
      D <- indel * abs(n - m) + ms * min(m, n)
      norm_r(omvi_r(x, y, sm, cs$f, first_code(x), first_code(y)), D, m, n, norm)
    })
    got <- do.call(vlt_dist, c(list(s, "om_context", norm = norm, sm = sm, indel = indel), cs$args))
    expect_equal(as.vector(got), want, info = paste(cs$args$indel_method, norm))
  }
  # The same indel for every state is plain optimal matching.
  expect_equal(as.vector(vlt_dist(s, "om_context", sm = sm, indel = 1, indel_method = "state")),
               as.vector(vlt_dist(s, "om", sm = sm, indel = 1)))
})

test_that("path-dependent indels agree with a plain recurrence", {
  s <- metric_fixture()
  sm <- matrix(c(0, 1, 2, 1, 0, 1, 2, 1, 0), 3)
  cases <- list(list(timecost = 0.5, localcost = 0.5, first_state = "max", norm = "none"),
                list(timecost = 0.2, localcost = 1, first_state = "context", norm = "none"),
                list(timecost = 1, localcost = 0, first_state = "max", norm = "maxdist"))
  for (cs in cases) {
    want <- all_pairs(s, function(a, b) {
      x <- codes_of(s, a); y <- codes_of(s, b); m <- length(x); n <- length(y)
      D <- 1 * abs(n - m) + maxscost_r(sm, 1, "none") * min(m, n)
      d <- omvi2_r(x, y, sm, maxscost_r(sm, 1, "none"), cs$timecost, cs$localcost,
                   if (cs$first_state == "max") 0 else 1, first_code(x), first_code(y))
      norm_r(d, D, m, n, cs$norm)
    })
    got <- vlt_dist(s, "om_path", norm = cs$norm, sm = sm, indel = 1, timecost = cs$timecost,
                    localcost = cs$localcost, first_state = cs$first_state)
    expect_equal(as.vector(got), want, info = paste(cs$first_state, cs$norm))
  }
})

test_that("spell metrics agree with plain recurrences over the spells' durations", {
  s <- spell_fixture()
  sm <- matrix(c(0, 1, 2, 1, 0, 1, 2, 1, 0), 3)
  pair_parts <- function(a, b) list(x = codes_of(s, a), y = codes_of(s, b), dx = durs_of(s, a), dy = durs_of(s, b))
  for (cfg in list(list(tc = 0.5, norm = "none"), list(tc = 2, norm = "maxdist"))) {
    want <- all_pairs(s, function(a, b) {
      p <- pair_parts(a, b); m <- length(p$x); n <- length(p$y)
      D <- 1 * abs(n - m) + maxscost_r(sm, 1, cfg$norm) * min(m, n)
      norm_r(omper_r(p$x, p$y, p$dx, p$dy, sm, 1, cfg$tc), D, m, n, cfg$norm)
    })
    expect_equal(as.vector(vlt_dist(s, "om_spell", norm = cfg$norm, sm = sm, indel = 1, timecost = cfg$tc)),
                 want, info = cfg$norm)
  }
  for (link in c("sum", "min", "gmean")) {
    want <- all_pairs(s, function(a, b) {
      p <- pair_parts(a, b)
      omv_r(p$x, p$y, p$dx, p$dy, sm, 1, c(sum = 1, min = 2, gmean = 0)[[link]])
    })
    expect_equal(as.vector(vlt_dist(s, "om_scaled", sm = sm, indel = 1, sublink = link)), want, info = link)
  }
})

test_that("spell metrics turn a sequence of positions into spells first", {
  pos <- vlt_seq(rbind(c("a", "a", "b", "b", "b"), c("a", "b", "b", NA, NA), c("b", "b", "b", "a", "a")))
  expect_equal(as.vector(vlt_dist(pos, "om_spell", timecost = 0.3)), as.vector(vlt_dist(vlt_spells(pos), "om_spell", timecost = 0.3)))
  # Without a time cost, only the spells' states count.
  states_only <- vlt_seq(rbind(c("a", "b"), c("a", "b"), c("b", "a")))
  expect_equal(as.vector(vlt_dist(pos, "om_spell", timecost = 0)), as.vector(vlt_dist(states_only, "om")))
  # Grouping keeps sequences apart that differ in durations only.
  sp <- vlt_seq(rbind(c("a", "b"), c("a", "b")), durations = rbind(c(1, 2), c(2, 1)))
  expect_gt(vlt_dist(sp, "om_spell", timecost = 1)[1], 0)
})

# The distances of a subsequence method over the set `s`, from the
# per-length values enumerated by brute force with `weight` (see
# kvect_weight()); `first_plus` is added at length 1 for every pair of
# non-empty sequences.
subseq_oracle <- function(s, weight, kweights, kmethod = "feature", logtransform = FALSE, norm = "none",
                          first_plus = 0) {
  maxlen <- ncol(s$codes)
  kv <- function(a, b) {
    v <- kvect_brute(codes_of(s, a), codes_of(s, b), durs_of(s, a), durs_of(s, b), maxlen, weight)
    if (s$lengths[a] && s$lengths[b]) v[1] <- v[1] + first_plus
    v
  }
  w <- c(kweights, rep(0, maxlen))[seq_len(maxlen)]
  all_pairs(s, function(a, b) {
    subseq_dist_r(kv(a, b), kv(a, a), kv(b, b), w, if (kmethod == "cosine") 1 else 2,
                  logtransform, norm)
  })
}

exact <- kvect_weight("count")

test_that("subsequence counts agree with enumeration of all common subsequences", {
  s <- metric_fixture()
  for (cfg in list(list(kw = rep(1, 5), km = "feature", lt = FALSE, norm = "none"),
                   list(kw = c(1, 0.5, 2), km = "feature", lt = TRUE, norm = "maxdist"),
                   list(kw = c(0, 1), km = "feature", lt = FALSE, norm = "yujianbo"),
                   list(kw = c(1, 1, 1), km = "feature", lt = FALSE, norm = "maxlength"))) {
    want <- subseq_oracle(s, exact, cfg$kw, cfg$km, cfg$lt, cfg$norm)
    got <- vlt_dist(s, "subseq", norm = cfg$norm, kweights = cfg$kw, kmethod = cfg$km, logtransform = cfg$lt)
    expect_equal(as.vector(got), want, info = paste(cfg$norm, cfg$lt))
  }
  # Cosine form over the lengths every non-empty sequence has.
  ne <- s[c(1, 2, 3, 6, 7)]
  expect_equal(as.vector(vlt_dist(ne, "subseq", kweights = c(1, 2), kmethod = "cosine")),
               subseq_oracle(ne, exact, c(1, 2), "cosine"))
  # Default weights: 1 for every length.
  expect_equal(as.vector(vlt_dist(s, "subseq")), as.vector(vlt_dist(s, "subseq", kweights = rep(1, 5))))
})

test_that("duration-weighted subsequence metrics agree with enumeration", {
  s <- spell_fixture()
  shared_time <- kvect_weight("time")
  expect_equal(as.vector(vlt_dist(s, "subseq_time")), subseq_oracle(s, shared_time, rep(1, 3)))
  expect_equal(as.vector(vlt_dist(s, "subseq_time", kweights = c(2, 1), norm = "maxdist")),
               subseq_oracle(s, shared_time, c(2, 1), norm = "maxdist"))
  dur_products <- kvect_weight("durprod")
  expect_equal(as.vector(vlt_dist(s, "subseq_dur_soft")), subseq_oracle(s, dur_products, rep(1, 3)))
})

test_that("soft-matched subsequence counts agree with enumeration", {
  s <- metric_fixture()
  G <- matrix(c(1, 0.5, 0, 0.5, 1, 0.25, 0, 0.25, 1), 3)
  soft <- kvect_weight("soft", G)
  expect_equal(as.vector(vlt_dist(s, "subseq_soft", softmatch = G, kweights = c(1, 1, 1))),
               subseq_oracle(s, soft, c(1, 1, 1), first_plus = 1))
  # The identity matches exactly.
  expect_equal(as.vector(vlt_dist(s, "subseq_soft")), subseq_oracle(s, exact, rep(1, 5), first_plus = 1))
  expect_equal(as.vector(vlt_dist(s, "subseq_soft", softmatch = "transition")),
               as.vector(vlt_dist(s, "subseq_soft", softmatch = 1 - vlt_costs(s, "transition") / 2)))
})

test_that("soft-matched duration-weighted subsequences: the first length sums shared times", {
  # With one weighted length, kvect is the sum of min(dx, dy) over all
  # position pairs, whatever the states.
  s <- spell_fixture()
  first_len <- function(x, y, dx, dy) sum(pmin(dx, dy))
  expect_equal(as.vector(vlt_dist(s, "subseq_time_soft", kweights = 1)), subseq_oracle(s, first_len, 1))
})

for (m in vlt_methods()$method) local({
  method <- m
  test_that(sprintf("method \"%s\" runs with its defaults under every normalization", method), {
    s <- metric_fixture()
    # the position-wise methods compare these sequences of unequal lengths
    # on the positions both cover only when asked to
    pos_args <- if (method %in% c("hamming", "dhd")) list(unequal = "common") else list()
    vd <- function(x, ...) do.call(vlt_dist, c(list(x, method, ...), pos_args))
    d <- vd(s)
    expect_s3_class(d, "dist")
    expect_identical(attr(d, "Size"), 7L)
    expect_identical(attr(d, "method"), method)
    expect_true(all(is.finite(d)))
    for (norm in names(vlt_norms())) {
      dn <- suppressWarnings(vd(s, norm = norm))
      expect_true(all(is.finite(dn)), info = norm)
    }
    # Identical sequences are at distance 0, grouped or not.
    twin <- s[c(1, 2, 1)]
    expect_identical(as.matrix(vd(twin))[1, 3], 0)
    # Distances to a reference: 0 for the reference itself, and for the
    # sequences before it the same value as the pairwise matrix (where the
    # earlier sequence is the first of the pair).
    full <- as.matrix(d)
    for (r in c(4L, 7L)) {
      rd <- do.call(vlt_refdist, c(list(s, r, method), pos_args))
      expect_identical(rd[[r]], 0)
      before <- seq_len(r - 1L)
      expect_equal(unname(rd[before]), unname(full[before, r]), info = r)
    }
    # Costs taken from the data are those of the set: a copy of one of its
    # sequences, given from outside, is at the same distances.
    ref_states <- s$alphabet[codes_of(s, 6) + 1L]
    extra <- switch(method, om = , om_context = , om_spell = , om_path = , om_scaled = , twed = list(sm = "transition"),
                    subseq_soft = , subseq_time_soft = , subseq_dur_soft = list(softmatch = "transition"), pos_args)
    inside <- do.call(vlt_refdist, c(list(s, 6L, method), extra))
    outside <- do.call(vlt_refdist, c(list(s, ref_states, method), extra))
    expect_equal(outside[-6], inside[-6], info = "reference from outside")
    # The dist object feeds the usual clustering tools.
    expect_length(hclust(d, "ward.D2")$order, 7L)
    skip_if_not_installed("cluster")
    expect_length(cluster::pam(d, 2, diss = TRUE)$clustering, 7L)
  })
})

test_that("degenerate sets give empty or zero matrices under every method", {
  sets <- list(all_empty = vlt_seq(matrix(NA_character_, 3, 2), alphabet = c("a", "b")),
               one_seq = vlt_seq(rbind(c("a", "b"))),
               no_seq = vlt_seq(matrix(character(0), 0, 3), alphabet = c("a", "b")))
  want_len <- c(all_empty = 3L, one_seq = 0L, no_seq = 0L)
  for (method in vlt_methods()$method) {
    for (nm in names(sets)) for (norm in names(vlt_norms())) {
      d <- vlt_dist(sets[[nm]], method, norm = norm)
      expect_identical(length(d), want_len[[nm]], info = paste(method, nm, norm))
      expect_true(all(d == 0), info = paste(method, nm, norm))
    }
  }
  # Without any state at all, a position-wise cost array is still built.
  expect_identical(as.vector(vlt_dist(vlt_seq(matrix(NA_character_, 2, 1)), "hamming")), 0)
  expect_error(vlt_dist(vlt_seq(rbind(c("a", "a"), "a")), "twed"),
               "'seq' has an alphabet of 1 state; method \"twed\" needs at least 2", fixed = TRUE)
})
