# Quality measures of clusterings, to compare them and to choose k.

#' Quality of clusterings, to choose the number of clusters
#'
#' Measures how well each of several clusterings of the same sequences fits
#' their distances, so that the number of clusters (or the method) can be
#' chosen on evidence: compare the measures across `k` and look for the `k`
#' where they are best or stop improving (see `plot()`).
#'
#' @section Measures:
#' With `w` the weights (1 without) and pairs `i < j` weighted by
#' `w[i] w[j]`. A weight counts as copies of the sequence: a sequence of
#' weight `w > 1` also stands for the `w (w - 1) / 2` pairs of its copies,
#' at distance 0 within its cluster, and its silhouette's mean distance to
#' its own cluster is over the cluster's weight less 1 (integer weights give
#' the measures of the set with each sequence repeated).
#' \describe{
#'   \item{`ASW`}{average silhouette width (weighted mean of the widths of
#'     [vlt_cluster_summary()], its means weighted too; a sequence alone in
#'     its cluster has width 0). Higher is better; above 0.5 a reasonable
#'     structure, above 0.7 a strong one.}
#'   \item{`PBC`}{point-biserial correlation between the distance of a pair
#'     and its being in different clusters. Higher is better.}
#'   \item{`HG`}{Hubert's gamma: Goodman and Kruskal's gamma of the same two,
#'     over the pairs of pairs whose distances differ. Higher is better.}
#'   \item{`C_index`}{Hubert and Levin's C index, `(S - Smin) / (Smax - Smin)`
#'     with `S` the total distance within clusters and `Smin`, `Smax` the
#'     totals of the smallest and largest distances of as many pairs. Lower
#'     is better.}
#'   \item{`CH`, `CHsq`}{the pseudo-F of Calinski and Harabasz,
#'     `(B / (k - 1)) / (W / (n - k))`, with the sums of squares within
#'     (`W`) and between (`B`) clusters from the distances (`CH`) or from
#'     their squares (`CHsq`, the classical statistic when the distances
#'     are Euclidean): the total is `T = sum(w[i] w[j] d[i, j]) / sum(w)` over
#'     the pairs, `W` the same within each cluster over its own weight,
#'     `B = T - W`; `n` is the total weight. Higher is better.}
#'   \item{`R2`, `R2sq`}{the share of the discrepancy explained, `B / T`,
#'     from the distances and from their squares. Higher is better, but it
#'     grows with `k`.}
#' }
#' `HG` and `C_index` rank the pairs by distance: over every pair when the
#' set has at most `max_pairs` pairs (1,414 sequences for the default), else
#' over a random sample of `max_pairs` pairs drawn with R's random numbers
#' (reproducible under [set.seed()]); the attribute `pairs` says how many
#' were used. The other measures use every pair.
#'
#' @section Sets too large for a matrix:
#' With a [vlt_clara()] result, `d` may be the sequence set it clustered:
#' the measures are then those of its best sample (for a list of them, the
#' sample of the first), whose matrix is computed again, with the method and
#' normalization of the clustering. For other clusterings of a set too large
#' for a matrix, `d` may be the sequence set with the method and its
#' parameters in `...`: the measures are those of a random sample of
#' `sample_size` sequences (the attribute `sample` holds it).
#'
#' @param d A `dist` object of the distances between the `n` sequences (a
#'   [vlt_dist()] result), or a sequence set (see Sets too large for a
#'   matrix).
#' @param clusterings The clusterings: a list of vectors of cluster labels
#'   (one per sequence), a matrix with one clustering per column, an
#'   `hclust` tree with the values of `k` to cut it at, a [vlt_pam()] or
#'   [vlt_clara()] result or a list of them over several `k`, or a single
#'   vector.
#' @param k For an `hclust` tree, the numbers of clusters to cut it into;
#'   by default `2:10`.
#' @param weights `NULL` or `n` non-negative weights (for a [vlt_pam()]
#'   result, its weights by default).
#' @param max_pairs The largest number of pairs ranked for `HG` and
#'   `C_index`.
#' @param sample_size,method,norm,... With a sequence set as `d` and
#'   clusterings that are not [vlt_clara()] results: the size of the random
#'   sample, and the method, normalization and parameters of [vlt_dist()].
#' @param threads Threads for the passes over the distances; by default
#'   [vlt_threads()]. The result does not depend on it.
#' @return A data frame of class `vlt_cluster_quality`, one row per
#'   clustering (named by it): `k` (the number of clusters) and the measures
#'   above. Attributes: `n` (the sequences measured), `pairs` (the pairs
#'   ranked for `HG` and `C_index`) and `sample` (the sequence numbers of a
#'   sample, `NULL` without).
#' @seealso [vlt_pam()], [vlt_clara()], [vlt_cluster_summary()].
#' @examples
#' data(transplant)
#' s <- vlt_seq(transplant[, paste0("y", 0:10)])
#' d <- vlt_dist(s, "om")
#' q <- vlt_cluster_quality(d, vlt_pam(d, 2:8))
#' q
#' plot(q)
#' # an hclust tree, cut at several k
#' vlt_cluster_quality(d, hclust(d, "ward.D2"), k = 2:6)
#' @export
vlt_cluster_quality <- function(d, clusterings, k = NULL, weights = NULL, max_pairs = 1e6,
                                sample_size = 2000L, method = NULL, norm = "none", ...,
                                threads = NULL) {
  if (missing(d)) .vlt_stop("d", "is missing")
  if (missing(clusterings)) .vlt_stop("clusterings", "is missing")
  max_pairs <- .vlt_number(max_pairs, "max_pairs", min = 1, integer = TRUE)
  threads <- .vlt_threads_arg(threads)
  if (is.null(weights)) weights <- .vlt_quality_weights_of(clusterings)
  cls <- .vlt_quality_clusterings(clusterings, k)
  sample <- NULL
  if (inherits(d, "vlt_seq")) {
    picked <- .vlt_quality_sample(d, clusterings, sample_size, method, norm, list(...))
    sample <- picked$sample
    d <- picked$d
    cls <- lapply(cls, function(cl) cl[sample])
    if (!is.null(weights)) weights <- weights[sample]
  } else {
    d <- .vlt_pam_dist(d)
  }
  n <- as.integer(attr(d, "Size"))
  for (i in seq_along(cls)) {
    if (length(cls[[i]]) != n) {
      .vlt_stop("clusterings", sprintf("holds a clustering of %d sequences where 'd' has %d",
                                       length(cls[[i]]), n))
    }
    if (anyNA(cls[[i]])) .vlt_stop("clusterings", "holds NA cluster labels")
  }
  w <- .vlt_pam_weights(weights, n)
  th <- as.integer(max(1L, min(threads, n %/% 256L)))
  P <- as.double(n) * (n - 1) / 2
  pairs <- if (P <= max_pairs) NULL else sample.int(P, max_pairs)
  ranked <- .vlt_rank_pairs_native(d, n, pairs)
  rows <- lapply(cls, function(cl) .vlt_quality_one(d, n, cl, w, ranked, th))
  out <- as.data.frame(do.call(rbind, rows))
  out$k <- as.integer(out$k)
  rownames(out) <- names(cls)
  attr(out, "n") <- n
  attr(out, "pairs") <- length(ranked$distance)
  attr(out, "sample") <- sample
  class(out) <- c("vlt_cluster_quality", "data.frame")
  out
}

