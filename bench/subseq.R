# Speed of the subsequence-count metrics against optimal matching, one thread,
# Markov-generated sequences of 6 states. Run after `make install` with
#   R_LIBS=build/lib Rscript bench/subseq.R
# Options (environment):
#   VLT_BENCH_PAIRS    pairs per timing at length 40 (default 200000; scaled
#                      by (40 / L)^2 at other lengths, at least 2000 pairs)
#   VLT_BENCH_RUNS     runs per cell, the median is shown (default 3)
#   VLT_BENCH_LENGTHS  default "20,40,80,160"
#   VLT_BENCH_METHODS  default every subsequence method
#   VLT_BENCH_ARGS     extra arguments for the subsequence methods, as R code
#                      for a list, e.g. "list(kweights = c(1, 1, 1))"
#   VLT_BENCH_THREADS  default 1
suppressPackageStartupMessages(library(veltris))

pairs40 <- as.numeric(Sys.getenv("VLT_BENCH_PAIRS", "200000"))
runs <- as.integer(Sys.getenv("VLT_BENCH_RUNS", "3"))
lens <- as.integer(strsplit(Sys.getenv("VLT_BENCH_LENGTHS", "20,40,80,160"), ",")[[1]])
methods <- strsplit(Sys.getenv("VLT_BENCH_METHODS",
                               "subseq,subseq_time,subseq_soft,subseq_time_soft,subseq_dur_soft"),
                    ",")[[1]]
extra <- eval(parse(text = Sys.getenv("VLT_BENCH_ARGS", "list()")))
threads <- as.integer(Sys.getenv("VLT_BENCH_THREADS", "1"))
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
    s[, p + 1] <- pmin(rowSums(u > cum), nstates - 1L)
  }
  s
}

# Sequence count giving about `pairs` pairs.
nfor <- function(pairs) max(10L, as.integer(ceiling((1 + sqrt(1 + 8 * pairs)) / 2)))

time_method <- function(sq, method) {
  args <- c(list(sq, method = method, threads = threads, progress = FALSE),
            if (method == "om") list() else extra)
  times <- vapply(seq_len(runs), function(r) {
    gc()
    system.time(do.call(vlt_dist, args))[["elapsed"]]
  }, numeric(1))
  median(times)
}

set.seed(20261222)
cat(sprintf("Markov sequences over %d states, %d thread(s), median of %d runs\n",
            nstates, threads, runs))
res <- data.frame()
for (len in lens) {
  n <- nfor(max(2000, pairs40 * (40 / len)^2))
  sq <- vlt_seq(markov(n, len) + 1L)
  npairs <- n * (n - 1) / 2
  om <- time_method(sq, "om") / npairs * 1e6
  res <- rbind(res, data.frame(method = "om", length = len, n = n, us = om, x_om = 1))
  for (m in methods) {
    us <- time_method(sq, m) / npairs * 1e6
    res <- rbind(res, data.frame(method = m, length = len, n = n, us = us, x_om = us / om))
  }
}
res$exponent <- NA_real_
for (m in unique(res$method)) {
  r <- res[res$method == m, ]
  res$exponent[res$method == m] <- c(NA, diff(log(r$us)) / diff(log(r$length)))
}
cat(sprintf("%-17s %6s %6s %12s %8s %s\n", "method", "length", "n", "us per pair", "x om",
            "growth exponent vs previous length"))
for (i in seq_len(nrow(res))) {
  cat(sprintf("%-17s %6d %6d %12.3f %8.2f %s\n", res$method[i], res$length[i], res$n[i],
              res$us[i], res$x_om[i],
              if (is.na(res$exponent[i])) "" else sprintf("%.2f", res$exponent[i])))
}
if (length(lens) > 1 && 40L %in% lens && max(lens) > 40L) {
  cat(sprintf("\ngrowth exponent from L = 40 to L = %d:\n", max(lens)))
  for (m in unique(res$method)) {
    r <- res[res$method == m, ]
    a <- r$us[r$length == 40L]; b <- r$us[r$length == max(lens)]
    cat(sprintf("  %-17s %.2f\n", m, log(b / a) / log(max(lens) / 40)))
  }
}
invisible(res)
