# From examinations recorded one row each to clusters of trajectories and a
# picture: heart-transplant recipients' grades of cardiac allograft
# vasculopathy (CAV), year by year after the transplant.
library(veltris)
data(transplant_long, package = "veltris")

# One row per examination (or death), at irregular times.
print(head(transplant_long, 8))

# One sequence per patient on a yearly grid: each examination counts for the
# nearest year (the latest of a year stands for it). A year without an
# examination is kept as a state of its own, "*", rather than filled in.
s <- vlt_seq_long(transplant_long, time = "years", grid = 0:10, na_middle = "state")
print(s, n = 5)
print(summary(s))

# Optimal matching with substitution costs from the observed transition
# rates (indel: half the largest substitution cost), divided by the largest
# distance possible between the two sequences (within [0, 1]). A missed
# examination says nothing about the grade, so the missing state gets a
# cost of its own: 1 against any state.
sm <- vlt_costs(s, "transition")
sm["*", ] <- sm[, "*"] <- 1
sm["*", "*"] <- 0
print(round(sm, 3))
d <- vlt_dist(s, "om", norm = "maxdist", sm = sm)
cat(sprintf("\n%d distances between %d sequences\n", length(d), attr(d, "Size")))

# Ward clustering into four groups.
h <- hclust(d, method = "ward.D2")
cl <- cutree(h, k = 4)
cat("\nCluster sizes:\n")
print(table(cluster = cl))

# The medoid of each cluster: the sequence with the smallest total distance
# to the other members.
med <- vlt_medoids(d, cl)
cat("\nMedoid of each cluster:\n")
for (k in names(med)) {
  cat(sprintf("  cluster %s (n = %3d): patient %s  %s\n", k, sum(cl == as.integer(k)),
              names(s)[med[[k]]], format(s[med[[k]]])))
}

# Index plot by cluster.
# (into build/ when run from the source tree by `make demo`).
out_dir <- Sys.getenv("VELTRIS_DEMO_DIR", if (dir.exists("build")) "build" else tempdir())
png_file <- file.path(out_dir, "veltris-clusters.png")
grDevices::png(png_file, width = 1000, height = 700)
plot(s, group = cl, sort = TRUE, main = "Cluster", xlab = "Years after transplant",
     col = c(none = "#9ecae1", mild = "#fd8d3c", severe = "#d62728", dead = "#252525", `*` = "#f0f0f0"))
grDevices::dev.off()
cat(sprintf("\nIndex plot written to %s\n", png_file))
