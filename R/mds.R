# A map of the distances: classical (weighted) scaling, landmark scaling for
# large sets, and its plot.

#' A map of the distances: multidimensional scaling
#'
#' Places the sequences in `k` dimensions so that the Euclidean distances
#' between the points approach the distances between the sequences, by
#' classical (Torgerson-Gower) scaling, as [stats::cmdscale()] does: with
#' `A = -d^2 / 2` centred on the (weighted) mean, `B = (I - 1 s') A (I - s 1')`
#' with `s` the weights divided by their total, the axes are the
#' eigenvectors of `S^(1/2) B S^(1/2)` (`S = diag(s)`), scaled by the square
#' roots of their eigenvalues. Without weights (or with equal ones) the
#' points are those of `cmdscale(d, k)` up to the sign of each axis; a
#' sequence of weight `w` counts as `w` copies. Sequences of weight 0 do
#' not shape the map and are placed on it afterwards, as points added to a
#' finished configuration are (Gower's formula).
#'
#' `inertia` is the share of each axis in the total inertia (the sum of
#' all eigenvalues, `sum_i s_i ||x_i||^2` over every dimension): the part of
#' the distances the axis shows. When the distances are not Euclidean some
#' eigenvalues are negative and the shares of the first axes may add up to
#' more than their part of the picture suggests; `eig` holds every
#' eigenvalue (times the total weight, so that unit weights give those of
#' `cmdscale(d, eig = TRUE)`).
#'
#' @section Large sets:
#' The full scaling needs the `n x n` matrix and an eigen decomposition of
#' it (a few seconds at 2,000 sequences, minutes at 10,000). For a larger
#' set give the set itself as `d` and the arguments of [vlt_dist()] in
#' `...`: the map is made by landmark scaling, the full scaling of a few
#' landmark sequences, on which every sequence is then placed from its
#' distances to the landmarks ([vlt_crossdist()]). `landmarks` is their
#' number (a random sample), their sequence numbers, or a `vlt_clara`
#' result, whose best sample (which holds its medoids) is then used. The
#' result records the landmarks.
#'
#' @param d A `dist` object or a square matrix of distances; or a
#'   [vlt_seq()] set (see Large sets).
#' @param k The number of dimensions.
#' @param weights Case weights, one per sequence: by default those of the set
#'   when `d` is one, else 1 each.
#' @param landmarks With a set as `d`: the number of landmarks (default
#'   500, or the whole set when smaller), their sequence numbers, or a
#'   `vlt_clara` result.
#' @param ... With a set as `d`: the arguments of [vlt_dist()] (`method`,
#'   `norm`, costs).
#' @return An object of class `vlt_mds`: a list with `points` (one row per
#'   sequence, one column per axis), `eig`, `inertia` (the share of each of
#'   the `k` axes), `weights` and `landmarks` (the sequence numbers of the
#'   landmarks, or `NULL`).
#' @seealso [plot.vlt_mds()], [vlt_discrepancy()]
#' @examples
#' data(transplant)
#' s <- vlt_seq(transplant[1:150, paste0("y", 0:10)])
#' d <- vlt_dist(s, "om")
#' m <- vlt_mds(d)
#' m
#' plot(m, group = cutree(hclust(d, "ward.D2"), 3))
#' @export
vlt_mds <- function(d, k = 2, weights = NULL, landmarks = NULL, ...) {
  k <- .vlt_number(k, "k", min = 1, integer = TRUE)
  if (inherits(d, "vlt_seq")) return(.vlt_mds_landmarks(d, k, weights, landmarks, list(...)))
  if (!is.null(landmarks)) .vlt_stop("landmarks", "is used only with a set of sequences as 'd'")
  if (length(list(...))) .vlt_stop("...", "is used only with a set of sequences as 'd'")
  dd <- .vlt_dist_input(d)
  n <- dd$N
  m <- if (dd$is_dist) as.matrix(dd$v) else unname(as.matrix(dd$m))
  if (anyNA(m) || any(!is.finite(m))) .vlt_stop("d", "must hold finite distances")
  w <- .vlt_discrepancy_weights(weights, n)
  if (sum(w > 0) <= k) {
    .vlt_stop("k", sprintf("must be less than the number of sequences of positive weight (%d)", sum(w > 0)))
  }
  fit <- .vlt_mds_fit(m^2, w, k)
  rownames(fit$points) <- if (is.null(dd$labels)) NULL else dd$labels
  structure(c(fit, list(weights = w, landmarks = NULL)), class = "vlt_mds")
}

