# Plots of state sequences in base graphics: the index plot, the state
# distribution, the most frequent sequences, the modal states and the mean
# time in each state, each with one panel per group and a legend of the
# states.

#' Plots of state sequences
#'
#' `plot(s)` draws the index plot of a sequence set; `plot(s, type)` one of
#' the other plots below. Every plot has one panel per group when `group`
#' is given (for example cluster numbers), a title per panel with the
#' group's size, the states coloured the same way in every panel and in the
#' legend, and a time axis labelled with the times of the set (the column
#' names of the data or the times of long data; elapsed time from 0 for a
#' set of spells).
#'
#' \describe{
#'   \item{`"index"`}{One horizontal bar per sequence, one coloured cell per
#'     position (or per spell, as wide as its duration). The first sequence
#'     (after sorting, if `sort` asks for it) is at the top.}
#'   \item{`"distribution"`}{At each position, the share of the sequences
#'     in each state, stacked (the sequences that have ended by then are left
#'     out of the shares; the number still observed is drawn as a line when
#'     it falls below the group's size).}
#'   \item{`"frequency"`}{The `top` most frequent sequences of each group,
#'     the most frequent at the top, each bar as high as its share of the
#'     group; the axis reads the cumulated share.}
#'   \item{`"modal"`}{At each position, the state most sequences are in,
#'     as a bar as high as its share.}
#'   \item{`"meantime"`}{The mean time spent in each state per sequence
#'     (positions, or durations for spells), one bar per state, on the same
#'     scale in every panel.}
#'   \item{`"entropy"`}{The entropy of the state distribution at each
#'     position, normalized by the log of the alphabet's size (see
#'     [vlt_entropy()]), as a line on the same scale, 0 to 1, in every panel
#'     (for spells, per unit of time; no legend of the states).}
#' }
#' Shares, frequencies and means use the weights of the sequence set
#' (`weights(x)`) unless `weighted = FALSE`. For a set of spells the
#' distribution and modal plots read the state at the middle of each of
#' about 100 equal time steps.
#'
#' For a clustering, `medoids` draws each group's medoid above its panel as
#' one more bar, its label in the panel title (not for `"meantime"`).
#'
#' @section Legend, colours and large sets:
#' The legend of the states sits beneath the panels, in as many columns as
#' the width of the device holds, with long labels wrapped (at 24
#' characters) and its text made smaller (down to 0.6) when its rows would
#' take more than a third of the height. Past 60 states, or when even the
#' smaller text does not fit, it is left out with a message (draw one with
#' [graphics::legend()] if needed). On a small device the panels' text and
#' margins shrink rather than fail.
#'
#' By default the states take a palette of distinct colours and the
#' explicit missing state (see the `na_*` arguments of [vlt_seq()]) light
#' grey (`"grey85"`), so that a gap does not read as the loudest state.
#'
#' The index plot is drawn as one raster image, so that no hairline between
#' cells reads as missing data at any size. When a panel has more sequences
#' than about twice the device's height in pixels, evenly spaced sequences of
#' the panel (sorted, with `sort`) stand for their neighbours: an index plot
#' of a million sequences takes about a second.
#'
#' @param x A [vlt_seq()] object.
#' @param type The plot: `"index"` (default), `"distribution"`,
#'   `"frequency"`, `"modal"`, `"meantime"` or `"entropy"`.
#' @param group Optional grouping of the sequences (a vector with one
#'   element per sequence, such as cluster numbers); one panel per group, in
#'   the order of `factor(group)`.
#' @param col Colours of the states: a vector named by the states (every
#'   state of the alphabet named once, in any order), or an unnamed vector
#'   of one colour per state in the order of the alphabet. Default a
#'   palette of distinct colours, the missing state light grey.
#' @param main Title; with `group`, each panel title starts with it.
#' @param legend `TRUE` to draw the legend of the states below the panels.
#' @param medoids `NULL`, or the medoids to draw above the panels: sequence
#'   numbers as returned by [vlt_medoids()] (named by group, or one per
#'   panel in order), or a `dist` object of the set, from which they are
#'   computed with the weights of the plot.
#' @param sort For `"index"`: `FALSE` (the order of the set), `TRUE` or
#'   `"start"` (by the states from the first position on), `"end"` (by the
#'   states from the last position backwards), `"length"`, or a numeric
#'   vector with one value per sequence (for example a multidimensional
#'   scaling coordinate) by which the sequences are ordered.
#' @param labels For `"index"`: `TRUE` to write the sequence labels on the
#'   vertical axis (for small sets).
#' @param top For `"frequency"`: the number of sequences shown per group.
#' @param weighted `FALSE` to count every sequence once, whatever its weight.
#' @param xlab,ylab Axis labels.
#' @param ... Further graphical parameters for [graphics::plot.window()].
#' @return `x`, invisibly.
#' @seealso [vlt_medoids()], [vlt_statedist()]
#' @examples
#' s <- vlt_seq(rbind(c("a", "a", "b", "c"), c("a", "b", "b", "b"),
#'                    c("c", "c", "b", "a"), c("b", "b", NA, NA)))
#' plot(s)
#' plot(s, group = c(1, 1, 2, 2), col = c(a = "grey80", b = "orange", c = "black"))
#' plot(s, "distribution")
#' plot(s, "frequency", group = c(1, 1, 2, 2))
#' plot(s, "modal")
#' plot(s, "meantime", group = c(1, 1, 2, 2))
#' d <- vlt_dist(s, "lcp")
#' plot(s, group = c(1, 1, 2, 2), medoids = d, sort = TRUE)
#' @export
plot.vlt_seq <- function(x, type = "index", group = NULL, col = NULL, main = NULL, legend = TRUE,
                         medoids = NULL, sort = FALSE, labels = FALSE, top = 10, weighted = TRUE,
                         xlab = NULL, ylab = NULL, ...) {
  type <- .vlt_choice(type, c("index", "distribution", "frequency", "modal", "meantime", "entropy"), "type")
  .vlt_flag(legend, "legend")
  .vlt_flag(labels, "labels")
  .vlt_flag(weighted, "weighted")
  n <- length(x$lengths)
  a <- length(x$alphabet)
  col <- .vlt_state_colours(col, x$alphabet, x$missing)
  w <- if (weighted) .vlt_seq_weights(x) else rep(1, n)
  members <- NULL
  if (is.integer(group) && length(group) == n && all(names(attributes(group)) %in% "names") &&
      !anyNA(group)) {
    # A vector of whole numbers (cluster numbers): the factor and the
    # members of each panel in one compiled pass.
    both <- .vlt_integer_groups_native(group)
    g <- both[[1L]]
    members <- both[[2L]]
  } else {
    g <- .vlt_plot_groups(group, n)
  }
  k <- nlevels(g)
  med <- .vlt_plot_medoids(medoids, g, w, n, type)
  if (type == "index") {
    order_key <- .vlt_sort_arg(sort, x)
  } else if (!missing(sort)) {
    .vlt_stop("sort", "is used only by the index plot")
  }
  if (type != "frequency" && !missing(top)) .vlt_stop("top", "is used only by the frequency plot")
  if (type == "frequency") top <- .vlt_number(top, "top", min = 1, integer = TRUE)
  if (!missing(labels) && type != "index") .vlt_stop("labels", "is used only by the index plot")
  spells <- !is.null(x$durations)
  if (is.null(xlab)) xlab <- if (type == "meantime") "State" else if (spells) "Time" else "Position"
  if (is.null(ylab)) {
    ylab <- switch(type, index = "Sequences", distribution = "Share of sequences",
                   frequency = "Cumulated share of sequences", modal = "Share in the modal state",
                   meantime = if (spells) "Mean time in the state" else "Mean positions in the state",
                   entropy = "Entropy (normalized)")
  }
  sizes <- tabulate(g, k)
  # The sequences of each panel, in the order of the set, in one pass.
  if (is.null(members)) members <- unname(split(seq_len(n), g))
  n_txt <- formatC(sizes, format = "d", big.mark = ",")
  size_txt <- if (all(w == 1)) sprintf("n = %s", n_txt)
              else sprintf("n = %s, weighted %s", n_txt,
                           format(vapply(split(w, g), sum, 0), digits = 4, big.mark = ","))
  prefix <- if (is.null(main)) "" else main
  titles <- if (is.null(group)) {
    if (is.null(main)) size_txt else sprintf("%s (%s)", main, size_txt)
  } else {
    paste0(if (nzchar(prefix)) paste0(prefix, " ") else "", levels(g), " (", size_txt, ")")
  }
  if (!is.null(med)) {
    titles <- paste0(titles, "\nmedoid: ", .vlt_labels(x)[med])
  }

  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  ncol <- if (k <= 3) k else ceiling(sqrt(k))
  nrow <- ceiling(k / ncol)
  legend <- legend && a > 0L && type != "entropy"
  plan <- NULL
  if (legend) {
    extra <- if (type == "distribution") "share still observed" else NULL
    plan <- .vlt_legend_plan(x$alphabet, extra, nrow)
    legend <- plan$show
  }
  # Panels shrink their text and margins on a small device, rather than
  # failing with "figure margins too large".
  dev_in <- grDevices::dev.size("in")
  panel_h <- (dev_in[2] - if (legend) plan$height else 0) / nrow
  panel_w <- dev_in[1] / ncol
  fit <- min(1, panel_h / 2.2, panel_w / 2.2)
  if (legend) {
    lay <- rbind(matrix(seq_len(nrow * ncol), nrow, ncol, byrow = TRUE), nrow * ncol + 1L)
    graphics::layout(lay, heights = c(rep(1, nrow), graphics::lcm(plan$height * 2.54)))
  } else {
    graphics::layout(matrix(seq_len(nrow * ncol), nrow, ncol, byrow = TRUE))
  }
  graphics::par(mex = fit, cex = graphics::par("cex") * fit)
  time <- .vlt_time_axis(x)
  if (type == "meantime") {
    meantime_max <- max(0, vapply(seq_len(k), function(lev) {
      max(0, .vlt_mean_times(x, members[[lev]], w))
    }, 0))
  }
  left_mar <- 4.1
  if (type == "index" && n) {
    left_mar <- max(left_mar, 2 + 0.5 * nchar(formatC(max(sizes), format = "d", big.mark = ",")))
  }
  if (labels && n) left_mar <- max(4.1, 1.5 + 0.6 * max(nchar(.vlt_labels(x))))
  graphics::par(mar = c(4.1, left_mar, if (is.null(med)) 2.6 else 3.6, 1.1))
  for (lev in seq_len(k)) {
    idx <- members[[lev]]
    m <- if (is.null(med)) NA_integer_ else med[lev]
    switch(type,
      index = .vlt_panel_index(x, idx, col, time, order_key, labels, m, ...),
      distribution = .vlt_panel_distribution(x, idx, w, col, time, m, ...),
      frequency = .vlt_panel_frequency(x, idx, w, col, time, top, m, ...),
      modal = .vlt_panel_modal(x, idx, w, col, time, m, ...),
      meantime = .vlt_panel_meantime(x, idx, w, col, meantime_max, ...),
      entropy = .vlt_panel_entropy(x, idx, w, time, ...)
    )
    graphics::title(main = titles[lev], xlab = xlab, cex.main = 1)
    graphics::title(ylab = ylab, line = left_mar - 1.1)
  }
  if (legend) {
    for (extra in seq_len(nrow * ncol - k)) graphics::plot.new()
    .vlt_draw_legend(plan, col)
  }
  invisible(x)
}

