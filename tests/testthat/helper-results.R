# vlt_dist() warns once per session about a normalization that is not
# bounded in [0, 1] for the method and its costs. Many tests use such
# normalizations on purpose, to check the formulas; for them the warning is
# marked as already given, so that the suite stays quiet. The tests of the
# warning itself (test-dist-results.R) run with a fresh record through
# with_fresh_warnings() and put this one back afterwards.
mark_unbounded_warned <- function() {
  env <- veltris:::.vlt_warned
  for (method in names(veltris:::.vlt_methods)) {
    for (norm in names(vlt_norms())) assign(paste(method, norm, sep = "\r"), TRUE, envir = env)
  }
}
mark_unbounded_warned()

with_fresh_warnings <- function(code) {
  env <- veltris:::.vlt_warned
  saved <- mget(ls(env, all.names = TRUE), envir = env)
  rm(list = ls(env, all.names = TRUE), envir = env)
  on.exit({
    rm(list = ls(env, all.names = TRUE), envir = env)
    list2env(saved, envir = env)
  })
  force(code)
}