# Weighted classical scaling of the squared distances `d2`: the sequences of
# positive weight make the configuration, those of weight 0 are placed on
# it. Returns the points, every eigenvalue (times the total weight) and the
# inertia share of the first k axes.
.vlt_mds_fit <- function(d2, w, k) {
  n <- nrow(d2)
  pos <- which(w > 0)
  W <- sum(w)
  s <- w[pos] / W
  a <- -d2[pos, pos, drop = FALSE] / 2
  # B = J A J' with J = I - 1 s': subtract the weighted row and column means.
  as_ <- as.vector(a %*% s)
  b <- a - outer(as_, rep(1, length(pos))) - outer(rep(1, length(pos)), as_) + sum(s * as_)
  rs <- sqrt(s)
  msym <- b * outer(rs, rs)
  msym <- (msym + t(msym)) / 2
  e <- eigen(msym, symmetric = TRUE)
  lam <- e$values[seq_len(k)]
  if (any(lam <= 0)) {
    .vlt_stop("k", sprintf("asks for %d axes, but only %d eigenvalues are positive", k, sum(e$values > 0)))
  }
  x <- e$vectors[, seq_len(k), drop = FALSE] * outer(1 / rs, sqrt(lam))
  points <- matrix(0, n, k)
  points[pos, ] <- x
  zero <- which(w == 0)
  if (length(zero)) {
    # Gower: y = -1/2 Lambda^-1 X' S (delta_y - D2 s) for a point of weight 0.
    ref <- as.vector(d2[pos, pos, drop = FALSE] %*% s)
    delta <- d2[zero, pos, drop = FALSE]
    points[zero, ] <- -0.5 * sweep(delta, 2, ref) %*% (x * s) %*% diag(1 / lam, k)
  }
  colnames(points) <- paste0("axis", seq_len(k))
  list(points = points, eig = e$values * W, inertia = lam / sum(e$values))
}

.vlt_mds_landmarks <- function(seq, k, weights, landmarks, args) {
  N <- length(seq$lengths)
  w <- if (is.null(weights)) .vlt_seq_weights(seq) else .vlt_discrepancy_weights(weights, N)
  if (inherits(landmarks, "vlt_clara")) {
    if (length(landmarks$clustering) != N) {
      .vlt_stop("landmarks", sprintf("is a clustering of %d sequences; the set has %d",
                                     length(landmarks$clustering), N))
    }
    if (is.null(args$method)) args$method <- landmarks$method
    if (is.null(args$norm)) args$norm <- landmarks$norm
    idx <- sort(unique(c(landmarks$sample, landmarks$medoids)))
  } else if (is.null(landmarks) || (is.numeric(landmarks) && length(landmarks) == 1L)) {
    size <- if (is.null(landmarks)) min(N, 500) else landmarks
    .vlt_number(size, "landmarks", min = k + 1, integer = TRUE)
    if (size > N) .vlt_stop("landmarks", sprintf("is larger than the set (%d sequences)", N))
    idx <- if (size == N) seq_len(N) else sort(sample.int(N, size))
  } else {
    if (!is.numeric(landmarks) || anyNA(landmarks) || any(landmarks != round(landmarks)) ||
        any(landmarks < 1) || any(landmarks > N) || anyDuplicated(landmarks)) {
      .vlt_stop("landmarks", sprintf("must be a number of landmarks, distinct sequence numbers from 1 to %d, or a 'vlt_clara' result", N))
    }
    idx <- sort(as.integer(landmarks))
  }
  if (sum(w[idx] > 0) <= k) {
    .vlt_stop("landmarks", sprintf("must hold more than k = %d sequences of positive weight", k))
  }
  if (is.null(args$method)) args$method <- "om"
  req <- .vlt_request(seq, args$method, if (is.null(args$norm)) "none" else args$norm,
                      args[setdiff(names(args), c("method", "norm"))])
  extra <- .vlt_costs_from_set(req$method, req$args, seq, ncol(seq$codes))
  args[names(extra)] <- extra
  dl <- as.matrix(do.call(vlt_dist, c(list(seq[idx]), args, list(progress = FALSE))))
  fit <- .vlt_mds_fit(dl^2, w[idx], k)
  pos <- which(w[idx] > 0)
  s <- w[idx][pos] / sum(w[idx][pos])
  x <- fit$points[pos, , drop = FALSE]
  lam <- fit$eig[seq_len(k)] / sum(w[idx])
  ref <- as.vector((dl[pos, pos, drop = FALSE]^2) %*% s)
  proj <- (x * s) %*% diag(1 / lam, k)
  # Every sequence placed from its distances to the landmarks, a block of
  # rows at a time (about 25 million distances held at once).
  points <- matrix(0, N, k)
  block <- max(1000L, floor(2.5e7 / length(pos)))
  for (first in seq(1L, N, by = block)) {
    rows <- first:min(N, first + block - 1L)
    cross <- do.call(vlt_crossdist, c(list(seq[rows], seq[idx[pos]]), args, list(progress = FALSE)))
    cross <- matrix(as.double(cross), length(rows), length(pos))
    points[rows, ] <- -0.5 * sweep(cross^2, 2, ref) %*% proj
  }
  colnames(points) <- paste0("axis", seq_len(k))
  rownames(points) <- .vlt_labels(seq)
  structure(list(points = points, eig = fit$eig, inertia = fit$inertia, weights = w,
                 landmarks = idx), class = "vlt_mds")
}

