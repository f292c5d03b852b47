# Interrupts and time limits inside long pairs. Each case would compute for
# minutes; a child process sends itself SIGINT (or sets a time limit) one
# second in, and reports how the call ended and how long it lasted. The
# child's timeout is far below the uninterrupted run, so a run that misses its
# interrupt fails here instead of hanging the suite.
skip_on_cran()  # minutes of work on two cores: make test and CI run it (NOT_CRAN=true)

rel_interrupt_child <- function(cases) {
  code <- c(
    "suppressMessages(library(veltris))",
    "set.seed(1)",
    "mk <- function(n, L) vlt_seq(matrix(sample(c('a', 'b', 'c', 'd'), n * L, TRUE), n, L))",
    "run <- function(label, expr, limit = NULL) {",
    "  if (is.null(limit)) {",
    "    system(sprintf(\"sh -c 'sleep 1; kill -INT %d' &\", Sys.getpid()))",
    "  } else {",
    "    setTimeLimit(elapsed = limit, transient = TRUE)",
    "  }",
    "  seen <- FALSE",
    "  t0 <- proc.time()[['elapsed']]",
    "  out <- tryCatch(withCallingHandlers(expr, interrupt = function(e) seen <<- TRUE),",
    "                  interrupt = function(e) 'interrupted',",
    "                  error = function(e) paste('error:', conditionMessage(e)))",
    "  setTimeLimit()",
    "  el <- proc.time()[['elapsed']] - t0",
    "  cat(sprintf('CASE %s|%s|%s|%.3f\\n', label, if (is.character(out)) out else 'finished',",
    "              seen, el))",
    "}",
    cases,
    # The calculator and the pool of a stopped run leave nothing behind for
    # the next call.
    "s <- mk(12, 30)",
    "cat('AFTER', isTRUE(all.equal(as.numeric(vlt_dist(s, 'om_path', threads = 2L)),",
    "                              as.numeric(vlt_dist(s, 'om_path', threads = 1L)))), '\\n')")
  res <- rel_child(code, timeout = 240)
  lines <- grep("^CASE ", res$out, value = TRUE)
  fields <- strsplit(sub("^CASE ", "", lines), "|", fixed = TRUE)
  list(status = res$status, out = res$out,
       cases = data.frame(label = vapply(fields, `[`, "", 1),
                          outcome = vapply(fields, `[`, "", 2),
                          handler = vapply(fields, `[`, "", 3) == "TRUE",
                          seconds = as.numeric(vapply(fields, `[`, "", 4)),
                          stringsAsFactors = FALSE),
       after = any(grepl("^AFTER TRUE", res$out)))
}

test_that("an interrupt stops a run of long sequences inside its pairs, on every driver", {
  rel_skip_without_memory(2e9, "om_path on two workers at 10,000 positions")
  # Each uninterrupted call takes minutes; the interrupt comes after one second.
  cases <- c(
    "s <- mk(60, 10000)",
    "run('om_path serial', vlt_dist(s, 'om_path', threads = 1L))",
    "run('om_path threaded', vlt_dist(s, 'om_path', threads = 2L))",
    # The integer lanes; then the bit-parallel ones, which take the default
    # costs and need many more pairs to last.
    "run('om threaded', local({ old <- options(veltris.lanes = 'int16'); on.exit(options(old));",
    "                           vlt_dist(s, 'om', threads = 2L) }))",
    "b <- mk(1000, 10000)",
    "run('om bit-parallel threaded', vlt_dist(b, 'om', threads = 2L))",
    "rm(b)",
    "run('om_context serial', vlt_dist(s, 'om_context', threads = 1L))",
    "run('twed threaded', vlt_dist(s, 'twed', threads = 2L))",
    "run('om_path reference', vlt_refdist(s, 1L, 'om_path', threads = 2L))",
    # One pair of two long sequences: only the polls inside the pair can see it
    # (the cosine method takes one pass per length).
    "p <- mk(2, 5000)",
    "run('subseq one pair', vlt_dist(p, 'subseq', kmethod = 'cosine', threads = 1L))",
    # The self vectors of the subsequence metrics, computed before any pair.
    "q <- mk(1600, 400)",
    "run('subseq self vectors', vlt_dist(q, 'subseq', threads = 1L))")
  got <- rel_interrupt_child(cases)
  expect_identical(got$status, 0L, info = paste(got$out, collapse = "\n"))
  expect_setequal(got$cases$label, c("om_path serial", "om_path threaded", "om threaded",
                                     "om bit-parallel threaded", "om_context serial", "twed threaded", "om_path reference",
                                     "subseq one pair", "subseq self vectors"))
  for (k in seq_len(nrow(got$cases))) {
    cs <- got$cases[k, ]
    expect_identical(cs$outcome, "interrupted", label = cs$label)
    # Calling handlers see the interrupt as at any other check.
    expect_true(cs$handler, label = cs$label)
    # Stopped near the one-second mark, not after minutes of work.
    expect_lt(cs$seconds, 20, label = cs$label)
  }
  expect_true(got$after)
})

test_that("a time limit stops a run of long sequences inside its pairs", {
  rel_skip_without_memory(2e9, "om_path on two workers at 10,000 positions")
  cases <- c(
    "s <- mk(60, 10000)",
    "run('om_path serial', vlt_dist(s, 'om_path', threads = 1L), limit = 1)",
    "run('om_path threaded', vlt_dist(s, 'om_path', threads = 2L), limit = 1)",
    "p <- mk(2, 5000)",
    "run('subseq one pair', vlt_dist(p, 'subseq', kmethod = 'cosine', threads = 1L),",
    "    limit = 1)")
  got <- rel_interrupt_child(cases)
  expect_identical(got$status, 0L, info = paste(got$out, collapse = "\n"))
  expect_identical(nrow(got$cases), 3L)
  for (k in seq_len(nrow(got$cases))) {
    cs <- got$cases[k, ]
    expect_match(cs$outcome, "elapsed time limit", label = cs$label)
    expect_lt(cs$seconds, 20, label = cs$label)
  }
  expect_true(got$after)
})
