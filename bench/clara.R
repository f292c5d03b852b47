# vlt_clara() on large sets, and its quality against cluster::pam.
#
# Usage: R_LIBS=build/lib Rscript bench/clara.R [largest N] [threads] [csv]
#
# 1. Time and peak memory of vlt_clara(k = 6, "om") with its defaults (10
#    samples, refinement) on sets of Markov-chain sequences of length 40 on
#    6 states, from 100,000 to the largest N (default 1,000,000), on every
#    core (or `threads`), with the time of vlt_dist() on one sample of the
#    same size in the same run: the ratio shows what the sampling and the
#    whole-set steps cost beyond one sample's matrix. The growth ratio
#    compares the whole call at the largest N and at 100,000. The peak is
#    the process's during the call (the set included). With `csv`, the
#    table is also written there (the Performance article's
#    vignettes/bench/clara.csv: sequences, seconds, peak_GB).
# 2. Quality: on 5,000 sequences, the objective of vlt_clara() (defaults)
#    against cluster::pam() on the full matrix, over several seeds (the
#    three data kinds of bench/clusters.R are its "clara" part).
suppressPackageStartupMessages(library(veltris))
args <- commandArgs(trailingOnly = TRUE)
Nmax <- if (length(args) >= 1) as.numeric(args[[1]]) else 1e6
threads <- if (length(args) >= 2) as.integer(args[[2]]) else vlt_threads()
L <- 40L
A <- 6L
k <- 6L

markov <- function(N, seed) {
  set.seed(seed)
  P <- matrix(runif(A * A), A, A)
  diag(P) <- diag(P) + 3 * A / 2
  P <- P / rowSums(P)
  cum <- t(apply(P, 1, cumsum))
  m <- matrix(0L, N, L)
  m[, 1] <- sample.int(A, N, replace = TRUE)
  for (t in 2:L) {
    u <- runif(N)
    m[, t] <- 1L + rowSums(u > cum[m[, t - 1], , drop = FALSE])
  }
  m[] <- pmin(m, A)
  vlt_seq(m, alphabet = 1:A)
}

