# Faults found by attacking the entry points and the R functions: each case
# below crashed R, read out of bounds, overflowed or returned a wrong value
# without an error.
skip_on_cran()  # minutes of work on two cores: make test and CI run it (NOT_CRAN=true)

test_that("a .Call with the wrong number of arguments is refused, never run", {
  # In a child process: without the counts registered, R let these calls
  # through and the entry point read arguments that were never passed.
  res <- rel_child(c(
    'library(veltris)',
    'try_count <- function(name, n) {',
    '  msg <- tryCatch({',
    '    do.call(.Call, c(list(name), rep(list(0L), n), list(PACKAGE = "veltris")))',
    '    "ran"',
    '  }, error = conditionMessage)',
    '  cat(name, n, if (grepl("Incorrect number of arguments", msg)) "refused" else "accepted", "\\n")',
    '}',
    'try_count("cstringdistanceOO", 1L)',
    'try_count("vltChisq", 1L)',
    'for (r in getDLLRegisteredRoutines("veltris")$.Call) {',
    '  cat("count", r$name, r$numParameters, "\\n")',
    '  try_count(r$name, r$numParameters + 1L)',
    '  if (r$numParameters > 0L) try_count(r$name, r$numParameters - 1L)',
    '}',
    'cat("dynamic lookup", getLoadedDLLs()[["veltris"]][["dynamicLookup"]], "\\n")',
    '# A C function of the library that is no entry point cannot be called.',
    'cat("finalizer callable", is.loaded("finalizeDistanceObject", PACKAGE = "veltris"), "\\n")',
    'cat("done\\n")'))
  info <- paste(res$out, collapse = "\n")
  expect_identical(res$status, 0L, info = info)
  expect_true("done" %in% res$out, info = info)
  tried <- grep("^(count|dynamic|finalizer|done)", res$out, invert = TRUE, value = TRUE)
  expect_gt(length(tried), 2)
  expect_true(all(grepl(" refused $", tried)), info = info)
  # The entry points of the library's published interface, with their counts.
  counts <- grep("^count ", res$out, value = TRUE)
  for (entry in c("cstringdistanceOO 8", "cstringdistanceOOomp 8", "cstringrefseqdistanceOO 7",
                  "vltChisq 3", "setSDDebugLevel 1", "getSDDebugLevel 0")) {
    expect_true(paste("count", entry, "") %in% counts, info = entry)
  }
  expect_true("dynamic lookup FALSE " %in% res$out, info = info)
  expect_true("finalizer callable FALSE " %in% res$out, info = info)
})

test_that("unloading the library while handles wait for the collector does not crash", {
  # Each call leaves handles whose finalizers live in the library; the
  # unload must collect them while its code is still mapped. Then the
  # library loads again and works, as after a development reload.
  res <- rel_child(c(
    'library(veltris)',
    's <- vlt_seq(matrix(c("a", "b", "c", "a", "b", "b", "c", "a", "a"), 3))',
    'leave_handles <- function() {',
    '  d <- vlt_dist(s, "om", threads = 1, progress = FALSE)',
    '  vlt_dist(s, "subseq", threads = 2, progress = FALSE)',
    '  vlt_refdist(s, 1, "lcp", threads = 1, progress = FALSE)',
    '  # A failed call leaves its handles too.',
    '  try(.Call("cstringdistanceOO", matrix(0L, 2, 1), c(2L, 1L), c(1L, 1L), list(), 0L,',
    '            0:2, 1:2, 1L, PACKAGE = "veltris"), silent = TRUE)',
    '  d',
    '}',
    'd <- leave_handles()',
    'pkg <- system.file(package = "veltris")',
    'library.dynam.unload("veltris", pkg)',
    'invisible(gc())',
    'cat("collected after unload\\n")',
    'library.dynam("veltris", "veltris", lib.loc = dirname(pkg))',
    'stopifnot(identical(leave_handles(), d))',
    'dyn.unload(getLoadedDLLs()[["veltris"]][["path"]])',
    'invisible(gc())',
    'cat("collected after dyn.unload\\n")'))
  info <- paste(res$out, collapse = "\n")
  expect_identical(res$status, 0L, info = info)
  expect_true(all(c("collected after unload", "collected after dyn.unload") %in% res$out),
              info = info)
})

