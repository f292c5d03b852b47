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

# Runs where the engine sends it (see R/engine.R): the slice of the distinct
# sequences' `dist` vector for the rows block[1] .. block[2], from the data
# `st` of the run. `threads` NULL: the worker's own default.
.vlt_cluster_slice <- function(block, st, threads) {
  th <- if (is.null(threads)) vlt_threads() else threads
  .vlt_slice_native(st, block[1], block[2], th)
}

# The full matrix over the engine of `cluster` (a parallel cluster, "future",
# or an engine already made).
.vlt_pairwise_cluster <- function(cluster, prepared, norm_code, code, params, threads, progress) {
  engine <- .vlt_engine(cluster)
  if (!is.null(threads)) threads <- .vlt_threads_arg(threads)
  progress <- .vlt_flag(progress, "progress")
  d <- prepared$dim[1]
  N <- prepared$N
  # The result is allocated once, and each block is written into it as soon
  # as its round comes back: the master holds the result and one round of
  # blocks, never a list of every block (which doubled the peak). Sixteen
  # blocks per worker keep a round near a sixteenth of the result; each
  # block holds whole rows of the distinct pairs, so no pair is computed
  # twice. Within-group pairs keep the zeros the result starts with.
  out <- numeric(N * (N - 1) / 2)
  blocks <- .vlt_balanced_blocks(d, engine$workers * 16L)
  if (!length(blocks)) return(out)
  data <- list(seq = prepared$seq, dim = prepared$dim, len = prepared$len, params = params,
               norm = as.integer(norm_code), code = as.integer(code))
  pairs <- vapply(blocks, function(b) sum(as.double(d) - (b[1]:b[2])), 0)
  .vlt_engine_apply(engine, blocks, .vlt_cluster_slice, threads = threads, shared = data,
                    progress = progress, size = pairs, name = "Distances",
                    collect = function(i, part) {
    if (length(part) != pairs[i]) {
      stop("a worker of the cluster returned ", length(part), " distances, ",
           pairs[i], " were expected", call. = FALSE)
    }
    # Written by native code: an R subassignment would leave index vectors
    # of the block's size for the garbage collector, which lets them pile
    # up to a good part of the result before it runs.
    .vlt_expand_rows_into(out, part, blocks[[i]][1], blocks[[i]][2], prepared)
  })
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
