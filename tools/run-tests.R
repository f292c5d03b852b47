# Runs the testthat suite against the installed package and ends with the
# line "N passed, N failed, N skipped" (expectations); exits non-zero on any
# failure.
suppressPackageStartupMessages(library(testthat))
if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")  # the long files skip only on CRAN
library(veltris)

# The progress reporter, counting every result it is given: the summary of
# test_dir() leaves out what happens outside test_that(), such as a skip at
# the top of a file, which skips the whole file.
CountingReporter <- R6::R6Class("CountingReporter",
  inherit = testthat::ProgressReporter,
  public = list(
    counts = c(passed = 0L, failed = 0L, skipped = 0L),
    add_result = function(context, test, result) {
      kind <- if (inherits(result, "expectation_skip")) "skipped"
              else if (inherits(result, c("expectation_failure", "expectation_error"))) "failed"
              else if (inherits(result, "expectation_success")) "passed"
              else NA_character_
      if (!is.na(kind)) self$counts[[kind]] <- self$counts[[kind]] + 1L
      super$add_result(context, test, result)
    }
  ))

# VELTRIS_TESTS, when set, is a regular expression that picks the test files
# (as testthat's filter).
filter <- Sys.getenv("VELTRIS_TESTS")
reporter <- CountingReporter$new(show_praise = FALSE)
res <- testthat::test_dir("tests/testthat", package = "veltris",
                          filter = if (nzchar(filter)) filter else NULL,
                          load_package = "installed", reporter = reporter,
                          stop_on_failure = FALSE)
df <- as.data.frame(res)
counts <- reporter$counts
# An error that ends a file also shows in the data frame; take the larger.
failed <- max(counts[["failed"]], sum(df$failed) + sum(df$error))
cat(sprintf("\n%d passed, %d failed, %d skipped\n", counts[["passed"]], failed,
            counts[["skipped"]]))
quit(status = if (failed > 0) 1 else 0)
