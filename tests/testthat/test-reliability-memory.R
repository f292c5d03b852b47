# Failing calls must release what they allocated: errors raised while a
# calculator reads its parameters, the overflow error of the subsequence
# counts, and user interrupts. A calculator that escaped its handle would
# keep its scratch (at least maxlen^2 doubles) for ever, so the memory in use
# from the C allocator would grow with the number of failed calls.
skip_on_cran()  # minutes of work on two cores: make test and CI run it (NOT_CRAN=true)

skip_if(rel_under_asan(), "the sanitizer's quarantine keeps freed memory on purpose")
skip_if(is.na(rel_heap()), "the C allocator does not report its use here")

# Runs each call of the named list `calls` `reps` times after a few warm-up
# runs and returns, for each, how many runs failed as they should, and the
# growth of the memory in use from the C allocator over all of them. A call
# is list(entry, args, pattern): it should fail with an error message that
# holds `pattern`, or, for the pattern NA, be stopped by an interrupt sent
# just before it. The calls share the measurement: the full collections it
# needs are most of the time of these tests. Every measurement runs in one
# fresh child process (rel_child_call), whose heap is small: a collection
# walks the whole heap, and this session's grows with the tests run before.
measure_growth <- function(cases) {
  failed_as_expected <- function(cl) {
    if (is.na(cl[[3]])) {
      got <- tryCatch({
        tools::pskill(Sys.getpid(), tools::SIGINT)
        do.call(.Call, c(list(cl[[1]]), cl[[2]], list(PACKAGE = "veltris")))
      }, interrupt = function(e) "interrupted")
      return(identical(got, "interrupted"))
    }
    msg <- tryCatch({
      do.call(.Call, c(list(cl[[1]]), cl[[2]], list(PACKAGE = "veltris")))
      ""
    }, error = conditionMessage)
    grepl(cl[[3]], msg, fixed = TRUE)
  }
  heap <- function() .Call("vltHeapProbe", PACKAGE = "veltris")
  lapply(cases, function(case) {
    calls <- case$calls
    for (i in 1:3) for (cl in calls) failed_as_expected(cl)
    invisible(gc()); invisible(gc())
    before <- heap()
    ok <- setNames(integer(length(calls)), names(calls))
    for (i in seq_len(case$reps)) {
      for (k in seq_along(calls)) ok[k] <- ok[k] + isTRUE(failed_as_expected(calls[[k]]))
      if (i %% 15 == 0) invisible(gc())
    }
    invisible(gc()); invisible(gc())
    list(ok = ok, growth = heap() - before)
  })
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

OVERFLOW <- "Number of subsequences is getting too big"

# The measurements, by the label of the test that reads them: calls, runs,
# and the bytes of one leaked calculator.
cases <- list()
for (code in SCRATCH_CODES) {
  r <- big_case()
  params <- rel_params(code, r)
  key <- rel_last_key(params)
  bad <- params[names(params) != key]
  entries <- c("cstringdistanceOO", "cstringrefseqdistanceOO", "cstringdistancethreadsOO")
  calls <- lapply(entries, function(entry) list(entry, rel_args(entry, code, r, bad), key))
  cases[[sprintf("metric %d, parameter error", code)]] <-
    list(calls = setNames(calls, entries), reps = REPS, leak = LEAK_BYTES)
  entries <- c("cstringdistanceOO", "cstringrefseqdistanceOO")
  calls <- lapply(entries, function(entry) list(entry, rel_args(entry, code, r, params), NA))
  cases[[sprintf("metric %d, interrupt", code)]] <-
    list(calls = setNames(calls, entries), reps = REPS, leak = LEAK_BYTES)
}
for (code in c(6L, 11L, 12L, 13L)) {
  oc <- overflow_cases(code)
  calls <- list()
  for (where in names(oc)) {
    for (entry in c("cstringdistanceOO", "cstringrefseqdistanceOO")) {
      calls[[sprintf("%s in %s", entry, where)]] <-
        list(entry, rel_args(entry, code, oc[[where]]$r, oc[[where]]$params), OVERFLOW)
    }
  }
  cases[[sprintf("metric %d, overflow", code)]] <- list(calls = calls, reps = REPS, leak = LEAK_BYTES)
}
# One state repeated: the count of common subsequences of length k of the
# sequence with itself is choose(n, k)^2, beyond the largest double for
# n = 560 and k near n/2.
local({
  n <- 560L
  r <- raw_seqs(list(rep(0L, n), c(0L, 1L)))
  args <- rel_args("cstringrefseqdistanceOO", 5L, r, rel_params(5L, r))
  args[[7]] <- 1L
  cases[["metric 5, overflow"]] <<- list(
    calls = list(cstringrefseqdistanceOO = list("cstringrefseqdistanceOO", args, OVERFLOW)),
    reps = 6L, leak = n^2 * 8)
})

measured <- local({
  done <- NULL
  function() {
    if (is.null(done)) done <<- rel_child_call(measure_growth, cases)
    done
  }
})

# Fails when a run of a call of the case did not fail as it should, or when
# the memory in use grew by more than a quarter of what the runs' leaked
# calculators would take (so by less than the leak of any one of them).
expect_no_growth <- function(label) {
  case <- cases[[label]]
  got <- measured()[[label]]
  for (k in names(case$calls)) {
    expect_identical(got$ok[[k]], as.integer(case$reps),
                     label = sprintf("%s, %s: runs that failed as expected", k, label))
  }
  expect_lt(got$growth, case$reps * case$leak / 4,
            label = sprintf("%s (%s): growth of %.3f MB", label,
                            paste(names(case$calls), collapse = ", "), got$growth / 2^20))
}

for (code in SCRATCH_CODES) {
  test_that(sprintf("metric %d releases its calculator after a parameter error", code), {
    expect_no_growth(sprintf("metric %d, parameter error", code))
  })
  test_that(sprintf("metric %d releases its calculator after an interrupt", code), {
    expect_no_growth(sprintf("metric %d, interrupt", code))
  })
}

for (code in c(6L, 11L, 12L, 13L)) {
  test_that(sprintf("metric %d releases its calculator after the overflow error", code), {
    expect_no_growth(sprintf("metric %d, overflow", code))
  })
}

test_that("metric 5 releases its calculator after the overflow error", {
  expect_no_growth("metric 5, overflow")
})
