# Scaling benchmark of the threaded pairwise driver: optimal matching
# (constant substitution cost 1, indel 1: the Levenshtein distance) and the
# subsequence-count metric on 1000, 2000 and 5000 sequences of length 40 on
# 6 states drawn from a Markov chain, at 1, 2, 4 threads and every core,
# through vlt_dist(). The optimal-matching workload also runs through
# stringdist's stringdistmatrix(method = "lv") at the same thread counts, in
# the same run, after checking that both give the same distances.
#
#   make install && R_LIBS=build/lib Rscript bench/scale.R [sizes] [runs] [subseq sizes]
#
# e.g. `Rscript bench/scale.R 1000,2000 3 1000`. The subsequence-count metric
# costs about 15 times as much per pair as optimal matching at this length
# (about 4 minutes on one thread at 5000 sequences), so its sizes can be
# chosen apart; by default it runs at every size. Reports the best of `runs`
# runs (default 1 for 5000 sequences and 3 below), the speed-up against one
# thread and the parallel efficiency (speed-up / threads). Targets: an
# efficiency of at least 75 % at 4 threads, and faster than stringdist at
# every thread count. stringdist is a benchmark peer only (Debian:
# r-cran-stringdist).

suppressPackageStartupMessages(library(veltris))
if (!requireNamespace("stringdist", quietly = TRUE)) {
  stop("bench/scale.R needs the stringdist package (Debian: r-cran-stringdist)")
}

args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args) >= 1) as.integer(strsplit(args[1], ",")[[1]]) else c(1000L, 2000L, 5000L)
runs_arg <- if (length(args) >= 2) as.integer(args[2]) else NA_integer_
subseq_sizes <- if (length(args) >= 3) as.integer(strsplit(args[3], ",")[[1]]) else sizes
len <- 40L
nstates <- 6L
cores <- parallel::detectCores()
thread_counts <- unique(c(1L, 2L, 4L, cores))
thread_counts <- thread_counts[thread_counts <= cores]

markov_seqs <- function(n, seed) {
  set.seed(seed)
  # A sticky chain: each state tends to repeat, as life-course states do.
  P <- matrix(runif(nstates * nstates), nstates)
  diag(P) <- diag(P) + 3
  P <- P / rowSums(P)
  S <- matrix(0L, n, len)
  S[, 1] <- sample.int(nstates, n, replace = TRUE)
  for (t in 2:len) {
    for (s in seq_len(nstates)) {
      rows <- which(S[, t - 1] == s)
      S[rows, t] <- sample.int(nstates, length(rows), replace = TRUE, prob = P[s, ])
    }
  }
  S
}

time_of <- function(f, runs) {
  best <- Inf
  for (r in seq_len(runs)) {
    gc()
    best <- min(best, unname(system.time(f())["elapsed"]))
  }
  best
}

sm <- matrix(1, nstates, nstates) - diag(nstates)
rows <- list()
have_subseq <- tryCatch({
  vlt_dist(vlt_seq(rbind(c("a", "b"), c("b", "a"))), "subseq", progress = FALSE)
  TRUE
}, error = function(e) FALSE)

for (n in sizes) {
  runs <- if (is.na(runs_arg)) (if (n >= 5000L) 1L else 3L) else runs_arg
  S <- markov_seqs(n, 20240601 + n)
  s <- vlt_seq(matrix(LETTERS[S], n))
  strs <- vapply(seq_len(n), function(i) paste(letters[S[i, ]], collapse = ""), "")
  d_om <- vlt_dist(s, "om", sm = sm, indel = 1, threads = cores, progress = FALSE)
  d_lv <- stringdist::stringdistmatrix(strs, method = "lv", nthread = cores)
  if (any(as.vector(d_om) != as.vector(d_lv))) {
    stop("optimal matching and stringdist's Levenshtein distance disagree")
  }
  for (t in thread_counts) {
    t_om <- time_of(function() vlt_dist(s, "om", sm = sm, indel = 1, threads = t,
                                        progress = FALSE), runs)
    t_lv <- time_of(function() stringdist::stringdistmatrix(strs, method = "lv", nthread = t),
                    runs)
    rows[[length(rows) + 1]] <- data.frame(workload = "om", n = n, threads = t, seconds = t_om,
                                           stringdist_lv = t_lv)
    if (have_subseq && n %in% subseq_sizes) {
      t_ss <- time_of(function() vlt_dist(s, "subseq", threads = t, progress = FALSE), runs)
      rows[[length(rows) + 1]] <- data.frame(workload = "subseq", n = n, threads = t,
                                             seconds = t_ss, stringdist_lv = NA_real_)
    }
    cat(sprintf("n = %d, threads = %d done\n", n, t), file = stderr())
  }
}

tab <- do.call(rbind, rows)
base <- with(tab, ave(seconds, workload, n, FUN = function(x) x[1]))
tab$speedup <- base / tab$seconds
tab$efficiency <- tab$speedup / tab$threads
tab$vs_stringdist <- tab$stringdist_lv / tab$seconds

fmt <- function(x, d) ifelse(is.na(x), "", formatC(x, format = "f", digits = d))
cat(sprintf("veltris bench/scale.R on %d cores (%s), sequences of length %d on %d states\n\n",
            cores, R.version.string, len, nstates))
cat("| workload | sequences | threads | seconds | speed-up | efficiency | stringdist lv (s) | stringdist / veltris |\n")
cat("|---|---:|---:|---:|---:|---:|---:|---:|\n")
for (i in seq_len(nrow(tab))) {
  with(tab[i, ], cat(sprintf("| %s | %d | %d | %s | %s | %s %% | %s | %s |\n", workload, n,
                             threads, fmt(seconds, 3), fmt(speedup, 2),
                             fmt(100 * efficiency, 0), fmt(stringdist_lv, 3),
                             fmt(vs_stringdist, 2))))
}
at4 <- tab[tab$threads == 4L, ]
if (nrow(at4)) {
  cat(sprintf("\nEfficiency at 4 threads: %s (target: at least 75 %%)\n",
              paste(sprintf("%s n=%d %.0f %%", at4$workload, at4$n, 100 * at4$efficiency),
                    collapse = ", ")))
}
om_rows <- tab[tab$workload == "om", ]
cat(sprintf("Faster than stringdist at every thread count: %s\n",
            if (all(om_rows$vs_stringdist > 1)) "yes" else "no"))
