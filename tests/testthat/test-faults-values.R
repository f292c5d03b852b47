# Values that say what they are: no clamp that hides a real negative value,
# no value above a bound by rounding, no value that depends on the other
# sequences of a call or on the order the pair is taken in.

value_simd_sets <- function() .Call("vltSimdProbe", PACKAGE = "veltris")[-1]

with_options <- function(opts, expr) {
  old <- options(opts)
  on.exit(options(old))
  force(expr)
}

# The subsequence feature totals of one pair of sequences over one state,
# with weight on length 1 only: I, J and A are the numbers of pairs of
# matching positions (durations multiply in for subseq_dur_soft).
test_that("the subsequence methods give the formula's value after the log transform", {
  cases <- list(
    list(seq = vlt_seq(rbind(rep("a", 10), c("a", rep(NA, 9)))), method = "subseq",
         I = 10 * 10, J = 1, A = 10),
    # durations 4, 4 and 2: the products of the totals of the occurrences
    list(seq = vlt_seq(rbind(c("a", "a"), c("a", NA)), durations = rbind(c(4, 4), c(2, NA))),
         method = "subseq_dur_soft", I = 4 * 16 + 64, J = 4, A = 2 * 8 + 0))
  for (cs in cases) {
    I <- log1p(cs$I); J <- log1p(cs$J); A <- log1p(cs$A)
    want <- c(gmean = 1 - A / sqrt(I * J), maxdist = (I + J - 2 * A) / (I + J))
    for (norm in names(want)) {
      d <- suppressWarnings(vlt_dist(cs$seq, cs$method, norm, kweights = if (cs$method == "subseq") 1 else c(1, 1),
                                     logtransform = TRUE))
      expect_equal(as.vector(d), unname(want[norm]), tolerance = 1e-12,
                   info = paste(cs$method, norm))
    }
    expect_lt(want[["gmean"]], -0.01)
  }
})

test_that("yujianbo on a feature distance below 0 is an error that names the pair", {
  # Eigenvalue 1 - 0.9 sqrt(2) < 0: not an inner product.
  G <- matrix(c(1, .9, .9, .9, 1, 0, .9, 0, 1), 3)
  s <- vlt_seq(rbind(x = c("a", NA), y = c("b", "c"), z = c("c", "c")))
  expect_error(suppressWarnings(vlt_dist(s, "subseq_soft", "yujianbo", kweights = 1, softmatch = G)),
               "feature distance of the distinct sequences 1 and 2 is negative .*yujianbo")
  # the raw distance and the other normalizations keep the formula's value:
  # I = 1, J = 2, A = 2 * 0.9 at length 1
  raw <- suppressWarnings(vlt_dist(s, "subseq_soft", kweights = 1, softmatch = G))
  expect_equal(as.matrix(raw)[2, 1], 3 - 3.6, tolerance = 1e-14)
  for (norm in c("maxdist", "gmean")) {
    d <- suppressWarnings(vlt_dist(s, "subseq_soft", norm, kweights = 1, softmatch = G))
    expect_lt(as.matrix(d)[2, 1], -0.1)
  }
})

test_that("an empty or covered sequence is |m - n| indels on every path", {
  s <- vlt_seq(rbind(rep(NA, 15), rep(1, 15), c(1, 1, 1, rep(NA, 12)), c(2, rep(1, 14)),
                     c(rep(1, 7), 2, rep(1, 7))), alphabet = 1:2)
  sm <- matrix(c(0, 1, 1, 0), 2)
  lens <- s$lengths
  for (indel in c(0.1, 0.3, 0.7 + 1 / 3)) {
    # the pairs with nothing left to align: an empty sequence, or the
    # shorter sequence a prefix of the longer one
    want <- abs(outer(lens, lens, "-")) * indel
    covered <- rbind(c(1, 2), c(1, 3), c(1, 4), c(1, 5), c(2, 3), c(3, 2))
    for (simd in value_simd_sets()) for (lanes in c("auto", "int32", "double")) for (th in 1:2) {
      with_options(list(veltris.simd = simd, veltris.lanes = lanes), {
        info <- paste(indel, simd, lanes, th)
        raw <- as.matrix(vlt_dist(s, "om", sm = sm, indel = indel, threads = th))
        expect_identical(raw[covered], want[covered], info = info)
        nd <- as.matrix(vlt_dist(s, "om", "maxdist", sm = sm, indel = indel, threads = th))
        expect_identical(unname(nd[1, -1]), rep(1, 4), info = info)
        expect_identical(vlt_refdist(s, 1, "om", "maxdist", sm = sm, indel = indel, threads = th)[-1],
                         rep(1, 4), info = info, ignore_attr = TRUE)
        cr <- vlt_crossdist(s[-1], s[1], "om", sm = sm, indel = indel, threads = th)
        expect_identical(as.vector(cr), want[-1, 1], info = info)
      })
    }
  }
})

test_that("vlt_crossdist(s, s[j]) and vlt_refdist(s, j) hold the bits of the full matrix", {
  set.seed(5)
  n <- 60
  codes <- matrix(sample(c("a", "b", "c"), n * 8, TRUE), n)
  for (r in seq_len(n)) codes[r, seq_len(8) > sample(3:8, 1)] <- NA
  dur <- matrix(runif(n * 8, 0.5, 3), n)
  dur[is.na(codes)] <- NA
  s <- vlt_seq(codes)
  sp <- vlt_seq(codes, durations = dur)
  soft <- unname(exp(-as.matrix(dist(matrix(rnorm(6), 3)))^2))
  kw <- runif(8)
  j <- c(7, 1, 7, 48)
  cases <- list(list("subseq_soft", s, list(softmatch = soft, kweights = kw)),
                list("subseq_time_soft", sp, list(softmatch = soft, kweights = kw)),
                list("subseq_dur_soft", sp, list(softmatch = soft, kweights = kw)),
                list("om", s, list(sm = matrix(c(0, .3, .7, .3, 0, .1, .7, .1, 0), 3), indel = 0.3)),
                list("om_spell", sp, list()), list("twed", s, list()))
  for (cs in cases) for (norm in c("none", "gmean")) {
    run <- function(f, ...) suppressWarnings(do.call(f, c(list(...), list(cs[[1]], norm), cs[[3]])))
    full <- as.matrix(run(vlt_dist, cs[[2]]))
    cr <- run(vlt_crossdist, cs[[2]], cs[[2]][j])
    expect_identical(unname(unclass(cr)[, ]), unname(full[, j]), info = paste(cs[[1]], norm))
    expect_identical(unname(run(vlt_refdist, cs[[2]], 48)), unname(full[, 48]),
                     info = paste(cs[[1]], norm))
  }
})