# Legends of more states than this are left out, with a message: their
# colours could not be told apart anyway.
.vlt_legend_max <- 60L

# How the legend of the states fits beneath the panels of the current
# device: labels wrapped at 24 characters, as many columns as the width
# holds, the text made smaller (down to 0.6) when the rows would take more
# than a third of the height; left out with a message when even that does
# not fit or there are more than .vlt_legend_max states.
.vlt_legend_plan <- function(labels, extra, panel_rows) {
  a <- length(labels)
  if (a > .vlt_legend_max) {
    message(sprintf(paste0("the legend of the %d states is left out (more than %d); ",
                           "plot fewer states, or draw one with graphics::legend()"),
                    a, .vlt_legend_max))
    return(list(show = FALSE))
  }
  all <- c(labels, extra)
  wrapped <- vapply(all, function(l) paste(strwrap(l, 24), collapse = "\n"), "", USE.NAMES = FALSE)
  wrapped[!nzchar(wrapped)] <- all[!nzchar(wrapped)]
  lines <- lengths(strsplit(wrapped, "\n", fixed = TRUE))
  dev_in <- grDevices::dev.size("in")
  csi <- graphics::par("csi")
  for (cex in c(1, 0.85, 0.7, 0.6)) {
    text_w <- max(graphics::strwidth(wrapped, units = "inches", cex = cex))
    entry_w <- text_w + csi * cex * 2.2
    ncol <- max(1L, min(length(all), floor(dev_in[1] * 0.96 / entry_w)))
    rows <- ceiling(length(all) / ncol)
    row_h <- csi * cex * (max(lines) + 0.5)
    height <- rows * row_h + csi * 0.6
    if (entry_w <= dev_in[1] * 0.96 && height <= dev_in[2] / 3 &&
        dev_in[2] - height >= panel_rows * 1.2) {
      return(list(show = TRUE, labels = wrapped, ncol = ncol, rows = rows, cex = cex,
                  height = height, entry_w = entry_w, n_states = a, extra = !is.null(extra),
                  base_cex = graphics::par("cex")))
    }
  }
  message(sprintf("the legend of the %d states is left out: it does not fit on this device", a))
  list(show = FALSE)
}

