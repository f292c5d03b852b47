# Runs the testthat suite against the installed package and ends with the
# line "N passed, N failed" (expectations); exits non-zero on any failure.
suppressPackageStartupMessages(library(testthat))
library(veltris)
# VELTRIS_TESTS, when set, is a regular expression that picks the test files
# (as testthat's filter).
filter <- Sys.getenv("VELTRIS_TESTS")
res <- testthat::test_dir("tests/testthat", package = "veltris",
                          filter = if (nzchar(filter)) filter else NULL,
                          load_package = "installed",
                          reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                          stop_on_failure = FALSE)
df <- as.data.frame(res)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
skipped <- sum(df$skipped)
cat(sprintf("\n%d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1 else 0)
