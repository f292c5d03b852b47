# Threads, progress, blocks of rows and clusters of R processes for the
# distance computations.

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

# The pairwise matrix over the full set in `dist` order: on threads of this
# process, or over the workers of a cluster.
.vlt_pairwise_run <- function(prepared, norm_code, code, params, threads, progress,
                              cluster = NULL) {
  if (!is.null(cluster)) {
    return(.vlt_pairwise_cluster(cluster, prepared, norm_code, code, params, threads, progress))
  }
  d <- prepared$dim[1]
  th <- .vlt_threads_for(d * (d - 1) / 2, .vlt_threads_arg(threads))
  .Call("cstringdistancethreadsOO", prepared$seq, prepared$dim, prepared$len, params,
        as.integer(norm_code), prepared$groupstart, prepared$groupmembers,
        as.integer(code), th, .vlt_flag(progress, "progress"), PACKAGE = "veltris")
}

# Distances of every row of the prepared (ungrouped) matrix to row `ref`.
.vlt_refdist_run <- function(prepared, norm_code, code, params, ref, threads, progress) {
  th <- .vlt_threads_for(prepared$dim[1], .vlt_threads_arg(threads))
  .Call("cstringrefseqdistancethreadsOO", prepared$seq, prepared$dim, prepared$len, params,
        as.integer(norm_code), as.integer(code), as.integer(ref), th,
        .vlt_flag(progress, "progress"), PACKAGE = "veltris")
}

#' Distances between some sequences and all sequences
#'
#' Computes the rows of the full distance matrix that belong to the
#' sequences `rows`: the distances between each of them and every sequence
#' of the set. This builds a distance matrix piece by piece when the whole
#' would not fit in memory (a set of N sequences needs 4 N (N - 1) bytes for
#' [vlt_dist()]), or spreads it over machines. Each distance is the one that
#' [vlt_dist()] returns for the pair; identical sequences are computed once.
#' (With the batched optimal-matching kernels and costs that are not exact in
#' binary, a pair whose column comes before its row in the block may differ
#' from [vlt_dist()] in the last bits, a few units in the last place, since
#' the kernels see that pair among other pairs.)
#'
#' @inheritParams vlt_dist
#' @param rows The sequences of the block: numbers (from 1) or labels of
#'   sequences of `seq`. Repeats are allowed.
#' @return A numeric matrix with one row per element of `rows` and one
#'   column per sequence of `seq`, with the sequence labels as dimnames, and
#'   the attribute `method`.
#' @seealso [vlt_dist()], whose `cluster` argument uses blocks of rows.
#' @examples
#' s <- vlt_seq(rbind(c("a", "a", "b", "c"), c("a", "b", "b", "b"),
#'                    c("c", "c", "b", "a"), c("a", "a", "b", "c")))
#' vlt_dist_block(s, c(1, 3), "lcp")
#' # the same rows as the full matrix
#' as.matrix(vlt_dist(s, "lcp"))[c(1, 3), ]
#' @export
vlt_dist_block <- function(seq, rows, method = "om", norm = "none", ..., threads = NULL,
                           progress = interactive()) {
  .vlt_check_seq(seq)
  method <- .vlt_choice(method, names(.vlt_methods), "method")
  norm_code <- .vlt_norm_code(norm)
  info <- .vlt_methods[[method]]
  args <- .vlt_method_args(method, list(...))
  threads <- .vlt_threads_arg(threads)
  progress <- .vlt_flag(progress, "progress")
  if (info$spells) seq <- vlt_spells(seq)
  N <- length(seq$lengths)
  labels <- .vlt_labels(seq)
  if (missing(rows)) .vlt_stop("rows", "is missing")
  r <- .vlt_rows_arg(rows, N, labels)
  prepared <- .vlt_prepare(seq, spells = info$spells)
  params <- .vlt_params(method, seq, prepared, args, norm_code)
  gid <- .vlt_group_ids(prepared)
  want <- gid[r]
  distinct <- unique(want)
  th <- .vlt_threads_for(as.double(length(distinct)) * prepared$dim[1], threads)
  blk <- .Call("cstringblockdistancethreadsOO", prepared$seq, prepared$dim, prepared$len,
               params, as.integer(norm_code), as.integer(info$code), as.integer(distinct),
               th, progress, PACKAGE = "veltris")
  out <- blk[match(want, distinct), gid, drop = FALSE]
  dimnames(out) <- list(labels[r], labels)
  attr(out, "method") <- method
  out
}

# Rows given as numbers from 1 or as labels.
.vlt_rows_arg <- function(rows, N, labels) {
  if (is.character(rows)) {
    r <- match(rows, labels)
    if (anyNA(r)) .vlt_stop("rows", sprintf("holds \"%s\", which is not a label of 'seq'",
                                             rows[is.na(r)][1]))
    return(r)
  }
  if (!is.numeric(rows) || anyNA(rows) || any(rows != round(rows)) || any(rows < 1) ||
      any(rows > N)) {
    .vlt_stop("rows", sprintf("must hold sequence numbers from 1 to %d or labels of 'seq'", N))
  }
  as.integer(rows)
}

