# Memcheck run over every entry point and every metric.
#
# Usage: Rscript tools/valgrind.R    (from the root of the source tree, with
#                                     the package installed, e.g. make valgrind)
#
# Run plainly, the script starts R under valgrind's memcheck on itself and
# then reads the log: it fails on any invalid read or write, any use of an
# uninitialised value, any invalid or mismatched free, and any block
# definitely lost whose allocation stack passes through the package. (R keeps
# much of its own memory until exit by design; such blocks are not the
# package's and are not counted.)
#
# Under valgrind (VELTRIS_UNDER_VALGRIND set) it is the workload: each entry
# point once on a small valid case, for every metric code and every
# calculator variant, and the failing paths that must leave nothing behind:
# parameter errors after the calculator exists, unsupported codes, broken
# group vectors, the overflow error of the subsequence counts, and user
# interrupts inside both drivers.

workload <- function() {
  suppressPackageStartupMessages(library(veltris))
  source(file.path("tests", "testthat", "helper-core.R"))
  source(file.path("tests", "testthat", "helper-reliability.R"))
  call_entry <- function(entry, args) {
    do.call(.Call, c(list(entry), args, list(PACKAGE = "veltris")))
  }
  try_entry <- function(entry, args) {
    tryCatch(call_entry(entry, args), error = function(e) conditionMessage(e))
  }
  r <- raw_seqs(rel_states)
  many <- raw_seqs(rep(rel_states, 20))
  built <- integer(0)
  for (code in REL_CODES) {
    built <- c(built, code)
    for (params in rel_variants(code, r)) {
      for (entry in REL_SEQ_ENTRIES) {
        for (norm in c(0L, 2L, 4L)) {
          v <- call_entry(entry, rel_args(entry, code, r, params, norm))
          stopifnot(is.double(v))
        }
      }
    }
    # Failing calls once the calculator exists, and before.
    p <- rel_params(code, r)
    bad <- p[names(p) != rel_last_key(p)]
    for (entry in REL_SEQ_ENTRIES) try_entry(entry, rel_args(entry, code, r, bad))
    a <- rel_args("cstringdistanceOO", code, r, p)
    a[[7]][2] <- a[[7]][1]
    try_entry("cstringdistanceOO", a)
    # An interrupt inside each driver. Under valgrind a signal may arrive
    # a little late, so the call runs over many sequences, and a signal that
    # misses it lands in the sleep, still inside the handler.
    for (entry in c("cstringdistanceOO", "cstringrefseqdistanceOO")) {
      tryCatch({
        tools::pskill(Sys.getpid(), tools::SIGINT)
        call_entry(entry, rel_args(entry, code, many, rel_params(code, many)))
        Sys.sleep(2)
      }, interrupt = function(e) NULL)
    }
  }
  for (entry in REL_SEQ_ENTRIES) try_entry(entry, rel_args(entry, 3L, r, list()))
  # The overflow error of the subsequence counts, inside setParameters
  # (durations near the largest double) and inside distance (huge
  # similarities between the states of sequences that each repeat one state).
  rc <- raw_seqs(list(rep(0L, 4), rep(1L, 5), rep(2L, 4), rep(1L, 3)))
  huge_soft <- rel_soft(REL_ALPHA); huge_soft[huge_soft != 1] <- 1e200
  for (code in intersect(built, c(6L, 11L, 12L, 13L))) {
    p <- rel_params(code, r)
    if (!is.null(p$seqdur)) {
      p$seqdur <- rel_durations(r, 1e308)
      try_entry("cstringdistanceOO", rel_args("cstringdistanceOO", code, r, p))
    }
    if (!is.null(p$softmatch)) {
      q <- modifyList(rel_params(code, rc), list(softmatch = huge_soft))
      try_entry("cstringdistanceOO", rel_args("cstringdistanceOO", code, rc, q))
      try_entry("cstringrefseqdistanceOO", rel_args("cstringrefseqdistanceOO", code, rc, q))
    }
  }
  # The batched kernels of the edit distances under each instruction set
  # that this processor (as valgrind presents it) runs: one row against many,
  # both ways round, through the probe and the threaded pairwise driver.
  if (is.loaded("vltBatchProbe", PACKAGE = "veltris")) {
    sets <- .Call("vltSimdProbe", PACKAGE = "veltris")[-1]
    wide <- raw_seqs(c(rel_states, lapply(1:30, function(i) (i * c(1L, 2L, 5L, 7L, 3L)) %% 3L)))
    n <- wide$dim[1]
    for (set in sets) {
      old <- options(veltris.simd = set)
      for (code in built) {
        p <- rel_params(code, wide)
        for (rev in c(FALSE, TRUE)) {
          call_entry("vltBatchProbe", list(wide$seq, wide$dim, wide$len, p, 1L, code,
                                            c(1L, 7L), as.integer(seq_len(n)), rev))
        }
        call_entry("cstringdistancethreadsOO",
                   c(rel_args("cstringdistanceOO", code, wide, p), list(2L, FALSE)))
      }
      options(old)
    }
  }
  # Trace output at the highest level for one small call of each metric.
  .Call("setSDDebugLevel", 11L, PACKAGE = "veltris")
  sink(file(nullfile(), open = "wt"), type = "message")
  small <- raw_seqs(rel_states[1:3])
  for (code in built) {
    call_entry("cstringdistanceOO", rel_args("cstringdistanceOO", code, small,
                                              rel_params(code, small)))
  }
  sink(type = "message")
  .Call("setSDDebugLevel", 0L, PACKAGE = "veltris")
  for (cl in rel_plain_calls()) call_entry(cl[[1]], cl[[2]])
  try_entry("vltChisq", list(matrix(1, 2, 2), c(2L, 3L), c(1, 1)))
  invisible(gc())
  cat(sprintf("valgrind workload: metric codes %s\n", paste(built, collapse = " ")))
}

