# What a result says about itself: unequal lengths under the position-wise
# methods, the bounds of each normalization, the refusal of a matrix that
# cannot fit, and the trace levels.

random_set <- function(n, a, maxlen, minlen = 0L, seed = 1) {
  set.seed(seed)
  st <- letters[seq_len(a)]
  m <- matrix(NA_character_, n, maxlen)
  for (i in seq_len(n)) {
    len <- minlen + sample.int(maxlen - minlen + 1L, 1L) - 1L
    if (len) m[i, seq_len(len)] <- sample(st, len, TRUE)
  }
  vlt_seq(m, alphabet = st)
}

test_that("hamming and dhd refuse sequences of unequal lengths unless asked for the positions in common", {
  s <- vlt_seq(rbind(c("none", NA, NA), c("none", "none", "dead"), c("mild", "none", NA),
                     c(NA, NA, NA)))
  calls <- list(
    quote(vlt_dist(s, "hamming")), quote(vlt_dist(s, "dhd")),
    quote(vlt_refdist(s, 2, "hamming")), quote(vlt_refdist(s, c("none", "none"), "dhd")),
    quote(vlt_dist_block(s, 1, "hamming"))
  )
  for (cl in calls) {
    err <- tryCatch(eval(cl), error = function(e) conditionMessage(e))
    expect_match(err, "^'seq' holds sequences of different lengths \\(from 0 to 3 positions\\)", info = deparse(cl))
    expect_match(err, "na_end = \"state\"", fixed = TRUE)
    expect_match(err, "unequal = \"common\"", fixed = TRUE)
  }
  # The opt-in: positions both sequences cover, by a plain loop.
  st <- lapply(seq_len(4), function(i) s$codes[i, seq_len(s$lengths[i])])
  want <- c()
  for (i in 1:3) for (j in (i + 1):4) {
    k <- min(length(st[[i]]), length(st[[j]]))
    want <- c(want, sum(st[[i]][seq_len(k)] != st[[j]][seq_len(k)]))
  }
  expect_identical(as.vector(vlt_dist(s, "hamming", unequal = "common")), as.double(want))
  expect_identical(unname(vlt_refdist(s, 2, "hamming", unequal = "common")),
                   unname(as.matrix(vlt_dist(s, "hamming", unequal = "common"))[, 2]))
  expect_error(vlt_dist(s, "hamming", unequal = "yes"), "'unequal' must be one of")
  # Sequences of one length need no argument.
  eq <- vlt_seq(rbind(c("a", "b"), c("b", "b"), c("a", "a")))
  expect_identical(as.vector(vlt_dist(eq, "hamming")), c(1, 1, 2))
  expect_identical(as.vector(vlt_dist(eq, "dhd", sm = matrix(c(0, 1, 1, 0), 2))), c(1, 1, 2))
})