# The legend planned by .vlt_legend_plan() in the last figure of the layout:
# one filled box per state (and the dashed line of the distribution plot),
# row by row, centred.
.vlt_draw_legend <- function(plan, col) {
  graphics::par(mar = c(0, 0, 0, 0), mex = 1)
  graphics::plot.new()
  graphics::plot.window(xlim = c(0, 1), ylim = c(0, 1), xaxs = "i", yaxs = "i")
  # the text size the legend was planned with, whatever the layout set
  graphics::par(cex = plan$base_cex)
  fig_in <- graphics::par("pin")
  csi <- graphics::par("csi") * plan$cex
  n <- length(plan$labels)
  k <- seq_len(n) - 1L
  cl <- k %% plan$ncol
  rw <- k %/% plan$ncol
  total_w <- plan$ncol * plan$entry_w
  x0 <- (fig_in[1] - total_w) / 2 + cl * plan$entry_w
  row_h <- (plan$height - graphics::par("csi") * 0.6) / plan$rows
  yc <- fig_in[2] - graphics::par("csi") * 0.3 - (rw + 0.5) * row_h
  ux <- function(v) v / fig_in[1]
  uy <- function(v) v / fig_in[2]
  box <- csi * 0.8
  states <- seq_len(plan$n_states)
  graphics::rect(ux(x0[states]), uy(yc[states] - box / 2), ux(x0[states] + box),
                 uy(yc[states] + box / 2), col = col, border = "black")
  if (plan$extra) {
    graphics::segments(ux(x0[n]), uy(yc[n]), ux(x0[n] + box), uy(yc[n]), lty = 2, lwd = 1.5)
  }
  graphics::text(ux(x0 + box + csi * 0.5), uy(yc), plan$labels, adj = c(0, 0.5), cex = plan$cex,
                 xpd = NA)
}

