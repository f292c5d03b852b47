# The number of threads the distance functions use: the default, the check of
# the `threads` argument, and the share of threads a small job is worth.

#' Number of threads used by default
#'
#' The distance functions ([vlt_dist()], [vlt_refdist()],
#' [vlt_dist_block()]) run their pairs on several threads of the R process.
#' Their `threads` argument defaults to `vlt_threads()`: the option
#' `veltris.threads` when it is set, otherwise the environment variable
#' `VELTRIS_THREADS` when it is set and not empty, otherwise every core of
#' the machine; in all three cases bounded by the number of cores that
#' [parallel::detectCores()] reports (and by 2 while `R CMD check` limits the
#' cores through `_R_CHECK_LIMIT_CORES_`). A `threads` value given
#' explicitly in a call is used as given.
#'
#' The result never depends on the number of threads: every pair is computed
#' by the same code, so the distances are bitwise the same.
#'
#' @return A whole number, at least 1.
#' @examples
#' vlt_threads()
#' old <- options(veltris.threads = 1)
#' vlt_threads()
#' options(old)
#' @export
vlt_threads <- function() {
  cores <- .vlt_cores()
  v <- getOption("veltris.threads")
  src <- "option 'veltris.threads'"
  if (is.null(v)) {
    e <- Sys.getenv("VELTRIS_THREADS", "")
    if (!nzchar(e)) return(cores)
    v <- suppressWarnings(as.numeric(e))
    src <- "environment variable VELTRIS_THREADS"
  }
  if (!is.numeric(v) || length(v) != 1L || is.na(v) || v < 1 || v != round(v)) {
    stop(sprintf("the %s must be a whole number of at least 1", src), call. = FALSE)
  }
  as.integer(min(v, cores))
}

# Cores of this machine, at least 1; at most 2 under R CMD check's limit.
.vlt_cores <- function() {
  n <- suppressWarnings(parallel::detectCores())
  if (is.na(n) || n < 1) n <- 1L
  lim <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
  if (nzchar(lim) && !identical(toupper(lim), "FALSE")) n <- min(n, 2L)
  as.integer(n)
}

# The `threads` argument: NULL for the default, else a whole number within
# 1 .. 1024.
.vlt_threads_arg <- function(threads) {
  if (is.null(threads)) return(vlt_threads())
  .vlt_number(threads, "threads", min = 1, integer = TRUE)
  if (threads > 1024) .vlt_stop("threads", "must be at most 1024")
  as.integer(threads)
}

# Threads worth starting for `npairs` pairs: a thread gets at least a few
# dozen pairs, so that tiny sets do not pay for starting threads.
.vlt_threads_for <- function(npairs, threads) {
  as.integer(max(1, min(threads, floor(npairs / 32))))
}
