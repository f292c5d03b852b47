# Draws the pictures of the README and of the help into man/figures/ from the
# shipped data (transplant_long), following the README's workflow: yearly
# sequences holding the state last observed at or before each year, optimal
# matching with costs from the transition rates, Ward clustering into four
# groups; and the picture of the two grid rules of ?vlt_seq_long.
#
#   make install && R_LIBS=build/lib Rscript tools/figures.R [output directory]
suppressPackageStartupMessages(library(veltris))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[1] else file.path("man", "figures")
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)

s <- suppressWarnings(vlt_seq_long(transplant_long, time = "years", grid = 0:10))
d <- vlt_dist(s, "om", norm = "maxdist", sm = "transition", progress = FALSE)
cl <- cutree(hclust(d, method = "ward.D2"), k = 4)
col <- c(none = "#9ecae1", mild = "#fd8d3c", severe = "#d62728", dead = "#252525")

draw <- function(name, width, height, expr) {
  file <- file.path(out_dir, name)
  grDevices::png(file, width = width, height = height, res = 96)
  on.exit(grDevices::dev.off())
  force(expr)
  cat("wrote", file, "\n")
}
years <- "Years after transplant"
draw("index-clusters.png", 900, 620,
     plot(s, group = cl, sort = TRUE, medoids = d, col = col, main = "Cluster", xlab = years))
draw("distribution-clusters.png", 900, 620,
     plot(s, "distribution", group = cl, col = col, main = "Cluster", xlab = years))
draw("frequency.png", 700, 480,
     plot(s, "frequency", top = 10, col = col, main = "The 10 most frequent sequences", xlab = years))
draw("modal-clusters.png", 900, 620,
     plot(s, "modal", group = cl, medoids = d, col = col, main = "Cluster", xlab = years))
draw("meantime-clusters.png", 900, 520,
     plot(s, "meantime", group = cl, col = col, main = "Cluster"))

# The two grid rules on two patients: the examinations on their time axis,
# and the state each rule gives at each year, with an arrow from every
# examination to the year it stands for.
rules_picture <- function() {
  patients <- c("100189", "100002")
  op <- graphics::par(mfrow = c(2, 1), mar = c(3.2, 7.5, 2, 1), mgp = c(2, 0.6, 0))
  on.exit(graphics::par(op))
  for (p in patients) {
    obs <- transplant_long[transplant_long$id == p, ]
    grid <- 0:max(1, ceiling(max(obs$years)))
    last <- suppressWarnings(vlt_seq_long(obs, time = "years", grid = grid))
    near <- suppressWarnings(vlt_seq_long(obs, time = "years", grid = grid, grid_rule = "nearest",
                                          na_middle = "state"))
    graphics::plot(NA, xlim = c(-0.4, 6.4), ylim = c(0.5, 3.5), yaxt = "n", bty = "n",
                   xlab = "Years after transplant", ylab = "", xaxt = "n",
                   main = sprintf("Patient %s", p), font.main = 1, cex.main = 1)
    graphics::axis(1, at = 0:6)
    graphics::axis(2, at = 3:1, labels = c("grid_rule = \"last\"", "examinations", "\"nearest\""),
                   las = 1, tick = FALSE, cex.axis = 0.85)
    graphics::abline(v = grid, col = "grey85", lty = 3)
    cells <- function(set, y) {
      st <- set$alphabet[set$codes[1, seq_len(set$lengths)] + 1]
      at <- grid[seq_along(st)]
      graphics::rect(at - 0.25, y - 0.28, at + 0.25, y + 0.28, col = c(col, `*` = "#d9d9d9")[st], border = "white")
    }
    cells(last, 3)
    cells(near, 1)
    to_last <- vapply(obs$years, function(t) grid[which(grid >= t)[1]], 0)
    to_near <- vapply(obs$years, function(t) grid[which.min(abs(grid - t) - 1e-9 * (grid > t))], 0)
    graphics::arrows(obs$years, 2.2, to_last, 2.68, length = 0.06, col = "grey40")
    graphics::arrows(obs$years, 1.8, to_near, 1.32, length = 0.06, col = "grey40")
    graphics::points(obs$years, rep(2, nrow(obs)), pch = 21, cex = 1.8, bg = col[as.character(obs$state)])
    if (p == patients[1]) graphics::legend("right", legend = names(col), fill = col, bty = "n", cex = 0.85)
  }
}
draw("grid-rules.png", 720, 440, rules_picture())