# Colours of the states in the order of the alphabet: by name when `col`
# has names (each state exactly once), by position otherwise.
.vlt_state_colours <- function(col, alphabet, missing = NULL) {
  a <- length(alphabet)
  if (is.null(col)) {
    # The missing state in light grey, the palette for the others: a gap
    # should not be the loudest colour of the picture.
    miss <- if (is.null(missing)) integer(0) else which(alphabet == missing)
    out <- character(a)
    out[setdiff(seq_len(a), miss)] <- .vlt_palette(a - length(miss))
    out[miss] <- .vlt_missing_colour
    names(out) <- alphabet
    return(out)
  }
  if (!is.atomic(col) || anyNA(col)) .vlt_stop("col", "must be a vector of colours without NA")
  nm <- names(col)
  if (is.null(nm)) {
    if (length(col) != a) {
      .vlt_stop("col", sprintf("must give %d colours, one per state (%s), by name or in that order",
                               a, paste(alphabet, collapse = ", ")))
    }
    out <- col
  } else {
    unknown <- setdiff(nm, alphabet)
    if (length(unknown)) {
      .vlt_stop("col", sprintf("names \"%s\", which is not a state of the alphabet (%s)",
                               unknown[1], paste(alphabet, collapse = ", ")))
    }
    if (anyDuplicated(nm)) .vlt_stop("col", sprintf("names the state \"%s\" twice", nm[anyDuplicated(nm)]))
    absent <- setdiff(alphabet, nm)
    if (length(absent)) {
      .vlt_stop("col", sprintf("must give %d colours, one per state: \"%s\" has none", a, absent[1]))
    }
    out <- col[match(alphabet, nm)]
  }
  bad <- tryCatch({ grDevices::col2rgb(out); FALSE }, error = function(e) TRUE)
  if (bad) .vlt_stop("col", "holds a value that is not a colour")
  out <- as.vector(out)
  names(out) <- alphabet
  out
}

