# Plots: every type draws to a PNG file; colours follow the state names; the
# quantities drawn match plain loops.

plot_fixture <- function() {
  vlt_seq(rbind(p1 = c("a", "a", "b", "c"), p2 = c("a", "b", "b", "b"),
                p3 = c("c", "c", "b", "a"), p4 = c("b", "b", NA, NA),
                p5 = c("a", "a", "b", "c"), p6 = c("c", NA, NA, NA)))
}

# The distinct non-white colours met on the pixel column at x-fraction `fx`
# of a PNG file, from top to bottom, with the number of pixels of each.
png_column_colours <- function(file, fx = 0.5) {
  img <- png::readPNG(file)
  x <- max(1, round(dim(img)[2] * fx))
  rgb <- grDevices::rgb(img[, x, 1], img[, x, 2], img[, x, 3])
  rgb <- rgb[rgb != "#FFFFFF"]
  r <- rle(rgb)
  list(colours = r$values, pixels = r$lengths)
}

test_that("every plot type draws to a PNG file, with groups, medoids, spells and weights", {
  skip_if_not_installed("png")
  s <- plot_fixture()
  d <- vlt_dist(s, "lcp")
  g <- c(2, 1, 2, 1, 2, 1)
  sw <- vlt_spells(s)
  sw$weights <- c(1, 2, 0.5, 1, 3, 1)
  cases <- list(
    list(type = "index", args = list()),
    list(type = "index", args = list(group = g, medoids = d, sort = TRUE, labels = TRUE)),
    list(type = "index", args = list(sort = "end", group = g, medoids = vlt_medoids(d, g))),
    list(type = "distribution", args = list(group = g, medoids = d)),
    list(type = "distribution", args = list(x = sw, group = g)),
    list(type = "frequency", args = list(group = g, top = 2)),
    list(type = "frequency", args = list(x = sw, medoids = 1)),
    list(type = "modal", args = list(group = factor(g, levels = c(2, 1)), medoids = d)),
    list(type = "modal", args = list(x = sw)),
    list(type = "meantime", args = list(group = g)),
    list(type = "meantime", args = list(x = sw, weighted = FALSE, legend = FALSE))
  )
  for (cs in cases) {
    f <- tempfile(fileext = ".png")
    grDevices::png(f, width = 500, height = 350)
    args <- cs$args
    if (is.null(args$x)) args$x <- s
    out <- do.call(plot, c(args, list(type = cs$type, main = "Test")))
    grDevices::dev.off()
    info <- paste(cs$type, paste(names(cs$args), collapse = ","))
    expect_identical(out, args$x, info = info)
    img <- png::readPNG(f)
    expect_identical(dim(img)[1:2], c(350L, 500L), info = info)
    # something besides the white background was drawn
    expect_gt(mean(img[, , 1:3] < 0.9), 0.05)
    unlink(f)
  }
})

test_that("the index plot colours states by name and draws the first sequence at the top", {
  skip_if_not_installed("png")
  s <- vlt_seq(rbind(c("a", "a"), c("b", "b"), c("c", "c")))
  f <- tempfile(fileext = ".png")
  col <- c(c = "#FF0000", a = "#0000FF", b = "#00FF00")
  grDevices::png(f, width = 300, height = 300)
  plot(s, col = col, legend = FALSE)
  grDevices::dev.off()
  cc <- png_column_colours(f)
  drawn <- cc$colours[cc$colours %in% col]
  expect_identical(drawn, unname(col[c("a", "b", "c")]))
  # the same colours unnamed, in the order of the alphabet
  grDevices::png(f, width = 300, height = 300)
  plot(s, col = c("#0000FF", "#00FF00", "#FF0000"), legend = FALSE)
  grDevices::dev.off()
  cc2 <- png_column_colours(f)
  expect_identical(cc2$colours[cc2$colours %in% col], drawn)
  unlink(f)
})

test_that("the distribution plot stacks each state's share in its named colour", {
  skip_if_not_installed("png")
  # one position: two thirds in state a, one third in b; with weights 1, 1, 2
  # the shares are one half each
  s <- vlt_seq(rbind(c("a"), c("a"), c("b")))
  col <- c(b = "#FF0000", a = "#0000FF")
  for (w in list(NULL, c(1, 1, 2))) {
    s$weights <- w
    f <- tempfile(fileext = ".png")
    grDevices::png(f, width = 300, height = 400)
    plot(s, "distribution", col = col, legend = FALSE)
    grDevices::dev.off()
    cc <- png_column_colours(f)
    keep <- cc$colours %in% col
    expect_identical(cc$colours[keep], c("#FF0000", "#0000FF"))   # b above a
    share_a <- cc$pixels[keep][2] / sum(cc$pixels[keep])
    expect_equal(share_a, if (is.null(w)) 2 / 3 else 1 / 2, tolerance = 0.02)
    unlink(f)
  }
})