# The table of ?vlt_dist, section Normalizations, one row per claim: whether
# the normalization keeps every value in [0, 1] for the method with these
# costs. `escape`: the random sets of the test show a value outside [0, 1]
# (for claims of no bound that the test can show).
sm_big <- matrix(5, 3, 3); diag(sm_big) <- 0
sm_one <- matrix(1, 3, 3); diag(sm_one) <- 0
sm_lower <- matrix(c(0, 3, 3, 1, 0, 3, 1, 1, 0), 3)   # below the diagonal 3, above 1
# similarities that are an inner product (a Gaussian kernel of three
# points), and ones that are not (smallest eigenvalue 1 - 0.9 sqrt(2))
soft_psd <- unname(exp(-as.matrix(dist(matrix(c(0, 1, 3, 0, 2, 1), 3)))^2))
soft_not_psd <- matrix(c(1, 0.9, 0.9, 0.9, 1, 0, 0.9, 0, 1), 3)
norm_claims <- list(
  list("om", "maxdist", list(), TRUE),
  list("om", "gmean", list(), TRUE),
  list("om", "yujianbo", list(sm = sm_big), TRUE),
  list("om", "gmean", list(sm = sm_big), FALSE, escape = TRUE),
  list("om", "maxdist", list(sm = sm_lower, indel = 2), FALSE, escape = TRUE),
  list("om", "maxlength", list(), FALSE, escape = TRUE),
  list("om", "maxlength", list(sm = sm_one, indel = 0.5), TRUE),
  list("lcp", "maxlength", list(), FALSE, escape = TRUE),
  list("lcp", "gmean", list(), TRUE),
  list("lcp", "maxdist", list(direction = "suffix"), TRUE),
  list("lcp", "yujianbo", list(), TRUE),
  list("hamming", "maxlength", list(), TRUE, equal = TRUE),
  list("hamming", "maxlength", list(cost = 3), FALSE, escape = TRUE, equal = TRUE),
  list("hamming", "gmean", list(cost = 2), TRUE, equal = TRUE),
  list("hamming", "gmean", list(cost = 3), FALSE, escape = TRUE, equal = TRUE),
  list("hamming", "maxdist", list(cost = 3), TRUE, equal = TRUE),
  list("hamming", "yujianbo", list(), TRUE, equal = TRUE),
  list("hamming", "gmean", list(unequal = "common"), FALSE, escape = TRUE),
  list("hamming", "maxdist", list(unequal = "common"), TRUE),
  list("dhd", "gmean", list(), TRUE, equal = TRUE),
  list("dhd", "maxdist", list(), TRUE, equal = TRUE),
  list("dhd", "maxlength", list(sm = sm_big), FALSE, escape = TRUE, equal = TRUE),
  list("dhd", "yujianbo", list(unequal = "common"), TRUE),
  list("subseq", "maxlength", list(), FALSE, escape = TRUE),
  list("subseq", "gmean", list(), TRUE),
  list("subseq", "maxdist", list(logtransform = TRUE), TRUE),
  list("subseq", "gmean", list(logtransform = TRUE), FALSE),
  list("subseq", "maxlength", list(kmethod = "cosine"), TRUE),
  list("subseq_time", "yujianbo", list(), TRUE),
  list("subseq_soft", "gmean", list(), TRUE),
  list("subseq_soft", "maxdist", list(softmatch = soft_psd), TRUE),
  list("subseq_soft", "maxdist", list(softmatch = soft_not_psd), FALSE, escape = TRUE),
  list("subseq_soft", "gmean", list(kmethod = "cosine", softmatch = soft_not_psd), FALSE, escape = TRUE),
  list("subseq_time_soft", "yujianbo", list(softmatch = soft_psd), TRUE),
  list("subseq_dur_soft", "gmean", list(softmatch = soft_psd, kweights = 1), TRUE),
  list("subseq_time_soft", "maxdist", list(), TRUE),
  list("subseq_dur_soft", "gmean", list(), TRUE),
  list("om_spell", "maxdist", list(), FALSE, escape = TRUE),
  list("om_scaled", "gmean", list(), FALSE, escape = TRUE),
  list("om_context", "yujianbo", list(), FALSE, escape = TRUE),
  list("om_path", "maxdist", list(), FALSE, escape = TRUE),
  list("twed", "maxdist", list(), FALSE, escape = TRUE),
  list("twed", "maxlength", list(), FALSE, escape = TRUE)
)

test_that("each normalization is bounded in [0, 1] exactly where the table says", {
  sets <- list(random_set(50, 3, 7, seed = 11), random_set(40, 3, 5, seed = 12))
  equal_sets <- list(random_set(40, 3, 6, minlen = 6L, seed = 13), random_set(30, 3, 4, minlen = 4L, seed = 14))
  for (cl in norm_claims) {
    method <- cl[[1]]; norm <- cl[[2]]; args <- cl[[3]]; bounded <- cl[[4]]
    info <- paste(method, norm, paste(names(args), collapse = ","))
    values <- c()
    for (s in if (isTRUE(cl$equal)) equal_sets else sets) {
      d <- suppressWarnings(do.call(vlt_dist, c(list(s, method, norm = norm, progress = FALSE), args)))
      expect_identical(attr(d, "bounded"), bounded, info = info)
      values <- c(values, as.vector(d))
    }
    outside <- values < 0 | values > 1
    if (bounded) {
      expect_false(any(outside), info = info)
    } else if (isTRUE(cl$escape)) {
      expect_true(any(outside), info = info)
    }
  }
})