test_that("the messages about a set of 2^31 - 1 sequences count without overflow", {
  n <- .Machine$integer.max
  # 2^31 - 1 lengths of 0, read from the kernel's page of zeros.
  lens <- tryCatch(.Call("vltLongZerosProbe", n, TRUE, PACKAGE = "veltris"),
                   error = function(e) NULL)
  skip_if(is.null(lens), "no address space for a vector of 2^31 - 1 lengths")
  expect_error(.Call("cstringdistanceOO", integer(0), c(n, 0L), lens, list(sign = 1L), 0L,
                     0L, integer(0), 2L, PACKAGE = "veltris"),
               "'groupstart' must be an integer vector of at least 2147483648 elements",
               fixed = TRUE)
})

test_that("huge subsequence weights raise the overflow error, never Inf or NaN", {
  s <- vlt_seq(rbind(c("a", "b", "c", "a", "b"), c("b", "c", "a", "a", "c"),
                     c("c", "a", "b", "b", "a")))
  # Every per-length total is finite; their weighted sums are not.
  cases <- list(list(kweights = c(1, 1, 1, 1, 1e308), kmethod = "feature"),
                list(kweights = c(1e307, 1, 1), kmethod = "feature"),
                list(kweights = c(1e308, 1e308), kmethod = "cosine"))
  for (cs in cases) for (threads in c(1, 2)) {
    label <- sprintf("%s, %s, %d threads", paste(cs$kweights, collapse = " "), cs$kmethod, threads)
    expect_error(vlt_dist(s, "subseq", kweights = cs$kweights, kmethod = cs$kmethod,
                          threads = threads, progress = FALSE),
                 "Number of subsequences is getting too big", fixed = TRUE, label = label)
    expect_error(vlt_refdist(s, 1, "subseq", kweights = cs$kweights, kmethod = cs$kmethod,
                             threads = threads, progress = FALSE),
                 "Number of subsequences is getting too big", fixed = TRUE, label = label)
  }
  # Large weights whose sums stay finite still give the distance, which
  # scales with a common weight (exactly, by a power of two).
  one <- vlt_dist(s, "subseq", kweights = c(1, 1, 1))
  big <- vlt_dist(s, "subseq", kweights = c(1, 1, 1) * 2^1000)
  expect_true(all(is.finite(big)))
  expect_identical(as.vector(big), as.vector(one) * 2^1000)
})

test_that("a similarity above a state's similarity to itself is refused", {
  s <- vlt_seq(rbind(c("a", "b", "c", "a"), c("b", "c", "a", "a"), c("c", "a", "b", "b")))
  ok <- matrix(c(1, 0.5, 0, 0.5, 1, 0.25, 0, 0.25, 0.75), 3, dimnames = list(letters[1:3], letters[1:3]))
  # Above the diagonal's value of either state, or below 0.
  bad <- list(list(c(2, 1), 1.5), list(c(3, 2), 0.8), list(c(1, 3), -0.1))
  for (method in c("subseq_soft", "subseq_time_soft", "subseq_dur_soft")) {
    expect_true(all(is.finite(vlt_dist(s, method, softmatch = ok))), info = method)
    for (b in bad) {
      sm <- ok
      sm[b[[1]][1], b[[1]][2]] <- b[[2]]
      expect_error(vlt_dist(s, method, softmatch = sm),
                   sprintf("'softmatch' must hold similarities within 0 and those of both states to themselves (the diagonal): row %d, column %d holds %g",
                           b[[1]][1], b[[1]][2], b[[2]]),
                   fixed = TRUE, info = method)
    }
  }
  # The fixture of the fault: similarity 2 between different states made
  # the feature distance negative.
  sm <- ok; sm[2, 1] <- 2
  expect_error(vlt_dist(s, "subseq_soft", softmatch = sm), "'softmatch'", fixed = TRUE)
})