.vlt_missing_colour <- "grey85"

.vlt_palette <- function(a) {
  base <- c("#4E79A7", "#F28E2B", "#E15759", "#76B7B2", "#59A14F", "#EDC948",
            "#B07AA1", "#FF9DA7", "#9C755F", "#BAB0AC")
  if (a <= length(base)) base[seq_len(a)] else grDevices::hcl.colors(a, "Dark 3")
}

# The weights of a set (one per sequence; 1 each when the set has none).
.vlt_seq_weights <- function(x) {
  n <- length(x$lengths)
  w <- x$weights
  if (is.null(w)) return(rep(1, n))
  as.double(w)
}

.vlt_plot_groups <- function(group, n, arg = "group") {
  if (is.null(group)) return(factor(rep(1L, n), levels = 1L))
  if (!is.atomic(group) || length(group) != n) {
    .vlt_stop(arg, sprintf("must have one element per sequence (%d)", n))
  }
  if (anyNA(group)) .vlt_stop(arg, "must not hold NA")
  if (is.factor(group)) droplevels(group) else factor(group)
}

# One medoid per panel, as sequence numbers, or NULL.
.vlt_plot_medoids <- function(medoids, g, w, n, type) {
  if (is.null(medoids)) return(NULL)
  if (type == "meantime") .vlt_stop("medoids", "is not drawn by the mean time plot")
  if (type == "entropy") .vlt_stop("medoids", "is not drawn by the entropy plot")
  k <- nlevels(g)
  if (inherits(medoids, "dist")) {
    if (!identical(as.integer(attr(medoids, "Size")), as.integer(n))) {
      .vlt_stop("medoids", sprintf("is a 'dist' of %s sequences; the set has %d",
                                   format(attr(medoids, "Size")), n))
    }
    return(unname(vlt_medoids(medoids, g, w)))
  }
  if (!is.numeric(medoids) || anyNA(medoids) || any(medoids != round(medoids)) ||
      any(medoids < 1) || any(medoids > n)) {
    .vlt_stop("medoids", sprintf("must hold sequence numbers from 1 to %d (see vlt_medoids()) or be a 'dist' of the set", n))
  }
  nm <- names(medoids)
  if (!is.null(nm) && all(levels(g) %in% nm)) return(as.integer(medoids[levels(g)]))
  if (length(medoids) != k) {
    .vlt_stop("medoids", sprintf("must give one medoid per panel (%d), or be named by the groups", k))
  }
  as.integer(medoids)
}

# Order of the sequences of a panel: NULL (as they are) or a function of the
# member indices returning them sorted.
.vlt_sort_arg <- function(sort, x) {
  n <- length(x$lengths)
  if (is.numeric(sort) && length(sort) == n && n != 1L) {
    if (anyNA(sort)) .vlt_stop("sort", "must not hold NA")
    return(function(idx) idx[order(sort[idx], idx)])
  }
  if (identical(sort, FALSE)) return(NULL)
  if (isTRUE(sort)) sort <- "start"
  if (!is.character(sort)) {
    .vlt_stop("sort", sprintf("must be TRUE, FALSE, \"start\", \"end\", \"length\" or %d numbers, one per sequence", n))
  }
  sort <- .vlt_choice(sort, c("start", "end", "length"), "sort")
  if (sort == "length") return(function(idx) idx[order(x$lengths[idx], idx)])
  # By the states from the first position on (or from the last state
  # backwards), missing before any state, ties in the order of the set:
  # order() of the code columns, in compiled code.
  function(idx) .vlt_sort_rows_native(x$codes, idx, x$lengths, sort == "end")
}

