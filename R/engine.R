# Where the tasks of a call run: on this process (each task on the threads
# it asks for), on the workers of a `parallel` cluster, or through the
# current `future` plan. One engine serves vlt_dist(cluster = ) and
# vlt_clara(). A task is computed by the same code wherever it runs, so the
# results do not depend on the engine.

# The engine of a `cluster` argument: NULL (this process), a cluster made by
# parallel::makeCluster() (veltris is loaded on every worker), or "future".
.vlt_engine <- function(cluster, arg = "cluster") {
  if (is.null(cluster)) return(list(kind = "local", workers = 1L))
  if (is.list(cluster) && identical(class(cluster), "vlt_engine")) return(cluster)
  if (identical(cluster, "future")) {
    if (!requireNamespace("future.apply", quietly = TRUE)) {
      .vlt_stop(arg, "is \"future\", which needs the future.apply package")
    }
    return(structure(list(kind = "future", workers = max(1L, as.integer(future::nbrOfWorkers()))),
                     class = "vlt_engine"))
  }
  if (!inherits(cluster, "cluster")) {
    .vlt_stop(arg, "must be NULL, a cluster made by parallel::makeCluster() or \"future\"")
  }
  if (length(cluster) < 1L) .vlt_stop(arg, "has no worker")
  .vlt_cluster_load(cluster)
  structure(list(kind = "cluster", cl = cluster, workers = length(cluster)), class = "vlt_engine")
}

# Per-process store of the data a cluster run shares, on the workers.
.vlt_cluster_env <- new.env(parent = emptyenv())

.vlt_cluster_put <- function(key, data) {
  assign(key, data, envir = .vlt_cluster_env)
  invisible(TRUE)
}

.vlt_cluster_drop <- function(key) {
  if (exists(key, envir = .vlt_cluster_env, inherits = FALSE)) {
    rm(list = key, envir = .vlt_cluster_env)
  }
  invisible(TRUE)
}

# Runs on a cluster worker: `what` on a task with the data stored under
# `key`.
.vlt_engine_task <- function(task, key, what, extra) {
  shared <- get(key, envir = .vlt_cluster_env, inherits = FALSE)
  do.call(what, c(list(task, shared), extra))
}

# Runs fun(task, shared, ...) for every task, in order, on the engine;
# `shared` goes once to every cluster worker (with a future plan, once with
# each round's chunk of tasks). The tasks go in rounds of `round` tasks (one
# per worker by default); after each round, `collect(i, value)` receives
# each result (and the results are not kept: the master holds one round at
# a time) or, without `collect`, the results are returned as a list. With
# `progress`, a bar named `name` over the tasks, each counting `size[i]` (1
# by default).
# `fun` must be a function of this package, which the workers have loaded.
.vlt_engine_apply <- function(engine, tasks, fun, ..., shared = NULL, progress = FALSE,
                              size = NULL, collect = NULL, round = NULL, name = "Tasks") {
  n <- length(tasks)
  out <- if (is.null(collect)) vector("list", n) else NULL
  if (!n) return(out)
  extra <- list(...)
  if (is.null(size)) size <- rep(1, n)
  # A future plan gets the shared data with each round's chunks: fewer,
  # larger rounds.
  if (is.null(round)) {
    round <- switch(engine$kind, local = 1L, cluster = engine$workers, future = engine$workers * 4L)
  }
  key <- NULL
  if (engine$kind == "cluster") {
    key <- paste0("vlt", Sys.getpid(), "_", sprintf("%.0f", as.numeric(Sys.time()) * 1e6))
    on.exit(try(parallel::clusterCall(engine$cl, .vlt_cluster_drop, key), silent = TRUE),
            add = TRUE)
    parallel::clusterCall(engine$cl, .vlt_cluster_put, key, shared)
  }
  run <- function(idx) {
    switch(engine$kind,
           local = lapply(tasks[idx], function(t) do.call(fun, c(list(t, shared), extra))),
           cluster = parallel::clusterApply(engine$cl, tasks[idx], .vlt_engine_task, key = key,
                                            what = fun, extra = extra),
           future = do.call(future.apply::future_lapply,
                            c(list(tasks[idx], fun, shared), extra,
                              list(future.seed = FALSE, future.packages = "veltris"))))
  }
  bar <- .vlt_progress_start(progress, sum(size), name)
  done <- 0
  for (start in seq(1L, n, by = round)) {
    idx <- start:min(n, start + round - 1L)
    parts <- run(idx)
    if (is.null(collect)) {
      out[idx] <- parts
    } else {
      # Results of at least 32 MB in a round are collected at once once
      # written, so that they do not add up over the rounds on top of what
      # `collect` keeps; smaller ones are left to the collector.
      big <- engine$kind != "local" &&
        sum(vapply(parts, function(p) if (is.numeric(p)) as.double(length(p)) else 0, 0)) >= 4e6
      for (b in seq_along(idx)) {
        collect(idx[b], parts[[b]])
        parts[b] <- list(NULL)
      }
      rm(parts)
      if (big) invisible(gc(verbose = FALSE))
    }
    done <- done + sum(size[idx])
    .vlt_progress_set(bar, done)
  }
  .vlt_progress_done(bar)
  out
}
