# "hamming" (one mismatch cost) against stringdist's "hamming" and against
# the speed of reading the set: the distance matrix of random sequences on 6
# states at lengths 20, 40 and 160 and a growing number of sequences, on one
# thread and on 8.
#
#   make install && R_LIBS=build/lib Rscript bench/hamming.R [runs] [sizes] [lengths]
#
# e.g. `Rscript bench/hamming.R 5 1000,2000,4000 20,40,160` (the defaults).
# Every figure is the median of `runs` timings (at least 3), the
# contenders taking turns; a timing repeats a call for about 0.2 s. For each length, number of sequences and thread
# count, in one run:
#   - veltris: vlt_dist(s, "hamming"), the whole call (R-side preparation,
#     the result and its checks included), on the counting kernels;
#   - per pair: the same call with options(veltris.lanes = "double"), the
#     per-pair code the kernels replace (the same doubles, checked);
#   - stringdist: stringdist::stringdistmatrix(method = "hamming") on the
#     sequences written as strings, with as many threads (the same values,
#     checked);
#   - kernel: the batched method alone (the kernels and the normalization
#     of each pair, no result layout), 256 rows against every sequence
#     through the test probe, timed by the probe around its batched calls;
#   - bound: the bytes a pair must read, L (one byte per position of the
#     other sequence; the shared one stays in registers), over the read
#     speed of this machine for a set of the same size: the speed of glibc's
#     memcmp() (through identical() on two equal raw vectors of N * L bytes,
#     two bytes read per position, the call's own cost subtracted). On 8
#     threads each core reads its own cached copy of the set: the bound is
#     the one-thread bound over 8;
#   - result bound: what writing the result costs, 8 bytes per pair into
#     fresh memory: the time of numeric(pairs) (R's allocation of a zeroed
#     vector of that size, page faults included) per pair. A whole call
#     cannot be faster than read bound + result bound (on 8 threads, the
#     result bound is that of one thread: R allocates and zeroes on one).
# ns per pair are per pair of sequences of the matrix.

if (dir.exists("build/lib")) .libPaths(c(normalizePath("build/lib"), .libPaths()))
suppressPackageStartupMessages(library(veltris))
if (!requireNamespace("stringdist", quietly = TRUE)) {
  stop("bench/hamming.R compares against stringdist: install it (apt-get install r-cran-stringdist)")
}

args <- commandArgs(trailingOnly = TRUE)
runs <- if (length(args) >= 1) as.integer(args[1]) else 5L
sizes <- if (length(args) >= 2) as.integer(strsplit(args[2], ",")[[1]]) else c(1000L, 2000L, 4000L)
lengths <- if (length(args) >= 3) as.integer(strsplit(args[3], ",")[[1]]) else c(20L, 40L, 160L)
if (runs < 3) stop("at least 3 runs: the figures are medians")
thread_counts <- c(1L, 8L)
nstates <- 6L
states <- letters[seq_len(nstates)]

set.seed(20270102)
# Seconds per call of f: each timing repeats f for about 0.2 s (the clock
# counts milliseconds), the median of `runs` timings.
reps_for <- function(f) {
  t <- system.time(f())[["elapsed"]]
  max(1L, as.integer(ceiling(0.2 / max(t, 1e-3))))
}
time_once <- function(f, reps) system.time(for (r in seq_len(reps)) f())[["elapsed"]] / reps
median_time <- function(f, n = runs) {
  reps <- reps_for(f)
  median(vapply(seq_len(n), function(i) time_once(f, reps), 0))
}

# Seconds per call of identical() on two equal raw vectors of `bytes` bytes,
# without the call's own cost (that of one byte); repeated to last about
# 0.05 s per timing.
memcmp_rate <- function(bytes) {
  a <- as.raw(sample.int(nstates, bytes, replace = TRUE))
  b <- as.raw(as.integer(a))  # another vector with the same bytes
  a1 <- as.raw(1L)
  b1 <- as.raw(1L)
  reps <- max(10L, as.integer(1e9 / bytes))
  per_call <- function(x, y) {
    median(vapply(seq_len(runs), function(i) {
      system.time(for (r in seq_len(reps)) identical(x, y))[["elapsed"]] / reps
    }, 0))
  }
  stopifnot(identical(a, b))
  t <- per_call(a, b) - per_call(a1, b1)
  2 * bytes / t  # bytes read per second
}

