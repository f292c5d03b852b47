# Clustering of large sets around medoids: samples, then refinement on the
# whole set.

#' Clustering large sets of sequences around medoids
#'
#' Clusters a set of sequences too large for a full distance matrix, at the
#' quality of k-medoids on the full matrix. For each of `samples` random
#' samples, it computes the sample's matrix with [vlt_dist()], finds `k`
#' medoids on it with [vlt_pam()], and measures them on the whole set with
#' [vlt_crossdist()]; the best medoids so far are added to every later
#' sample, so that each sample can only improve on them. The best medoids
#' are then refined on the whole set.
#'
#' @section Refinement:
#' For each cluster, up to 10 candidate medoids are
#' taken among its most central members: the members with the smallest
#' weighted sums of distances to a sample of the cluster (every member when
#' it has at most 400 of them, else that many spread
#' evenly over the cluster in the set's order, so that no random number is
#' drawn). Each candidate is measured against every member of the cluster;
#' the best one replaces the medoid when it lowers the cluster's weighted
#' total distance. Every sequence then goes to its nearest medoid, and the
#' round is repeated until no medoid changes, or `refine` rounds. Each round
#' lowers the objective or leaves it unchanged.
#'
#' @section Sampling and engines:
#' Sampling uses R's random numbers on this process only, so that the result
#' is reproducible under [set.seed()] and does not depend on where the work
#' runs: on threads of this process (`cluster = NULL`), on the workers of a
#' `parallel` cluster, or through the current plan of the `future` package
#' (`cluster = "future"`, with `future.apply` installed). The matrices of
#' the samples and the distances to the medoids are computed in blocks by
#' the same code on every engine, so the results are identical whatever the
#' engine and the number of workers or threads. Several values of `k` in one
#' call share the random part of the samples, and each gives the result of
#' its own call.
#'
#' @section Memory:
#' The default `sample_size` is `max(2000, 200 * max(k))` (every sequence
#' when the set is smaller), with 10 `samples`: a sample's matrix takes
#' `4 n (n - 1)` bytes for `n` sequences, 16 MB for 2,000, 64 MB for 4,000,
#' and the best sample's is kept for the silhouette. Over the whole set of
#' `N` sequences, `D` of them distinct, the call holds 8 bytes per sequence
#' for its distinct sequence and the result (12 bytes per sequence:
#' `clustering` and `distance`), and `8 D k` bytes for each set of columns
#' of distances to `k` medoids: those of the best medoids, of a sample's
#' medoids when they are better (a sample is measured in blocks of rows
#' without its columns), and in refinement those of `k` candidates and of
#' the swaps: 48 MB each for a million distinct sequences and k = 6. The
#' set is read in place
#' when it has no missing code and no durations; else (and for a cluster or a
#' future plan, whose workers receive it) its distinct sequences are laid out
#' once, `4 D L` bytes for sequences of `L` positions. On a million sequences
#' of 40 positions on 6 states (k = 6, the defaults), the peak is about
#' 230 MB above the set itself (see bench/clusters.R); never the `4 N (N - 1)`
#' bytes of the full matrix. With a cluster or a future plan, the sequences
#' are sent in blocks, so that each worker holds a block and the medoids only.
#'
#' @inheritParams vlt_dist
#' @param k The number of clusters: one or more whole numbers, each at least
#'   1 and less than the number of sequences.
#' @param samples The number of samples (10 by default: on 5,000 sequences
#'   of three kinds, k = 4 and 6, the objective came within 0.3 % of the
#'   full matrix's k-medoids; see bench/clusters.R).
#' @param sample_size The number of sequences of each sample (after the
#'   first, the best medoids so far and sequences drawn at random); by
#'   default `max(2000, 200 * max(k))`, or every sequence when the set is
#'   smaller.
#' @param weights Optional case weights, one per sequence (non-negative,
#'   finite); by default the weights of `seq` (see [vlt_seq()]), 1 when it
#'   has none.
#' @param refine The largest number of refinement rounds on the whole set
#'   (see Refinement); 0 for none.
#' @param cluster `NULL` (threads of this process), a cluster made by
#'   [parallel::makeCluster()], or `"future"` to use the current
#'   [future::plan()] through `future.apply`.
#' @param progress Show a progress bar over the samples.
#' @return For one `k`, an object of class `vlt_clara`: a list with
#'   \describe{
#'     \item{`k`}{the number of clusters;}
#'     \item{`medoids`}{the sequence numbers (from 1) of the medoids in
#'       `seq`, in increasing order, named by their labels;}
#'     \item{`medoid_seq`}{the medoids as a sequence set;}
#'     \item{`clustering`}{the cluster (1 to `k`, the number of the nearest
#'       medoid, the first on a tie) of every sequence, named by the labels;}
#'     \item{`distance`}{the distance of every sequence to its medoid;}
#'     \item{`objective`}{the weighted total of those distances;}
#'     \item{`objectives`}{the objective on the whole set of the medoids of
#'       every sample, before refinement;}
#'     \item{`refined`}{the number of refinement rounds that changed a
#'       medoid;}
#'     \item{`sample`}{the sequence numbers of the best sample;}
#'     \item{`silhouette`}{for the members of the best sample, a data frame
#'       of their sequence number, cluster, neighbouring cluster and
#'       silhouette width under the final clustering, computed on the
#'       sample's matrix;}
#'     \item{`avg_width`}{the mean silhouette width over the sample;}
#'     \item{`method`, `norm`}{the method and normalization.}
#'   }
#'   For several values of `k`, a list of such objects named by `k`, of
#'   class `vlt_clara_list`. [vlt_cluster_quality()] takes either.
#' @seealso [vlt_pam()] for sets whose full matrix fits,
#'   [vlt_crossdist()], [vlt_medoids()].
#' @examples
#' data(transplant)
#' s <- vlt_seq(transplant[, paste0("y", 0:10)])
#' set.seed(1)
#' cl <- vlt_clara(s, k = 3, "om", samples = 3, sample_size = 100)
#' cl
#' table(cl$clustering)
#' format(cl$medoid_seq)
#' @export
vlt_clara <- function(seq, k, method = "om", norm = "none", ..., samples = 10L,
                      sample_size = NULL, weights = NULL, refine = 10L, threads = NULL,
                      cluster = NULL, progress = interactive()) {
  req <- .vlt_request(seq, method, norm, list(...))
  N <- length(seq$lengths)
  if (missing(k)) .vlt_stop("k", "is missing")
  if (!is.numeric(k) || !length(k) || anyNA(k) || any(k != round(k)) || any(k < 1) ||
      any(k >= N)) {
    .vlt_stop("k", sprintf("must hold whole numbers from 1 to %d (the number of sequences less one)",
                           max(1L, N - 1L)))
  }
  k <- sort(unique(as.integer(k)))
  samples <- .vlt_number(samples, "samples", min = 1, integer = TRUE)
  if (is.null(sample_size)) sample_size <- max(2000, 200 * max(k))
  sample_size <- .vlt_number(sample_size, "sample_size", min = 1, integer = TRUE)
  if (sample_size <= max(k)) {
    .vlt_stop("sample_size", "must be larger than the largest 'k'")
  }
  sample_size <- as.integer(min(sample_size, N))
  refine <- .vlt_number(refine, "refine", min = 0, integer = TRUE)
  w <- .vlt_clara_weights(weights, seq, N)
  threads <- .vlt_threads_arg(threads)
  progress <- .vlt_flag(progress, "progress")
  engine <- .vlt_engine(cluster)

  if (req$info$spells) seq <- vlt_spells(seq)
  # Costs derived from the data are those of the whole set, resolved once so
  # that every sample and every block uses the same matrix.
  args <- .vlt_costs_from_set(req$method, req$args, seq, ncol(seq$codes))
  # The longest length that "hamming" and "dhd" normalize by is the whole
  # set's, for every sample and every block alike.
  if (req$method %in% c("hamming", "dhd") && is.null(args[["longest"]])) {
    args[["longest"]] <- max(0L, seq$lengths)
  }
  norm <- names(.vlt_norms)[match(req$norm_code, .vlt_norms)]
  # Every draw is made before any work, so that each k sees the same ones.
  draws <- lapply(seq_len(samples), function(i) sample.int(N, sample_size))

  # The set is prepared once: its distinct sequences (each with the total
  # weight of its copies, measured once by the whole-set steps) and the
  # parameters of the method on the whole set, so that a pair has the same
  # distance in every sample, block and engine.
  set <- .vlt_clara_set(seq, req$info$spells, engine$kind == "local")
  params <- .vlt_params(req$method, seq, set, args, req$norm_code)
  .vlt_check_equal_lengths(req$method, args, seq$lengths)
  .vlt_warn_unbounded(req$method, norm, params, seq$lengths)
  D <- length(set$first)
  wd <- .vlt_clara_weights_native(w, set$gid, D)
  run <- list(seq = seq, method = req$method, norm = norm, args = args, threads = threads,
              engine = engine, gid = set$gid, D = D, first = set$first, rows = set$rows,
              wd = wd, w = w,
              native = list(seq = set$seq, dim = set$dim, len = set$len, params = params,
                            norm = req$norm_code, code = req$info$code))
  rm(set)

  labels <- .vlt_labels(seq)
  steps <- length(k) * samples
  bar <- .vlt_progress_start(progress, steps, "Samples")
  done <- 0
  here <- environment()
  tick <- function() {
    done <<- done + 1
    .vlt_progress_set(bar, done, .envir = here)
  }
  fits <- lapply(k, function(kk) {
    .vlt_clara_one(run, kk, draws, refine, labels, tick)
  })
  .vlt_progress_done(bar)
  if (length(k) == 1L) return(fits[[1L]])
  names(fits) <- as.character(k)
  structure(fits, class = "vlt_clara_list")
}

