# The fuzz script in a child R process, so that a crash shows as a failed
# process instead of ending the test run. Its thorough runs are `make fuzz`
# and `make sanitize`; this one is short.
skip_on_cran()  # minutes of work on two cores: make test and CI run it (NOT_CRAN=true)

test_that("random malformed calls return a value or raise an R error, never crash", {
  script <- normalizePath(file.path("..", "..", "tools", "fuzz.R"), mustWork = FALSE)
  skip_if_not(file.exists(script), "the fuzz script is not in this tree")
  rscript <- file.path(R.home("bin"), "Rscript")
  lib <- paste(unique(c(dirname(find.package("veltris")), .libPaths())), collapse = ":")
  # Some mutations ask for scratch far beyond the memory of the machine; the
  # child gets a memory limit so that they fail as allocation errors (the
  # sanitizer's allocator has a limit of its own, and ulimit would break it).
  cmd <- paste("exec", shQuote(rscript), shQuote(script), "10", "20261222")
  if (!rel_under_asan()) cmd <- paste("ulimit -v 8388608 &&", cmd)
  out <- suppressWarnings(system2("sh", c("-c", shQuote(cmd)), stdout = TRUE, stderr = TRUE,
                                  env = paste0("R_LIBS=", shQuote(lib))))
  status <- attr(out, "status")
  expect_true(is.null(status) || status == 0, info = paste(tail(out, 40), collapse = "\n"))
  summary <- grep("^fuzz: [0-9]+ calls", out, value = TRUE)
  expect_length(summary, 1)
  calls <- as.integer(sub("^fuzz: ([0-9]+) calls.*$", "\\1", summary))
  errors <- as.integer(sub("^.* ([0-9]+) raised errors.*$", "\\1", summary))
  # Both outcomes occur: the mutations reach the checks, and valid calls and
  # harmless mutations get through.
  expect_gt(calls, 100)
  expect_gt(errors, 0)
  expect_lt(errors, calls)
  expect_true("fuzz: no crash" %in% out)
})
