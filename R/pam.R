# k-medoids on a full distance matrix, read in place from its `dist` vector.

#' Clustering around medoids on a full distance matrix
#'
#' Finds `k` medoids that make the (weighted) total distance of the
#' sequences to their nearest medoid small: the BUILD start of partitioning
#' around medoids, then eager swaps, each candidate scored against every
#' medoid it could replace in one pass over its distances (the O(k)
#' evaluation of Schubert and Rousseeuw's FasterPAM). It reaches the quality
#' of PAM's swap phase (every single exchange of a medoid and a non-medoid
#' is tried until none lowers the objective) in a fraction of its time, and
#' reads the `dist` vector where it is: no square matrix is made.
#'
#' @section Rule of the search:
#' The same data give the same medoids on every machine, build and number of
#' threads. Every sum runs over the sequences in their order, in plain
#' double arithmetic. BUILD adds the sequence of largest gain, the first in
#' the set's order on a tie (gains are compared as computed, with no
#' tolerance). The swap phase visits the non-medoids in the set's order,
#' cyclically; a candidate replaces the medoid whose exchange lowers the
#' objective most (the first on a tie) as soon as the exchange lowers the
#' objective by more than `1e-11` times its value, and the search stops once
#' every non-medoid in a row has been visited without a swap. Threads score
#' the next candidates of that order together; the first in the order that
#' gains is taken and the candidates after it are scored again, so the
#' swaps are those of the one-thread visit.
#'
#' Several values of `k` share one BUILD: its first `k` medoids are the
#' BUILD start of each `k`.
#'
#' @section Memory:
#' Beyond `d` itself: about `8 n (k + 6)` bytes, plus the rows the threads
#' read at a time (at most 4 MB per thread).
#'
#' @param d A `dist` object of the distances between `n` sequences (for
#'   example a [vlt_dist()] result), finite and non-negative; a square
#'   matrix is turned into one (its lower triangle).
#' @param k The number of clusters: one or more whole numbers from 1 to
#'   `n - 1`.
#' @param weights `NULL` (every sequence counts once) or `n` non-negative
#'   finite weights: a sequence of weight `w` counts `w` times in the
#'   objective (a sequence of weight 0 can still be a medoid).
#' @param init `"build"` (the greedy BUILD start), `"random"` (`k` sequences
#'   drawn with R's random numbers, reproducible under [set.seed()]), or the
#'   sequence numbers of `k` starting medoids (for one `k`).
#' @param silhouette Also compute the silhouette widths (`silinfo`).
#' @param threads Threads for scoring the candidates; by default
#'   [vlt_threads()]. The result does not depend on it.
#' @return For one `k`, an object of class `vlt_pam`, in the shape of a
#'   [cluster::pam()] result:
#'   \describe{
#'     \item{`k`}{the number of clusters;}
#'     \item{`medoids`, `id.med`}{the sequence numbers of the medoids, in
#'       increasing order, named by their labels when `d` has labels;}
#'     \item{`clustering`}{the cluster of every sequence: the number of its
#'       nearest medoid in that order, the first on a tie;}
#'     \item{`distance`}{the distance of every sequence to its medoid;}
#'     \item{`objective`}{as in [cluster::pam()]: the weighted mean distance
#'       to the medoids at the start (`build`) and at the end (`swap`);}
#'     \item{`total`}{the weighted total distance to the medoids (the
#'       `objective` of [vlt_clara()]);}
#'     \item{`swaps`}{the number of swaps made;}
#'     \item{`silinfo`}{with `silhouette = TRUE`: `widths` (a matrix of
#'       `cluster`, `neighbor` and `sil_width` by sequence, ordered by cluster
#'       and decreasing width, as [cluster::pam()] gives it),
#'       `clus.avg.widths` and `avg.width` (weighted means under `weights`);
#'       a sequence alone in its cluster has width 0;}
#'     \item{`weights`}{the weights, `NULL` without.}
#'   }
#'   For several values of `k`, a list of such objects named by `k`, of
#'   class `vlt_pam_list`. [vlt_cluster_summary()] and
#'   [vlt_cluster_quality()] take either; for a plot,
#'   `plot(s, group = fit$clustering, medoids = fit$medoids)`.
#' @seealso [vlt_clara()] for sets too large for a full matrix,
#'   [vlt_cluster_quality()] to compare values of `k`.
#' @examples
#' data(transplant)
#' s <- vlt_seq(transplant[, paste0("y", 0:10)])
#' d <- vlt_dist(s, "om")
#' fit <- vlt_pam(d, 4)
#' fit
#' vlt_cluster_summary(d, fit)
#' fits <- vlt_pam(d, 2:6)
#' sapply(fits, `[[`, "total")
#' @export
vlt_pam <- function(d, k, weights = NULL, init = "build", silhouette = FALSE, threads = NULL) {
  if (missing(d)) .vlt_stop("d", "is missing")
  d <- .vlt_pam_dist(d)
  n <- as.integer(attr(d, "Size"))
  if (n < 2L) .vlt_stop("d", "must hold the distances of at least 2 sequences")
  if (missing(k)) .vlt_stop("k", "is missing")
  if (!is.numeric(k) || !length(k) || anyNA(k) || any(k != round(k)) || any(k < 1) ||
      any(k >= n)) {
    .vlt_stop("k", sprintf("must hold whole numbers from 1 to %d (the number of sequences less one)",
                           n - 1L))
  }
  k <- sort(unique(as.integer(k)))
  w <- .vlt_pam_weights(weights, n)
  silhouette <- .vlt_flag(silhouette, "silhouette")
  threads <- .vlt_threads_arg(threads)
  # Below a few hundred sequences a thread has too little to do.
  threads <- as.integer(max(1L, min(threads, n %/% 256L)))
  starts <- .vlt_pam_init(init, k, n)
  fits <- if (is.null(starts)) {
    .vlt_pam_native(d, n, k, w, NULL, threads)
  } else {
    lapply(seq_along(k), function(i) .vlt_pam_native(d, n, k[i], w, starts[[i]], threads)[[1L]])
  }
  labels <- attr(d, "Labels")
  out <- lapply(seq_along(k), function(i) {
    .vlt_pam_result(fits[[i]], k[i], d, n, w, labels, silhouette, threads,
                    if (is.null(weights)) NULL else w)
  })
  if (length(k) == 1L) return(out[[1L]])
  names(out) <- as.character(k)
  structure(out, class = "vlt_pam_list")
}

