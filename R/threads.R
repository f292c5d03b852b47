# The number of threads the distance functions use: the default, the check of
# the `threads` argument, and the share of threads a small job is worth.

#' Number of threads used by default
#'
#' The distance functions ([vlt_dist()], [vlt_refdist()],
#' [vlt_dist_block()]) run their pairs on several threads of the R process.
#' Their `threads` argument defaults to `vlt_threads()`.
#'
#' Without a setting of its own, `vlt_threads()` is the number of CPUs this
#' process may use: the logical cores that [parallel::detectCores()] reports,
#' bounded by
#' \itemize{
#'   \item the affinity mask of the process (the CPUs `taskset`, `numactl`
#'     or a batch scheduler such as Slurm allow it; read from the
#'     `Cpus_allowed_list` line of `/proc/self/status`, else from
#'     [parallel::mcaffinity()]);
#'   \item the CPU quota of its control group (a container's or a
#'     job's CPU limit: `cpu.max` of cgroup v2, `cpu.cfs_quota_us` /
#'     `cpu.cfs_period_us` of cgroup v1, in the group and every group above
#'     it), rounded up;
#'   \item the environment variable `OMP_THREAD_LIMIT`, the usual limit of
#'     the threads of a process;
#'   \item the option `mc.cores` (else the environment variable `MC_CORES`),
#'     by which a session says how many cores its parallel work may use;
#'   \item 2 while `R CMD check` limits the cores (`_R_CHECK_LIMIT_CORES_`).
#' }
#' The option `veltris.threads`, else the environment variable
#' `VELTRIS_THREADS` (when set and not empty), sets the number instead; it
#' is still bounded by the CPUs the process may use and by
#' `OMP_THREAD_LIMIT`, but not by `mc.cores`. A `threads` value given
#' explicitly in a call is used as given. A job with few pairs starts fewer
#' threads (each gets at least a few dozen pairs).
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
  lim <- .vlt_cpu_limits()
  v <- getOption("veltris.threads")
  src <- "option 'veltris.threads'"
  if (is.null(v)) {
    e <- Sys.getenv("VELTRIS_THREADS", "")
    if (!nzchar(e)) return(.vlt_default_threads(lim))
    v <- suppressWarnings(as.numeric(e))
    src <- "environment variable VELTRIS_THREADS"
  }
  if (!is.numeric(v) || length(v) != 1L || is.na(v) || v < 1 || v != round(v)) {
    stop(sprintf("the %s must be a whole number of at least 1", src), call. = FALSE)
  }
  as.integer(min(c(v, .vlt_usable_cpus(lim), lim$omp), na.rm = TRUE))
}

# The CPUs this process may run on (cores bounded by the affinity mask, the
# control group's quota and R CMD check's limit), at least 1.
.vlt_cores <- function() .vlt_usable_cpus()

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
