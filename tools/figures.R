# Draws the pictures of the README into man/figures/ from the shipped data
# (transplant_long), following the README's workflow: yearly sequences with
# a missed examination kept as the state "*", optimal matching with costs
# from the transition rates, Ward clustering into four groups.
#
#   make install && R_LIBS=build/lib Rscript tools/figures.R [output directory]
suppressPackageStartupMessages(library(veltris))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[1] else file.path("man", "figures")
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)

s <- suppressMessages(vlt_seq_long(transplant_long, time = "years", grid = 0:10,
                                   na_middle = "state"))
sm <- vlt_costs(s, "transition")
sm["*", ] <- sm[, "*"] <- 1
sm["*", "*"] <- 0
d <- vlt_dist(s, "om", norm = "maxdist", sm = sm, progress = FALSE)
cl <- cutree(hclust(d, method = "ward.D2"), k = 4)
col <- c(none = "#9ecae1", mild = "#fd8d3c", severe = "#d62728", dead = "#252525", `*` = "#d9d9d9")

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