.vlt_pam_dist <- function(d) {
  if (inherits(d, "dist")) {
    n <- attr(d, "Size")
    if (!is.numeric(d) || is.null(n) || length(d) != as.double(n) * (n - 1) / 2) {
      .vlt_stop("d", "is a 'dist' object whose length does not match its attribute Size")
    }
    # Read where it is: changing an attribute here would copy the vector.
    if (!is.double(d)) d <- structure(as.double(d), Size = n, Labels = attr(d, "Labels"),
                                      class = "dist")
    return(d)
  }
  if (is.numeric(d) && is.matrix(d) && nrow(d) == ncol(d)) {
    if (anyNA(d)) .vlt_stop("d", "holds NA distances: every distance must be a finite number")
    out <- stats::as.dist(d)
    storage.mode(out) <- "double"
    return(out)
  }
  .vlt_stop("d", "must be a 'dist' object (for example from vlt_dist()) or a square numeric matrix")
}

.vlt_pam_weights <- function(weights, n) {
  if (is.null(weights)) return(rep(1, n))
  if (!is.numeric(weights) || length(weights) != n || anyNA(weights) ||
      any(!is.finite(weights)) || any(weights < 0)) {
    .vlt_stop("weights", sprintf("must hold %d non-negative finite numbers, one per sequence", n))
  }
  if (!any(weights > 0)) .vlt_stop("weights", "must have a positive value")
  as.double(weights)
}

