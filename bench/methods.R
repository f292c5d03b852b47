# Every method against optimal matching: the distance matrix of random
# sequences drawn from a sticky Markov chain on 6 states, through vlt_dist()
# on one thread (the default path: the threaded driver with the batched
# kernels where a method has them), each method with its default parameters,
# at lengths 20, 40, 80 and 160.
#
#   make install && R_LIBS=build/lib Rscript bench/methods.R [runs] [seconds] [lengths]
#
# e.g. `Rscript bench/methods.R 3 0.4 20,40,80,160`. For each method and
# length the number of sequences is chosen so that one matrix takes about
# `seconds` (default 0.4; between 40 and 5000 sequences): the cost of a call
# on two sequences is measured first (the R-side steps of a call), then a
# pilot set grows until one matrix takes at least a fifth of `seconds`, and
# the set is sized from the pilot's time per pair once that fixed cost is
# taken off; then the matrix is timed `runs` times (default 3), the methods
# taking turns, and the median is reported, with the median and range of
# the seconds per call actually run. Printed per method, at length 40 (or
# the second length given):
#   - us per pair: the median time divided by the pairs of distinct sequences;
#   - ns per cell: the same divided by the cells of the full table of each
#     pair, m * n for the lengths the method compares (spells for the
#     methods that read durations, positions otherwise; optimal matching
#     skips common prefixes and suffixes, which this count ignores); for the
#     position-wise methods ("lcp", "dhd", "hamming") it is per position;
#   - x om: us per pair relative to "om" in the same run at the same length;
#   - growth: the exponent e of t ~ L^e fitted to the us per pair over all
#     lengths (least squares on logs), and between the two longest lengths.
# Then the us per pair at every length. Everything comes from one run of the
# script on one machine; the machine being shared, the figures vary by a few
# per cent between runs.

if (dir.exists("build/lib")) .libPaths(c(normalizePath("build/lib"), .libPaths()))
suppressPackageStartupMessages(library(veltris))

args <- commandArgs(trailingOnly = TRUE)
runs <- if (length(args) >= 1) as.integer(args[1]) else 3L
target <- if (length(args) >= 2) as.numeric(args[2]) else 0.4
lengths <- if (length(args) >= 3) as.integer(strsplit(args[3], ",")[[1]]) else c(20L, 40L, 80L, 160L)
if (runs < 3) stop("at least 3 runs: the figures are medians")
nstates <- 6L
nmin <- 40L
nmax <- 5000L
ref_len <- if (40L %in% lengths) 40L else lengths[min(2L, length(lengths))]

set.seed(20240601)
# A sticky chain: each state tends to repeat, as life-course states do.
P <- matrix(runif(nstates * nstates), nstates)
diag(P) <- diag(P) + 3
P <- P / rowSums(P)
markov <- function(n, len) {
  S <- matrix(0L, n, len)
  S[, 1] <- sample.int(nstates, n, replace = TRUE)
  for (t in seq_len(len)[-1]) {
    for (s in seq_len(nstates)) {
      rows <- which(S[, t - 1] == s)
      S[rows, t] <- sample.int(nstates, length(rows), replace = TRUE, prob = P[s, ])
    }
  }
  S
}
# One pool of sequences per length; a run takes its first n rows.
pools <- lapply(lengths, function(len) markov(nmax, len))
names(pools) <- lengths

methods <- vlt_methods()$method
position_wise <- c("lcp", "dhd", "hamming")
spell_methods <- vlt_methods()$method[vlt_methods()$spells]

# Pairs of distinct sequences and the cells of their tables.
workload <- function(S, method) {
  S <- unique(S)
  nd <- nrow(S)
  pairs <- nd * (nd - 1) / 2
  per_seq <- if (method %in% spell_methods) {
    apply(S, 1, function(r) length(rle(r)$lengths))
  } else {
    rep(ncol(S), nd)
  }
  cells <- if (method %in% position_wise) pairs * ncol(S) else (sum(per_seq)^2 - sum(per_seq^2)) / 2
  c(pairs = pairs, cells = cells)
}

time_of <- function(s, method) {
  gc()
  unname(system.time(vlt_dist(s, method, threads = 1L, progress = FALSE))["elapsed"])
}