rows <- list()
for (L in lengths) {
  for (N in sizes) {
    codes <- matrix(sample.int(nstates, N * L, replace = TRUE), N)
    s <- vlt_seq(matrix(states[codes], N), states = states)
    str <- apply(matrix(states[codes], N), 1, paste, collapse = "")
    pairs <- N * (N - 1) / 2
    # The kernels' read bound for a set of this size.
    rate <- memcmp_rate(N * L)
    bound1 <- L / rate * 1e9
    # The batched method alone: 256 shared rows against all, through the probe.
    raw <- codes - 1L
    storage.mode(raw) <- "integer"
    sm <- array(1, c(nstates, nstates, L))
    for (k in seq_len(nstates)) sm[k, k, ] <- 0
    params <- list(scost = sm, alphasize = nstates, maxdist = as.double(L))
    result_ns <- median_time(function() numeric(pairs)) / pairs * 1e9
    shared <- seq_len(min(256L, N))
    kernel_call <- function() {
      .Call("vltBatchProbe", raw, c(N, L), rep(L, N), params, 0L, 4L, shared, seq_len(N),
            FALSE, PACKAGE = "veltris")
    }
    k <- kernel_call()
    stopifnot(attr(k, "lanes") == length(shared) * N)
    # The probe's own clock around the batched calls: no allocation, no
    # packing of the set, no R.
    kernel_ns <- median(vapply(seq_len(runs), function(i) attr(kernel_call(), "seconds"), 0)) /
      (length(shared) * N) * 1e9
    for (th in thread_counts) {
      fast <- function() vlt_dist(s, "hamming", threads = th, progress = FALSE)
      per_pair <- function() {
        old <- options(veltris.lanes = "double")
        on.exit(options(old))
        vlt_dist(s, "hamming", threads = th, progress = FALSE)
      }
      peer <- function() stringdist::stringdistmatrix(str, method = "hamming", nthread = th)
      a <- fast()
      b <- per_pair()
      p <- peer()
      stopifnot(identical(as.vector(a), as.vector(b)), identical(as.vector(a), as.vector(p)))
      t <- c(veltris = 0, per_pair = 0, stringdist = 0)
      reps <- c(reps_for(fast), reps_for(per_pair), reps_for(peer))
      times <- matrix(0, runs, 3)
      for (r in seq_len(runs)) {
        times[r, 1] <- time_once(fast, reps[1])
        times[r, 2] <- time_once(per_pair, reps[2])
        times[r, 3] <- time_once(peer, reps[3])
      }
      t[] <- apply(times, 2, median)
      bound <- bound1 / th
      rows[[length(rows) + 1L]] <- data.frame(
        L = L, N = N, threads = th, veltris_s = t[["veltris"]], per_pair_s = t[["per_pair"]],
        stringdist_s = t[["stringdist"]], stringdist_over_veltris = t[["stringdist"]] / t[["veltris"]],
        veltris_ns = t[["veltris"]] / pairs * 1e9, kernel_ns = if (th == 1L) kernel_ns else NA,
        bound_ns = bound, read_GBs = rate / 1e9, result_ns = result_ns,
        veltris_over_bound = t[["veltris"]] / pairs * 1e9 / (bound + result_ns),
        kernel_over_bound = if (th == 1L) kernel_ns / bound else NA)
      cat(sprintf("L %d N %d threads %d: veltris %.3f s, per pair %.3f s, stringdist %.3f s\n",
                  L, N, th, t[["veltris"]], t[["per_pair"]], t[["stringdist"]]))
    }
  }
}
tab <- do.call(rbind, rows)

cat(sprintf("\nhamming, 6 states, medians of %d runs, kernels %s\n\n", runs,
            .Call("vltSimdProbe", PACKAGE = "veltris")[1]))
cat("| L | N | threads | veltris (s) | per pair (s) | stringdist (s) | stringdist / veltris | veltris ns/pair | kernel ns/pair | read bound ns/pair | read GB/s | result bound ns/pair | veltris / (read + result bound) | kernel / read bound |\n")
cat("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n")
fmt <- function(x, d) ifelse(is.na(x), "-", formatC(x, format = "f", digits = d))
for (i in seq_len(nrow(tab))) {
  r <- tab[i, ]
  cat(sprintf("| %d | %d | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
              r$L, r$N, r$threads, fmt(r$veltris_s, 3), fmt(r$per_pair_s, 3), fmt(r$stringdist_s, 3),
              fmt(r$stringdist_over_veltris, 1), fmt(r$veltris_ns, 2), fmt(r$kernel_ns, 2),
              fmt(r$bound_ns, 3), fmt(r$read_GBs, 0), fmt(r$result_ns, 2),
              fmt(r$veltris_over_bound, 1), fmt(r$kernel_over_bound, 1)))
}
