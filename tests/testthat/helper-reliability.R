# Small valid calls of every entry point and metric code, for the reliability
# tests (gctorture, protection stack, memory) and for tools/valgrind.R.

rel_states <- list(c(0L, 1L, 2L, 1L), c(0L, 0L, 1L), c(2L, 1L), integer(0),
                   c(0L, 1L, 2L, 1L), c(1L, 1L, 1L, 2L, 0L))
REL_ALPHA <- 3L

rel_cost <- function(a) {
  m <- outer(seq_len(a), seq_len(a), function(x, y) 1 + abs(x - y) / 2)
  diag(m) <- 0
  m
}

rel_soft <- function(a) {
  m <- matrix(0.25, a, a)
  diag(m) <- 1
  m
}

# Durations with the shape of the sequence matrix of `r` (a raw_seqs() list).
rel_durations <- function(r, value = NULL) {
  n <- r$dim[1]; L <- r$dim[2]
  if (is.null(value)) value <- 1 + ((seq_len(n * L) * 7) %% 5) / 2
  matrix(as.double(value), n, L)
}

rel_om <- function(a) list(scost = rel_cost(a), alphasize = a, indel = 1.5)

rel_subseq <- function(L, method = 0L) {
  list(kweights = rep(1, max(1L, L)), distMethod = as.integer(method), distTransform = 0L)
}

# A valid parameter list of metric `code` for the sequences `r`.
rel_params <- function(code, r, a = REL_ALPHA) {
  L <- r$dim[2]
  switch(as.character(code),
    "1" = rel_om(a),
    "2" = list(sign = 1L),
    "4" = list(scost = array(rep(rel_cost(a), max(1L, L)), c(a, a, max(1L, L))),
               alphasize = a, maxdist = 10),
    "5" = rel_subseq(L),
    "6" = c(list(seqdur = rel_durations(r)), rel_subseq(L)),
    "7" = c(rel_om(a), list(indelmethod = 1L, timecost = 0.5, localcost = 0.5)),
    "8" = c(rel_om(a), list(timecost = 0.5, seqdur = rel_durations(r))),
    "9" = c(rel_om(a), list(timecost = 0.5, localcost = 0.5, firststatemethod = 1L)),
    "10" = c(rel_om(a), list(seqdur = rel_durations(r), sublink = 1L)),
    "11" = c(list(softmatch = rel_soft(a), seqdur = rel_durations(r), alphasize = a),
             rel_subseq(L)),
    "12" = c(list(softmatch = rel_soft(a), alphasize = a), rel_subseq(L)),
    "13" = c(list(seqdur = rel_durations(r), softmatch = rel_soft(a), alphasize = a),
             rel_subseq(L)),
    "14" = c(rel_om(a), list(nu = 0.5, lambda = 0.25)),
    stop("no parameters for metric code ", code))
}

# Further valid variants, so that every calculator class (every indel
# strategy, both subsequence methods) runs at least once.
rel_variants <- function(code, r, a = REL_ALPHA) {
  p <- rel_params(code, r, a)
  switch(as.character(code),
    "2" = list(p, modifyList(p, list(sign = -1L))),
    "5" = list(p, modifyList(p, list(distMethod = 1L))),
    "7" = list(p, modifyList(p, list(indelmethod = 2L)),
               c(rel_om(a), list(indelmethod = 0L, indels = c(1, 1.5, 2)[seq_len(a)]))),
    "9" = list(p, modifyList(p, list(firststatemethod = 0L))),
    list(p))
}

REL_CODES <- c(1L, 2L, 4L, 5L, 6L, 7L, 8L, 9L, 10L, 11L, 12L, 13L, 14L)

# The key whose absence makes setParameters fail after the calculator has
# allocated its scratch: the builders above list the keys in the order the
# metric reads them, so this is the last one.
rel_last_key <- function(params) names(params)[length(params)]

# Arguments of each calculator-driven entry point for sequences `seqs`
# (all distinct, so the groups are singletons).
rel_args <- function(entry, code, r, params, norm = 1L) {
  n <- r$dim[1]
  switch(entry,
    cstringdistanceOO = ,
    cstringdistanceOOomp = list(r$seq, r$dim, r$len, params, as.integer(norm),
                                as.integer(0:n), as.integer(seq_len(n)), as.integer(code)),
    cstringrefseqdistanceOO = list(r$seq, r$dim, r$len, params, as.integer(norm),
                                   as.integer(code), 2L),
    vltCopyProbe = list(r$seq, r$dim, r$len, params, as.integer(norm), as.integer(code),
                        matrix(c(1L, 2L, 6L, 3L, 1L, 5L), 3, 2)),
    cstringdistancethreadsOO = c(rel_args("cstringdistanceOO", code, r, params, norm),
                                 list(2L, FALSE)),
    cstringrefseqdistancethreadsOO = c(rel_args("cstringrefseqdistanceOO", code, r, params,
                                                norm), list(2L, FALSE)),
    cstringblockdistancethreadsOO = list(r$seq, r$dim, r$len, params, as.integer(norm),
                                         as.integer(code), c(1L, n), 2L, FALSE),
    cstringslicedistancethreadsOO = list(r$seq, r$dim, r$len, params, as.integer(norm),
                                         as.integer(code), 2L, as.integer(n - 1L), 2L, FALSE),
    vltBatchProbe = list(r$seq, r$dim, r$len, params, as.integer(norm), as.integer(code),
                         c(1L, 3L), as.integer(seq_len(n)), FALSE))
}