test_that("shares, modal states and most frequent sequences match plain loops", {
  set.seed(5)
  n <- 40
  a <- 3
  codes <- matrix(sample(0:(a - 1), n * 6, replace = TRUE), n)
  len <- sample(0:6, n, replace = TRUE)
  for (r in 1:n) if (len[r] < 6) codes[r, (len[r] + 1):6] <- NA
  codes[1:10, ] <- codes[11:20, ]   # repeats, so that frequencies differ
  len[1:10] <- len[11:20]
  w <- sample(1:3, n, replace = TRUE)
  sh <- veltris:::.vlt_state_shares(codes, w, a)
  for (p in 1:6) {
    obs <- !is.na(codes[, p])
    expect_equal(sh$seen[p], sum(w[obs]))
    for (st in 1:a) {
      want <- if (any(obs)) sum(w[obs & codes[, p] %in% (st - 1)]) / sum(w[obs]) else 0
      expect_equal(sh$share[st, p], want)
    }
    mode <- veltris:::.vlt_modal_states(sh$share)[p]
    if (any(obs)) expect_identical(mode, which.max(sh$share[, p])) else expect_true(is.na(mode))
  }
  st <- c("x", "y", "z")
  s <- vlt_seq(matrix(st[codes + 1L], n))
  s$weights <- w
  idx <- which(seq_len(n) %% 3 != 0)
  top <- veltris:::.vlt_top_sequences(s, idx, w, 4)
  txt <- format(s)[idx]
  freq <- tapply(w[idx], factor(txt, levels = unique(txt)), sum)
  ord <- order(-freq, seq_along(freq))[1:4]
  expect_identical(unname(format(s)[top$first]), names(freq)[ord])
  expect_equal(top$share, as.vector(freq[ord]) / sum(w[idx]))
})

test_that("plot arguments are checked and named in the errors", {
  s <- plot_fixture()
  cases <- list(
    list(quote(plot(s, col = c(a = "red", b = "blue"))), "'col' must give 3 colours, one per state: \"c\" has none"),
    list(quote(plot(s, col = c(a = "red", b = "blue", z = "green"))), "'col' names \"z\", which is not a state"),
    list(quote(plot(s, col = c(a = "red", b = "blue", c = "nocolour"))), "'col' holds a value that is not a colour"),
    list(quote(plot(s, "pie")), "'type' must be one of"),
    list(quote(plot(s, "distribution", sort = TRUE)), "'sort' is used only by the index plot"),
    list(quote(plot(s, "index", top = 3)), "'top' is used only by the frequency plot"),
    list(quote(plot(s, sort = 1:3)), "'sort' must be TRUE, FALSE"),
    list(quote(plot(s, medoids = 7)), "'medoids' must hold sequence numbers from 1 to 6"),
    list(quote(plot(s, group = c(1, 1, 2, 2, 3, 3), medoids = c(1, 3))), "'medoids' must give one medoid per panel (3)"),
    list(quote(plot(s, "meantime", medoids = 1)), "'medoids' is not drawn by the mean time plot"),
    list(quote(plot(s, medoids = dist(1:3))), "'medoids' is a 'dist' of 3 sequences; the set has 6"),
    list(quote(plot(s, group = c(1, NA, 1, 1, 1, 1))), "'group' must not hold NA")
  )
  pdf(NULL)
  on.exit(grDevices::dev.off())
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
})

test_that("sorting the index plot orders the sequences as asked", {
  s <- plot_fixture()
  key <- veltris:::.vlt_sort_arg("start", s)
  expect_identical(format(s)[key(1:6)], sort(format(s), method = "radix"))
  key_end <- veltris:::.vlt_sort_arg("end", s)
  rev_txt <- vapply(strsplit(format(s), "-"), function(v) paste(rev(v), collapse = "-"), "")
  expect_identical(key_end(1:6), order(rev_txt, method = "radix"))
  key_num <- veltris:::.vlt_sort_arg(c(3, 1, 2, 2, 9, 0), s)
  expect_identical(key_num(1:6), c(6L, 2L, 3L, 4L, 1L, 5L))
  expect_identical(veltris:::.vlt_sort_arg("length", s)(1:6), c(6L, 4L, 1L, 2L, 3L, 5L))
})

test_that("the mean time plot draws every panel on one scale", {
  skip_if_not_installed("png")
  # group 1 spends 2 positions in a, group 2 one: a's bar on the left is twice
  # as high as on the right (the panels are side by side, the bars as wide)
  s <- vlt_seq(rbind(c("a", "a"), c("a", "a"), c("a", "b"), c("b", "a")))
  f <- tempfile(fileext = ".png")
  grDevices::png(f, width = 600, height = 300)
  plot(s, "meantime", group = c(1, 1, 2, 2), col = c(a = "#FF0000", b = "#0000FF"), legend = FALSE)
  grDevices::dev.off()
  img <- png::readPNG(f)
  red <- img[, , 1] > 0.9 & img[, , 2] < 0.1 & img[, , 3] < 0.1
  half <- dim(img)[2] / 2
  expect_equal(sum(red[, seq_len(half)]) / sum(red[, -seq_len(half)]), 2, tolerance = 0.05)
  expect_equal(veltris:::.vlt_mean_times(s, 3:4, rep(1, 4)), c(a = 1, b = 1))
  unlink(f)
})