# The weights a clustering object carries.
.vlt_quality_weights_of <- function(x) {
  if (inherits(x, "vlt_pam")) return(x$weights)
  if (inherits(x, "vlt_pam_list")) return(x[[1L]]$weights)
  NULL
}

# A named list of membership vectors.
.vlt_quality_clusterings <- function(x, k) {
  if (inherits(x, "hclust")) {
    if (is.null(k)) k <- 2:10
    n <- length(x$order)
    if (!is.numeric(k) || !length(k) || anyNA(k) || any(k != round(k)) || any(k < 1) ||
        any(k > n)) {
      .vlt_stop("k", sprintf("must hold whole numbers from 1 to %d to cut the tree", n))
    }
    out <- lapply(k, function(kk) unname(stats::cutree(x, kk)))
    names(out) <- as.character(k)
    return(out)
  }
  if (!is.null(k)) .vlt_stop("k", "is for an hclust tree only")
  if (inherits(x, c("vlt_pam", "vlt_clara"))) {
    return(stats::setNames(list(unname(x$clustering)), as.character(x$k)))
  }
  if (inherits(x, c("vlt_pam_list", "vlt_clara_list"))) {
    out <- lapply(x, function(f) unname(f$clustering))
    names(out) <- vapply(x, function(f) as.character(f$k), "")
    return(out)
  }
  if (is.matrix(x) || is.data.frame(x)) {
    out <- lapply(seq_len(ncol(x)), function(j) x[, j, drop = TRUE])
    names(out) <- if (is.null(colnames(x))) as.character(seq_len(ncol(x))) else colnames(x)
    return(out)
  }
  if (is.atomic(x) && !is.null(x)) return(list(`1` = x))
  if (is.list(x) && length(x) && all(vapply(x, is.atomic, TRUE))) {
    if (is.null(names(x))) names(x) <- as.character(seq_along(x))
    return(x)
  }
  .vlt_stop("clusterings", "must be a list of cluster labels, a matrix of them, an hclust tree, or a vlt_pam or vlt_clara result")
}