# NULL for BUILD, else one start (sequence numbers) per k.
.vlt_pam_init <- function(init, k, n) {
  if (is.character(init) && length(init) == 1L && !is.na(init)) {
    init <- .vlt_choice(init, c("build", "random"), "init")
    if (init == "build") return(NULL)
    return(lapply(k, function(kk) sample.int(n, kk)))
  }
  if (!is.numeric(init) || anyNA(init) || any(init != round(init)) || any(init < 1) ||
      any(init > n) || anyDuplicated(init)) {
    .vlt_stop("init", sprintf("must be \"build\", \"random\" or different sequence numbers from 1 to %d", n))
  }
  if (length(k) != 1L || length(init) != k) {
    .vlt_stop("init", sprintf("holds %d medoids: give one value of 'k' equal to it", length(init)))
  }
  list(as.integer(init))
}

.vlt_pam_result <- function(fit, k, d, n, w, labels, silhouette, threads, weights) {
  medoids <- fit$medoids
  clustering <- fit$clustering
  distance <- fit$distance
  if (!is.null(labels)) {
    names(medoids) <- labels[medoids]
    names(clustering) <- names(distance) <- labels
  }
  tw <- sum(w)
  out <- list(k = k, medoids = medoids, id.med = medoids, clustering = clustering,
              distance = distance,
              objective = c(build = fit$start_objective / tw, swap = fit$objective / tw),
              total = fit$objective, swaps = fit$swaps, weights = weights)
  if (silhouette) out$silinfo <- .vlt_silinfo(d, n, clustering, k, w, threads, labels)
  structure(out, class = "vlt_pam")
}

# Silhouette information in the shape of cluster::pam()'s `silinfo`, from
# the compiled pass over `d`; averages weighted by `w`.
.vlt_silinfo <- function(d, n, clustering, k, w, threads, labels) {
  rows <- .vlt_cluster_rows_native(d, n, clustering, k, w, w, threads)
  widths <- cbind(cluster = as.integer(clustering), neighbor = rows$neighbor,
                  sil_width = rows$width)
  rownames(widths) <- if (is.null(labels)) seq_len(n) else labels
  ord <- order(widths[, "cluster"], -widths[, "sil_width"], seq_len(n))
  clus <- vapply(seq_len(k), function(c) {
    m <- clustering == c
    sum(w[m] * rows$width[m]) / sum(w[m])
  }, 0)
  list(widths = widths[ord, , drop = FALSE], clus.avg.widths = clus,
       avg.width = if (k < 2L) NA_real_ else sum(w * rows$width) / sum(w))
}

#' @rdname vlt_pam
#' @param x For `print()`, a `vlt_pam` or `vlt_pam_list` object: the number
#'   of swaps, the objective at the start and the end, and each cluster's
#'   medoid and size (for several `k`, one line per `k`).
#' @param ... Not used.
#' @export
print.vlt_pam <- function(x, ...) {
  cat(sprintf("k-medoids of %d sequences around %d medoids, %d swap%s after the start\n",
              length(x$clustering), x$k, x$swaps, if (x$swaps == 1L) "" else "s"))
  cat(sprintf("objective (weighted mean distance to the medoids): start %.6g, end %.6g\n",
              x$objective[["build"]], x$objective[["swap"]]))
  if (!is.null(x$silinfo)) cat(sprintf("average silhouette width: %.3f\n", x$silinfo$avg.width))
  med <- if (is.null(names(x$medoids))) x$medoids else names(x$medoids)
  print(data.frame(cluster = seq_len(x$k), medoid = med, size = tabulate(x$clustering, x$k),
                   row.names = NULL), row.names = FALSE)
  invisible(x)
}

#' @rdname vlt_pam
#' @export
print.vlt_pam_list <- function(x, ...) {
  cat(sprintf("k-medoids of %d sequences for k = %s\n", length(x[[1L]]$clustering),
              paste(names(x), collapse = ", ")))
  print(data.frame(k = vapply(x, `[[`, 0L, "k"), total = vapply(x, `[[`, 0, "total"),
                   objective = vapply(x, function(f) f$objective[["swap"]], 0),
                   swaps = vapply(x, `[[`, 0L, "swaps"), row.names = NULL), row.names = FALSE)
  invisible(x)
}
