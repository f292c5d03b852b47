# The memory of a run is weighed before any work: the workers are reduced to
# what fits, a run where one worker does not fit is refused with the bytes, a
# huge scratch table is refused before it is asked for, and a worker thread
# that cannot start leaves the others to finish. Each case runs in a child
# process, with the memory available forced by VELTRIS_MEMORY_AVAILABLE (or
# limited by ulimit -v), so that a fault shows as a failed child instead of
# taking the test run down.
skip_on_cran()  # minutes of work on two cores: make test and CI run it (NOT_CRAN=true)

rel_budget_child <- function(code, env = character(0), ulimit_kb = NULL, timeout = 120) {
  rscript <- file.path(R.home("bin"), "Rscript")
  lib <- paste(unique(c(dirname(find.package("veltris")), .libPaths())), collapse = ":")
  script <- tempfile(fileext = ".R")
  writeLines(c("suppressMessages(library(veltris))", code), script)
  on.exit(unlink(script))
  cmd <- paste(c(if (length(env)) paste(env, collapse = " "),
                 paste0("R_LIBS=", shQuote(lib)), shQuote(rscript), shQuote(script)),
               collapse = " ")
  if (!is.null(ulimit_kb)) cmd <- sprintf("ulimit -v %d && %s", as.integer(ulimit_kb), cmd)
  out <- suppressWarnings(system2("sh", c("-c", shQuote(cmd)), stdout = TRUE, stderr = TRUE,
                                  timeout = timeout))
  status <- attr(out, "status")
  list(out = as.character(out), status = if (is.null(status)) 0L else as.integer(status))
}

# Prints the messages and the error of `expr`, and whether its value equals
# `ref` (element by element, bit for bit).
REL_BUDGET_RUN <- c(
  "run <- function(expr, ref = NULL) {",
  "  r <- tryCatch(withCallingHandlers(expr, message = function(m) {",
  "    cat('MESSAGE', conditionMessage(m), '\\n'); invokeRestart('muffleMessage') }),",
  "    error = function(e) { cat('ERROR', conditionMessage(e), '\\n'); NULL })",
  "  if (!is.null(r) && !is.null(ref)) cat('SAME', identical(as.numeric(r), as.numeric(ref)), '\\n')",
  "}")

test_that("the workers are reduced to those whose scratch fits, with a message, same results", {
  # om_context with one sequence of 12,000 positions (the others short, so
  # that the run is quick): some tens of MB of scratch per worker, linear in
  # the length. The memory available is set to two and a half workers'
  # scratch, as one further worker's copy allocates it.
  got <- rel_budget_child(c(
    REL_BUDGET_RUN,
    "set.seed(3)",
    "m <- matrix(NA_character_, 40, 12000)",
    "m[1, ] <- sample(letters[1:4], 12000, TRUE)",
    "m[-1, 1:12] <- sample(letters[1:4], 39 * 12, TRUE)",
    "s <- vlt_seq(m)",
    "ref <- vlt_dist(s, 'om_context', threads = 1L)",
    "p <- list(scost = 1 - diag(4), alphasize = 4L, indel = 1, indelmethod = 1L, timecost = 0.5, localcost = 0.5)",
    "per <- .Call('vltScratchProbe', matrix(0L, 1, 12000), c(1L, 12000L), 12000L, p, 0L, 7L, PACKAGE = 'veltris')",
    "Sys.setenv(VELTRIS_MEMORY_AVAILABLE = sprintf('%.0f', 2.5 * max(per)))",
    "run(vlt_dist(s, 'om_context', threads = 4L), ref)"))
  expect_identical(got$status, 0L, info = paste(got$out, collapse = "\n"))
  msg <- grep("^MESSAGE", got$out, value = TRUE)
  expect_length(msg, 1L)
  expect_match(msg, "2 of the 4 threads", fixed = TRUE)
  expect_match(msg, "MB of scratch, and the run fits in the [0-9.]+ MB of memory available with 2")
  expect_match(msg, "set by the environment variable VELTRIS_MEMORY_AVAILABLE", fixed = TRUE)
  expect_true(any(grepl("^SAME TRUE", got$out)))
})

test_that("a run whose one worker does not fit is refused with the bytes it needs", {
  got <- rel_budget_child(c(
    REL_BUDGET_RUN,
    "s <- vlt_seq(matrix(rep(letters[1:4], 40 * 3000), 40, 12000))",
    "run(vlt_dist(s, 'om_context', threads = 4L))",
    "run(vlt_refdist(s, 1L, 'om_path', threads = 2L))"),
    env = "VELTRIS_MEMORY_AVAILABLE=10000000")
  expect_identical(got$status, 0L, info = paste(got$out, collapse = "\n"))
  err <- grep("^ERROR", got$out, value = TRUE)
  expect_length(err, 2L)
  expect_match(err, "the run needs .* for the result, .* of scratch for one worker\\)")
  expect_match(err, "10.0 MB of memory available (the figure is set by the environment variable VELTRIS_MEMORY_AVAILABLE", fixed = TRUE)
})

