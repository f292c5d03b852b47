# Optimal matching benchmark: the distance matrix (metric code 1, constant
# substitution cost 1, indel 1 -- the Levenshtein distance) of 2000 sequences
# of length 40 on 6 states drawn from a Markov chain, single-threaded, against
# stringdist's Levenshtein distance matrix on the same sequences written as
# strings. Both must agree before any time is reported.
#
#   make install && R_LIBS=build/lib Rscript bench/om.R [runs]
#
# (run from the top of the checkout, build/lib is found without R_LIBS too).
# stringdist is a benchmark peer only (Debian: r-cran-stringdist).

if (dir.exists("build/lib")) .libPaths(c(normalizePath("build/lib"), .libPaths()))
suppressPackageStartupMessages(library(veltris))
if (!requireNamespace("stringdist", quietly = TRUE)) {
  stop("bench/om.R needs the stringdist package (Debian: r-cran-stringdist)")
}

args <- commandArgs(trailingOnly = TRUE)
runs <- if (length(args)) as.integer(args[1]) else 5L
nseq <- 2000L
len <- 40L
nstates <- 6L

set.seed(20240601)
# A sticky chain: each state tends to repeat, as life-course states do.
P <- matrix(runif(nstates * nstates), nstates)
diag(P) <- diag(P) + 3
P <- P / rowSums(P)
S <- matrix(0L, nseq, len)
S[, 1] <- sample.int(nstates, nseq, replace = TRUE)
for (t in 2:len) {
  for (s in seq_len(nstates)) {
    rows <- which(S[, t - 1] == s)
    S[rows, t] <- sample.int(nstates, length(rows), replace = TRUE, prob = P[s, ])
  }
}
S <- S - 1L  # state codes 0 .. 5

# Identical sequences are grouped, as the pairwise entry point expects.
key <- apply(S, 1, paste, collapse = "")
ukey <- unique(key)
members <- lapply(ukey, function(k) which(key == k))
distinct <- S[match(ukey, key), , drop = FALSE]
groupstart <- as.integer(c(0, cumsum(lengths(members))))
groupmembers <- as.integer(unlist(members))
nd <- nrow(distinct)

params <- list(scost = matrix(1, nstates, nstates) - diag(nstates),
               alphasize = nstates, indel = 1)
om <- function() {
  .Call("cstringdistanceOO", distinct, c(nd, len), rep(len, nd), params, 0L,
        groupstart, groupmembers, 1L, PACKAGE = "veltris")
}
strs <- vapply(seq_len(nseq), function(i) paste(letters[S[i, ] + 1L], collapse = ""), "")
lv <- function() stringdist::stringdistmatrix(strs, method = "lv", nthread = 1)

d_om <- om()
d_lv <- as.vector(lv())
if (!identical(length(d_om), length(d_lv)) || any(d_om != d_lv)) {
  stop("optimal matching and stringdist's Levenshtein distance disagree")
}

# Cells of the recurrence that the pairs of distinct sequences actually fill:
# the common prefix and suffix of each pair are skipped.
cells <- 0
for (i in seq_len(nd - 1)) {
  js <- (i + 1):nd
  ne <- distinct[js, , drop = FALSE] != matrix(distinct[i, ], length(js), len, byrow = TRUE)
  pre <- max.col(ne, ties.method = "first") - 1L
  suf <- max.col(ne[, len:1, drop = FALSE], ties.method = "first") - 1L
  mid <- len - pre - suf
  cells <- cells + sum(as.numeric(mid)^2)
}
pairs <- nd * (nd - 1) / 2
fullcells <- pairs * len^2

time_of <- function(f) { gc(); unname(system.time(f())["elapsed"]) }
t_om <- numeric(runs)
t_lv <- numeric(runs)
for (r in seq_len(runs)) {
  t_om[r] <- time_of(om)
  t_lv[r] <- time_of(lv)
}
med_om <- median(t_om)
med_lv <- median(t_lv)

cat(sprintf("workload: %d sequences of length %d on %d states, %.0f pairs of distinct sequences\n",
            nseq, len, nstates, pairs))
cat(sprintf("cells computed after skipping common prefixes and suffixes: %.4g of %.4g (%.1f%%)\n",
            cells, fullcells, 100 * cells / fullcells))
cat(sprintf("veltris OM (code 1), 1 thread:      median %.3f s over %d runs (%s)\n",
            med_om, runs, paste(sprintf("%.3f", t_om), collapse = " ")))
cat(sprintf("stringdist lv, nthread = 1:         median %.3f s over %d runs (%s)\n",
            med_lv, runs, paste(sprintf("%.3f", t_lv), collapse = " ")))
cat(sprintf("veltris: %.3f ns per computed cell, %.3f ns per full-table cell\n",
            1e9 * med_om / cells, 1e9 * med_om / fullcells))
cat(sprintf("stringdist: %.3f ns per full-table cell\n", 1e9 * med_lv / fullcells))
cat(sprintf("time ratio veltris / stringdist: %.3f (stringdist takes %.2fx as long)\n",
            med_om / med_lv, med_lv / med_om))