# The PNG of a plot drawn by `draw` on a device of w x h pixels, as an array.
draw_png <- function(draw, w, h) {
  f <- tempfile(fileext = ".png")
  grDevices::png(f, width = w, height = h)
  on.exit(unlink(f))
  tryCatch(draw(), finally = grDevices::dev.off())
  png::readPNG(f)[, , 1:3]
}

# Columns that are background (white) on every row from `top` to `bottom`,
# strictly between columns `left` and `right`.
background_columns <- function(img, top, bottom, left, right) {
  white <- img[top:bottom, (left + 1):(right - 1), 1] == 1 & img[top:bottom, (left + 1):(right - 1), 2] == 1 &
    img[top:bottom, (left + 1):(right - 1), 3] == 1
  which(colSums(!white) == 0) + left
}

# The bounding box of the pixels of one colour.
colour_box <- function(img, colour) {
  v <- grDevices::col2rgb(colour)[, 1] / 255
  hit <- abs(img[, , 1] - v[1]) < 0.01 & abs(img[, , 2] - v[2]) < 0.01 & abs(img[, , 3] - v[3]) < 0.01
  if (!any(hit)) return(NULL)
  r <- range(row(hit)[hit])
  cl <- range(col(hit)[hit])
  c(top = r[1], bottom = r[2], left = cl[1], right = cl[2])
}

test_that("index and distribution plots have no seams at sizes that do not divide evenly", {
  skip_if_not_installed("png")
  set.seed(1)
  st <- c("a", "b", "c")
  m <- matrix(sample(st, 173 * 37, replace = TRUE), 173)
  s <- vlt_seq(m)
  col <- c(a = "#1B9E77", b = "#D95F02", c = "#7570B3")
  for (type in c("index", "distribution")) {
    for (size in list(c(503, 401), c(777, 613), c(331, 287))) {
      img <- draw_png(function() plot(s, type, col = col, legend = FALSE), size[1], size[2])
      boxes <- lapply(col, colour_box, img = img)
      band <- c(top = min(vapply(boxes, `[`, 0, "top")), bottom = max(vapply(boxes, `[`, 0, "bottom")),
                left = min(vapply(boxes, `[`, 0, "left")), right = max(vapply(boxes, `[`, 0, "right")))
      expect_gt(band[["right"]] - band[["left"]], size[1] / 2)
      expect_length(background_columns(img, band[["top"]], band[["bottom"]], band[["left"]], band[["right"]]), 0)
    }
  }
})

test_that("legends fit the device: long labels wrap, many states spread, too many are left out", {
  skip_if_not_installed("png")
  jobs <- c("Managers and senior officials", "Professional occupations",
            "Associate professional and technical occupations", "Administrative and secretarial work",
            "Skilled agricultural, forestry and fishery workers", "Service and sales workers",
            "Craft and related trades", "Plant and machine operators and assemblers",
            "Elementary occupations")
  set.seed(2)
  s <- vlt_seq(matrix(sample(jobs, 60 * 8, replace = TRUE), 60), states = jobs)
  col <- setNames(c("#E41A1C", "#377EB8", "#4DAF4A", "#984EA3", "#FF7F00", "#A65628", "#F781BF",
                    "#1B1B1B", "#66C2A5"), jobs)
  for (size in list(c(480, 480), c(900, 500), c(350, 600))) {
    for (g in list(NULL, rep(1:4, 15))) {
      img <- draw_png(function() plot(s, col = col, group = g), size[1], size[2])
      for (j in jobs) {
        # the legend box of every state is drawn, whole, beneath the panels
        box <- colour_box(img[round(size[2] * 0.5):size[2], , ], col[[j]])
        expect_false(is.null(box), info = paste(j, size[1]))
      }
      # no text runs off the sides
      edge <- img[, c(1:2, size[1] - 1:0), ]
      expect_true(all(edge == 1), info = paste(size, collapse = "x"))
    }
  }
  many <- vlt_seq(matrix(sprintf("state %03d", rep(1:500, 2)), 2), states = sprintf("state %03d", 1:500))
  expect_message(img <- draw_png(function() plot(many), 480, 480), "legend of the 500 states is left out")
  expect_gt(mean(img < 0.9), 0.05)
  expect_message(draw_png(function() plot(many, "distribution"), 480, 480), "left out")
})

test_that("the missing state is light grey by default, and the entropy plot draws", {
  skip_if_not_installed("png")
  s <- vlt_seq(rbind(c("a", NA, "b"), c("a", "a", "b")), na_middle = "state")
  cols <- veltris:::.vlt_state_colours(NULL, s$alphabet, s$missing)
  expect_identical(unname(cols["*"]), "grey85")
  expect_false(any(duplicated(cols)))
  img <- draw_png(function() plot(s, legend = FALSE), 300, 300)
  expect_false(is.null(colour_box(img, "grey85")))
  img <- draw_png(function() plot(s, "entropy", group = c(1, 2)), 500, 300)
  expect_false(is.null(colour_box(img, "#4E79A7")))
  img <- draw_png(function() plot(vlt_spells(s), "entropy"), 300, 300)
  expect_false(is.null(colour_box(img, "#4E79A7")))
})