res <- list()
# The runs of every method at one length take turns (run 1 of each method,
# then run 2, ...), so that a change in the load of the shared machine
# during the length's runs reaches every method alike and the ratios to
# "om" hold better than the times.
for (li in seq_along(lengths)) {
  len <- lengths[li]
  pool <- pools[[li]]
  sets <- lapply(methods, function(method) {
    seq_of <- function(n) vlt_seq(matrix(letters[pool[seq_len(n), ]], n))
    # The fixed cost of a call (best of three on two sequences), then a
    # pilot that runs long enough for its time per pair to be the pairs'.
    fixed <- min(vapply(1:3, function(i) time_of(seq_of(2L), method), 0))
    n0 <- nmin
    repeat {
      t0 <- time_of(seq_of(n0), method)
      if (t0 >= target / 5 || n0 >= nmax) break
      n0 <- min(nmax, as.integer(n0 * max(1.5, min(4, sqrt(target / 5 / max(t0, 1e-3))))))
    }
    per_pair0 <- max(t0 - fixed, 1e-6) / (n0 * (n0 - 1) / 2)
    n <- as.integer(min(nmax, max(nmin, sqrt(2 * max(target - fixed, target / 2) / per_pair0))))
    S <- pool[seq_len(n), , drop = FALSE]
    list(n = n, s = vlt_seq(matrix(letters[S], n)), w = workload(S, method))
  })
  t <- matrix(0, runs, length(methods))
  for (r in seq_len(runs)) {
    for (k in seq_along(methods)) t[r, k] <- time_of(sets[[k]]$s, methods[k])
  }
  for (k in seq_along(methods)) {
    w <- sets[[k]]$w
    res[[length(res) + 1]] <- data.frame(method = methods[k], len = len, n = sets[[k]]$n,
                                         pairs = w[["pairs"]], cells = w[["cells"]],
                                         sec = median(t[, k]), sec_min = min(t[, k]),
                                         sec_max = max(t[, k]), stringsAsFactors = FALSE)
  }
}
res <- do.call(rbind, res)
res$us_pair <- 1e6 * res$sec / res$pairs
res$ns_cell <- 1e9 * res$sec / res$cells
om_us <- setNames(res$us_pair[res$method == "om"], res$len[res$method == "om"])
res$x_om <- res$us_pair / om_us[as.character(res$len)]

growth <- function(m) {
  r <- res[res$method == m, ]
  fit <- unname(coef(lm(log(r$us_pair) ~ log(r$len)))[2])
  k <- nrow(r)
  last <- log(r$us_pair[k] / r$us_pair[k - 1]) / log(r$len[k] / r$len[k - 1])
  c(fit = fit, last = last)
}

cat(sprintf("veltris %s, instruction set %s, 1 thread, %d runs per point (medians), about %.2g s per run\n",
            as.character(utils::packageVersion("veltris")),
            .Call("vltSimdProbe", PACKAGE = "veltris")[1], runs, target))
capped <- res$n >= nmax
cat(sprintf("seconds per call actually run: median %.2f, from %.2f to %.2f%s\n", median(res$sec),
            min(res$sec_min), max(res$sec_max),
            if (any(capped)) sprintf(" (%d points capped at %d sequences)", sum(capped), nmax) else ""))
cat(sprintf("random sequences of a sticky Markov chain on %d states; default parameters of each method\n\n",
            nstates))
at <- res[res$len == ref_len, ]
at <- at[order(at$x_om), ]
lo <- lengths[length(lengths) - 1]
hi <- lengths[length(lengths)]
cat(sprintf("| method | us per pair | ns per cell | x om | growth L %d-%d | growth L %d-%d | sequences |\n",
            lengths[1], hi, lo, hi))
cat("|---|---:|---:|---:|---:|---:|---:|\n")
for (i in seq_len(nrow(at))) {
  g <- growth(at$method[i])
  cat(sprintf("| %s | %.3g | %.3g | %.2f | %.2f | %.2f | %d |\n", at$method[i], at$us_pair[i],
              at$ns_cell[i], at$x_om[i], g[["fit"]], g[["last"]], at$n[i]))
}
cat(sprintf("\n(us per pair, ns per cell and x om at L = %d; ns per cell is per position for %s;\n",
            ref_len, paste(position_wise, collapse = ", ")))
ref_pool <- pools[[as.character(ref_len)]]
spell_len <- mean(apply(ref_pool, 1, function(r) mean(rle(r)$lengths)))
cat(sprintf(" the spell methods compare spells, %.2f positions each on average here)\n\n", spell_len))

cat("us per pair by length (x om in brackets)\n")
cat(sprintf("| method |%s\n", paste(sprintf(" L = %d |", lengths), collapse = "")))
cat(sprintf("|---|%s\n", paste(rep("---:|", length(lengths)), collapse = "")))
for (m in at$method) {
  r <- res[res$method == m, ]
  cat(sprintf("| %s |%s\n", m, paste(sprintf(" %.3g (%.2f) |", r$us_pair, r$x_om), collapse = "")))
}