# Refinement: candidates per cluster, and the size of the sample of a
# cluster they are chosen on.
.vlt_clara_candidates <- 10L
.vlt_clara_central <- 400L

# The set as the engine reads it. Its distinct sequences are found once:
# `gid`, the distinct sequence (from 1, in order of first appearance) of
# every sequence, `first`, the first sequence of each. On this process a set
# without missing codes and without durations is read in place: the engine's
# row of distinct sequence g is the set's row first[g] (`rows`), which holds
# the same states as the laid-out matrix of distinct sequences would; else
# (and for the workers of a cluster, which receive the matrix) the distinct
# sequences are laid out once, row g for distinct sequence g.
.vlt_clara_set <- function(seq, spells, local) {
  codes <- seq$codes
  if (!is.integer(codes)) storage.mode(codes) <- "integer"
  dur <- if (spells) seq$durations else NULL
  if (!is.null(dur) && !is.double(dur)) storage.mode(dur) <- "double"
  dims <- c(nrow(codes), ncol(codes))
  groups <- .vlt_seq_groups_native(codes, dims, dur)
  lengths <- as.integer(seq$lengths)
  if (local && is.null(dur) && !groups$missing) {
    return(list(seq = codes, dim = dims, len = lengths, dur = NULL, gid = groups$map,
                first = groups$first, rows = groups$first))
  }
  laid <- .vlt_seq_prepare_native(codes, dims, lengths, dur, groups$map, groups$first)
  list(seq = laid[[1L]], dim = as.integer(dim(laid[[1L]])), len = laid[[2L]], dur = laid[[3L]],
       gid = groups$map, first = groups$first, rows = seq_along(groups$first))
}