test_that("vlt_refdist refuses a reference that holds no state", {
  s <- vlt_seq(rbind(a = c("x", "x", "y"), b = c("x", "y", "y"), c = c("y", "y", "y")))
  for (ref in list(NA, character(0), NA_character_, logical(0), c(NA, NA))) {
    expect_error(vlt_refdist(s, ref, "lcp"), "'ref' holds no state", fixed = TRUE,
                 info = deparse(ref))
  }
  # A reference given by its states still works, a shorter one included.
  expect_identical(vlt_refdist(s, c("x", "x", "y"), "lcp"), vlt_refdist(s, 1, "lcp"))
  expect_identical(unname(vlt_refdist(s, c("x", NA), "lcp")), c(2, 2, 4))
})

test_that("vltExpandDist refuses a groupstart of more than 2^31 elements from its length", {
  # 2^31 + 1 elements with no data: reading any of them would be an error of
  # its own, so only a refusal from the length gives this message.
  gs <- tryCatch(.Call("vltLongZerosProbe", 2^31 + 1, FALSE, PACKAGE = "veltris"),
                 error = function(e) NULL)
  skip_if(is.null(gs), "no long vectors on this build")
  expect_error(.Call("vltExpandDist", numeric(0), gs, integer(0), PACKAGE = "veltris"),
               "'groupstart' is too long: at most 2147483647 distinct sequences",
               fixed = TRUE)
})

test_that("a calling handler that re-enters the package during a threaded run gets its own setting", {
  rel_skip_without_memory(2e9, "om_path on two workers at 10,000 positions")
  # The interrupt's calling handler runs on R's thread while the workers of
  # the outer run still compute; it starts a threaded run of its own with
  # another instruction set. Each run reads its setting once and hands it to
  # its own calculators, so both give the reference's bits.
  res <- rel_child(c(
    "suppressMessages(library(veltris))",
    "set.seed(6)",
    "big <- vlt_seq(matrix(sample(letters[1:4], 60 * 10000, TRUE), 60, 10000))",
    "small <- vlt_seq(matrix(sample(letters[1:4], 80 * 30, TRUE), 80, 30))",
    "costs <- matrix(c(0, 1.1, 0.7, 1.3, 1.1, 0, 0.9, 0.6, 0.7, 0.9, 0, 1.7, 1.3, 0.6, 1.7, 0), 4)",
    "ref <- vlt_dist(small, 'om', sm = costs, indel = 0.55, threads = 1L)",
    "inner <- NULL",
    "system(sprintf(\"sh -c 'sleep 1; kill -INT %d' &\", Sys.getpid()))",
    "out <- tryCatch(withCallingHandlers(vlt_dist(big, 'om_path', threads = 2L),",
    "  interrupt = function(e) {",
    "    old <- options(veltris.simd = 'portable')",
    "    inner <<- vlt_dist(small, 'om', sm = costs, indel = 0.55, threads = 2L)",
    "    options(old)",
    "  }), interrupt = function(e) 'interrupted')",
    "cat('OUTER', out, '\\n')",
    "cat('INNER', identical(as.numeric(inner), as.numeric(ref)), '\\n')",
    "cat('AFTER', identical(as.numeric(vlt_dist(small, 'om', sm = costs, indel = 0.55,",
    "                                           threads = 2L)), as.numeric(ref)), '\\n')"))
  info <- paste(res$out, collapse = "\n")
  expect_identical(res$status, 0L, info = info)
  expect_true(any(grepl("^OUTER interrupted", res$out)), info = info)
  expect_true(any(grepl("^INNER TRUE", res$out)), info = info)
  expect_true(any(grepl("^AFTER TRUE", res$out)), info = info)
})