csv <- if (length(args) >= 3) args[[3]] else NULL
# Resets the peak resident size (Linux), so that the next peak is a call's.
reset_peak <- function() {
  tryCatch({
    writeLines("5", "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(e) FALSE)
}

# Peak resident memory of this process since the last reset, in MB (Linux).
peak_mb <- function() {
  st <- readLines("/proc/self/status")
  hw <- grep("^VmHWM:", st, value = TRUE)
  if (!length(hw)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", hw)) / 1024
}

cat(sprintf("veltris %s, %d threads, %s\n", as.character(packageVersion("veltris")), threads,
            R.version.string))
cat("\n## vlt_clara, k = 6, defaults (10 samples, refinement), om (sm = 2, indel = 1), length 40, 6 states\n\n")
cat("| sequences | distinct | seconds (clara) | refinement rounds | seconds (vlt_dist of one sample) | ratio | peak MB |\n")
cat("|---:|---:|---:|---:|---:|---:|---:|\n")
sizes <- sort(unique(c(1e5, if (Nmax >= 3e5) 3e5, Nmax)))
times <- c()
rows <- list()
for (N in sizes) {
  s <- markov(N, 1)
  ndist <- length(vlt_distinct(s)$count)
  gc(reset = TRUE)
  reset_peak()
  set.seed(2)
  t_clara <- system.time(fit <- vlt_clara(s, k, "om", threads = threads,
                                          progress = FALSE))[["elapsed"]]
  peak <- peak_mb()
  idx <- fit$sample
  t_one <- system.time(vlt_dist(s[idx], "om", threads = threads, progress = FALSE))[["elapsed"]]
  times[as.character(N)] <- t_clara
  cat(sprintf("| %s | %s | %.2f | %d | %.3f | %.0f | %.0f |\n", format(N, big.mark = ",", scientific = FALSE),
              format(ndist, big.mark = ","), t_clara, fit$refined, t_one, t_clara / t_one, peak))
  rows[[length(rows) + 1L]] <- data.frame(sequences = as.integer(N), seconds = round(t_clara, 1),
                                          peak_GB = round(peak / 1024, 2))
  rm(s, fit)
  invisible(gc())
}
if (!is.null(csv)) write.csv(do.call(rbind, rows), csv, row.names = FALSE, quote = FALSE)
if (length(sizes) > 1) {
  cat(sprintf("\nGrowth: %s sequences take %.1f times as long as 100,000 (linear: %.0f).\n",
              format(Nmax, big.mark = ",", scientific = FALSE), times[[as.character(Nmax)]] / times[["1e+05"]],
              Nmax / 1e5))
}

if (requireNamespace("cluster", quietly = TRUE)) {
  cat("\n## Quality on 5,000 sequences: objective of vlt_clara against cluster::pam on the full matrix\n\n")
  s <- markov(5000, 3)
  d <- vlt_dist(s, "om", threads = threads, progress = FALSE)
  t_pam <- system.time(p <- cluster::pam(d, k, diss = TRUE))[["elapsed"]]
  D <- as.matrix(d)
  pam_obj <- sum(apply(D[, p$id.med], 1, min))
  cat(sprintf("cluster::pam: objective %.1f (%.1f s on the full matrix)\n\n", pam_obj, t_pam))
  cat("| seed | vlt_clara objective | relative to pam | seconds |\n|---:|---:|---:|---:|\n")
  for (seed in 1:5) {
    set.seed(seed)
    tt <- system.time(fit <- vlt_clara(s, k, "om", threads = threads,
                                       progress = FALSE))[["elapsed"]]
    cat(sprintf("| %d | %.1f | %+.2f %% | %.2f |\n", seed, fit$objective,
                100 * (fit$objective / pam_obj - 1), tt))
  }
}

# 3. The paths past one matrix on one machine: a full matrix through a local
#    parallel cluster against threads in this process, and one block of rows
#    from vlt_dist_block(). Each run is a child R process, so that its peak resident memory
#    is its own; the ratio is the peak over the size of the result.
child <- function(how, N, workers) {
  code <- sprintf('
    suppressPackageStartupMessages(library(veltris))
    set.seed(4)
    m <- matrix(sample.int(6L, %d * 40L, TRUE), %d)
    s <- vlt_seq(m, alphabet = 1:6)
    how <- "%s"; w <- %d
    # The workers start (and load veltris) before the clock does.
    if (how == "cluster") {
      cl <- parallel::makePSOCKcluster(w)
      invisible(parallel::clusterEvalQ(cl, library(veltris)))
    }
    run <- function() system.time({
      if (how == "threads") d <- vlt_dist(s, "om", threads = w, progress = FALSE)
      if (how == "cluster") d <- vlt_dist(s, "om", cluster = cl, threads = 1, progress = FALSE)
      if (how == "block") b <- vlt_dist_block(s, 1:2000, "om", threads = w, progress = FALSE)
    })[["elapsed"]]
    # The peak is that of the first call; the second runs on warm workers
    # and a heap the first one grew.
    t1 <- run()
    hw <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
    invisible(gc())
    t2 <- run()
    cat(t1, t2, as.numeric(gsub("[^0-9]", "", hw)) / 1024, "\\n")', N, N, how, workers)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]])
}
N3 <- 20000
w3 <- min(4L, threads)
result_mb <- N3 * (N3 - 1) / 2 * 8 / 2^20
cat(sprintf("\n## A full matrix of %s sequences (result %.0f MB), %d workers or threads\n\n",
            format(N3, big.mark = ","), result_mb, w3))
# One block of 2,000 rows against all: its peak is set against the block.
block_mb <- 2000 * N3 * 8 / 2^20
cat("| path | seconds, first call | seconds, second call | peak MB | peak / result (block: / the block) |\n|---|---:|---:|---:|---:|\n")
for (how in c("threads", "cluster", "block")) {
  r <- vapply(1:3, function(i) child(how, N3, w3), numeric(3))
  med <- apply(r, 1, median)
  cat(sprintf("| %s | %.2f | %.2f | %.0f | %.2f |\n", how, med[1], med[2], med[3],
              med[3] / if (how == "block") block_mb else result_mb))
}
