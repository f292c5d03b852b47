# The progress bar is cli's, on the native runs and on the R-side loops: it
# follows cli's options and ends at 100% on a clean line. cli's own testing
# switch (every check of its timer says an update is due, the bar shows at
# once) makes the drawing independent of how long a run takes.

with_bar <- function(expr) {
  skip_if_not(exists("cli_with_ticks", asNamespace("cli")),
              "this version of cli has no switch to force its updates")
  old <- options(cli.progress_clear = FALSE, cli.dynamic = TRUE)
  on.exit(options(old))
  msgs <- capture_messages(cli:::cli_with_ticks(expr))
  lines <- unlist(strsplit(paste(msgs, collapse = ""), "[\r\n]+"))
  list(text = paste(msgs, collapse = ""), lines = trimws(lines[nzchar(trimws(lines))]))
}

test_that("a native run draws cli's bar from 0% to 100%, and nothing when it is off or short", {
  r <- raw_seqs(lapply(1:60, function(i) c(rep(0L, i %% 7), rep(1L, 3 + i %% 5))))
  n <- r$dim[1]
  run <- function(progress, threads = 2L, rr = r) {
    .Call("cstringdistancethreadsOO", rr$seq, rr$dim, rr$len, list(sign = 1L), 0L,
          0:rr$dim[1], seq_len(rr$dim[1]), 2L, threads, progress, PACKAGE = "veltris")
  }
  ref <- run(FALSE, 1L)
  for (threads in c(1L, 3L)) {
    bar <- with_bar(got <- run(TRUE, threads))
    expect_match(bar$lines[1], "^Distances \\S+\\s+0% \\|\\s+ETA")
    expect_match(bar$lines[length(bar$lines)], "^Distances \\S+\\s+100% \\|\\s+ETA:\\s+0s$")
    # cli's bar only: no line of a hand-drawn one.
    expect_true(all(grepl("^Distances \\S+\\s+[0-9]+% \\|\\s+ETA", bar$lines)))
    expect_match(bar$text, "\n$")
    expect_identical(got, ref)
  }
  expect_identical(with_bar(run(FALSE))$text, "")
  # Under cli's delay before a bar shows, a run of three pairs draws nothing.
  old <- options(cli.progress_show_after = 2)
  on.exit(options(old), add = TRUE)
  small <- raw_seqs(list(c(0L, 1L), c(0L, 2L, 1L), c(1L)))
  expect_length(capture_messages(run(TRUE, 2L, small)), 0)
})

test_that("the loop over clara's samples draws the same bar", {
  s <- vlt_seq(matrix(c("a", "b", "c")[(seq_len(40 * 6) %% 3) + 1], 40, 6))
  set.seed(1)
  bar <- with_bar(fit <- vlt_clara(s, 2, "hamming", samples = 4, sample_size = 12,
                                   progress = TRUE))
  expect_identical(sub("^Samples \\S+\\s+([0-9]+)% \\|\\s+ETA.*$", "\\1", bar$lines),
                   c("25", "50", "75", "100"))
  expect_match(bar$text, "\n$")
  set.seed(1)
  quiet <- with_bar(again <- vlt_clara(s, 2, "hamming", samples = 4, sample_size = 12,
                                       progress = FALSE))
  expect_identical(quiet$text, "")
  expect_identical(fit$clustering, again$clustering)
})
