# vlt_dist() over a cluster of R processes: the rows of the matrix split into
# balanced blocks, the data sent once to every worker, the slices computed
# there and assembled here.

# Splits the rows 1 .. d-1 of a set of d distinct sequences (row i has d - i
# pairs, with the rows after it) into at most `k` runs of consecutive rows
# holding about the same number of pairs. Each run is c(first, last); the
# runs cover the rows in order. Computed in doubles, exact for any d that
# fits in an integer.
.vlt_balanced_blocks <- function(d, k) {
  if (d < 2) return(list())
  rows <- d - 1
  k <- max(1, min(k, rows))
  pairs <- as.double(d) - seq_len(rows)
  cum <- cumsum(pairs)
  total <- cum[rows]
  ends <- unique(pmin(rows, findInterval(total * seq_len(k) / k, cum, left.open = TRUE) + 1L))
  ends[length(ends)] <- rows
  starts <- c(1L, ends[-length(ends)] + 1L)
  keep <- starts <= ends
  mapply(function(a, b) c(a, b), as.integer(starts[keep]), as.integer(ends[keep]),
         SIMPLIFY = FALSE)
}

# Per-process store of the data of a cluster run, on the workers.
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

# Runs on a worker: the slice of the distinct sequences' `dist` vector for
# the rows block[1] .. block[2]. `threads` NULL: the worker's own default.
.vlt_cluster_slice <- function(block, key, threads) {
  st <- get(key, envir = .vlt_cluster_env, inherits = FALSE)
  th <- if (is.null(threads)) vlt_threads() else threads
  .vlt_slice_native(st, block[1], block[2], th)
}

.vlt_pairwise_cluster <- function(cl, prepared, norm_code, code, params, threads, progress) {
  if (!inherits(cl, "cluster")) {
    .vlt_stop("cluster", "must be a cluster made by parallel::makeCluster() or NULL")
  }
  if (!is.null(threads)) threads <- .vlt_threads_arg(threads)
  progress <- .vlt_flag(progress, "progress")
  d <- prepared$dim[1]
  N <- prepared$N
  nw <- length(cl)
  if (nw < 1) .vlt_stop("cluster", "has no worker")
  .vlt_cluster_load(cl)
  # The result is allocated once, and each block is written into it as soon
  # as its round comes back: the master holds the result and one round of
  # blocks, never a list of every block (which doubled the peak). Sixteen
  # blocks per worker keep a round near a sixteenth of the result; each
  # block holds whole rows of the distinct pairs, so no pair is computed
  # twice. Within-group pairs keep the zeros the result starts with.
  out <- numeric(N * (N - 1) / 2)
  blocks <- .vlt_balanced_blocks(d, nw * 16L)
  if (!length(blocks)) return(out)
  key <- paste0("vlt", Sys.getpid(), "_", sprintf("%.0f", as.numeric(Sys.time()) * 1e6))
  data <- list(seq = prepared$seq, dim = prepared$dim, len = prepared$len, params = params,
               norm = as.integer(norm_code), code = as.integer(code))
  on.exit(try(parallel::clusterCall(cl, .vlt_cluster_drop, key), silent = TRUE), add = TRUE)
  parallel::clusterCall(cl, .vlt_cluster_put, key, data)
  pairs <- vapply(blocks, function(b) sum(as.double(d) - (b[1]:b[2])), 0)
  bar <- .vlt_progress_start(progress, sum(pairs), "Distances")
  done <- 0
  for (start in seq(1L, length(blocks), by = nw)) {
    idx <- start:min(length(blocks), start + nw - 1L)
    parts <- parallel::clusterApply(cl, blocks[idx], .vlt_cluster_slice, key = key,
                                    threads = threads)
    for (b in seq_along(idx)) {
      blk <- blocks[[idx[b]]]
      if (length(parts[[b]]) != pairs[idx[b]]) {
        stop("a worker of the cluster returned ", length(parts[[b]]), " distances, ",
             pairs[idx[b]], " were expected", call. = FALSE)
      }
      # Written by native code: an R subassignment would leave index vectors
      # of the block's size for the garbage collector, which lets them pile
      # up to a good part of the result before it runs.
      .vlt_expand_rows_into(out, parts[[b]], blk[1], blk[2], prepared)
      parts[b] <- list(NULL)
    }
    # The round's blocks are garbage now; collected at once, they do not
    # add up over the rounds on top of the result.
    rm(parts)
    invisible(gc(verbose = FALSE))
    done <- done + sum(pairs[idx])
    .vlt_progress_set(bar, done)
  }
  .vlt_progress_done(bar)
  out
}

# Loads veltris on every worker, from the worker's own library or else from
# the library paths of this process (for local workers started without
# them).
.vlt_cluster_load <- function(cl) {
  load <- function(paths) {
    if (requireNamespace("veltris", quietly = TRUE)) return(TRUE)
    .libPaths(c(paths, .libPaths()))
    requireNamespace("veltris", quietly = TRUE)
  }
  environment(load) <- globalenv()
  ok <- unlist(parallel::clusterCall(cl, load, .libPaths()))
  if (!all(ok)) {
    .vlt_stop("cluster", sprintf("has %d worker(s) that cannot load veltris; install it on every machine of the cluster",
                                 sum(!ok)))
  }
  invisible(TRUE)
}
