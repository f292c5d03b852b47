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
#   VLT_BENCH_BEFORE   a library holding an earlier build of veltris (e.g.
#                      main's, installed with R CMD INSTALL --library=DIR):
#                      each subsequence method is timed with it too, on the
#                      same sequences in a child process, in the same run,
#                      and the table shows both and the ratio
suppressPackageStartupMessages(library(veltris))

# Child mode: time one method with the build on this process's library path.
child <- Sys.getenv("VLT_BENCH_CHILD", "")
if (nzchar(child)) {
  job <- readRDS(child)
  sq <- vlt_seq(job$states)
  args <- c(list(sq, method = job$method, threads = job$threads, progress = FALSE), job$extra)
  times <- vapply(seq_len(job$runs), function(r) {
    gc()
    system.time(do.call(vlt_dist, args))[["elapsed"]]
  }, numeric(1))
  cat(median(times), "\n")
  quit(save = "no")
}
before <- Sys.getenv("VLT_BENCH_BEFORE", "")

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

# The same timing with the earlier build, in a child process.
time_before <- function(states, method) {
  job <- tempfile(fileext = ".rds")
  on.exit(unlink(job))
  saveRDS(list(states = states, method = method, threads = threads, runs = runs,
               extra = if (method == "om") list() else extra), job)
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
  out <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = TRUE,
                 env = c(paste0("R_LIBS=", before), paste0("VLT_BENCH_CHILD=", job)))
  as.numeric(out[length(out)])
}

set.seed(20261222)
cat(sprintf("Markov sequences over %d states, %d thread(s), median of %d runs\n",
            nstates, threads, runs))
res <- data.frame()
for (len in lens) {
  n <- nfor(max(2000, pairs40 * (40 / len)^2))
  states <- markov(n, len) + 1L
  sq <- vlt_seq(states)
  npairs <- n * (n - 1) / 2
  om <- time_method(sq, "om") / npairs * 1e6
  res <- rbind(res, data.frame(method = "om", length = len, n = n, us = om, x_om = 1,
                               us_before = NA_real_))
  for (m in methods) {
    us <- time_method(sq, m) / npairs * 1e6
    ub <- if (nzchar(before)) time_before(states, m) / npairs * 1e6 else NA_real_
    res <- rbind(res, data.frame(method = m, length = len, n = n, us = us, x_om = us / om,
                                 us_before = ub))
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
if (nzchar(before)) {
  cat(sprintf("\nagainst the build in %s, same sequences, same run:\n", before))
  cat(sprintf("%-17s %6s %14s %14s %8s\n", "method", "length", "us before", "us after",
              "speed-up"))
  for (i in which(!is.na(res$us_before))) {
    cat(sprintf("%-17s %6d %14.3f %14.3f %8.2f\n", res$method[i], res$length[i],
                res$us_before[i], res$us[i], res$us_before[i] / res$us[i]))
  }
  if (40L %in% lens && 160L %in% lens) {
    cat("\ngrowth exponent from L = 40 to L = 160, before and after:\n")
    for (m in setdiff(unique(res$method), "om")) {
      r <- res[res$method == m, ]
      g <- function(v) log(v[r$length == 160L] / v[r$length == 40L]) / log(4)
      cat(sprintf("  %-17s %.2f  %.2f\n", m, g(r$us_before), g(r$us)))
    }
  }
}
invisible(res)
