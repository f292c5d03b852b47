# Clustering of large sets around medoids found on samples.

#' Clustering large sets of sequences around medoids
#'
#' Clusters a set of sequences too large for a full distance matrix: for
#' each of `samples` random samples, computes the full matrix of the sample
#' with [vlt_dist()], finds `k` medoids on it (k-medoids by the BUILD and
#' SWAP steps of partitioning around medoids), then the distances of every
#' sequence of the set to those medoids with [vlt_crossdist()], and keeps the
#' sample whose medoids give the smallest (weighted) total distance of the
#' sequences to their nearest medoid.
#'
#' The k-medoids step is the package's own, weighted: a sequence of weight
#' `w` counts `w` times in the objective, which the `cluster` package's
#' `pam()` cannot do. Without weights it finds the medoids that
#' `cluster::pam()` finds on the sample's matrix, up to ties.
#'
#' Several values of `k` in one call reuse the samples and their matrices.
#' Sampling uses R's random numbers on this process only, so that the result
#' is reproducible under [set.seed()] and does not depend on where the work
#' runs: on threads of this process (`cluster = NULL`), on the workers of a
#' `parallel` cluster, or through the current plan of the `future` package
#' (`cluster = "future"`, with `future.apply` installed), which lets a
#' scheduler behind a future backend run the same call. Each distance is
#' computed by the same code on every engine, so the results are identical
#' whatever the engine and the number of workers or threads.
#'
#' @section Memory:
#' The peak is bounded by one sample's distance matrix (`4 n (n - 1)` bytes
#' for a sample of `n` sequences), the matrix of the distances of the
#' distinct sequences to the medoids of every sample (`8 D m` bytes for `D`
#' distinct sequences and `m` medoids over all samples and values of `k`)
#' and the set itself; never the `4 N (N - 1)` bytes of the full matrix.
#' With a cluster or a future plan, the distinct sequences are sent in
#' blocks, so that each worker holds a block and the medoids only.
#'
#' @inheritParams vlt_dist
#' @param k The number of clusters: one or more whole numbers, each at least
#'   1 and less than the number of sequences.
#' @param samples The number of samples.
#' @param sample_size The number of sequences of each sample; by default
#'   `10 * (40 + 2 * max(k))`, or every sequence when the set is smaller.
#' @param weights Optional case weights, one per sequence (non-negative,
#'   finite); by default the weights of `seq` (see [vlt_seq()]), 1 when it
#'   has none.
#' @param cluster `NULL` (threads of this process), a cluster made by
#'   [parallel::makeCluster()], or `"future"` to use the current
#'   [future::plan()] through `future.apply`.
#' @param progress Show a progress bar over the samples.
#' @return For one `k`, an object of class `vlt_clara`: a list with
#'   \describe{
#'     \item{`k`}{the number of clusters;}
#'     \item{`medoids`}{the sequence numbers (from 1) of the medoids in
#'       `seq`, named by their labels;}
#'     \item{`medoid_seq`}{the medoids as a sequence set;}
#'     \item{`clustering`}{the cluster (1 to `k`) of every sequence, named by
#'       the labels;}
#'     \item{`distance`}{the distance of every sequence to its medoid;}
#'     \item{`objective`}{the weighted total of those distances;}
#'     \item{`objectives`}{the objective of every sample;}
#'     \item{`sample`}{the sequence numbers of the best sample;}
#'     \item{`silhouette`}{for the members of the best sample, a data frame
#'       of their sequence number, cluster, neighbouring cluster and
#'       silhouette width, computed on the sample's matrix;}
#'     \item{`avg_width`}{the mean silhouette width over the sample;}
#'     \item{`method`, `norm`}{the method and normalization.}
#'   }
#'   For several values of `k`, a list of such objects named by `k`, of
#'   class `vlt_clara_list`.
#' @seealso [vlt_crossdist()], [vlt_medoids()], [vlt_dist()] for sets whose
#'   full matrix fits.
#' @examples
#' data(transplant)
#' s <- vlt_seq(transplant[, paste0("y", 0:10)])
#' set.seed(1)
#' cl <- vlt_clara(s, k = 3, "om", samples = 3, sample_size = 100)
#' cl
#' table(cl$clustering)
#' format(cl$medoid_seq)
#' @export
vlt_clara <- function(seq, k, method = "om", norm = "none", ..., samples = 5L,
                      sample_size = NULL, weights = NULL, threads = NULL, cluster = NULL,
                      progress = interactive()) {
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
  if (is.null(sample_size)) sample_size <- 10 * (40 + 2 * max(k))
  sample_size <- .vlt_number(sample_size, "sample_size", min = 1, integer = TRUE)
  if (sample_size <= max(k)) {
    .vlt_stop("sample_size", "must be larger than the largest 'k'")
  }
  sample_size <- as.integer(min(sample_size, N))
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

  draws <- lapply(seq_len(samples), function(i) sort(sample.int(N, sample_size)))
  tasks <- lapply(draws, function(idx) {
    list(seq = seq[idx], weights = w[idx], k = k, method = req$method,
         norm = names(.vlt_norms)[match(req$norm_code, .vlt_norms)], args = args,
         threads = threads)
  })
  fits <- .vlt_engine_apply(engine, tasks, .vlt_clara_sample, progress)

  # Every medoid of every sample and k, each distinct one once, as columns of
  # one matrix of distances from the distinct sequences of the set.
  prepared <- .vlt_prepare(seq, spells = req$info$spells)
  gid <- .vlt_group_ids(prepared)
  med_all <- unlist(lapply(seq_len(samples), function(i) {
    unlist(lapply(fits[[i]]$medoids, function(m) draws[[i]][m]), use.names = FALSE)
  }), use.names = FALSE)
  med_cols <- unique(gid[med_all])
  distinct_rep <- prepared$groupmembers[prepared$groupstart[seq_len(prepared$dim[1])] + 1L]
  cross <- .vlt_clara_cross(engine, seq, distinct_rep, distinct_rep[med_cols], req, args,
                            threads)
  wd <- vapply(split(w, factor(gid, levels = seq_len(prepared$dim[1]))), sum, 0)

  labels <- .vlt_labels(seq)
  fits_k <- lapply(seq_along(k), function(ki) {
    best <- NULL
    objectives <- numeric(samples)
    for (i in seq_len(samples)) {
      med <- draws[[i]][fits[[i]]$medoids[[ki]]]
      cols <- match(gid[med], med_cols)
      sub <- cross[, cols, drop = FALSE]
      near <- max.col(-sub, ties.method = "first")
      dmin <- sub[cbind(seq_len(nrow(sub)), near)]
      objectives[i] <- sum(wd * dmin)
      if (is.null(best) || objectives[i] < best$objective) {
        best <- list(sample = i, medoids = med, near = near, dmin = dmin,
                     objective = objectives[i])
      }
    }
    fit <- fits[[best$sample]]
    medoids <- best$medoids
    names(medoids) <- labels[medoids]
    clustering <- best$near[gid]
    names(clustering) <- labels
    distance <- best$dmin[gid]
    names(distance) <- labels
    sil <- fit$silhouette[[ki]]
    sil$sequence <- draws[[best$sample]][sil$sequence]
    structure(list(k = k[ki], medoids = medoids, medoid_seq = seq[medoids],
                   clustering = clustering, distance = distance,
                   objective = best$objective, objectives = objectives,
                   sample = draws[[best$sample]], silhouette = sil,
                   avg_width = if (nrow(sil)) mean(sil$sil_width) else NA_real_,
                   method = req$method,
                   norm = names(.vlt_norms)[match(req$norm_code, .vlt_norms)]),
              class = "vlt_clara")
  })
  if (length(k) == 1L) return(fits_k[[1L]])
  names(fits_k) <- as.character(k)
  structure(fits_k, class = "vlt_clara_list")
}

