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
  for (f in list(function(...) vlt_dist(s, ...), function(...) vlt_crossdist(s, s[3:1], ...),
                 function(...) vlt_refdist(s, 2, ...), function(...) vlt_dist_block(s, 2, ...))) {
    expect_error(suppressWarnings(f("subseq_soft", "yujianbo", kweights = 1, softmatch = G)),
                 paste0("^'norm' is \"yujianbo\", which takes the square root of the feature ",
                        "distance, but that of sequences \"x\" and \"y\" is negative \\(-0.6\\): ",
                        "the similarities of softmatch"))
  }
  # the compiled library numbers the pair by its distinct sequences
  expect_error(.Call("cstringdistanceOO", matrix(c(0L, 1L, 0L, 2L), 2), c(2L, 2L), c(1L, 2L),
                     list(kweights = c(1, 0), distMethod = 2L, distTransform = 0L,
                          softmatch = G, alphasize = 3L),
                     4L, 0:2, 1:2, 12L, PACKAGE = "veltris"),
               "feature distance of the distinct sequences 1 and 2 is negative")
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

test_that("a result is bounded only where its values are, and says so once per call", {
  G <- matrix(c(1, .9, .9, .9, 1, 0, .9, 0, 1), 3)              # not positive semi-definite
  X <- matrix(c(0, 1, 3, 0, 2, 1), 3)
  P <- unname(exp(-as.matrix(dist(X))^2))                         # positive definite
  s2 <- vlt_seq(rbind(c("a", NA), c("b", "c"), c("c", "c"), c("a", "b")))
  s10 <- vlt_seq(rbind(rep("a", 10), c("a", rep(NA, 9))))
  sd <- vlt_seq(rbind(c("a", "a"), c("a", NA)), durations = rbind(c(4, 4), c(2, NA)))
  om0 <- vlt_seq(rbind(rep(NA, 15), rep(1, 15)), alphabet = 1:2)
  cases <- list(
    # seq, method, norm, parameters, bounded, warnings (regular expressions)
    list(s10, "subseq", "gmean", list(kweights = 1, logtransform = TRUE), FALSE,
         "1 of 1 values are below 0 \\(down to -0.3407\\)"),
    list(s10, "subseq", "maxdist", list(kweights = 1, logtransform = TRUE), TRUE, character(0)),
    list(sd, "subseq_dur_soft", "gmean", list(logtransform = TRUE), FALSE,
         "1 of 1 values are below 0 \\(down to -0.01305\\)"),
    list(s2, "subseq_soft", "none", list(kmethod = "cosine", kweights = 1, softmatch = G), FALSE,
         c("'softmatch' is not positive semi-definite \\(smallest eigenvalue -0.2728\\)",
           "values are below 0 \\(down to -0.1431\\)")),
    list(s2, "subseq_soft", "gmean", list(kweights = 1, softmatch = G), FALSE,
         c("smallest eigenvalue -0.2728", "values are below 0")),
    list(s2, "subseq_soft", "gmean", list(softmatch = P), TRUE, character(0)),
    list(s2, "subseq_soft", "none", list(kmethod = "cosine", softmatch = P), TRUE, character(0)),
    list(s2, "subseq_soft", "none", list(softmatch = P), NA, character(0)),
    list(om0, "om", "none", list(sm = matrix(c(0, 1, 1, 0), 2), indel = 0.1), NA, character(0)),
    list(om0, "om", "maxdist", list(sm = matrix(c(0, 1, 1, 0), 2), indel = 0.1), TRUE, character(0))
  )
  for (cs in cases) {
    info <- paste(cs[[2]], cs[[3]], paste(names(cs[[4]]), collapse = ","))
    got <- character(0)
    d <- withCallingHandlers(
      do.call(vlt_dist, c(list(cs[[1]], cs[[2]], cs[[3]]), cs[[4]])),
      warning = function(w) {
        got <<- c(got, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    expect_identical(attr(d, "bounded"), cs[[5]], info = info)
    expect_length(got, length(cs[[6]]))
    for (k in seq_along(cs[[6]])) expect_match(got[k], cs[[6]][k], info = info)
    if (isTRUE(cs[[5]])) expect_true(all(d >= 0 & d <= 1), info = info)
    # the same claim on the other functions
    cr <- suppressWarnings(do.call(vlt_crossdist, c(list(cs[[1]], cs[[1]], cs[[2]], cs[[3]]), cs[[4]])))
    expect_identical(attr(cr, "bounded"), cs[[5]], info = info)
  }
})

test_that("only rounding is set to a bound; a larger excess stays and unbinds the result", {
  slack <- 2^-46
  fixes <- function(d, bounded) {
    w <- character(0)
    f <- withCallingHandlers(veltris:::.vlt_value_fixes(d, "om", "maxdist", bounded),
                             warning = function(e) {
                               w <<- c(w, conditionMessage(e))
                               invokeRestart("muffleWarning")
                             })
    c(f, list(warnings = w))
  }
  v <- c(0.5, -slack / 2, 1 + slack / 2, NA, 1 + 4 * slack, -0.25, 1)
  cases <- list(
    list(v, TRUE, low = 2L, high = 3L, bounded = FALSE, warn = c("1 values are above 1", "1 of 7 values are below 0 \\(down to -0.25\\)")),
    list(v[-(5:6)], TRUE, low = 2L, high = 3L, bounded = TRUE, warn = character(0)),
    list(v, FALSE, low = integer(0), high = integer(0), bounded = FALSE, warn = "2 of 7 values are below 0"),
    list(v[-6], NA, low = integer(0), high = integer(0), bounded = NA, warn = "1 of 6 values are below 0"),
    list(c(NA_real_, NA_real_), TRUE, low = integer(0), high = integer(0), bounded = TRUE, warn = character(0)))
  for (cs in cases) {
    f <- fixes(cs[[1]], cs[[2]])
    info <- paste(format(cs[[1]]), collapse = " ")
    expect_identical(f$low, cs$low, info = info)
    expect_identical(f$high, cs$high, info = info)
    expect_identical(f$bounded, cs$bounded, info = info)
    expect_length(f$warnings, length(cs$warn))
    for (k in seq_along(cs$warn)) expect_match(f$warnings[k], cs$warn[k], info = info)
  }
})

test_that("bounded optimal matching stays in [0, 1] on every set and lane setting, within rounding of the formula", {
  # costs and indels that are not exact in binary, long equal stretches
  set.seed(31)
  n <- 80
  codes <- t(replicate(n, {
    L <- sample(0:14, 1)
    x <- rep(sample(1:3, 1), 14)
    x[sample(14, sample(0:4, 1))] <- sample(1:3, 1)
    c(x[seq_len(L)], rep(NA, 14 - L))
  }))
  s <- vlt_seq(codes, alphabet = 1:3)
  sm <- matrix(c(0, 0.7, 0.3, 0.7, 0, 0.1 * 3, 0.3, 0.1 * 3, 0), 3)
  for (indel in c(0.1, 0.35, 0.7 / 3)) {
    raw <- as.matrix(vlt_dist(s, "om", sm = sm, indel = indel))
    len <- s$lengths
    maxsc <- min(max(sm[upper.tri(sm)]), 2 * indel)
    D <- indel * abs(outer(len, len, "-")) + maxsc * outer(len, len, pmin)
    g <- sqrt(outer(as.double(len), as.double(len)))
    formula <- list(maxdist = ifelse(raw == 0, 0, raw / D),
                    gmean = ifelse(raw == 0, 0, ifelse(g == 0, 1, 1 - (D - raw) / (2 * g))),
                    yujianbo = ifelse(raw == 0, 0, 2 * raw / (raw + D)))
    for (norm in names(formula)) {
      want <- formula[[norm]][lower.tri(raw)]
      for (simd in value_simd_sets()) for (lanes in c("auto", "int32", "double")) {
        info <- paste(indel, norm, simd, lanes)
        d <- with_options(list(veltris.simd = simd, veltris.lanes = lanes),
                          vlt_dist(s, "om", norm, sm = sm, indel = indel, threads = 3))
        expect_true(attr(d, "bounded"), info = info)
        expect_true(all(d >= 0 & d <= 1), info = info)
        expect_lte(max(abs(as.vector(d) - want)), 2^-46)
      }
    }
  }
})

test_that("one longest length normalizes every pair of a call, whatever the split", {
  set.seed(9)
  rows <- c(lapply(1:59, function(i) sample(c("a", "b", "c"), sample(3:10, 1), TRUE)),
            list(sample(c("a", "b", "c"), 30, TRUE)))
  m <- t(vapply(rows, function(r) c(r, rep(NA, 30 - length(r))), character(30)))
  s3 <- vlt_seq(m)
  y <- s3[1:40]
  x <- s3[c(45, 60, 50)]
  for (method in c("hamming", "dhd")) for (norm in c("maxdist", "gmean", "yujianbo")) {
    info <- paste(method, norm)
    args <- list(unequal = "common")
    if (method == "dhd") args$sm <- matrix(c(0, 1, 2, 1, 0, 1, 2, 1, 0), 3)
    run <- function(f, ...) suppressWarnings(do.call(f, c(list(...), list(method, norm), args)))
    full <- run(vlt_crossdist, y, x)
    # a column at a time: the longest length of the call is then that of y
    # and the column, unless given
    cols <- sapply(1:3, function(i) run(vlt_crossdist, y, x[i], longest = 30L))
    expect_identical(unname(unclass(full)[, ]), unname(cols), info = info)
    expect_false(identical(unname(unclass(full)[, 1]),
                           unname(unclass(run(vlt_crossdist, y, x[1]))[, 1])), info = info)
    # hamming: the positions both cover that differ, over cost x 30
    if (method == "hamming" && norm == "maxdist") {
      ham <- function(a, b) { k <- min(length(a), length(b)); sum(a[seq_len(k)] != b[seq_len(k)]) }
      want <- outer(1:40, 1:3, Vectorize(function(i, j) ham(rows[[i]], rows[[c(45, 60, 50)[j]]]) / 30))
      expect_equal(unname(unclass(full)[, ]), want, tolerance = 1e-15)
    }
  }
  expect_error(vlt_dist(s3, "hamming", "maxdist", unequal = "common", longest = 29),
               "'longest' is 29, but the data hold a sequence of 30 positions")
})

test_that("vlt_clara with unequal = \"common\" does not depend on the engine", {
  set.seed(9)
  rows <- c(lapply(1:119, function(i) sample(c("a", "b", "c"), sample(3:10, 1), TRUE)),
            list(sample(c("a", "b", "c"), 30, TRUE)))
  m <- t(vapply(rows, function(r) c(r, rep(NA, 30 - length(r))), character(30)))
  s3 <- vlt_seq(m)
  cl <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cl))
  fit <- function(cluster) {
    set.seed(9)
    suppressWarnings(vlt_clara(s3, 3, "hamming", norm = "maxdist", unequal = "common",
                               samples = 3, sample_size = 40, cluster = cluster, progress = FALSE))
  }
  a <- fit(NULL)
  b <- fit(cl)
  expect_identical(a$objectives, b$objectives)
  expect_identical(a$clustering, b$clustering)
  # every distance is the whole set's: that of vlt_refdist with the longest length 30
  d <- vapply(seq_along(a$medoids), function(k)
    suppressWarnings(vlt_refdist(s3, a$medoids[k], "hamming", "maxdist", unequal = "common")), numeric(120))
  expect_identical(unname(a$distance), unname(d[cbind(1:120, a$clustering)]))
})

test_that("messages and summaries of unnormalized and cross results say the truth", {
  s <- vlt_seq(rbind(c("a", "b"), c("b", "b"), c("a", "a")))
  d <- vlt_dist(s, "om")
  expect_identical(attr(d, "bounded"), NA)
  expect_match(capture.output(print(d))[1], "no normalization (raw distances)", fixed = TRUE)
  out <- capture.output(print(summary(d)))
  expect_false(any(grepl("outside", out)))
  neg <- suppressWarnings(vlt_dist(vlt_seq(rbind(rep("a", 10), c("a", rep(NA, 9)))), "subseq",
                                   kweights = 1, logtransform = TRUE, norm = "gmean"))
  expect_true(any(grepl("^1 distance\\(s\\) outside \\[0, 1\\]", capture.output(print(summary(neg))))))
  other <- vlt_seq(rbind(c("a", "c")), alphabet = c("a", "c"))
  expect_error(vlt_crossdist(s, other), paste0(
    "'y' has the alphabet \\(a, c\\), 'x' has \\(a, b\\): .*states = c\\(\"a\", \"b\", \"c\"\\)"))
})