test_that("a scratch table above the memory available is refused before it is asked for", {
  # The subsequence tables of maxlen^2 doubles: at maxlen 30000, 7.2 GB each,
  # under an address space of 4 GB (and, the second time, a forced budget
  # with no address-space limit). The state codes are few, the sequences
  # short but one, so that nothing else is large.
  code <- c(
    REL_BUDGET_RUN,
    "m <- matrix(NA_character_, 3, 30000)",
    "m[, 1:5] <- 'a'; m[1, ] <- 'b'",
    "s <- vlt_seq(m)",
    "run(vlt_dist(s, 'subseq'))",
    "run(vlt_dist(s, 'subseq_soft'))",
    "cat('ALIVE\\n')")
  runs <- list(rel_budget_child(code, env = "VELTRIS_MEMORY_AVAILABLE=1000000000"))
  # AddressSanitizer reserves terabytes of address space for its shadow and
  # cannot start under ulimit -v.
  if (!rel_under_asan()) runs <- c(runs, list(rel_budget_child(code, ulimit_kb = 4000000)))
  for (got in runs) {
    expect_identical(got$status, 0L, info = paste(got$out, collapse = "\n"))
    err <- grep("^ERROR", got$out, value = TRUE)
    expect_length(err, 2L)
    expect_match(err, "needs a table of 7.2 GB for sequences of up to 30000 positions, more than")
    expect_true(any(grepl("^ALIVE", got$out)))
  }
})

test_that("subsequence workers share the self vectors, so more of them fit", {
  # 1500 sequences of length 20: the result takes 8994000 bytes, the self
  # vectors 252 kB, the pair scratch of a worker some 10 kB. 600 kB beside
  # the result hold the configured calculator and three workers that share
  # its self vectors; with copies of them only two workers would fit.
  got <- rel_budget_child(c(
    REL_BUDGET_RUN,
    "set.seed(4)",
    "s <- vlt_seq(matrix(sample(letters[1:6], 1500 * 20, TRUE), 1500, 20))",
    "stopifnot(nrow(unique(s$codes)) == 1500)",
    "run(vlt_dist(s, 'subseq', threads = 4L))",
    "cat('DONE\\n')"),
    env = sprintf("VELTRIS_MEMORY_AVAILABLE=%.0f", 8 * 1500 * 1499 / 2 + 600000))
  expect_identical(got$status, 0L, info = paste(got$out, collapse = "\n"))
  expect_false(any(grepl("^(MESSAGE|ERROR)", got$out)), info = paste(got$out, collapse = "\n"))
  expect_true(any(grepl("^DONE", got$out)))
})

test_that("a worker thread that cannot start leaves the run to the others", {
  code <- c(
    REL_BUDGET_RUN,
    "set.seed(5)",
    "s <- vlt_seq(matrix(sample(letters[1:4], 60 * 40, TRUE), 60, 40))",
    "ref <- vlt_dist(s, 'om_path', threads = 1L)",
    "run(vlt_dist(s, 'om_path', threads = 4L), ref)")
  got <- rel_budget_child(code, env = "VELTRIS_THREAD_START_LIMIT=2")
  expect_identical(got$status, 0L, info = paste(got$out, collapse = "\n"))
  msg <- grep("^MESSAGE", got$out, value = TRUE)
  expect_length(msg, 1L)
  expect_match(msg, "2 of 4 worker threads could not be started; the run was done by the other 2",
               fixed = TRUE)
  expect_true(any(grepl("^SAME TRUE", got$out)))
  # With none started, the run is refused.
  got <- rel_budget_child(c(code[-length(code) + 0:1], "run(vlt_dist(s, 'om_path', threads = 4L))"),
                          env = "VELTRIS_THREAD_START_LIMIT=0")
  expect_identical(got$status, 0L, info = paste(got$out, collapse = "\n"))
  expect_true(any(grepl("^ERROR cannot start a worker thread", got$out)))
})

test_that("under a real ulimit -v, a result allocated before the check is not counted twice", {
  skip_on_os("windows")
  skip_if(rel_under_asan(), "AddressSanitizer cannot start under ulimit -v")
  # The child's address space at start, then a limit 170 MB above it: a
  # 100 MB result of distinct sequences (so that the threaded run holds it
  # all) fits once, checked before it is allocated and again, by the run,
  # after (the run needs no memory beyond it); a 256 MB one does not.
  probe <- rel_budget_child("cat('VMSIZE', sub('.*:\\\\s*([0-9]+) kB', '\\\\1', grep('^VmSize', readLines('/proc/self/status'), value = TRUE)), '\\n')")
  vm <- as.numeric(sub("^VMSIZE ", "", grep("^VMSIZE", probe$out, value = TRUE)))
  skip_if(length(vm) != 1L || is.na(vm), "no /proc/self/status on this system")
  got <- rel_budget_child(c(
    REL_BUDGET_RUN,
    "bits <- function(n) t(sapply(0:(n - 1), function(i) as.integer(intToBits(i))[1:13]))",
    "mk <- function(n) vlt_seq(matrix(c('a', 'b')[1 + bits(n)], n, 13))",
    "s <- mk(5000)",
    "stopifnot(nrow(unique(s$codes)) == 5000)",
    "run(d <- vlt_dist(s, 'hamming', threads = 2L))",
    "cat('LENGTH', length(d), '\\n')",
    "rm(d); invisible(gc())",
    "run(vlt_dist(mk(8000), 'hamming', threads = 2L))"),
    ulimit_kb = vm + 170000)
  info <- paste(got$out, collapse = "\n")
  expect_identical(got$status, 0L, info = info)
  expect_true(any(grepl("^LENGTH 12497500", got$out)), info = info)
  err <- grep("^ERROR", got$out, value = TRUE)
  expect_length(err, 1L)
  expect_match(err, "needs 256.0 MB .* ulimit -v [0-9.]+ [MG]B, [0-9.]+ MB of it free", info = info)
})

