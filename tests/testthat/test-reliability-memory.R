# Failing calls must release what they allocated: errors raised while a
# calculator reads its parameters, the overflow error of the subsequence
# counts, and user interrupts. A calculator that escaped its handle would
# keep its scratch (at least maxlen^2 doubles) for ever, so the memory in use
# from the C allocator would grow with the number of failed calls.
skip_on_cran()  # minutes of work on two cores: make test and CI run it (NOT_CRAN=true)

skip_if(rel_under_asan(), "the sanitizer's quarantine keeps freed memory on purpose")
skip_if(is.na(rel_heap()), "the C allocator does not report its use here")

# Runs `f` `reps` times after a few warm-up runs and fails when the memory in
# use grew by more than a quarter of what `reps` leaked blocks of
# `leak_bytes` would take, or when a run of `f` did not fail as it should
# (`f` returns whether it did).
expect_no_growth <- function(f, reps, leak_bytes, label) {
  for (i in 1:3) f()
  invisible(gc()); invisible(gc())
  before <- rel_heap()
  ok <- 0L
  for (i in seq_len(reps)) {
    ok <- ok + isTRUE(f())
    if (i %% 15 == 0) invisible(gc())
  }
  invisible(gc()); invisible(gc())
  growth <- rel_heap() - before
  expect_identical(ok, as.integer(reps), label = sprintf("%s: runs that failed as expected", label))
  expect_lt(growth, reps * leak_bytes / 4,
            label = sprintf("%s: growth of %.3f MB", label, growth / 2^20))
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
    for (entry in c("cstringdistanceOO", "cstringrefseqdistanceOO", "cstringdistancethreadsOO")) {
      if (!is.loaded(entry, PACKAGE = "veltris")) next
      args <- rel_args(entry, code, r, bad)
      expect_no_growth(function() fails_with(entry, args, key), REPS, LEAK_BYTES,
                       sprintf("%s, code %d", entry, code))
    }
  })

  test_that(sprintf("metric %d releases its calculator after an interrupt", code), {
    r <- big_case()
    params <- rel_params(code, r)
    for (entry in c("cstringdistanceOO", "cstringrefseqdistanceOO")) {
      args <- rel_args(entry, code, r, params)
      f <- function() {
        got <- tryCatch({
          tools::pskill(Sys.getpid(), tools::SIGINT)
          call_entry(entry, args)
        }, interrupt = function(e) "interrupted")
        identical(got, "interrupted")
      }
      expect_no_growth(f, REPS, LEAK_BYTES, sprintf("%s, code %d", entry, code))
    }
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
    for (where in names(cases)) {
      for (entry in c("cstringdistanceOO", "cstringrefseqdistanceOO")) {
        args <- rel_args(entry, code, cases[[where]]$r, cases[[where]]$params)
        f <- function() fails_with(entry, args, "Number of subsequences is getting too big")
        expect_no_growth(f, REPS, LEAK_BYTES, sprintf("%s, code %d, in %s", entry, code, where))
      }
    }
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
  expect_no_growth(f, 6, n^2 * 8, "code 5")
})