#' @rdname vlt_clara
#' @param x For `print()`, a `vlt_clara` or `vlt_clara_list` object: the
#'   call, the objective, the mean silhouette width and each cluster's medoid
#'   and size (for several `k`, one line per `k`).
#' @export
print.vlt_clara <- function(x, ...) {
  cat(sprintf("Clustering of %d sequences around %d medoids (%s, norm \"%s\"), best of %d samples of %d\n",
              length(x$clustering), x$k, x$method, x$norm, length(x$objectives),
              length(x$sample)))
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
  if (!is.numeric(weights) || length(weights) != N || anyNA(weights) ||
      any(!is.finite(weights)) || any(weights < 0)) {
    .vlt_stop("weights", sprintf("must be %d non-negative finite numbers, one per sequence", N))
  }
  if (!any(weights > 0)) .vlt_stop("weights", "must have a positive value")
  as.double(weights)
}

# One sample: its full matrix, the medoids for every k (positions in the
# sample), and the silhouette of the sample's clustering around them. Runs
# wherever the engine sends it: it uses only the exported functions and
# what the task holds.
.vlt_clara_sample <- function(task) {
  d <- do.call(veltris::vlt_dist, c(list(task$seq, task$method, task$norm),
                                    task$args, list(threads = task$threads,
                                                    progress = FALSE)))
  D <- as.matrix(d)
  dimnames(D) <- NULL
  medoids <- lapply(task$k, function(kk) .vlt_pam(D, kk, task$weights))
  sil <- lapply(medoids, function(m) .vlt_silhouette(D, m))
  list(medoids = medoids, silhouette = sil)
}

