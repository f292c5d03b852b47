# From a data frame of yearly states to clusters of trajectories and a
# picture: heart-transplant recipients' grades of cardiac allograft
# vasculopathy (CAV), year by year after the transplant.
library(veltris)
data(transplant, package = "veltris")

# One sequence per patient: the columns y0 .. y10 hold the yearly states.
s <- vlt_seq(transplant[, paste0("y", 0:10)])
print(s, n = 5)
print(summary(s))

# Optimal matching with substitution costs from the observed transition
# rates (indel: half the largest substitution cost), normalized by the
# longer length.
sm <- vlt_costs(s, "transition")
print(round(sm, 3))
d <- vlt_dist(s, "om", norm = "maxlength", sm = sm)
cat(sprintf("\n%d distances between %d sequences\n", length(d), attr(d, "Size")))

# Ward clustering into four groups.
h <- hclust(d, method = "ward.D2")
cl <- cutree(h, k = 4)
cat("\nCluster sizes:\n")
print(table(cluster = cl))

# The medoid of each cluster: the sequence with the smallest total distance
# to the other members.
full <- as.matrix(d)
cat("\nMedoid of each cluster:\n")
for (k in sort(unique(cl))) {
  members <- which(cl == k)
  medoid <- members[which.min(rowSums(full[members, members, drop = FALSE]))]
  cat(sprintf("  cluster %d (n = %3d): patient %s  %s\n", k, length(members),
              names(medoid), format(s[medoid])))
}

# Index plot by cluster.
# (into build/ when run from the source tree by `make demo`).
out_dir <- Sys.getenv("VELTRIS_DEMO_DIR", if (dir.exists("build")) "build" else tempdir())
png_file <- file.path(out_dir, "veltris-clusters.png")
grDevices::png(png_file, width = 1000, height = 700)
plot(s, group = cl, sort = TRUE, main = "Cluster", xlab = "Years after transplant",
     col = c(none = "#9ecae1", mild = "#fd8d3c", severe = "#d62728", dead = "#252525"))
grDevices::dev.off()
cat(sprintf("\nIndex plot written to %s\n", png_file))