#' @export
print.vlt_mds <- function(x, ...) {
  k <- ncol(x$points)
  how <- if (is.null(x$landmarks)) "classical scaling"
         else sprintf("landmark scaling on %d landmarks", length(x$landmarks))
  cat(sprintf("Map of %d sequences in %d dimensions (%s)\n", nrow(x$points), k, how))
  cat("share of the inertia:", paste0(colnames(x$points), " ", format(round(100 * x$inertia, 1), nsmall = 1),
                                      "%", collapse = ", "), "\n")
  invisible(x)
}

#' Plot of a map of the distances
#'
#' Draws two axes of a [vlt_mds()] map, one point per sequence, coloured by
#' group (a clustering, a covariate), with each group's medoid marked by a
#' larger outlined symbol. The axis titles give each axis's share of the
#' inertia.
#'
#' @param x A `vlt_mds` object.
#' @param group Optional groups, one per sequence (for example cluster
#'   numbers), or a `vlt_clara` result (its clusters and medoids).
#' @param medoids Optional sequence numbers of the medoids to mark (for
#'   example from [vlt_medoids()]).
#' @param axes The two axes to draw.
#' @param col Colours of the groups, in the order of `factor(group)`.
#' @param legend `TRUE` to draw a legend of the groups.
#' @param main,xlab,ylab Titles.
#' @param ... Further graphical parameters for [graphics::plot.default()].
#' @return `x`, invisibly.
#' @examples
#' data(transplant)
#' s <- vlt_seq(transplant[1:150, paste0("y", 0:10)])
#' d <- vlt_dist(s, "om")
#' cl <- cutree(hclust(d, "ward.D2"), 3)
#' plot(vlt_mds(d), group = cl, medoids = vlt_medoids(d, cl))
#' @export
plot.vlt_mds <- function(x, group = NULL, medoids = NULL, axes = c(1, 2), col = NULL,
                         legend = TRUE, main = NULL, xlab = NULL, ylab = NULL, ...) {
  n <- nrow(x$points)
  k <- ncol(x$points)
  if (!is.numeric(axes) || length(axes) != 2L || anyNA(axes) || any(axes < 1) || any(axes > k) ||
      any(axes != round(axes))) {
    .vlt_stop("axes", sprintf("must be two axes from 1 to %d", k))
  }
  if (inherits(group, "vlt_clara")) {
    if (is.null(medoids)) medoids <- unname(group$medoids)
    group <- unname(group$clustering)
  }
  g <- .vlt_plot_groups(group, n)
  G <- nlevels(g)
  if (is.null(col)) col <- .vlt_palette(G)
  if (!is.atomic(col) || length(col) != G) .vlt_stop("col", sprintf("must give %d colours, one per group", G))
  if (!is.null(medoids) && (!is.numeric(medoids) || anyNA(medoids) || any(medoids < 1) ||
                            any(medoids > n) || any(medoids != round(medoids)))) {
    .vlt_stop("medoids", sprintf("must hold sequence numbers from 1 to %d", n))
  }
  .vlt_flag(legend, "legend")
  lab <- function(a) sprintf("Axis %d (%.1f%%)", a, 100 * x$inertia[a])
  if (is.null(xlab)) xlab <- lab(axes[1])
  if (is.null(ylab)) ylab <- lab(axes[2])
  p <- x$points[, axes, drop = FALSE]
  show_legend <- legend && !is.null(group)
  # The legend goes in the top margin, in one row, off the points.
  op <- graphics::par(mar = c(5.1, 4.1, 2.1 + 1.6 * show_legend + 1.4 * !is.null(main), 1.1))
  on.exit(graphics::par(op))
  graphics::plot(p[, 1], p[, 2], col = grDevices::adjustcolor(col[as.integer(g)], 0.6),
                 pch = 16, cex = if (n > 5000) 0.3 else 0.8, asp = 1, xlab = xlab, ylab = ylab,
                 main = main, ...)
  if (length(medoids)) {
    medoids <- as.integer(medoids)
    graphics::points(p[medoids, 1], p[medoids, 2], pch = 23, cex = 2, lwd = 2,
                     bg = col[as.integer(g)[medoids]], col = "black")
  }
  if (show_legend) {
    graphics::legend("bottom", inset = c(0, 1.01), legend = c(levels(g), if (length(medoids)) "medoid"),
                     col = c(col, "black"), pch = c(rep(16, G), if (length(medoids)) 23),
                     bty = "n", cex = 0.85, horiz = TRUE, xpd = NA)
  }
  invisible(x)
}