# Weighted k-medoids on a full matrix D (D[j, h]: distance of member j to
# candidate h): the greedy BUILD step, then SWAP steps, each taking the
# exchange of a medoid and a non-medoid that lowers the weighted total
# most, until none lowers it. Returns the medoids' positions, sorted.
.vlt_pam <- function(D, k, w) {
  n <- nrow(D)
  if (k >= n) return(seq_len(n))
  WD <- D * w
  tot <- colSums(WD)
  med <- which.min(tot)
  near <- D[, med]
  while (length(med) < k) {
    gain <- colSums(w * pmax(near - D, 0))
    gain[med] <- -Inf
    h <- which.max(gain)
    med <- c(med, h)
    near <- pmin(near, D[, h])
  }
  repeat {
    Dm <- D[, med, drop = FALSE]
    o <- apply(Dm, 1L, order)
    if (is.null(dim(o))) o <- matrix(o, 1L)
    first <- o[1L, ]
    dn <- Dm[cbind(seq_len(n), first)]
    ds <- if (k > 1L) Dm[cbind(seq_len(n), o[2L, ])] else rep(Inf, n)
    current <- sum(w * dn)
    best <- 0
    swap <- NULL
    for (i in seq_len(k)) {
      base <- ifelse(first == i, ds, dn)
      cost <- colSums(w * pmin(D, base))
      cost[med] <- Inf
      h <- which.min(cost)
      delta <- cost[h] - current
      if (delta < best - 1e-12 * max(1, abs(current))) {
        best <- delta
        swap <- c(i, h)
      }
    }
    if (is.null(swap)) break
    med[swap[1L]] <- swap[2L]
  }
  sort(med)
}

# Silhouette widths of the clustering of a sample around the medoids `med`
# (positions), on its full matrix: each member's cluster is its nearest
# medoid (the first on a tie); a member alone in its cluster has width 0.
.vlt_silhouette <- function(D, med) {
  n <- nrow(D)
  k <- length(med)
  cl <- max.col(-D[, med, drop = FALSE], ties.method = "first")
  if (k < 2L) {
    return(data.frame(sequence = seq_len(n), cluster = cl, neighbor = NA_integer_,
                      sil_width = 0))
  }
  sizes <- tabulate(cl, k)
  # Mean distance of every member to every cluster, itself left out of its own.
  sums <- vapply(seq_len(k), function(c) rowSums(D[, cl == c, drop = FALSE]), numeric(n))
  if (n == 1L) sums <- matrix(sums, 1L)
  own <- cbind(seq_len(n), cl)
  denom <- matrix(sizes, n, k, byrow = TRUE)
  denom[own] <- denom[own] - 1
  means <- sums / denom
  a <- means[own]
  means[own] <- Inf
  nb <- max.col(-means, ties.method = "first")
  b <- means[cbind(seq_len(n), nb)]
  s <- (b - a) / pmax(a, b)
  s[sizes[cl] == 1L | !is.finite(s)] <- 0
  data.frame(sequence = seq_len(n), cluster = cl, neighbor = nb, sil_width = s)
}