# The time axis: for positions, cell p spans [p - 1, p] and is labelled by the
# set's time labels; for spells, elapsed time from 0.
.vlt_time_axis <- function(x) {
  L <- ncol(x$codes)
  if (!is.null(x$durations)) {
    tot <- if (length(x$lengths)) max(0, rowSums(x$durations, na.rm = TRUE)) else 0
    return(list(spells = TRUE, xmax = max(1, tot)))
  }
  lab <- x$time
  if (is.null(lab) || length(lab) < L) lab <- colnames(x$codes)
  if (is.null(lab) || length(lab) < L) lab <- seq_len(L)
  list(spells = FALSE, xmax = max(1, L), at = seq_len(L) - 0.5,
       labels = as.character(lab)[seq_len(L)])
}

.vlt_draw_time_axis <- function(time) {
  if (time$spells) {
    graphics::axis(1)
  } else if (length(time$at)) {
    graphics::axis(1, at = time$at, labels = time$labels)
  }
}

# Left and right ends of every cell of the sequences `idx` (positions or
# spells), as matrices of their shape.
.vlt_cells <- function(x, idx) {
  codes <- x$codes[idx, , drop = FALSE]
  L <- ncol(codes)
  dur <- if (is.null(x$durations)) matrix(1, length(idx), L) else x$durations[idx, , drop = FALSE]
  used <- !is.na(codes)
  dur[!used] <- 0
  right <- if (L) t(apply(dur, 1, cumsum)) else dur
  if (L == 1L) right <- matrix(right, ncol = 1L)
  list(codes = codes, used = used, left = right - dur, right = right)
}

# The panel's y range, with room above `top` for the medoid's bar.
.vlt_panel_window <- function(time, top, medoid, ...) {
  ymax <- if (is.na(medoid)) top else top * 1.16
  graphics::plot.new()
  graphics::plot.window(xlim = c(0, time$xmax), ylim = c(0, ymax), xaxs = "i", yaxs = "i", ...)
}

# The frame of a panel's data region (below the medoid's bar, when there is
# one).
.vlt_frame <- function(time, top) {
  graphics::polygon(c(0, time$xmax, time$xmax, 0), c(0, 0, top, top))
}

# The medoid, one bar above the panel's box.
.vlt_draw_medoid <- function(x, medoid, col, top) {
  if (is.na(medoid)) return(invisible())
  time <- .vlt_time_axis(x)
  graphics::rasterImage(.vlt_colour_raster(x, medoid, col, time), 0, top * 1.04, time$xmax,
                        top * 1.14, interpolate = FALSE, xpd = NA)
}

.vlt_panel_index <- function(x, idx, col, time, order_key, labels, medoid, ...) {
  if (!is.null(order_key) && length(idx)) idx <- order_key(idx)
  m <- length(idx)
  .vlt_panel_window(time, max(1, m), medoid, ...)
  .vlt_draw_time_axis(time)
  if (m) {
    # One raster image, so that no hairline between cells reads as a gap.
    # Past a few pixels per sequence, evenly spaced sequences of the (sorted)
    # panel stand for their neighbours.
    rows <- max(500L, 2L * as.integer(ceiling(grDevices::dev.size("px")[2])))
    shown <- if (m > rows) idx[unique(round(seq(1, m, length.out = rows)))] else idx
    graphics::rasterImage(.vlt_colour_raster(x, shown, col, time), 0, 0, time$xmax, m,
                          interpolate = FALSE)
    if (labels) {
      graphics::axis(2, at = m - seq_len(m) + 0.5, labels = .vlt_labels(x)[idx], las = 1,
                     tick = FALSE, cex.axis = min(1, 25 / m))
    } else {
      at <- pretty(c(1, m))
      at <- at[at >= 1 & at <= m & at == round(at)]
      graphics::axis(2, at = m - at + 0.5, labels = format(at, big.mark = ",", scientific = FALSE,
                                                           trim = TRUE), las = 1)
    }
  }
  .vlt_frame(time, max(1, m))
  .vlt_draw_medoid(x, medoid, col, max(1, m))
}

# The colours of the sequences `idx`, one row each, one column per position
# (or, for spells, per time step of .vlt_state_grid()); transparent after
# each end.
.vlt_colour_raster <- function(x, idx, col, time) {
  codes <- .vlt_state_grid(x, idx, time)$codes
  out <- matrix("transparent", nrow(codes), ncol(codes))
  used <- !is.na(codes)
  out[used] <- unname(col)[codes[used] + 1L]
  grDevices::as.raster(out)
}