# One k: the samples (each with the best medoids so far), then refinement.
# The columns of distances of every distinct sequence to the medoids stay
# the only whole-set values of a step; the nearest medoids, the objective and
# the members of the clusters are read from them in compiled code.
.vlt_clara_one <- function(run, k, draws, refine, labels, tick) {
  w <- run$w
  best <- NULL
  objectives <- numeric(length(draws))
  for (i in seq_along(draws)) {
    # The best medoids so far take the place of the last drawn sequences.
    drawn <- draws[[i]][!draws[[i]] %in% best$medoids]
    idx <- sort(c(best$medoids, drawn[seq_len(length(draws[[i]]) - length(best$medoids))]))
    dm <- .vlt_clara_dist(run, idx)
    fit <- vlt_pam(dm, k, weights = w[idx], threads = run$threads)
    if (!is.null(best)) {
      # From the best medoids too: the better of the two on the sample.
      again <- vlt_pam(dm, k, weights = w[idx], init = match(best$medoids, idx),
                       threads = run$threads)
      if (again$total < fit$total) fit <- again
    }
    medoids <- idx[fit$medoids]
    if (!is.null(best) && run$engine$kind == "local") {
      # Measured on the whole set without its columns, which are computed
      # only when the medoids are the best so far.
      objectives[i] <- .vlt_clara_objective(run, medoids, best)
      if (objectives[i] < best$objective) {
        best <- list(medoids = medoids, cols = .vlt_clara_columns(run, medoids, best),
                     objective = objectives[i], sample = idx, dm = dm)
        .vlt_clara_collect(run)
      }
    } else {
      cols <- .vlt_clara_columns(run, medoids, best)
      objectives[i] <- .vlt_clara_nearest_native(cols, run$wd, NULL, NULL, 0L)$objective
      if (is.null(best) || objectives[i] < best$objective) {
        best <- list(medoids = medoids, cols = cols, objective = objectives[i], sample = idx,
                     dm = dm)
      }
      rm(cols)
      .vlt_clara_collect(run)
    }
    tick()
  }
  # What the samples left behind (their matrices, the columns of earlier
  # best medoids) goes before the refinement adds its columns.
  .vlt_clara_collect(run)
  refined <- 0L
  if (refine > 0) {
    for (round in seq_len(refine)) {
      step <- .vlt_clara_refine(run, best)
      .vlt_clara_collect(run)
      if (is.null(step)) break
      best <- step
      refined <- refined + 1L
    }
  }
  # The medoids in increasing order, the clusters numbered so.
  ord <- order(best$medoids)
  medoids <- best$medoids[ord]
  near <- .vlt_clara_nearest_native(best$cols, run$wd, ord, run$gid, 2L)
  clustering <- near$clustering
  distance <- near$distance
  names(medoids) <- labels[medoids]
  names(clustering) <- names(distance) <- labels
  idx <- best$sample
  sil <- .vlt_clara_silhouette(best$dm, idx, clustering[idx], k, run$threads)
  structure(list(k = k, medoids = medoids, medoid_seq = run$seq[medoids],
                 clustering = clustering, distance = distance,
                 objective = near$objective, objectives = objectives, refined = refined,
                 sample = idx, silhouette = sil,
                 avg_width = if (k > 1L) mean(sil$sil_width) else NA_real_,
                 method = run$method, norm = run$norm, args = run$args),
            class = "vlt_clara")
}

