# From examinations recorded one row each to clusters of trajectories and a
# picture: heart-transplant recipients' grades of cardiac allograft
# vasculopathy (CAV), year by year after the transplant.
library(veltris)
data(transplant_long, package = "veltris")

# One row per examination (or death), at irregular times.
print(head(transplant_long, 8))

# One sequence per patient on a yearly grid: the state at year k is the last
# one observed at or before year k (an examination counts for the first year
# at or after it, and a year without one keeps the state known before it), so
# that no state is taken from the future. A warning counts the examinations
# that stand for no year (after year 10, or followed by a later one of the
# same year).
s <- vlt_seq_long(transplant_long, time = "years", grid = 0:10)
print(s, n = 5)
print(summary(s))

# The patients who died within six months of the transplant keep the state
# of their examination at the transplant at year 0, and are dead at year 1.
early <- unique(transplant_long$id[transplant_long$state == "dead" & transplant_long$years < 0.5])
cat(sprintf("\n%d patients died within six months: %s\n", length(early),
            paste(names(table(format(s[as.character(early)]))), collapse = ", ")))

# Optimal matching with substitution costs from the observed transition
# rates (indel: half the largest substitution cost), divided by the largest
# distance possible between the two sequences (within [0, 1]).
sm <- vlt_costs(s, "transition")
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
     col = c(none = "#9ecae1", mild = "#fd8d3c", severe = "#d62728", dead = "#252525"))
grDevices::dev.off()
cat(sprintf("\nIndex plot written to %s\n", png_file))