# The state of every sequence of `idx` at each time step of the panel: for
# positions, the codes themselves; for spells, the state at the middle of
# each of about 100 equal steps (or of each unit step when every duration is
# a whole number and the total time is at most 200).
.vlt_state_grid <- function(x, idx, time) {
  if (!time$spells) {
    return(list(codes = x$codes[idx, , drop = FALSE],
                left = seq_len(ncol(x$codes)) - 1, right = seq_len(ncol(x$codes))))
  }
  dur <- x$durations
  whole <- all(dur[!is.na(dur)] == round(dur[!is.na(dur)]))
  steps <- if (whole && time$xmax <= 200) time$xmax else 100
  edges <- seq(0, time$xmax, length.out = steps + 1)
  mid <- (edges[-1] + edges[-length(edges)]) / 2
  out <- matrix(NA_integer_, length(idx), steps)
  for (r in seq_along(idx)) {
    len <- x$lengths[idx[r]]
    if (!len) next
    ends <- cumsum(dur[idx[r], seq_len(len)])
    sp <- findInterval(mid, c(0, ends), left.open = TRUE)
    ok <- sp >= 1 & sp <= len
    out[r, ok] <- x$codes[idx[r], sp[ok]]
  }
  list(codes = out, left = edges[-length(edges)], right = edges[-1])
}

# Weighted share of each state (rows) at each step (columns) among the
# sequences observed there, and the weight observed at each step.
.vlt_state_shares <- function(codes, w, a) {
  if (!is.integer(codes)) storage.mode(codes) <- "integer"
  counts <- .vlt_state_counts_native(matrix(codes, nrow(codes)), as.double(w), a)
  seen <- colSums(counts)
  share <- counts
  share[, seen > 0] <- counts[, seen > 0, drop = FALSE] / rep(seen[seen > 0], each = a)
  list(share = matrix(share, a, ncol(codes)), seen = seen)
}

.vlt_panel_distribution <- function(x, idx, w, col, time, medoid, ...) {
  a <- length(x$alphabet)
  .vlt_panel_window(time, 1, medoid, ...)
  .vlt_draw_time_axis(time)
  graphics::axis(2, at = seq(0, 1, 0.25), las = 1)
  if (length(idx) && a) {
    grid <- .vlt_state_grid(x, idx, time)
    sh <- .vlt_state_shares(grid$codes, w[idx], a)
    T <- length(grid$left)
    low <- rep(0, T)
    for (s in seq_len(a)) {
      high <- low + sh$share[s, ]
      keep <- sh$share[s, ] > 0
      if (any(keep)) {
        graphics::rect(grid$left[keep], low[keep], grid$right[keep], high[keep],
                       col = col[s], border = col[s], lwd = 0.5)
      }
      low <- high
    }
    total <- sum(w[idx])
    if (any(sh$seen < total)) {
      mids <- (grid$left + grid$right) / 2
      graphics::lines(mids, sh$seen / total, lty = 2, lwd = 1.5)
    }
  }
  .vlt_frame(time, 1)
  .vlt_draw_medoid(x, medoid, col, 1)
}

.vlt_panel_modal <- function(x, idx, w, col, time, medoid, ...) {
  a <- length(x$alphabet)
  .vlt_panel_window(time, 1, medoid, ...)
  .vlt_draw_time_axis(time)
  graphics::axis(2, at = seq(0, 1, 0.25), las = 1)
  if (length(idx) && a) {
    grid <- .vlt_state_grid(x, idx, time)
    sh <- .vlt_state_shares(grid$codes, w[idx], a)$share
    mode <- .vlt_modal_states(sh)
    keep <- !is.na(mode)
    if (any(keep)) {
      graphics::rect(grid$left[keep], 0, grid$right[keep], sh[cbind(mode[keep], which(keep))],
                     col = col[mode[keep]], border = "white")
    }
  }
  .vlt_frame(time, 1)
  .vlt_draw_medoid(x, medoid, col, 1)
}

# The modal state (row number from 1; the first state on a tie) of each
# column of a table of shares; NA where no sequence is observed.
.vlt_modal_states <- function(share) {
  if (!nrow(share)) return(rep(NA_integer_, ncol(share)))
  mode <- max.col(t(share), ties.method = "first")
  mode[colSums(share) == 0] <- NA_integer_
  mode
}

