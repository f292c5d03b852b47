# Sets built by the compiled coder against the plain R code they replace
# (helper-seq-oracle.R): identical objects, warnings and errors.

# The outcome of a call: its value or its error message, and its warnings.
outcome <- function(expr) {
  warnings <- character(0)
  value <- withCallingHandlers(
    tryCatch(expr, error = function(e) structure(conditionMessage(e), class = "failed")),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(value = value, warnings = warnings)
}

# A random table of states with NA at the start, in the middle, at the end,
# whole rows of NA and duplicated rows; `kind` says what the states are.
random_states <- function(n, L, kind) {
  pool <- switch(kind,
                 text = c("a", "b", "c", "work", "school"),
                 integer = c(3L, 1L, 7L, -2L),
                 double = c(0.3, 0.1 + 0.2, 2, -0, 1.5),
                 logical = c(TRUE, FALSE))
  m <- matrix(sample(pool, n * L, replace = TRUE), n, L)
  if (n && L) {
    m[sample.int(n * L, n * L %/% 5)] <- NA
    if (n > 2) m[sample.int(n, 2), ] <- m[sample.int(n, 2), ]
    if (n > 3) m[sample.int(n, 1), ] <- NA
  }
  m
}

random_rules <- function() {
  list(na_start = sample(c("error", "drop", "state"), 1), na_middle = sample(c("error", "drop", "state", "carry"), 1),
       na_end = sample(c("drop", "state", "error"), 1))
}

expect_same_build <- function(data, ...) {
  new <- outcome(vlt_seq(data, ...))
  old <- outcome(oracle_vlt_seq(data, ...))
  # With a named `states`, the message on values that match none says more.
  if (inherits(new$value, "failed") && grepl("not among the values of 'states'", new$value)) {
    expect_match(old$value, "holds states that are not in the alphabet")
    return(invisible(new$value))
  }
  expect_identical(new, old)
  if (!inherits(new$value, "failed")) {
    s <- new$value
    s$weights <- runif(length(s$lengths))
    expect_identical(vlt_spells(s), oracle_vlt_spells(s))
    expect_identical(vlt_distinct(s), oracle_vlt_distinct(s))
    expect_identical(summary(s)$distinct, length(unique(oracle_vlt_row_keys(s$codes, s$durations))))
    for (group in c(TRUE, FALSE)) {
      expect_identical(veltris:::.vlt_prepare(s, group = group), oracle_vlt_prepare(s, group = group))
      sp <- vlt_spells(s)
      expect_identical(veltris:::.vlt_prepare(sp, spells = TRUE, group = group),
                       oracle_vlt_prepare(sp, spells = TRUE, group = group))
    }
  }
  invisible(new$value)
}

test_that("sets of every kind of state are built as the plain code builds them", {
  set.seed(21)
  built <- 0L
  for (trial in 1:120) {
    kind <- sample(c("text", "integer", "double", "logical"), 1)
    n <- sample(c(0:4, 12, 30), 1)
    L <- sample(0:7, 1)
    m <- random_states(n, L, kind)
    if (L && runif(1) < 0.5) colnames(m) <- paste0("y", seq_len(L))
    if (n && runif(1) < 0.3) rownames(m) <- sprintf("r%02d", seq_len(n))
    rules <- random_rules()
    states <- NULL
    if (runif(1) < 0.3 && kind != "logical") {
      states <- unique(as.vector(m[!is.na(m)]))
      if (length(states) && runif(1) < 0.5) states <- c(rev(states), if (kind == "text") "zz" else 99)
      if (length(states) > 1 && runif(1) < 0.3) states <- states[-1]
      if (!length(states)) states <- NULL
      if (!is.null(states) && runif(1) < 0.3) names(states) <- paste0("s", seq_along(states))
    }
    as_frame <- runif(1) < 0.5
    data <- if (as_frame) as.data.frame(m, stringsAsFactors = runif(1) < 0.5) else m
    if (as_frame && kind == "text" && L > 1 && runif(1) < 0.3) data[[1]] <- factor(data[[1]], levels = rev(sort(unique(m[, 1]))))
    w <- if (n && runif(1) < 0.3) runif(n) else NULL
    s <- do.call(expect_same_build, c(list(data, states = states, weights = w), rules))
    if (!inherits(s, "failed")) built <- built + 1L
  }
  expect_gt(built, 30L)
})

test_that("factor frames, mixed frames, ids, weights columns and durations build as before", {
  set.seed(5)
  for (trial in 1:30) {
    n <- sample(c(1, 5, 15), 1)
    m <- random_states(n, 5, "text")
    f <- as.data.frame(m, stringsAsFactors = TRUE)
    f$V2 <- factor(f$V2, levels = c("school", "work", "c", "b", "a", "unused"))
    rules <- random_rules()
    do.call(expect_same_build, c(list(f), rules))
    do.call(expect_same_build, c(list(f, keep_unused = TRUE), rules))
    mixed <- f
    mixed$V3 <- sample(c(1, 2, 0.1 + 0.2, NA), n, replace = TRUE)
    mixed$V4 <- as.character(f$V4)
    do.call(expect_same_build, c(list(mixed), rules))
    f$who <- sprintf("p%d", sample.int(n))
    f$w <- runif(n)
    do.call(expect_same_build, c(list(f, id = "who", weights = "w"), rules))
  }
  dm <- random_states(20, 6, "integer")
  dm[, 1] <- 1L
  dm[, 3:6] <- NA
  dm[1:10, 3] <- 2L
  dur <- matrix(sample(c(0.5, 1, 2.25), 120, replace = TRUE), 20, 6)
  expect_same_build(dm, durations = dur)
  expect_same_build(dm, durations = dur * c(1, -1))
})

test_that("strings that differ only in their encoding are one state", {
  latin <- iconv("caf\u00e9", "UTF-8", "latin1")
  utf8 <- enc2utf8("caf\u00e9")
  m <- rbind(c(latin, "tea"), c(utf8, "tea"), c("tea", latin))
  expect_same_build(m)
  expect_same_build(m, states = c(utf8, "tea"))
  s <- vlt_seq(m)
  expect_identical(length(s$alphabet), 2L)
})

test_that("a large set with many duplicates groups as the pasted keys group it", {
  set.seed(9)
  n <- 3000
  m <- matrix(sample(c("a", "b"), n * 12, replace = TRUE, prob = c(0.9, 0.1)), n, 12)
  m[sample.int(n * 12, 2000)] <- NA
  s <- expect_same_build(m, na_start = "drop", na_middle = "carry")
  sp <- vlt_spells(s)
  expect_identical(sp, oracle_vlt_spells(s))
  expect_identical(vlt_distinct(sp), oracle_vlt_distinct(sp))
  # Durations that differ in their last bit, or as NA against NaN, are apart.
  d <- sp$durations
  d[1, 1] <- d[1, 1] * (1 + .Machine$double.eps)
  d[2, 2] <- NaN
  sp2 <- sp
  sp2$durations <- d
  expect_identical(vlt_distinct(sp2), oracle_vlt_distinct(sp2))
})

test_that("the steps the readers share give what the plain steps give", {
  set.seed(3)
  for (trial in 1:40) {
    v <- matrix(sample(c("x", "y", "z", NA), 15, replace = TRUE), ncol = 1)
    labels <- as.character(seq_len(15))
    expect_identical(outcome(veltris:::.vlt_code_states(v, NULL, NULL, labels, what = "state", positions = FALSE)),
                     outcome(oracle_vlt_code_states(v, NULL, NULL, labels, what = "state", positions = FALSE)))
    codes <- matrix(sample(c(0:2, NA), 40, replace = TRUE), 8, 5)
    rules <- c(start = sample(c("error", "drop", "state"), 1), middle = sample(c("error", "drop", "state", "carry"), 1),
               end = sample(c("drop", "state", "error"), 1), state = "*")
    tm <- 2001:2005
    expect_identical(outcome(veltris:::.vlt_apply_missing(codes, c("a", "b", "c"), rules, letters[1:8],
                                                          unit = "ids", time = tm)),
                     outcome(oracle_vlt_apply_missing(codes, c("a", "b", "c"), rules, letters[1:8],
                                                      unit = "ids", time = tm)))
  }
})

test_that("numbers over character states are matched on their labels", {
  m <- matrix(c(1, 2, 2, 1), 2)
  s <- vlt_seq(m, states = c("2", "1"))
  expect_identical(s$alphabet, c("2", "1"))
  expect_identical(unname(s$codes), matrix(c(1L, 0L, 0L, 1L), 2))
  expect_error(vlt_seq(m, states = c("1", "3")), "rows 1 \\(\"2\" at position 2\\), 2 \\(\"2\" at position 1\\)")
})

test_that("a set without a state within a length is refused when turned into spells", {
  s <- vlt_seq(rbind(c("a", "b", "b")))
  s$codes[1, 2] <- NA
  expect_error(vlt_spells(s), "'seq' has no state at position 2 of sequence 1, within its length")
})

test_that("the entry points that build sets refuse malformed arguments and keep the stack balanced", {
  codes <- matrix(c(0L, 0L, NA, 1L, 1L, 1L, NA, NA, 2L), 3, 3)
  dims <- c(3L, 3L)
  dur <- matrix(c(1, 1, NA, 2, 2, 0.5, NA, NA, 1), 3, 3)
  f <- factor(c("b", NA, "a"))
  valid <- list(
    list("vltSeqDistinctValues", list(list(c("x", NA, "y"), f))),
    list("vltSeqDistinctValues", list(c(2, -0, 0, NaN, 2))),
    list("vltSeqCode", list(list(c("a", "b", NA), f), c(3L, 2L), c("b", "a"))),
    list("vltSeqCode", list(c(1L, 3L, NA, 1L), c(2L, 2L), c(3, 1))),
    list("vltSeqMissing", list(codes, dims, c(1L, 3L, 0L), 3L, FALSE)),
    list("vltSeqGroups", list(codes, dims, dur)),
    list("vltSeqPrepare", list(codes, dims, c(2L, 3L, 1L), dur, c(1L, 2L, 1L), c(1L, 2L))),
    list("vltSeqGroupSums", list(c(0.5, 1, 2), c(1L, 2L, 1L), 2L)),
    list("vltSeqSpells", list(codes, dims, c(2L, 2L, 0L))))
  for (cl in valid) {
    res <- rel_eval_call(cl[[1]], cl[[2]])
    expect_null(res$error, label = cl[[1]])
    expect_false(any(grepl("stack imbalance", res$stderr, fixed = TRUE)), label = cl[[1]])
    gctorture(TRUE)
    tortured <- tryCatch(do.call(.Call, c(list(cl[[1]]), cl[[2]], list(PACKAGE = "veltris"))),
                         finally = gctorture(FALSE))
    expect_identical(tortured, res$value, label = cl[[1]])
  }
  bad <- list(
    list("vltSeqDistinctValues", list(list(c("x", "y"), 1:2))),
    list("vltSeqCode", list(c("a", "b"), c(2L, 2L), c("a", "b"))),
    list("vltSeqCode", list(c("a", "b"), c(1L, 2L), 1:2)),
    list("vltSeqCode", list(list(c("a", "b")), c(2L, 2L), "a")),
    list("vltSeqMissing", list(codes, dims, c(3L, 0L, 0L), 3L, FALSE)),
    list("vltSeqMissing", list(codes, c(3L, 4L), c(0L, 0L, 0L), 3L, FALSE)),
    list("vltSeqGroups", list(codes, dims, dur[, 1:2])),
    list("vltSeqGroups", list(as.double(codes), dims, NULL)),
    list("vltSeqPrepare", list(codes, dims, c(2L, 3L, 1L), NULL, c(1L, 3L, 1L), c(1L, 2L))),
    list("vltSeqPrepare", list(codes, dims, c(2L, 3L, 1L), NULL, c(1L, 2L, 1L), c(1L, 4L))),
    list("vltSeqPrepare", list(codes, dims, c(2L, 3L, 1L), NULL, NULL, c(1L, 2L))),
    list("vltSeqGroupSums", list(c(0.5, 1), c(1L, 3L), 2L)),
    list("vltSeqSpells", list(codes, dims, c(2L, 4L, 0L))),
    list("vltSeqSpells", list(codes, dims, c(NA, 2L, 0L))))
  for (cl in bad) {
    res <- rel_eval_call(cl[[1]], cl[[2]])
    expect_false(is.null(res$error), label = cl[[1]])
    expect_false(any(grepl("stack imbalance", res$stderr, fixed = TRUE)), label = cl[[1]])
  }
})

test_that("sets with thousands of distinct states are coded as the plain code codes them", {
  # Past the first thousand distinct values the compiled sets grow.
  set.seed(2)
  m <- matrix(sprintf("s%05d", sample.int(5000, 18000, TRUE)), 6000, 3)
  m[sample.int(length(m), 500)] <- NA
  expect_same_build(m, na_start = "drop", na_middle = "state")
  expect_same_build(as.data.frame(m, stringsAsFactors = TRUE), na_start = "drop", na_middle = "state")
  expect_same_build(matrix(round(runif(6000) * 1e4) / 7, 2000, 3))
  expect_same_build(matrix(sample.int(1e5, 6000, TRUE), 2000, 3))
})