# The distances of the sequences `rows` of `seq` to the sequences `cols`
# of `seq` (numbers from 1), on the engine: in one call on this process,
# or in blocks of rows sent to the workers.
.vlt_clara_cross <- function(engine, seq, rows, cols, req, args, threads) {
  y <- seq[cols]
  norm <- names(.vlt_norms)[match(req$norm_code, .vlt_norms)]
  one <- function(r) {
    list(x = seq[r], y = y, method = req$method, norm = norm, args = args, threads = threads)
  }
  if (engine$kind == "local") {
    parts <- list(.vlt_clara_block(one(rows)))
  } else {
    nb <- max(1L, min(length(rows), engine$workers * 4L))
    blocks <- split(rows, cut(seq_along(rows), nb, labels = FALSE))
    parts <- .vlt_engine_apply(engine, lapply(blocks, one), .vlt_clara_block, FALSE)
  }
  out <- do.call(rbind, parts)
  dimnames(out) <- NULL
  out
}

.vlt_clara_block <- function(task) {
  out <- do.call(veltris::vlt_crossdist, c(list(task$x, task$y, task$method, task$norm),
                                           task$args, list(threads = task$threads,
                                                           progress = FALSE)))
  attributes(out) <- list(dim = dim(out))
  out
}

# Where tasks run: "local" (this process, one task after another, each on
# the threads it asks for), "cluster" (a parallel cluster) or "future" (the
# current future plan).
.vlt_engine <- function(cluster) {
  if (is.null(cluster)) return(list(kind = "local", workers = 1L))
  if (identical(cluster, "future")) {
    if (!requireNamespace("future.apply", quietly = TRUE)) {
      .vlt_stop("cluster", "is \"future\", which needs the future.apply package")
    }
    return(list(kind = "future", workers = max(1L, as.integer(future::nbrOfWorkers()))))
  }
  if (!inherits(cluster, "cluster")) {
    .vlt_stop("cluster", "must be NULL, a cluster made by parallel::makeCluster() or \"future\"")
  }
  if (length(cluster) < 1L) .vlt_stop("cluster", "has no worker")
  .vlt_cluster_load(cluster)
  list(kind = "cluster", cl = cluster, workers = length(cluster))
}

# lapply(tasks, fun) on the engine, in order. With `progress`, a bar over the
# tasks (drawn as they come back: one round of tasks per worker at a time).
.vlt_engine_apply <- function(engine, tasks, fun, progress) {
  run <- function(idx) {
    switch(engine$kind,
           local = lapply(tasks[idx], fun),
           cluster = parallel::clusterApplyLB(engine$cl, tasks[idx], fun),
           future = future.apply::future_lapply(tasks[idx], fun, future.seed = NULL,
                                                future.packages = "veltris"))
  }
  if (!progress || !length(tasks)) return(run(seq_along(tasks)))
  out <- vector("list", length(tasks))
  bar <- .vlt_progress_start(progress, length(tasks), "Samples")
  step <- if (engine$kind == "local") 1L else engine$workers
  for (start in seq(1L, length(tasks), by = step)) {
    idx <- start:min(length(tasks), start + step - 1L)
    out[idx] <- run(idx)
    .vlt_progress_set(bar, max(idx))
  }
  .vlt_progress_done(bar)
  out
}