# The sample and its matrix for a sequence set: the clara sample, or a
# random one.
.vlt_quality_sample <- function(seq, x, sample_size, method, norm, args) {
  N <- length(seq$lengths)
  fit <- if (inherits(x, "vlt_clara")) x else if (inherits(x, "vlt_clara_list")) x[[1L]]
  if (!is.null(fit)) {
    if (length(fit$clustering) != N) {
      .vlt_stop("d", sprintf("has %d sequences where the clustering has %d", N,
                             length(fit$clustering)))
    }
    idx <- fit$sample
    d <- do.call(vlt_dist, c(list(seq[idx], fit$method, fit$norm), fit$args,
                             list(progress = FALSE)))
    return(list(sample = idx, d = d))
  }
  if (is.null(method)) {
    .vlt_stop("method", "is needed to compute the distances of a sample of 'd', a sequence set")
  }
  sample_size <- .vlt_number(sample_size, "sample_size", min = 2, integer = TRUE)
  idx <- sort(sample.int(N, min(N, sample_size)))
  d <- do.call(vlt_dist, c(list(seq[idx], method, norm), args, list(progress = FALSE)))
  list(sample = idx, d = d)
}

# The measures of one clustering.
.vlt_quality_one <- function(d, n, labels, w, ranked, threads) {
  g <- factor(labels)
  cl <- as.integer(g)
  G <- nlevels(g)
  rows <- .vlt_cluster_rows_native(d, n, cl, G, w, w, threads)
  W <- sum(w)
  Wc <- as.vector(tapply(w, g, sum))
  # Pair sums (each pair once) over every pair and within the clusters.
  # Weights count as copies: a sequence of weight w > 1 adds the w (w - 1) / 2
  # pairs of its copies, within its cluster at distance 0.
  self <- sum(pmax(0, w * (w - 1) / 2))
  pair_weight <- (W^2 - sum(w^2)) / 2 + self
  within_weight <- sum((Wc^2 - as.vector(tapply(w^2, g, sum))) / 2) + self
  total <- sum(w * rows$all) / 2
  total_sq <- sum(w * rows$all_sq) / 2
  within_c <- as.vector(tapply(w * rows$own, g, sum)) / 2
  within_c_sq <- as.vector(tapply(w * rows$own_sq, g, sum)) / 2
  asw <- if (G < 2L) NA_real_ else sum(w * rows$width) / W
  # Point-biserial: weighted correlation of the distance with "between".
  between_weight <- pair_weight - within_weight
  between_sum <- total - sum(within_c)
  pb <- between_weight / pair_weight
  mean_d <- total / pair_weight
  cov_db <- between_sum / pair_weight - mean_d * pb
  var_d <- total_sq / pair_weight - mean_d^2
  pbc <- if (G < 2L || G == n || !(var_d > 0)) NA_real_ else cov_db / sqrt(var_d * pb * (1 - pb))
  ss <- function(tot, within) {
    t_ss <- tot / W
    w_ss <- sum(within / Wc)
    b_ss <- t_ss - w_ss
    ch <- if (G < 2L || !(W > G) || !(w_ss > 0)) NA_real_ else (b_ss / (G - 1)) / (w_ss / (W - G))
    c(ch = ch, r2 = if (t_ss > 0) b_ss / t_ss else NA_real_)
  }
  lin <- ss(total, within_c)
  sq <- ss(total_sq, within_c_sq)
  # On a sample of pairs, the pairs of copies in the same proportion.
  share <- length(ranked$distance) / (as.double(n) * (n - 1) / 2)
  gc <- if (G < 2L) c(NA_real_, NA_real_) else .vlt_gamma_c_native(ranked, cl, w, self * share)
  c(k = G, ASW = asw, PBC = pbc, HG = gc[1], C_index = gc[2], CH = lin[["ch"]],
    CHsq = sq[["ch"]], R2 = lin[["r2"]], R2sq = sq[["r2"]])
}