# Splits a memcheck log into its records (blank-line separated blocks of
# "==pid==" lines) and returns the ones that count as failures.
failing_records <- function(log_lines) {
  body <- sub("^==[0-9]+== ?", "", log_lines)
  breaks <- cumsum(body == "")
  records <- split(body, breaks)
  records <- lapply(records, function(r) r[r != ""])
  records <- Filter(length, records)
  is_error <- function(r) {
    grepl(paste0("^(Invalid (read|write|free)|Mismatched free|Conditional jump or move ",
                 "depends on uninitialised|Use of uninitialised value|Syscall param .* ",
                 "uninitialised|Source and destination overlap|Argument '.*' of function .* ",
                 "has a fishy value|Process terminating)"), r[1])
  }
  # R's own code has a harmless overlapping copy on some error paths.
  is_foreign_overlap <- function(r) {
    grepl("^Source and destination overlap", r[1]) && !any(grepl("veltris", r, fixed = TRUE))
  }
  is_package_leak <- function(r) {
    grepl("definitely lost in loss record", r[1]) && any(grepl("veltris", r, fixed = TRUE))
  }
  Filter(function(r) (is_error(r) && !is_foreign_overlap(r)) || is_package_leak(r), records)
}

if (nzchar(Sys.getenv("VELTRIS_UNDER_VALGRIND"))) {
  workload()
} else {
  if (!nzchar(Sys.which("valgrind"))) stop("valgrind is not installed")
  dir.create(file.path("build", "valgrind"), recursive = TRUE, showWarnings = FALSE)
  log <- normalizePath(file.path("build", "valgrind", "memcheck.log"), mustWork = FALSE)
  unlink(log)
  vg <- paste("valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite",
              "--errors-for-leak-kinds=definite --track-origins=yes --num-callers=40",
              paste0("--log-file=", log))
  r <- file.path(R.home("bin"), "R")
  t0 <- proc.time()[["elapsed"]]
  status <- system2(r, c("-d", shQuote(vg), "--vanilla", "--no-echo", "-f", "tools/valgrind.R"),
                    env = "VELTRIS_UNDER_VALGRIND=1")
  elapsed <- proc.time()[["elapsed"]] - t0
  if (!file.exists(log)) stop("valgrind wrote no log")
  lines <- readLines(log)
  bad <- failing_records(lines)
  summary <- grep("ERROR SUMMARY|definitely lost:", lines, value = TRUE)
  cat(sprintf("valgrind: %.0f s; %s\n", elapsed, paste(sub("^==[0-9]+== ", "", summary), collapse = "; ")))
  if (length(bad)) {
    cat(sprintf("valgrind: %d failing record(s):\n", length(bad)))
    for (b in bad) cat(paste0("  ", b), sep = "\n")
  }
  if (status != 0) cat(sprintf("valgrind: R exited with status %d\n", status))
  if (length(bad) || status != 0) quit(status = 1)
  cat("valgrind: clean\n")
}
