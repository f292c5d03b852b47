# Reliability of the native entry points: protection-stack balance, results
# under gctorture, and no memory kept by failing calls.
skip_on_cran()  # minutes of work on two cores: make test and CI run it (NOT_CRAN=true)

no_imbalance <- function(res) {
  expect_false(any(grepl("stack imbalance", res$stderr, fixed = TRUE)),
               info = paste(res$stderr, collapse = "\n"))
}

# Broken inputs that every calculator-driven entry point must refuse, each
# checked at another stage of the call: argument checks, group checks, the
# factory, the metric's own parameter reading.
rel_error_cases <- function(entry, code, r, params) {
  a <- rel_args(entry, code, r, params)
  cases <- list(
    seqdim = { b <- a; b[[2]] <- c(r$dim[1] + 1L, r$dim[2]); b },
    lengths = { b <- a; b[[3]][1] <- r$dim[2] + 1L; b },
    unsupported = { b <- a; b[[if (entry %in% REL_PAIRWISE_ENTRIES) 8 else 6]] <- 3L; b },
    missing_key = { b <- a; b[[4]] <- params[names(params) != rel_last_key(params)]; b },
    unnamed = { b <- a; b[[4]] <- unname(params); b })
  if (entry %in% REL_PAIRWISE_ENTRIES) {
    cases$groups <- { b <- a; b[[7]][2] <- b[[7]][1]; b }
  } else if (entry %in% c("cstringrefseqdistanceOO", "cstringrefseqdistancethreadsOO")) {
    cases$refseq <- { b <- a; b[[7]] <- r$dim[1] + 1L; b }
  } else {
    # Pairs of the copy probe, rows of a block, first row of a slice.
    cases$rows <- { b <- a; b[[7]][1] <- 0L; b }
  }
  cases
}

for (code in REL_CODES) {
  test_that(sprintf("metric %d keeps the protection stack balanced, on success and on error", code), {
    r <- raw_seqs(rel_states)
    for (params in rel_variants(code, r)) {
      for (entry in REL_SEQ_ENTRIES) {
        for (norm in 0:4) {
          res <- rel_eval_call(entry, rel_args(entry, code, r, params, norm))
          expect_null(res$error, label = sprintf("%s, norm %d", entry, norm))
          expect_true(is.double(res$value))
          no_imbalance(res)
        }
        for (case in names(rel_error_cases(entry, code, r, params))) {
          res <- rel_eval_call(entry, rel_error_cases(entry, code, r, params)[[case]])
          expect_false(is.null(res$error), label = sprintf("%s, %s", entry, case))
          no_imbalance(res)
        }
      }
    }
    # The finalizers release this metric's calculators, originals and copies,
    # here; under the sanitizers a release that does not match the allocation
    # (free of a block from new[], delete[] of one from calloc) stops the run.
    invisible(gc())
  })
}

test_that("the entry points without a calculator keep the protection stack balanced", {
  for (cl in rel_plain_calls()) {
    res <- rel_eval_call(cl[[1]], cl[[2]])
    expect_null(res$error, label = cl[[1]])
    no_imbalance(res)
  }
  bad <- list(list("vltChisq", list(matrix(1, 2, 2), c(2L, 3L), c(1, 1))),
              list("vltChisq", list(1:4, c(2L, 2L), c(1, 1))),
              list("setSDDebugLevel", list("high")),
              list("vltNormalizeProbe", list(1L, c(1, 2))),
              list("vltPairIndexProbe", list(5L, 2.5, 4L)))
  for (cl in bad) {
    res <- rel_eval_call(cl[[1]], cl[[2]])
    expect_false(is.null(res$error), label = cl[[1]])
    no_imbalance(res)
  }
})

test_that("the stack check captures what a call writes to the error stream", {
  # R reports an unbalanced .Call on the error stream; the check above is only
  # as good as its capture of that stream, shown here with the trace output.
  old <- .Call("getSDDebugLevel", PACKAGE = "veltris")
  on.exit(.Call("setSDDebugLevel", as.integer(old), PACKAGE = "veltris"))
  .Call("setSDDebugLevel", 6L, PACKAGE = "veltris")
  r <- raw_seqs(rel_states)
  res <- rel_eval_call("cstringrefseqdistanceOO",
                       rel_args("cstringrefseqdistanceOO", 2L, r, rel_params(2L, r)))
  expect_true(any(grepl("Starting cstringdistancerefseq", res$stderr, fixed = TRUE)))
})