# Every entry point that runs a calculator. Each is called without a guard:
# one that lost its registration fails the tests that call it.
REL_SEQ_ENTRIES <- c("cstringdistanceOO", "cstringdistanceOOomp", "cstringrefseqdistanceOO",
                     "vltCopyProbe", "cstringdistancethreadsOO", "cstringrefseqdistancethreadsOO",
                     "cstringblockdistancethreadsOO", "cstringslicedistancethreadsOO",
                     "vltBatchProbe")
REL_PAIRWISE_ENTRIES <- c("cstringdistanceOO", "cstringdistanceOOomp", "cstringdistancethreadsOO")

# Calls of the entry points that take no calculator.
rel_plain_calls <- function() {
  list(
    list("vltChisq", list(matrix(c(1, 3, 0, 2, 2, 4), 3, 2), c(3L, 2L), c(4, 1))),
    list("setSDDebugLevel", list(0L)),
    list("getSDDebugLevel", list()),
    list("vltNormalizeProbe", list(2L, c(3, 5, 4, 9))),
    list("vltPairIndexProbe", list(5L, 2L, 4L)),
    list("vltExpandDist", list(c(0.5, 1, 2), c(0L, 2L, 3L, 5L), c(1L, 4L, 2L, 3L, 5L))),
    list("vltThreadsProbe", list()),
    list("vltSimdProbe", list()),
    list("vltHeapProbe", list()))
}

# Evaluates .Call(entry, args) through the interpreter (byte-compiled code
# does not check the protection stack) and returns the value or the error,
# with the text written to the error stream.
rel_eval_call <- function(entry, args) {
  cl <- as.call(c(list(as.name(".Call"), entry), args, list(PACKAGE = "veltris")))
  tf <- tempfile()
  con <- file(tf, open = "wt")
  sink(con, type = "message")
  res <- tryCatch(list(value = eval(cl, baseenv()), error = NULL),
                  error = function(e) list(value = NULL, error = conditionMessage(e)),
                  finally = { sink(type = "message"); close(con) })
  res$stderr <- readLines(tf)
  unlink(tf)
  res
}

# Skips a test whose runs need `bytes` of memory (scratch and results) on a
# machine where this process cannot get them, by the package's own figure.
rel_skip_without_memory <- function(bytes, what) {
  mem <- veltris:::.vlt_memory_check(bytes)
  testthat::skip_if_not(isTRUE(mem$fits), sprintf(
    "%s needs %s of memory, more than the %s this process can get (%s)", what,
    veltris:::.vlt_format_bytes(bytes), veltris:::.vlt_format_bytes(mem$available), mem$figures))
}

rel_under_asan <- function() grepl("asan", Sys.getenv("LD_PRELOAD"), fixed = TRUE)

# Bytes in use from the C allocator (vltHeapProbe in src/vltprobes.cpp), or
# NA where the C library does not report them.
rel_heap <- function() .Call("vltHeapProbe", PACKAGE = "veltris")

# Runs the R code `code` (a character vector of lines) in a child Rscript
# that sees this session's library path, so that a crash shows as a failed
# process instead of ending the test run. Returns the lines it wrote (both
# streams) and its exit status (124 on a timeout).
rel_child <- function(code, timeout = 120) {
  rscript <- file.path(R.home("bin"), "Rscript")
  lib <- paste(unique(c(dirname(find.package("veltris")), .libPaths())), collapse = ":")
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  on.exit(unlink(script))
  out <- suppressWarnings(system2(rscript, shQuote(script), stdout = TRUE, stderr = TRUE,
                                  env = paste0("R_LIBS=", shQuote(lib)), timeout = timeout))
  status <- attr(out, "status")
  list(out = as.character(out), status = if (is.null(status)) 0L else as.integer(status))
}
# fun(data) in a fresh child process (rel_child) that has loaded the
# package, and its value. `fun` runs in the child's global environment, so
# it uses nothing of this session but `data`.
rel_child_call <- function(fun, data, timeout = 600) {
  environment(fun) <- globalenv()
  input <- tempfile(fileext = ".rds")
  output <- tempfile(fileext = ".rds")
  on.exit(unlink(c(input, output)))
  saveRDS(list(fun = fun, data = data), input)
  res <- rel_child(c(
    "suppressPackageStartupMessages(library(veltris))",
    sprintf("job <- readRDS(%s)", deparse(input)),
    sprintf("saveRDS(job$fun(job$data), %s)", deparse(output))), timeout = timeout)
  if (res$status != 0L || !file.exists(output)) {
    stop("the child process failed (status ", res$status, "):\n",
         paste(utils::tail(res$out, 20), collapse = "\n"))
  }
  readRDS(output)
}

# gctorture collects garbage at every allocation, so that an object left
# unprotected is freed (and its memory reused) at once. Its cost grows with
# the heap of the session (every collection walks it), so the tortured calls
# run in a fresh child process: each call of `calls` (a list of entry, args)
# once plainly and once under gctorture there. Returns, for each, the two
# results, each a list of the value or the error message.
rel_torture_child <- function(calls) {
  rel_child_call(function(calls) {
    # No compilation of the closures below on a later call, which under the
    # torture would take seconds; full collections first, so that the
    # session's objects are in the oldest generation, which the collections
    # of the torture pass by.
    invisible(compiler::enableJIT(0))
    for (i in 1:3) invisible(gc(full = TRUE))
    run <- function(cl) {
      tryCatch(list(value = do.call(.Call, c(list(cl[[1]]), cl[[2]], list(PACKAGE = "veltris")))),
               error = function(e) list(error = conditionMessage(e)))
    }
    lapply(calls, function(cl) {
      plain <- run(cl)
      gctorture(TRUE)
      tortured <- tryCatch(run(cl), finally = gctorture(FALSE))
      list(plain = plain, tortured = tortured)
    })
  }, calls)
}