# On a large set, each step leaves whole-set columns behind: collected at
# once, they do not pile up to several times the live data before the
# collector runs on its own (which set the peak of a million sequences). The
# columns are the young objects of the heap, so the young generation's
# collection frees them without a walk of the whole heap.
.vlt_clara_collect <- function(run) {
  if (run$D >= 1e5) invisible(gc(verbose = FALSE, full = FALSE))
}

# The matrix of the sequences `idx` of the set (a `dist`), on the engine:
# their distinct sequences cut from the prepared set (with the whole set's
# parameters), each pair of distinct sequences computed once.
.vlt_clara_dist <- function(run, idx) {
  g <- run$gid[idx]
  u <- unique(g)
  at <- match(g, u)
  n <- length(idx)
  nat <- run$native
  r <- run$rows[u]
  sub <- list(seq = nat$seq[r, , drop = FALSE], dim = c(length(u), nat$dim[2]),
              len = nat$len[r], groupstart = c(0L, cumsum(tabulate(at, length(u)))),
              groupmembers = order(at, seq_len(n)), N = n)
  storage.mode(sub$groupstart) <- "integer"
  d <- if (run$engine$kind == "local") {
    pairs <- as.double(length(u)) * (length(u) - 1) / 2
    .vlt_pairwise_native(sub, nat$norm, nat$code, nat$params,
                         .vlt_threads_for(pairs, run$threads), FALSE)
  } else {
    .vlt_pairwise_cluster(run$engine, sub, nat$norm, nat$code, nat$params, run$threads, FALSE)
  }
  structure(d, Size = n, class = "dist")
}

# The objective on the whole set of the medoids (sequence numbers), on this
# process, from the columns `best` holds and the others computed in blocks,
# without keeping them: that of the columns .vlt_clara_columns would give.
.vlt_clara_objective <- function(run, medoids, best) {
  g <- run$gid[medoids]
  have <- match(g, run$gid[best$medoids])
  nat <- run$native
  th <- .vlt_threads_for(as.double(run$D) * sum(is.na(have)), run$threads)
  .vlt_cross_objective_native(nat, nat$norm, nat$code, nat$params, run$rows, run$rows[g], th,
                              best$cols, have, run$wd)
}