# gctorture collects garbage at every allocation, so that an object left
# unprotected is freed (and its memory reused) at once. The R objects are
# allocated by the drivers and the factory, not by the calculators, so each
# driver is tortured with one metric, and each metric (its setParameters and
# distance, every variant) through the pairwise driver. The tortured calls
# of the tests below run in fresh child processes (rel_torture_child), on
# first use.
torture_calls <- local({
  calls <- list()
  add <- function(label, entry, args) calls[[label]] <<- list(entry, args)
  r <- raw_seqs(rel_states)
  params <- rel_params(1L, r)
  for (entry in REL_SEQ_ENTRIES) {
    add(entry, entry, rel_args(entry, 1L, r, params, norm = 2L))
    # The error raised by the metric once the calculator exists, and the one
    # of the driver's own checks.
    cases <- rel_error_cases(entry, 1L, r, params)
    cases <- cases[c("missing_key", setdiff(names(cases), c("seqdim", "lengths", "unsupported",
                                                          "missing_key", "unnamed")))]
    for (case in names(cases)) add(sprintf("%s, %s", entry, case), entry, cases[[case]])
  }
  for (code in REL_CODES) {
    variants <- rel_variants(code, r)
    for (k in seq_along(variants)) {
      params <- variants[[k]]
      add(sprintf("code %d, variant %d", code, k), "cstringdistanceOO",
          rel_args("cstringdistanceOO", code, r, params, 2L))
      add(sprintf("code %d, variant %d, missing key", code, k), "cstringdistanceOO",
          rel_error_cases("cstringdistanceOO", code, r, params)$missing_key)
    }
  }
  # The heap probe reports the allocator's state, which the torture changes.
  for (cl in rel_plain_calls()) if (cl[[1]] != "vltHeapProbe") add(cl[[1]], cl[[1]], cl[[2]])
  calls
})
torture_results <- local({
  done <- NULL
  function() {
    if (is.null(done)) {
      # Four processes side by side, each with a share of the calls; two
      # under R CMD check --as-cran, whose _R_CHECK_LIMIT_CORES_ makes
      # mclapply refuse more.
      share <- split(seq_along(torture_calls), seq_along(torture_calls) %% 4L)
      limit <- tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_", ""))
      cores <- if (.Platform$OS.type == "windows") 1L
               else if (nzchar(limit) && limit != "false") 2L else 4L
      parts <- parallel::mclapply(share, function(k) rel_torture_child(torture_calls[k]),
                                  mc.cores = cores)
      failed <- vapply(parts, inherits, TRUE, what = "try-error")
      if (any(failed)) stop(parts[[which(failed)[1]]])
      done <<- do.call(c, unname(parts))
    }
    done
  }
})

# The tortured result of the call `label` against its plain result, which
# it returns: a list of the value, or of the error message.
torture_compare <- function(label) {
  res <- torture_results()[[label]]
  expect_false(is.null(res), label = label)
  expect_identical(res$tortured, res$plain, label = label)
  res$plain
}

test_that("every driver gives the same results and errors under gctorture", {
  for (entry in REL_SEQ_ENTRIES) {
    expect_true(is.double(torture_compare(entry)$value), label = entry)
    cases <- grep(paste0("^", entry, ", "), names(torture_calls), value = TRUE)
    expect_gt(length(cases), 1L)
    for (label in cases) expect_true(is.character(torture_compare(label)$error), label = label)
  }
})

for (code in REL_CODES) {
  test_that(sprintf("metric %d gives the same results under gctorture", code), {
    r <- raw_seqs(rel_states)
    variants <- rel_variants(code, r)
    for (k in seq_along(variants)) {
      v <- torture_compare(sprintf("code %d, variant %d", code, k))
      expect_true(is.double(v$value))
      msg <- torture_compare(sprintf("code %d, variant %d, missing key", code, k))
      expect_match(msg$error, rel_last_key(variants[[k]]), fixed = TRUE)
    }
  })
}

test_that("the entry points without a calculator give the same results under gctorture", {
  for (cl in rel_plain_calls()) {
    if (cl[[1]] == "vltHeapProbe") next
    expect_null(torture_compare(cl[[1]])$error, label = cl[[1]])
  }
})

test_that("an interrupt stops each driver at its poll, and the next call works", {
  r <- raw_seqs(rel_states)
  params <- rel_params(2L, r)
  old <- .Call("getSDDebugLevel", PACKAGE = "veltris")
  on.exit(.Call("setSDDebugLevel", as.integer(old), PACKAGE = "veltris"))
  for (entry in c("cstringdistanceOO", "cstringrefseqdistanceOO")) {
    args <- rel_args(entry, 2L, r, params)
    expected <- do.call(.Call, c(list(entry), args, list(PACKAGE = "veltris")))
    .Call("setSDDebugLevel", 6L, PACKAGE = "veltris")
    lines <- capture_trace(6L, {
      got <- tryCatch({
        tools::pskill(Sys.getpid(), tools::SIGINT)
        do.call(.Call, c(list(entry), args, list(PACKAGE = "veltris")))
      }, interrupt = function(e) "interrupted")
    })
    .Call("setSDDebugLevel", 0L, PACKAGE = "veltris")
    expect_identical(got, "interrupted")
    # No pair was done. The signal is handled at the first poll inside the
    # call, once set-up finished, or, when R's evaluator sees it first, before
    # the call starts: then the call traced nothing at all.
    expect_false(any(grepl("cmpres", lines, fixed = TRUE)), label = entry)
    if (length(lines)) {
      expect_true(any(grepl("Initparameters finished", lines, fixed = TRUE)), label = entry)
    }
    expect_identical(do.call(.Call, c(list(entry), args, list(PACKAGE = "veltris"))), expected)
  }
})
