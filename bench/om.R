# Optimal matching benchmark: the distance matrix (metric code 1, constant
# substitution cost 1, indel 1 -- the Levenshtein distance) of 2000 sequences
# of length 40 on 6 states drawn from a Markov chain, single-threaded, against
# stringdist's Levenshtein distance matrix on the same sequences written as
# strings. Both must agree before any time is reported.
#
# A second part times the kernels on full tables: two sets of sequences that
# begin and end with different states, so that no pair across the sets has a
# common prefix or suffix to skip, each pair computed once by the per-pair
# code, by the batched kernels under every instruction set this processor runs
# and by stringdist, in nanoseconds per cell of the table.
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

# ---------------------------------------------------------------------------
# Full tables: per-pair code, batched kernels, stringdist

n_side <- 600L
body <- function(n) {
  X <- matrix(0L, n, len)
  X[, 1] <- sample.int(nstates, n, replace = TRUE)
  for (t in 2:len) {
    for (s in seq_len(nstates)) {
      rows <- which(X[, t - 1] == s)
      X[rows, t] <- sample.int(nstates, length(rows), replace = TRUE, prob = P[s, ])
    }
  }
  X - 1L
}
FA <- body(n_side)
FB <- body(n_side)
FA[, 1] <- 0L; FA[, len] <- 1L  # every sequence of A: state 0 first, 1 last
FB[, 1] <- 2L; FB[, len] <- 3L  # every sequence of B: state 2 first, 3 last
FS <- rbind(FA, FB)
fn <- nrow(FS)
fdim <- as.integer(c(fn, len))
flen <- rep(len, fn)
arows <- seq_len(n_side)
brows <- n_side + seq_len(n_side)
fpairs <- matrix(as.integer(c(rep(arows, each = n_side), rep(brows, n_side))), ncol = 2)
fcells <- as.numeric(n_side)^2 * len^2

per_pair <- function() {
  .Call("vltCopyProbe", FS, fdim, flen, params, 0L, 1L, fpairs, PACKAGE = "veltris")
}
batched <- function() {
  .Call("vltBatchProbe", FS, fdim, flen, params, 0L, 1L, arows, brows, FALSE,
        PACKAGE = "veltris")
}
fstrs <- vapply(seq_len(fn), function(i) paste(letters[FS[i, ] + 1L], collapse = ""), "")
flv <- function() {
  stringdist::stringdistmatrix(fstrs[arows], fstrs[brows], method = "lv", nthread = 1)
}

sets <- .Call("vltSimdProbe", PACKAGE = "veltris")[-1]
ref <- per_pair()
if (any(ref != as.vector(t(flv())))) stop("per-pair optimal matching and stringdist disagree")
for (set in sets) {
  options(veltris.simd = set)
  if (!identical(batched(), ref)) stop("batched and per-pair optimal matching disagree (", set, ")")
}

timings <- list(per_pair = numeric(runs), stringdist = numeric(runs))
for (set in sets) timings[[set]] <- numeric(runs)
for (r in seq_len(runs)) {
  timings$per_pair[r] <- time_of(per_pair)
  timings$stringdist[r] <- time_of(flv)
  for (set in sets) {
    options(veltris.simd = set)
    timings[[set]][r] <- time_of(batched)
  }
}
options(veltris.simd = NULL)
med <- vapply(timings, median, 0)

# The whole matrix of the first part through the default path of vlt_dist:
# the threaded driver, here on one thread, which hands the batched kernels
# runs of pairs that share a sequence.
om_batched <- function() {
  .Call("cstringdistancethreadsOO", distinct, c(nd, len), rep(len, nd), params, 0L,
        groupstart, groupmembers, 1L, 1L, FALSE, PACKAGE = "veltris")
}
if (!identical(om_batched(), d_om)) stop("threaded batched and serial optimal matching disagree")
t_ob <- vapply(seq_len(runs), function(r) time_of(om_batched), 0)
med_ob <- median(t_ob)

cat(sprintf("\nfull tables: %d x %d pairs of length %d without common prefix or suffix, %.4g cells\n",
            n_side, n_side, len, fcells))
for (nm in names(med)) {
  label <- switch(nm, per_pair = "per-pair code", stringdist = "stringdist lv, nthread = 1",
                  paste0("batched, ", nm))
  cat(sprintf("  %-28s median %.3f s  %.3f ns per cell  %.2fx faster than stringdist\n",
              label, med[[nm]], 1e9 * med[[nm]] / fcells, med[["stringdist"]] / med[[nm]]))
}
cat(sprintf("whole matrix of the first part, threaded driver on 1 thread (batched, %s): median %.3f s, %.3f ns per full-table cell, %.2fx faster than stringdist\n",
            sets[length(sets)], med_ob, 1e9 * med_ob / fullcells, med_lv / med_ob))