# Distances of every distinct sequence to the medoids (sequence numbers), as
# columns; the columns of medoids that `best` already holds are reused.
.vlt_clara_columns <- function(run, medoids, best) {
  g <- run$gid[medoids]
  have <- if (is.null(best)) rep(NA_integer_, length(medoids))
          else match(g, run$gid[best$medoids])
  if (run$engine$kind == "local") {
    nat <- run$native
    th <- .vlt_threads_for(as.double(run$D) * sum(is.na(have)), run$threads)
    return(.vlt_cross_known_native(nat, nat$norm, nat$code, nat$params, run$rows, run$rows[g],
                                   th, best$cols, have))
  }
  out <- matrix(0, run$D, length(medoids))
  if (any(!is.na(have))) out[, !is.na(have)] <- best$cols[, have[!is.na(have)]]
  todo <- which(is.na(have))
  if (length(todo)) out[, todo] <- .vlt_clara_cross(run, g[todo])
  out
}

# One refinement round on the whole set; NULL when no medoid changes. The
# candidates are the most central members of each cluster (on an even
# spread of it); each is measured against every distinct sequence, and
# swapped in eagerly, in turn, for the medoid whose exchange lowers the
# whole set's objective most, as long as one does (scored in O(k) per
# sequence from its nearest and second-nearest medoid, as vlt_pam does).
.vlt_clara_refine <- function(run, best) {
  cols <- best$cols
  wd <- run$wd
  k <- ncol(cols)
  near <- .vlt_clara_nearest_native(cols, wd, NULL, NULL, 1L)
  medoids <- best$medoids
  med_distinct <- run$gid[medoids]
  cand <- integer(0)
  for (c in seq_len(k)) {
    # The distinct sequences of cluster c, in increasing order.
    members <- near$members[seq.int(near$start[c] + 1L, length.out = near$start[c + 1L] - near$start[c])]
    if (length(members) < 2L) next
    spread <- if (length(members) <= .vlt_clara_central) members
              else members[unique(round(seq(1, length(members), length.out = .vlt_clara_central)))]
    dm <- .vlt_clara_dist(run, run$first[spread])
    sums <- .vlt_cluster_rows_native(dm, length(spread), rep(1L, length(spread)), 1L,
                                     wd[spread], wd[spread], run$threads)$own
    top <- spread[order(sums, seq_along(sums))]
    top <- top[!top %in% med_distinct]
    cand <- c(cand, top[seq_len(min(.vlt_clara_candidates, length(top)))])
  }
  rm(near)
  if (!length(cand)) return(NULL)
  # The candidates' distances to the whole set a few columns at a time, so
  # that they hold no more than a few medoids' worth of memory; each chunk
  # goes through the eager swaps in compiled code.
  chunk <- max(1L, k)
  if (run$engine$kind == "local") {
    # On this process the chunks are computed and swapped in one call, into
    # one buffer.
    nat <- run$native
    th <- .vlt_threads_for(as.double(run$D) * chunk, run$threads)
    res <- .vlt_cross_swaps_native(nat, nat$norm, nat$code, nat$params, run$rows, cand,
                                   med_distinct, chunk, th, cols, wd, 1e-11)
    if (res[[3L]] == 0L) return(NULL)
    moved <- res[[1L]] != med_distinct
    medoids[moved] <- run$first[res[[1L]][moved]]
    best$medoids <- medoids
    best$cols <- res[[2L]]
    best$objective <- .vlt_clara_nearest_native(best$cols, wd, NULL, NULL, 0L)$objective
    return(best)
  }
  swapped <- FALSE
  for (first in seq(1L, length(cand), by = chunk)) {
    part <- cand[first:min(length(cand), first + chunk - 1L)]
    part <- part[!part %in% run$gid[medoids]]
    if (!length(part)) next
    x <- .vlt_clara_cross(run, part)
    res <- .vlt_pam_columns_native(cols, wd, x, 1e-11)
    rm(x)
    for (j in which(res[[1L]] > 0L)) medoids[res[[1L]][j]] <- run$first[part[j]]
    if (any(res[[1L]] > 0L)) {
      cols <- res[[2L]]
      swapped <- TRUE
    }
    rm(res)
    .vlt_clara_collect(run)
  }
  if (!swapped) return(NULL)
  best$medoids <- medoids
  best$cols <- cols
  best$objective <- .vlt_clara_nearest_native(cols, wd, NULL, NULL, 0L)$objective
  best
}

