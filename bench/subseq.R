# Speed of the matching-subsequence-count metric (code 5) on Markov-generated
# sequences. Run after `make install` with
#   R_LIBS=build/lib Rscript bench/subseq.R
# Options (environment): VLT_BENCH_N (sequences, default 1000),
# VLT_BENCH_RUNS (runs per length, default 3), VLT_BENCH_LENGTHS (default
# "20,40,80").
suppressPackageStartupMessages(library(veltris))

n <- as.integer(Sys.getenv("VLT_BENCH_N", "1000"))
runs <- as.integer(Sys.getenv("VLT_BENCH_RUNS", "3"))
lens <- as.integer(strsplit(Sys.getenv("VLT_BENCH_LENGTHS", "20,40,80"), ",")[[1]])
nstates <- 6L

# A persistent chain over 6 states: stay with probability 0.7, otherwise move
# to one of the other states with probabilities that favour the neighbours.
trans <- matrix(0, nstates, nstates)
for (a in 1:nstates) {
  w <- 1 / (abs(seq_len(nstates) - a) + 1)
  w[a] <- 0
  trans[a, ] <- 0.3 * w / sum(w)
  trans[a, a] <- 0.7
}
markov <- function(n, len) {
  s <- matrix(0L, n, len)
  s[, 1] <- sample.int(nstates, n, replace = TRUE) - 1L
  for (p in seq_len(len - 1)) {
    u <- runif(n)
    cum <- t(apply(trans[s[, p] + 1L, , drop = FALSE], 1, cumsum))
    s[, p + 1] <- rowSums(u > cum)
  }
  s
}

pairwise <- function(s, params) {
  key <- apply(s, 1, paste, collapse = ",")
  ukey <- unique(key)
  members <- lapply(ukey, function(k) which(key == k))
  u <- s[match(ukey, key), , drop = FALSE]
  storage.mode(u) <- "integer"
  .Call("cstringdistanceOO", u, c(nrow(u), ncol(u)), rep(ncol(u), nrow(u)), params, 0L,
        as.integer(c(0, cumsum(lengths(members)))), as.integer(unlist(members)), 5L,
        PACKAGE = "veltris")
}

set.seed(20261222)
cat(sprintf("code 5 (matching subsequence counts), %d Markov sequences over %d states, %d runs\n",
            n, nstates, runs))
cat(sprintf("%-7s %-10s %-12s %-14s %s\n", "length", "pairs", "median s", "us per pair",
            "growth vs previous"))
prev <- NA
res <- data.frame()
for (len in lens) {
  s <- markov(n, len)
  params <- list(kweights = rep(1, len), distMethod = 2L, distTransform = 0L)
  times <- vapply(seq_len(runs), function(r) {
    gc()
    system.time(pairwise(s, params))[["elapsed"]]
  }, numeric(1))
  med <- median(times)
  npairs <- n * (n - 1) / 2
  per <- med / npairs * 1e6
  growth <- if (is.na(prev)) "" else sprintf("x%.2f (exponent %.2f)", per / prev,
                                              log(per / prev) / log(len / lens[match(len, lens) - 1]))
  cat(sprintf("%-7d %-10.0f %-12.3f %-14.2f %s\n", len, npairs, med, per, growth))
  res <- rbind(res, data.frame(length = len, median_s = med, us_per_pair = per))
  prev <- per
}
invisible(res)
