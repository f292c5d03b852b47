# Descriptions of large sets: vlt_transitions() and vlt_indicators() (every
# measure) against the time vlt_seq() takes to build the same set, in the
# same run, and how they grow with the number of sequences; vlt_discrepancy()
# with its permutations on a full matrix.
#
#   Rscript bench/describe.R [n = 1e6] [L = 40] [reps = 3] [nd = 5000] [perms = 1000]
#
# Medians of `reps` runs (the machine is shared). Targets: transitions and
# indicators each within the time of vlt_seq() on the set; the discrepancy
# analysis of `nd` sequences with `perms` permutations under 2 s.

suppressMessages(library(veltris))
args <- as.numeric(commandArgs(trailingOnly = TRUE))
arg <- function(k, default) if (length(args) >= k && !is.na(args[k])) args[k] else default
n <- arg(1, 1e6)
L <- arg(2, 40)
reps <- arg(3, 3)
nd <- arg(4, 5000)
perms <- arg(5, 1000)

med <- function(f) {
  t <- vapply(seq_len(reps), function(i) { gc(FALSE); system.time(f())[["elapsed"]] }, 0)
  stats::median(t)
}

# A panel of runs over 6 states, with ends (a third of the sequences end
# early) and weights.
make_panel <- function(n, L, seed = 1) {
  set.seed(seed)
  states <- c("school", "work", "unemployed", "inactive", "retired", "other")
  codes <- matrix(0L, n, L)
  codes[, 1] <- sample.int(6, n, replace = TRUE)
  for (t in 2:L) {
    move <- runif(n) < 0.15
    codes[, t] <- ifelse(move, sample.int(6, n, replace = TRUE), codes[, t - 1])
  }
  m <- matrix(states[codes], n, L)
  end <- ifelse(runif(n) < 1 / 3, sample.int(L, n, replace = TRUE), L)
  m[col(m) > end[row(m)]] <- NA
  m
}

cat(sprintf("veltris %s, %d threads by default\n", utils::packageVersion("veltris"), vlt_threads()))
cat(sprintf("\nSets of %s sequences of length %d (medians of %d runs, seconds)\n",
            format(n, big.mark = ",", scientific = FALSE), L, reps))
m <- make_panel(n, L)
w <- runif(n, 0.5, 2)
s <- NULL
t_seq <- med(function() s <<- vlt_seq(m, weights = w))
t_tr <- med(function() vlt_transitions(s))
t_trpos <- med(function() vlt_transitions(s, by = "position"))
t_ind <- med(function() vlt_indicators(s))
t_ent <- med(function() vlt_entropy(s))
tab <- data.frame(task = c("vlt_seq (the set)", "vlt_transitions", "vlt_transitions by position",
                           "vlt_indicators (all measures)", "vlt_entropy"),
                  seconds = c(t_seq, t_tr, t_trpos, t_ind, t_ent))
tab$ratio_to_vlt_seq <- round(tab$seconds / t_seq, 3)
print(tab, row.names = FALSE)

cat("\nIndex plots of the whole set to a 1000 x 800 PNG (seconds)\n")
png_time <- function(...) {
  f <- tempfile(fileext = ".png")
  on.exit(unlink(f))
  med(function() { grDevices::png(f, 1000, 800); plot(s, legend = TRUE, ...); grDevices::dev.off() })
}
print(data.frame(plot = c("index, sorted", "index, sorted, 4 groups", "distribution"),
                 seconds = c(png_time(sort = TRUE), png_time(sort = TRUE, group = rep(1:4, length.out = n)),
                             png_time(type = "distribution"))), row.names = FALSE)

cat("\nGrowth with the number of sequences (seconds)\n")
grow <- do.call(rbind, lapply(c(0.25, 0.5, 1) * n, function(k) {
  sub <- s[seq_len(k)]
  data.frame(n = format(k, big.mark = ",", scientific = FALSE), transitions = med(function() vlt_transitions(sub)),
             indicators = med(function() vlt_indicators(sub)))
}))
print(grow, row.names = FALSE)
rm(m, s)
invisible(gc(FALSE))

cat(sprintf("\nvlt_discrepancy on %d sequences, %d permutations (medians of %d runs, seconds)\n",
            nd, perms, reps))
pd <- vlt_seq(make_panel(nd, 20, seed = 2))
d <- vlt_dist(pd, "om", progress = FALSE)
set.seed(3)
g2 <- sample(1:2, nd, replace = TRUE)
g5 <- sample(1:5, nd, replace = TRUE)
wd <- runif(nd, 0.5, 2)
disc <- data.frame(
  case = c("2 groups", "5 groups", "5 groups, weighted", "2 groups, 1 thread"),
  seconds = c(med(function() vlt_discrepancy(d, g2, perms)),
              med(function() vlt_discrepancy(d, g5, perms)),
              med(function() vlt_discrepancy(d, g5, perms, weights = wd)),
              med(function() vlt_discrepancy(d, g2, perms, threads = 1))))
print(disc, row.names = FALSE)