# Silhouette of the final clustering on the best sample's matrix.
.vlt_clara_silhouette <- function(dm, idx, cl, k, threads) {
  n <- length(idx)
  if (k < 2L) {
    return(data.frame(sequence = idx, cluster = unname(cl), neighbor = NA_integer_,
                      sil_width = NA_real_))
  }
  # Clusters absent from the sample are left out of the numbering there.
  present <- sort(unique(cl))
  local <- match(cl, present)
  rows <- .vlt_cluster_rows_native(dm, n, local, length(present), rep(1, n), rep(1, n),
                                   as.integer(max(1L, min(threads, n %/% 256L))))
  width <- if (length(present) < 2L) rep(NA_real_, n) else rows$width
  data.frame(sequence = idx, cluster = unname(cl), neighbor = present[rows$neighbor],
             sil_width = width)
}

#' @rdname vlt_clara
#' @param x For `print()`, a `vlt_clara` or `vlt_clara_list` object: the
#'   call, the objective, the mean silhouette width and each cluster's medoid
#'   and size (for several `k`, one line per `k`).
#' @export
print.vlt_clara <- function(x, ...) {
  cat(sprintf("Clustering of %d sequences around %d medoids (%s, norm \"%s\"), best of %d samples of %d, %d refinement round%s\n",
              length(x$clustering), x$k, x$method, x$norm, length(x$objectives),
              length(x$sample), x$refined, if (x$refined == 1L) "" else "s"))
  cat(sprintf("objective (weighted total distance to the medoids): %.6g\n", x$objective))
  cat(sprintf("mean silhouette width on the best sample: %.3f\n", x$avg_width))
  sizes <- tabulate(x$clustering, x$k)
  print(data.frame(cluster = seq_len(x$k), medoid = names(x$medoids), size = sizes,
                   row.names = NULL), row.names = FALSE)
  invisible(x)
}

#' @rdname vlt_clara
#' @export
print.vlt_clara_list <- function(x, ...) {
  cat(sprintf("Clusterings of %d sequences for k = %s\n", length(x[[1L]]$clustering),
              paste(names(x), collapse = ", ")))
  print(data.frame(k = vapply(x, `[[`, 0L, "k"), objective = vapply(x, `[[`, 0, "objective"),
                   avg_width = vapply(x, `[[`, 0, "avg_width"), row.names = NULL),
        row.names = FALSE)
  invisible(x)
}

.vlt_clara_weights <- function(weights, seq, N) {
  if (is.null(weights)) weights <- seq$weights
  if (is.null(weights)) return(rep(1, N))
  # range() reads the weights once, without a logical vector per check: an
  # NA or NaN makes it NA, an infinite weight infinite.
  bounds <- if (is.numeric(weights) && length(weights) == N) suppressWarnings(range(weights))
  if (is.null(bounds) || anyNA(bounds) || any(!is.finite(bounds)) || bounds[1L] < 0) {
    .vlt_stop("weights", sprintf("must be %d non-negative finite numbers, one per sequence", N))
  }
  if (!any(weights > 0)) .vlt_stop("weights", "must have a positive value")
  as.double(weights)
}

# The distances of every distinct sequence to the distinct sequences `cols`
# (numbers from 1), rows first in each pair, on the engine: in one call on
# this process, or in blocks of rows sent to the workers (each with the
# prepared set, once per worker).
.vlt_clara_cross <- function(run, cols) {
  engine <- run$engine
  rows <- run$rows
  if (engine$kind == "local") {
    th <- .vlt_threads_for(as.double(length(rows)) * length(cols), run$threads)
    return(.vlt_clara_block(rows, c(run$native, list(cols = rows[cols])), th))
  }
  nb <- max(1L, min(length(rows), engine$workers * 4L))
  blocks <- split(rows, cut(seq_along(rows), nb, labels = FALSE))
  parts <- .vlt_engine_apply(engine, unname(blocks), .vlt_clara_block, threads = run$threads,
                             shared = c(run$native, list(cols = rows[cols])))
  do.call(rbind, parts)
}

# One block of cross distances on the prepared set `st`, each pair taken
# with its lower distinct sequence first, as in the sample matrices: runs
# wherever the engine sends it. `threads` NULL: the worker's own default.
.vlt_clara_block <- function(rows, st, threads) {
  th <- if (is.null(threads)) vlt_threads() else threads
  .vlt_cross_native(st, st$norm, st$code, st$params, rows, st$cols, th, FALSE,
                    lower_first = TRUE)
}