test_that("a normalization without a bound warns once per session and the result says so", {
  s <- random_set(12, 3, 6, seed = 3)
  with_fresh_warnings({
    expect_warning(d <- vlt_dist(s, "om_spell", norm = "maxdist"),
                   "^norm = \"maxdist\" is not bounded in \\[0, 1\\] for method \"om_spell\": its raw distance can exceed")
    expect_no_warning(vlt_dist(s, "om_spell", norm = "maxdist"))
    expect_no_warning(vlt_refdist(s, 1, "om_spell", norm = "maxdist"))
    expect_warning(vlt_dist_block(s, 1, "om_spell", norm = "gmean"), "not bounded")
    expect_no_warning(vlt_dist(s, "om", norm = "maxdist"))
    expect_no_warning(vlt_dist(s, "om_spell"))
    # each reason reads as a clause of the sentence
    expect_warning(vlt_dist(s, "om", norm = "maxlength"),
                   "for method \"om\": with an indel cost or substitution costs above 1, values above 1 occur. See the table of bounded combinations in ?vlt_dist",
                   fixed = TRUE)
    expect_warning(vlt_dist(s, "twed", norm = "maxlength"),
                   "for method \"twed\": values above 1 occur. See the table of bounded combinations in ?vlt_dist", fixed = TRUE)
  })
  # the record of the warnings given is back as it was
  expect_no_warning(vlt_dist(s, "twed", norm = "maxlength"))
  out <- capture.output(print(d))
  expect_match(out[1], "Distances between 12 sequences: method \"om_spell\", normalization \"maxdist\", NOT bounded", fixed = TRUE)
  sm <- capture.output(print(summary(d)))
  expect_match(sm[1], "12 sequences, 66 distances; method \"om_spell\"", fixed = TRUE)
  n_out <- sum(d < 0 | d > 1)
  if (n_out) expect_true(any(grepl(sprintf("^%d distance\\(s\\) outside \\[0, 1\\]", n_out), sm)))
  ok <- vlt_dist(s, "lcp", norm = "gmean")
  expect_match(capture.output(print(ok))[1], "normalization \"gmean\", bounded in [0, 1]", fixed = TRUE)
  expect_match(capture.output(print(vlt_dist(s, "lcp")))[1], "no normalization (raw distances)", fixed = TRUE)
  expect_s3_class(ok, "dist")
  expect_identical(attr(ok, "norm"), "gmean")
  # the summary's figures are those of the values
  q <- summary(ok)
  expect_equal(unname(q$quantiles), unname(quantile(as.vector(ok))))
  expect_equal(q$mean, mean(as.vector(ok)))
})

test_that("a matrix that cannot fit is refused before any work, with its size and the ways out", {
  old <- options(veltris.memory = 1000)
  on.exit(options(old))
  s20 <- random_set(20, 3, 5, seed = 4)
  lines <- capture_trace(6, err <- tryCatch(vlt_dist(s20, "om"), error = function(e) conditionMessage(e)))
  expect_length(lines, 0)    # the compiled library was never called
  expect_match(err, "^'seq' has 20 sequences: its distance matrix needs 1.5 kB \\(190 distances of 8 bytes\\), more than the 1.0 kB")
  for (way in c("vlt_clara()", "vlt_dist_block(", "sample(", "cluster")) expect_match(err, way, fixed = TRUE)
  expect_error(vlt_dist_block(s20, 1:10, "om"), "the block needs 1.6 kB")
  # 55 distances, 440 bytes: past the check of the result, the run weighs its
  # scratch against the same figure
  expect_error(vlt_dist(s20[1:11], "om"), "for the result, .* of scratch for one worker\\), more than the 1.0 kB")
  # chi-squared distances between rows of a table: the same rule, no
  # ceiling on the number of rows below the memory
  tab <- matrix(1:40, 20)
  err <- tryCatch(vlt_chisq(tab), error = function(e) conditionMessage(e))
  expect_match(err, "^'x' has 20 rows: their distance matrix needs 1.5 kB \\(190 distances of 8 bytes\\)")
  expect_length(vlt_chisq(tab[1:11, ]), 55L)
  options(veltris.memory = NULL)
  # Two million sequences: 16 TB, refused at once from the memory actually available.
  N <- 2e6
  big <- veltris:::.vlt_new_seq(matrix(0L, N, 1L), rep(1L, N), "a")
  expect_error(vlt_dist(big, "hamming"), "16.0 TB")
  expect_error(vlt_dist(big, "hamming", cluster = "not used"), "16.0 TB")
  options(veltris.memory = "lots")
  expect_error(vlt_dist(s20, "om"), "option 'veltris.memory'")
})

test_that("each trace level shows what the help of vlt_trace says", {
  s <- vlt_seq(rbind(c("a", "b", "a"), c("b", "b", "a"), c("a", "a", "b")))
  run <- function(level, method) {
    lines <- capture_trace(level, vlt_dist(s, method, threads = 1, progress = FALSE))
    lines[nzchar(lines)]
  }
  cases <- list(
    list(2, "subseq", "none"), list(2, "om_path", "none"),
    list(5, "om", "none"), list(5, "lcp", "none"),
    list(3, "subseq", "Coord"), list(5, "subseq_soft", "Coord"), list(3, "om_path", "OMVI2distance"),
    list(6, "lcp", "distancefunctionsOO"), list(6, "om", "OMdistance"), list(6, "hamming", "DHDdistance")
  )
  for (cs in cases) {
    got <- run(cs[[1]], cs[[2]])
    info <- paste(cs[[1]], cs[[2]])
    if (cs[[3]] == "none") expect_length(got, 0) else expect_true(any(grepl(cs[[3]], got)), info = info)
  }
  # level 11 adds whole matrices to what level 10 shows
  expect_gt(length(run(11, "om")), length(run(10, "om")))
  expect_gt(length(run(7, "om")), length(run(6, "om")))
})
