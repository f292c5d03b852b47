# Failing calls must release what they allocated: errors raised while a
# calculator reads its parameters, the overflow error of the subsequence
# counts, and user interrupts. A calculator that escaped its handle would
# keep its scratch (at least maxlen^2 doubles) for ever, so the memory in use
# from the C allocator would grow with the number of failed calls.
skip_on_cran()  # minutes of work on two cores: make test and CI run it (NOT_CRAN=true)

skip_if(rel_under_asan(), "the sanitizer's quarantine keeps freed memory on purpose")
skip_if(is.na(rel_heap()), "the C allocator does not report its use here")

# Runs each function of the named list `fs` `reps` times after a few warm-up
# runs and fails when the memory in use grew by more than a quarter of what
# `reps` leaked blocks of `leak_bytes` would take (so by less than the leak
# of any one of them), or when a run of one did not fail as it should (each
# returns whether it did). The functions share the measurement: the full
# collections it needs are most of the time of these tests.
expect_no_growth <- function(fs, reps, leak_bytes, label) {
  for (i in 1:3) for (f in fs) f()
  invisible(gc()); invisible(gc())
  before <- rel_heap()
  ok <- setNames(integer(length(fs)), names(fs))
  for (i in seq_len(reps)) {
    for (k in seq_along(fs)) ok[k] <- ok[k] + isTRUE(fs[[k]]())
    if (i %% 15 == 0) invisible(gc())
  }
  invisible(gc()); invisible(gc())
  growth <- rel_heap() - before
  for (k in seq_along(fs)) {
    expect_identical(ok[[k]], as.integer(reps),
                     label = sprintf("%s, %s: runs that failed as expected", names(fs)[k], label))
  }
  expect_lt(growth, reps * leak_bytes / 4,
            label = sprintf("%s (%s): growth of %.3f MB", label,
                            paste(names(fs), collapse = ", "), growth / 2^20))
}

L_BIG <- 400L

# Codes whose calculators own scratch sized by maxlen: a leaked calculator
# keeps at least maxlen^2 doubles, far above the noise of R's own heap. The
# calculators without scratch and the pairwise driver's result holder are a
# few dozen bytes, below that noise; the memcheck run (tools/valgrind.R)
# finds a leak of those as a block definitely lost.
SCRATCH_CODES <- c(1L, 5L, 6L, 7L, 8L, 9L, 10L, 11L, 12L, 13L, 14L)
REPS <- 30L
LEAK_BYTES <- L_BIG^2 * 8

# A few short sequences in a matrix of maxlen L_BIG.
big_case <- function() raw_seqs(rel_states, maxlen = L_BIG)

call_entry <- function(entry, args) do.call(.Call, c(list(entry), args, list(PACKAGE = "veltris")))

fails_with <- function(entry, args, pattern) {
  msg <- tryCatch({ call_entry(entry, args); "" }, error = conditionMessage)
  grepl(pattern, msg, fixed = TRUE)
}

for (code in SCRATCH_CODES) {
  test_that(sprintf("metric %d releases its calculator after a parameter error", code), {
    r <- big_case()
    params <- rel_params(code, r)
    key <- rel_last_key(params)
    bad <- params[names(params) != key]
    entries <- c("cstringdistanceOO", "cstringrefseqdistanceOO", "cstringdistancethreadsOO")
    fs <- lapply(entries, function(entry) {
      args <- rel_args(entry, code, r, bad)
      function() fails_with(entry, args, key)
    })
    expect_no_growth(setNames(fs, entries), REPS, LEAK_BYTES, sprintf("code %d", code))
  })

  test_that(sprintf("metric %d releases its calculator after an interrupt", code), {
    r <- big_case()
    params <- rel_params(code, r)
    entries <- c("cstringdistanceOO", "cstringrefseqdistanceOO")
    fs <- lapply(entries, function(entry) {
      args <- rel_args(entry, code, r, params)
      function() {
        got <- tryCatch({
          tools::pskill(Sys.getpid(), tools::SIGINT)
          call_entry(entry, args)
        }, interrupt = function(e) "interrupted")
        identical(got, "interrupted")
      }
    })
    expect_no_growth(setNames(fs, entries), REPS, LEAK_BYTES, sprintf("code %d", code))
  })
}

# Similarities or durations so large that the totals of the subsequence
# counts overflow. With durations near the largest double the self vectors
# overflow already (in setParameters). With a huge similarity between different states and
# sequences that each repeat one state, the self vectors stay small and the
# overflow comes within distance(), inside the driver's loop.
overflow_cases <- function(code) {
  a <- REL_ALPHA
  r <- raw_seqs(rel_states, maxlen = L_BIG)
  p <- rel_params(code, r)
  in_params <- list(r = r, params = modifyList(p, list(seqdur = rel_durations(r, 1e308))))
  rc <- raw_seqs(list(rep(0L, 4), rep(1L, 5), rep(2L, 4), rep(1L, 3)), maxlen = L_BIG)
  huge_soft <- rel_soft(a); huge_soft[huge_soft != 1] <- 1e200
  in_distance <- list(r = rc, params = modifyList(rel_params(code, rc), list(softmatch = huge_soft)))
  switch(as.character(code),
    "6" = list(setParameters = in_params),
    "11" = list(setParameters = in_params, distance = in_distance),
    "12" = list(distance = in_distance),
    "13" = list(setParameters = in_params, distance = in_distance),
    list())
}

for (code in c(6L, 11L, 12L, 13L)) {
  test_that(sprintf("metric %d releases its calculator after the overflow error", code), {
    cases <- overflow_cases(code)
    fs <- list()
    for (where in names(cases)) {
      for (entry in c("cstringdistanceOO", "cstringrefseqdistanceOO")) {
        fs[[sprintf("%s in %s", entry, where)]] <- local({
          e <- entry
          args <- rel_args(e, code, cases[[where]]$r, cases[[where]]$params)
          function() fails_with(e, args, "Number of subsequences is getting too big")
        })
      }
    }
    expect_no_growth(fs, REPS, LEAK_BYTES, sprintf("code %d", code))
  })
}

test_that("metric 5 releases its calculator after the overflow error", {
  # One state repeated: the count of common subsequences of length k of the
  # sequence with itself is choose(n, k)^2, beyond the largest double for
  # n = 560 and k near n/2.
  n <- 560L
  r <- raw_seqs(list(rep(0L, n), c(0L, 1L)))
  args <- rel_args("cstringrefseqdistanceOO", 5L, r, rel_params(5L, r))
  args[[7]] <- 1L
  f <- function() fails_with("cstringrefseqdistanceOO", args,
                             "Number of subsequences is getting too big")
  expect_no_growth(list(cstringrefseqdistanceOO = f), 6, n^2 * 8, "code 5")
})
