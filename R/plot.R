#' Sequence index plot
#'
#' Draws one horizontal bar per sequence, one coloured cell per position (or
#' per spell, as wide as its duration), with a legend of the states. With
#' `group`, one panel per group, for example per cluster.
#'
#' @param x A [vlt_seq()] object.
#' @param group Optional grouping of the sequences (a vector of the length
#'   of `x`, such as cluster numbers); one panel per group.
#' @param col Colours of the states, one per state of the alphabet.
#' @param sort `TRUE` to order the sequences of each panel by their states.
#' @param legend `TRUE` to draw the legend of the states.
#' @param main Title; with `group`, the panel titles are prefixed with it.
#' @param xlab,ylab Axis labels.
#' @param ... Further graphical parameters for [graphics::plot.window()].
#' @return `x`, invisibly.
#' @examples
#' s <- vlt_seq(rbind(c("a", "a", "b", "c"), c("a", "b", "b", "b"),
#'                    c("c", "c", "b", "a"), c("b", "b", NA, NA)))
#' plot(s)
#' plot(s, group = c(1, 1, 2, 2))
#' @export
plot.vlt_seq <- function(x, group = NULL, col = NULL, sort = FALSE, legend = TRUE,
                         main = NULL, xlab = if (is.null(x$durations)) "Position" else "Time",
                         ylab = "Sequences", ...) {
  a <- length(x$alphabet)
  n <- length(x$lengths)
  if (is.null(col)) col <- .vlt_palette(a)
  if (length(col) != a) .vlt_stop("col", sprintf("must give %d colours, one per state", a))
  .vlt_flag(sort, "sort")
  .vlt_flag(legend, "legend")
  if (is.null(group)) {
    group <- rep(1L, n)
    titles <- if (is.null(main)) "" else main
  } else {
    if (length(group) != n) .vlt_stop("group", sprintf("must have one element per sequence (%d)", n))
    group <- as.factor(group)
    titles <- paste0(if (is.null(main)) "" else paste0(main, ": "), levels(group),
                     " (n = ", tabulate(group, nlevels(group)), ")")
  }
  g <- as.factor(group)
  k <- nlevels(g)
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  ncol <- if (k <= 3) k else ceiling(sqrt(k))
  nrow <- ceiling(k / ncol)
  if (legend) {
    lay <- rbind(matrix(seq_len(nrow * ncol), nrow, ncol, byrow = TRUE), nrow * ncol + 1L)
    graphics::layout(lay, heights = c(rep(1, nrow), 0.25 * max(1, nrow / 2)))
  } else {
    graphics::par(mfrow = c(nrow, ncol))
  }
  graphics::par(mar = c(4, 4, 2, 1))
  width <- if (is.null(x$durations)) x$lengths else rowSums(x$durations, na.rm = TRUE)
  xmax <- max(1, width)
  for (lev in seq_len(k)) {
    idx <- which(as.integer(g) == lev)
    if (sort && length(idx)) {
      key <- .vlt_row_keys(x$codes[idx, , drop = FALSE])
      idx <- idx[order(key, method = "radix")]
    }
    graphics::plot.new()
    graphics::plot.window(xlim = c(0, xmax), ylim = c(0, max(1, length(idx))), xaxs = "i", yaxs = "i", ...)
    graphics::title(main = titles[lev], xlab = xlab, ylab = ylab)
    graphics::axis(1)
    graphics::box()
    if (length(idx)) {
      codes <- x$codes[idx, , drop = FALSE]
      L <- ncol(codes)
      dur <- if (is.null(x$durations)) matrix(1, length(idx), L) else x$durations[idx, , drop = FALSE]
      used <- !is.na(codes)
      dur[!used] <- 0
      right <- t(apply(dur, 1, cumsum))
      if (L == 1L) right <- matrix(right, ncol = 1L)
      left <- right - dur
      rowpos <- row(codes)
      graphics::rect(left[used], rowpos[used] - 1, right[used], rowpos[used],
                     col = col[codes[used] + 1L], border = NA)
    }
  }
  if (legend) {
    for (extra in seq_len(nrow * ncol - k)) graphics::plot.new()
    graphics::par(mar = c(0, 0, 0, 0))
    graphics::plot.new()
    graphics::legend("center", legend = x$alphabet, fill = col, horiz = TRUE, bty = "n")
  }
  invisible(x)
}

.vlt_palette <- function(a) {
  base <- c("#4E79A7", "#F28E2B", "#E15759", "#76B7B2", "#59A14F", "#EDC948",
            "#B07AA1", "#FF9DA7", "#9C755F", "#BAB0AC")
  if (a <= length(base)) base[seq_len(a)] else grDevices::hcl.colors(a, "Dark 3")
}
