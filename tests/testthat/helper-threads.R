# Runs `code` with every setting that the default thread count reads
# cleared (the environment variables VELTRIS_THREADS, OMP_THREAD_LIMIT,
# MC_CORES and _R_CHECK_LIMIT_CORES_, the options veltris.threads and
# mc.cores), and puts them back afterwards, so that what the caller's
# environment sets does not change what the tests expect.
without_thread_settings <- function(code) {
  vars <- c("VELTRIS_THREADS", "OMP_THREAD_LIMIT", "MC_CORES", "_R_CHECK_LIMIT_CORES_")
  old <- Sys.getenv(vars, unset = NA, names = TRUE)
  old_opt <- options(veltris.threads = NULL, mc.cores = NULL)
  Sys.unsetenv(vars)
  on.exit({
    options(old_opt)
    for (v in vars) {
      if (is.na(old[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, stats::setNames(list(old[[v]]), v))
    }
  })
  force(code)
}