# The `top` most frequent distinct sequences of the panel: their member
# index (first occurrence) and their weighted share, the most frequent
# first (ties in order of first appearance).
.vlt_top_sequences <- function(x, idx, w, top) {
  if (!length(idx)) return(list(first = integer(0), share = numeric(0)))
  key <- .vlt_row_keys(x$codes[idx, , drop = FALSE],
                       if (is.null(x$durations)) NULL else x$durations[idx, , drop = FALSE])
  ukey <- unique(key)
  f <- match(key, ukey)
  freq <- vapply(split(w[idx], factor(f, levels = seq_along(ukey))), sum, 0)
  ord <- order(-freq, seq_along(freq))
  ord <- ord[seq_len(min(top, length(ord)))]
  list(first = idx[match(ord, f)], share = unname(freq[ord]) / sum(w[idx]))
}

.vlt_panel_frequency <- function(x, idx, w, col, time, top, medoid, ...) {
  tops <- .vlt_top_sequences(x, idx, w, top)
  shown <- sum(tops$share)
  ytop <- max(shown, 1e-9)
  .vlt_panel_window(time, ytop, medoid, ...)
  .vlt_draw_time_axis(time)
  at <- pretty(c(0, shown * 100))
  at <- at[at <= shown * 100 + 1e-9]
  graphics::axis(2, at = ytop - at / 100, labels = paste0(at, "%"), las = 1)
  if (length(tops$first)) {
    upper <- ytop - c(0, cumsum(tops$share)[-length(tops$share)])
    lower <- upper - tops$share
    for (r in seq_along(tops$first)) {
      cells <- .vlt_cells(x, tops$first[r])
      u <- cells$used
      if (any(u)) {
        fill <- col[cells$codes[u] + 1L]
        graphics::rect(cells$left[u], lower[r], cells$right[u], upper[r], col = fill,
                       border = fill, lwd = 0.5)
      }
    }
    graphics::abline(h = lower, col = "white")
  }
  .vlt_frame(time, ytop)
  .vlt_draw_medoid(x, medoid, col, ytop)
}

# The (weighted) mean time in each state of the members `idx`.
.vlt_mean_times <- function(x, idx, w) {
  tab <- vlt_statedist(x)[idx, , drop = FALSE]
  if (length(idx)) colSums(tab * w[idx]) / sum(w[idx]) else rep(0, length(x$alphabet))
}

# `ymax`: the top of the axis, the same in every panel so that the bars
# compare across groups.
.vlt_panel_meantime <- function(x, idx, w, col, ymax, ...) {
  a <- length(x$alphabet)
  mean_time <- .vlt_mean_times(x, idx, w)
  graphics::plot.new()
  graphics::plot.window(xlim = c(0, max(1, a)), ylim = c(0, max(1e-9, ymax) * 1.05),
                        xaxs = "i", yaxs = "i", ...)
  graphics::axis(2, las = 1)
  if (a) {
    graphics::rect(seq_len(a) - 0.9, 0, seq_len(a) - 0.1, mean_time, col = col, border = NA)
    graphics::axis(1, at = seq_len(a) - 0.5, labels = x$alphabet, tick = FALSE)
  }
  graphics::box()
}

# The normalized entropy at each position of the members `idx`, as a line.
.vlt_panel_entropy <- function(x, idx, w, time, ...) {
  units <- if (time$spells) .vlt_spell_units(x) else x
  graphics::plot.new()
  graphics::plot.window(xlim = c(0, time$xmax), ylim = c(0, 1), xaxs = "i", yaxs = "i", ...)
  .vlt_draw_time_axis(time)
  graphics::axis(2, at = seq(0, 1, 0.25), las = 1)
  graphics::abline(h = seq(0.25, 0.75, 0.25), col = "grey90")
  if (length(idx)) {
    wi <- numeric(length(x$lengths))
    wi[idx] <- w[idx]
    h <- .vlt_position_entropy(units, wi)$normalized
    at <- if (time$spells) seq_along(h) - 0.5 else time$at
    graphics::lines(at, h, lwd = 2, col = "#4E79A7", type = "o", pch = 16,
                    cex = if (length(h) > 40) 0 else 0.7)
  }
  graphics::box()
}