#' @rdname vlt_cluster_quality
#' @param x For `print()`, a `vlt_cluster_quality` object.
#' @param digits Significant digits of `print()`.
#' @export
print.vlt_cluster_quality <- function(x, digits = 3, ...) {
  n <- attr(x, "n")
  cat(sprintf("Quality of %d clustering%s of %d sequences%s; HG and C_index on %s pairs\n",
              nrow(x), if (nrow(x) == 1L) "" else "s", n,
              if (is.null(attr(x, "sample"))) "" else " (a sample)",
              format(attr(x, "pairs"), big.mark = ",")))
  y <- x
  class(y) <- "data.frame"
  attr(y, "n") <- attr(y, "pairs") <- attr(y, "sample") <- NULL
  print(y, digits = digits, ...)
  invisible(x)
}

#' Plot quality measures against the number of clusters
#'
#' One panel per measure, its value against `k` (or against the clustering,
#' when several have the same `k`), with the best value marked.
#'
#' @param x A [vlt_cluster_quality()] result.
#' @param measures The measures to draw; by default all of them.
#' @param ... Passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' data(transplant)
#' s <- vlt_seq(transplant[, paste0("y", 0:10)])
#' d <- vlt_dist(s, "om")
#' plot(vlt_cluster_quality(d, vlt_pam(d, 2:8)))
#' @export
plot.vlt_cluster_quality <- function(x, measures = c("ASW", "PBC", "HG", "C_index", "CH", "CHsq",
                                                     "R2", "R2sq"), ...) {
  all_measures <- c("ASW", "PBC", "HG", "C_index", "CH", "CHsq", "R2", "R2sq")
  if (!is.character(measures) || !length(measures) || !all(measures %in% all_measures)) {
    .vlt_stop("measures", "must name measures among ", paste0('"', all_measures, '"',
                                                              collapse = ", "))
  }
  by_k <- !anyDuplicated(x$k)
  at <- if (by_k) x$k else seq_len(nrow(x))
  o <- order(at)
  nm <- length(measures)
  old <- graphics::par(mfrow = grDevices::n2mfrow(nm), mar = c(4, 4, 2, 1))
  on.exit(graphics::par(old), add = TRUE)
  for (m in measures) {
    v <- x[[m]][o]
    graphics::plot(at[o], v, type = "b", pch = 19, xlab = if (by_k) "k" else "clustering",
                   ylab = m, main = m, xaxt = if (by_k) "s" else "n", ...)
    if (!by_k) graphics::axis(1, at = seq_len(nrow(x)), labels = rownames(x)[o])
    if (any(is.finite(v))) {
      best <- if (m == "C_index") which.min(v) else which.max(v)
      graphics::points(at[o][best], v[best], pch = 1, cex = 2, col = "red")
    }
  }
  invisible(x)
}