# For each sequence of the full set, the number (from 1) of its distinct
# sequence in the prepared matrix.
.vlt_group_ids <- function(prepared) {
  gid <- integer(prepared$N)
  gid[prepared$groupmembers] <- rep.int(seq_along(diff(prepared$groupstart)),
                                        diff(prepared$groupstart))
  gid
}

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
  .Call("cstringslicedistancethreadsOO", st$seq, st$dim, st$len, st$params, st$norm,
        st$code, as.integer(block[1]), as.integer(block[2]), as.integer(th), FALSE,
        PACKAGE = "veltris")
}

.vlt_pairwise_cluster <- function(cl, prepared, norm_code, code, params, threads, progress) {
  if (!inherits(cl, "cluster")) {
    .vlt_stop("cluster", "must be a cluster made by parallel::makeCluster() or NULL")
  }
  if (!is.null(threads)) threads <- .vlt_threads_arg(threads)
  progress <- .vlt_flag(progress, "progress")
  d <- prepared$dim[1]
  nw <- length(cl)
  if (nw < 1) .vlt_stop("cluster", "has no worker")
  .vlt_cluster_load(cl)
  # Several blocks per worker, taken as workers become free, so that a slow
  # worker does not hold up the end.
  blocks <- .vlt_balanced_blocks(d, nw * 4L)
  parts <- list()
  if (length(blocks)) {
    key <- paste0("vlt", Sys.getpid(), "_", sprintf("%.0f", as.numeric(Sys.time()) * 1e6))
    data <- list(seq = prepared$seq, dim = prepared$dim, len = prepared$len, params = params,
                 norm = as.integer(norm_code), code = as.integer(code))
    on.exit(try(parallel::clusterCall(cl, .vlt_cluster_drop, key), silent = TRUE), add = TRUE)
    parallel::clusterCall(cl, .vlt_cluster_put, key, data)
    if (progress) {
      # In rounds of one block per worker, drawing the bar between rounds.
      started <- proc.time()[["elapsed"]]
      shown <- FALSE
      pairs <- vapply(blocks, function(b) sum(as.double(d) - (b[1]:b[2])), 0)
      done <- 0
      for (start in seq(1L, length(blocks), by = nw)) {
        idx <- start:min(length(blocks), start + nw - 1L)
        parts[idx] <- parallel::clusterApply(cl, blocks[idx], .vlt_cluster_slice,
                                             key = key, threads = threads)
        done <- done + sum(pairs[idx])
        shown <- .vlt_draw_progress(done / sum(pairs), proc.time()[["elapsed"]] - started,
                                    shown)
      }
      if (shown) message("")
    } else {
      parts <- parallel::clusterApplyLB(cl, blocks, .vlt_cluster_slice, key = key,
                                        threads = threads)
    }
  }
  dd <- if (length(parts)) unlist(parts, use.names = FALSE) else numeric(0)
  if (length(dd) != d * (d - 1) / 2) {
    stop("the cluster returned ", length(dd), " distances, ", d * (d - 1) / 2,
         " were expected", call. = FALSE)
  }
  if (d == prepared$N) {
    # No two sequences are identical; the groups are in order when the
    # prepared rows are the sequences themselves.
    if (identical(prepared$groupmembers, seq_len(prepared$N))) return(dd)
  }
  .Call("vltExpandDist", dd, prepared$groupstart, prepared$groupmembers, PACKAGE = "veltris")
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

# Draws the progress line of a cluster run on the message stream once the run
# has lasted a second; returns whether a line is shown.
.vlt_draw_progress <- function(frac, elapsed, shown) {
  if (!shown && elapsed < 1) return(FALSE)
  width <- 30L
  filled <- min(width, as.integer(frac * width))
  left <- if (frac > 0) elapsed * (1 - frac) / frac else NA
  fmt <- function(s) {
    s <- round(s)
    if (s >= 3600) sprintf("%dh%02dm", s %/% 3600, (s %% 3600) %/% 60)
    else if (s >= 60) sprintf("%dm%02ds", s %/% 60, s %% 60)
    else sprintf("%ds", s)
  }
  eta <- if (frac >= 1) "done" else if (is.na(left)) "estimating time left"
         else sprintf("about %s left", fmt(left))
  message(sprintf("\r|%s%s| %3d%%  %s elapsed, %s   ", strrep("=", filled),
                  strrep(" ", width - filled), as.integer(frac * 100), fmt(elapsed), eta),
          appendLF = FALSE)
  TRUE
}
