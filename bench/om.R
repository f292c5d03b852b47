# Optimal matching benchmark: the distance matrix (metric code 1, constant
# substitution cost 1, indel 1 -- the Levenshtein distance) of 2000 sequences
# of length 40 on 6 states drawn from a Markov chain, single-threaded, against
# stringdist's Levenshtein distance matrix on the same sequences written as
# strings. Both must agree before any time is reported.
#
# A second part times the kernels on full tables at L = 20, 40 and 160: two
# sets of sequences that begin and end with different states, so that no pair
# across the sets has a common prefix or suffix to skip, each pair computed
# once by the per-pair code, by every kernel (each instruction set this
# processor runs, with double lanes, int32 lanes and int16 lanes, and the
# double lanes on inexact "real" costs too) and by stringdist's "lv" and
# "lcs", in nanoseconds per cell of the table, beside the bound of each
# kernel's inner loop from the latency and throughput of its operations
# measured on this processor in the same run (bench/bounds.R).
#
#   make install && R_LIBS=build/lib Rscript bench/om.R [runs] [whole]
#
# ("whole": the third part alone, the whole vlt_dist() calls.)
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

# Seconds per call of f, from enough calls that one timing lasts at least a
# quarter of a second (the elapsed clock counts milliseconds, and a kernel
# fills the 1.2e8 cells of the second part in about 10 ms).
time_of <- function(f) {
  gc()
  once <- unname(system.time(f())["elapsed"])
  reps <- max(1L, as.integer(ceiling(0.25 / max(once, 1e-3))))
  if (reps == 1L) return(once)
  unname(system.time(for (i in seq_len(reps)) f())["elapsed"]) / reps
}
whole_only <- length(args) > 1 && args[2] == "whole"
if (!whole_only) {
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
# Full tables at L = 20, 40 and 160: per-pair code, every kernel, stringdist

# Clock of this core, from a chain of dependent integer additions (one per
# cycle on the processors this package targets), compiled here with R's
# compiler; NA where that is not possible.
clock_ghz <- function() {
  src <- file.path(tempdir(), "vltclock.c")
  writeLines(c(
    "#include <R.h>",
    "#include <Rinternals.h>",
    "#include <time.h>",
    "SEXP vlt_clock(void) {",
    "  struct timespec t0, t1; long x = 0, n = 200000000;",
    "  clock_gettime(CLOCK_MONOTONIC, &t0);",
    "  for (long i = 0; i < n; i++) {",
    "#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))",
    "    __asm__ volatile(\"add $1, %0\\n\\tadd $1, %0\\n\\tadd $1, %0\\n\\tadd $1, %0\" : \"+r\"(x));",
    "#else",
    "    return Rf_ScalarReal(NA_REAL);",
    "#endif",
    "  }",
    "  clock_gettime(CLOCK_MONOTONIC, &t1);",
    "  double s = (t1.tv_sec - t0.tv_sec) + 1e-9 * (t1.tv_nsec - t0.tv_nsec);",
    "  return Rf_ScalarReal(4.0 * n / s / 1e9);",
    "}"), src)
  so <- sub("\\.c$", .Platform$dynlib.ext, src)
  ok <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", so, src),
                stdout = FALSE, stderr = FALSE) == 0
  if (!ok) return(NA_real_)
  dll <- dyn.load(so)
  on.exit(dyn.unload(so))
  sym <- getNativeSymbolInfo("vlt_clock", dll)
  max(vapply(1:3, function(i) .Call(sym), 0))
}
ghz <- clock_ghz()

# Sequences that begin and end with different states across the two sets,
# so that no pair has a common prefix or suffix to skip.
body <- function(n, L) {
  X <- matrix(0L, n, L)
  X[, 1] <- sample.int(nstates, n, replace = TRUE)
  for (t in 2:L) {
    for (s in seq_len(nstates)) {
      rows <- which(X[, t - 1] == s)
      X[rows, t] <- sample.int(nstates, length(rows), replace = TRUE, prob = P[s, ])
    }
  }
  X - 1L
}
real_params <- local({
  sc <- matrix(runif(nstates^2, 0.5, 2), nstates)
  diag(sc) <- 0
  list(scost = sc, alphasize = nstates, indel = 1 + 1 / 3)
})
lcs_params <- list(scost = 2 * (matrix(1, nstates, nstates) - diag(nstates)),
                   alphasize = nstates, indel = 1)
sets <- .Call("vltSimdProbe", PACKAGE = "veltris")[-1]
kernels <- list()
for (set in sets) {
  kernels[[paste(set, "double")]] <- list(simd = set, lanes = "double")
  kernels[[paste(set, "int32")]] <- list(simd = set, lanes = "int32")
  if (set != "portable") kernels[[paste(set, "int16")]] <- list(simd = set, lanes = "int16")
  # The bit-parallel lanes (the default where the costs allow them).
  kernels[[paste(set, "bits")]] <- list(simd = set, lanes = "auto")
}
run_kernel <- function(k, f) {
  old <- options(veltris.simd = k$simd, veltris.lanes = k$lanes)
  on.exit(options(old))
  f()
}
strip <- function(x) { attributes(x) <- NULL; x }

# The bound of each kernel from the latency and throughput of its operations
# measured on this processor now (bench/bounds.R), not from assumed figures.
source(file.path("bench", "bounds.R"))
ops <- vlt_op_costs()
cat(sprintf("\nfull tables without common prefix or suffix, one thread; clock %.2f GHz\n", ghz))
if ("add int16 256 latency" %in% names(ops)) {
  cat(sprintf("bound: the kernel's inner loop from measured operation costs (bench/bounds.R; vector add latency %.2f cycles)\n",
              ops[["add int16 256 latency"]] / ops[["scalar add latency"]]))
}
# The bound of the bit-parallel kernels on AVX-512 (OMbitKernels.h), per cell
# of a full table at length L: per register of W lanes and step, the
# vector operations of the look-up (the lanes' states widened to 64 bits
# for words of 64, and one register permutation per word of the shared
# sequence) and of the words' step (the indel setting: and, add, ternary
# per word; the carry of the first word into a mask register and a masked
# add, every further carry an add, a ternary and a shift; the Levenshtein
# setting: 10 operations in one word, 12, 15 and 13 in the first, middle and
# last of several), at the measured throughput of a 512-bit operation; and
# the chain (3 and 6 dependent operations per word and step) over the lanes
# of a pass in flight. Shared sequences of up to 32 positions take words of
# 32 bits (16 lanes), longer ones words of 64 (8 lanes, up to 64 in flight).
bit_bound <- function(setting, L, ops) {
  if (!all(c("and 512 throughput", "and 512 latency") %in% names(ops))) return(NA_real_)
  B <- ceiling(L / 64)
  W <- if (L <= 32) 16 else 8
  look <- if (L <= 32) 1 else 1 + B
  step <- if (setting == "indel") {
    3 * B + (if (B >= 2) 2 + 3 * (B - 2) else 0)
  } else {
    if (B == 1) 10 else 12 + 15 * (B - 2) + 13
  }
  inflight <- if (L <= 32) 128 else 64
  chain <- (if (setting == "indel") 3 else 6) * B
  alu <- (look + step) * ops[["and 512 throughput"]] / (W * L)
  lat <- chain * ops[["and 512 latency"]] / (inflight * L)
  max(alu, lat)
}

summary_rows <- list()
for (L in c(20L, 40L, 160L)) {
  n_side <- as.integer(round(sqrt(1.2e8) / L))
  FA <- body(n_side, L); FB <- body(n_side, L)
  FA[, 1] <- 0L; FA[, L] <- 1L
  FB[, 1] <- 2L; FB[, L] <- 3L
  FS <- rbind(FA, FB)
  fn <- nrow(FS)
  fdim <- as.integer(c(fn, L))
  flen <- rep(L, fn)
  arows <- seq_len(n_side)
  brows <- n_side + seq_len(n_side)
  fpairs <- matrix(as.integer(c(rep(arows, each = n_side), rep(brows, n_side))), ncol = 2)
  fcells <- as.numeric(n_side)^2 * L^2
  per_pair <- function(p) function() .Call("vltCopyProbe", FS, fdim, flen, p, 0L, 1L, fpairs,
                                             PACKAGE = "veltris")
  batched <- function(p) function() .Call("vltBatchProbe", FS, fdim, flen, p, 0L, 1L, arows, brows,
                                           FALSE, PACKAGE = "veltris")
  fstrs <- vapply(seq_len(fn), function(i) paste(letters[FS[i, ] + 1L], collapse = ""), "")
  sd <- function(method) function() {
    stringdist::stringdistmatrix(fstrs[arows], fstrs[brows], method = method, nthread = 1)
  }
  # Every kernel must give the per-pair bits before it is timed.
  for (p in list(params, lcs_params, real_params)) {
    ref <- per_pair(p)()
    for (nm in names(kernels)) {
      if (!identical(strip(run_kernel(kernels[[nm]], batched(p))), ref)) {
        stop("batched and per-pair optimal matching disagree (", nm, ", L = ", L, ")")
      }
    }
  }
  if (any(per_pair(params)() != as.vector(t(sd("lv")())))) stop("optimal matching and stringdist lv disagree")
  if (any(per_pair(lcs_params)() != as.vector(t(sd("lcs")())))) stop("optimal matching and stringdist lcs disagree")
  jobs <- list(`per-pair code` = per_pair(params), `stringdist lv` = sd("lv"),
               `stringdist lcs` = sd("lcs"))
  for (nm in names(kernels)) {
    local({
      k <- kernels[[nm]]
      jobs[[paste("batched", nm)]] <<- function() run_kernel(k, batched(params))
      if (k$lanes == "double") {
        jobs[[paste("batched", nm, "(real costs)")]] <<- function() run_kernel(k, batched(real_params))
      }
      if (k$lanes == "auto") {
        jobs[[paste("batched", nm, "(lcs costs)")]] <<- function() run_kernel(k, batched(lcs_params))
      }
    })
  }
  times <- vapply(jobs, function(f) median(vapply(seq_len(runs), function(r) time_of(f), 0)), 0)
  ns <- 1e9 * times / fcells
  cat(sprintf("\nL = %d: %d x %d pairs, %.3g cells\n", L, n_side, n_side, fcells))
  for (nm in names(jobs)) {
    kset <- regmatches(nm, regexpr("avx512|avx2", nm))
    kind <- regmatches(nm, regexpr("int16|int32|double", nm))
    bound <- if (grepl("^batched", nm) && length(kset) && length(kind)) {
      b <- vlt_kernel_bound(paste("om", kind), kset, ops)[["bound"]]
      sprintf("  bound %.4f ns", b)
    } else if (grepl("^batched avx512 bits", nm)) {
      b <- bit_bound(if (grepl("lcs costs", nm)) "indel" else "levenshtein", L, ops)
      sprintf("  bound %.4f ns (%.1fx)", b, ns[[nm]] / b)
    } else ""
    cat(sprintf("  %-40s %.3f ns per cell  %6.1fx stringdist lv%s\n", nm, ns[[nm]],
                ns[["stringdist lv"]] / ns[[nm]], bound))
  }
  summary_rows[[as.character(L)]] <- ns
}

# The targets at L = 40 (one thread, full tables) and L = 20, for each
# instruction set with SIMD kernels: exact integer lanes at most 0.08 ns per
# cell and at least 50 times stringdist lv; real costs in double lanes at
# most 0.25 ns per cell; at L = 20 the default kernel at least 5 times
# stringdist lv.
cat("\ntargets (L = 40 unless said otherwise):\n")
if (!("avx512" %in% sets)) cat("  this processor has no AVX-512: no AVX-512 figures\n")
for (set in setdiff(sets, "portable")) {
  at40 <- summary_rows[["40"]]
  at20 <- summary_rows[["20"]]
  int <- at40[[paste("batched", set, "int16")]]
  real <- at40[[paste("batched", set, "double (real costs)")]]
  lv40 <- at40[["stringdist lv"]]
  default20 <- at20[[paste("batched", set, "int16")]]
  real20 <- at20[[paste("batched", set, "double (real costs)")]]
  cat(sprintf("  %s integer lanes: %.3f ns per cell (target <= 0.08), %.1fx stringdist lv (target >= 50): %s\n",
              set, int, lv40 / int, if (int <= 0.08 && lv40 / int >= 50) "met" else "NOT met"))
  cat(sprintf("  %s real costs: %.3f ns per cell (target <= 0.25): %s\n",
              set, real, if (real <= 0.25) "met" else "NOT met"))
  cat(sprintf("  %s L = 20: integer lanes %.1fx, real costs %.1fx stringdist lv (target >= 5): %s\n",
              set, at20[["stringdist lv"]] / default20, at20[["stringdist lv"]] / real20,
              if (at20[["stringdist lv"]] / max(default20, real20) >= 5) "met" else "NOT met"))
}

# The whole matrix of the first part through the default path of vlt_dist:
# the threaded driver, here on one thread, which hands the batched kernels
# runs of pairs that share a sequence (integer lanes for these unit costs).
om_batched <- function() {
  .Call("cstringdistancethreadsOO", distinct, c(nd, len), rep(len, nd), params, 0L,
        groupstart, groupmembers, 1L, 1L, FALSE, PACKAGE = "veltris")
}
if (!identical(om_batched(), d_om)) stop("threaded batched and serial optimal matching disagree")
t_ob <- vapply(seq_len(runs), function(r) time_of(om_batched), 0)
med_ob <- median(t_ob)
cat(sprintf("\nwhole matrix of the first part, threaded driver on 1 thread (%s): median %.3f s, %.3f ns per full-table cell, %.2fx faster than stringdist lv\n",
            sets[length(sets)], med_ob, 1e9 * med_ob / fullcells, med_lv / med_ob))

}

# ---------------------------------------------------------------------------
# Bit-parallel lanes: whole vlt_dist() calls in the two settings they serve,
# against today's int16 lanes (options(veltris.lanes = "int16")) and
# stringdist in the same run.
#
# The indel setting (substitution 2, indel 1: n + m - 2 LCS, stringdist's
# "lcs") and the Levenshtein setting (substitution 1, indel 1: stringdist's
# "lv"), on sticky Markov-chain sequences of 6 states (the chain of the
# first part), one thread, at L = 20 and 40 with N = 2000 and at L = 160
# with N = 500 (stringdist takes a minute on 2000), and at L = 40 with
# N = 1000 and 4000 for the growth with N (without stringdist at 4000).
# Every setting must give the same matrix (and stringdist the same values)
# before it is timed. ns per cell counts N (N - 1) / 2 pairs of L^2 cells.
# The floor is a vlt_dist() call on the same set whose pairs cost next to
# nothing ("lcp": random sequences differ at their first positions): the
# driver, the result and R's share, which no kernel can go below; "x int16
# at most" is the ratio the int16 lanes would have to a kernel of no cost.
# Beside it, a whole "hamming" call (one-cost kernels, the result written in
# place) and the memory's own share: numeric() of the result's length, the
# allocation of a fresh vector of N (N - 1) / 2 doubles and the first touch
# of its pages (R's collection of the vector before it included), which no
# call that returns a new result goes below.
suppressPackageStartupMessages(library(veltris))
chain_set <- function(n, L) {
  X <- matrix(0L, n, L)
  X[, 1] <- sample.int(nstates, n, replace = TRUE)
  for (t in 2:L) {
    for (s in seq_len(nstates)) {
      rows <- which(X[, t - 1] == s)
      X[rows, t] <- sample.int(nstates, length(rows), replace = TRUE, prob = P[s, ])
    }
  }
  X
}
with_lanes <- function(lanes, f) {
  old <- options(veltris.lanes = lanes)
  on.exit(options(old))
  f()
}
bit_settings <- list(
  indel = list(sm = 2 * (matrix(1, nstates, nstates) - diag(nstates)), peer = "lcs"),
  levenshtein = list(sm = matrix(1, nstates, nstates) - diag(nstates), peer = "lv"))
bit_rows <- list()
for (size in list(c(2000, 20), c(2000, 40), c(500, 160), c(1000, 40), c(4000, 40))) {
  n <- size[1]; L <- size[2]
  X <- chain_set(n, L)
  states <- letters[seq_len(nstates)]
  s <- vlt_seq(as.data.frame(matrix(states[X], n)), states = states)
  strs <- vapply(seq_len(n), function(i) paste(states[X[i, ]], collapse = ""), "")
  np <- n * (n - 1) / 2
  t_floor <- median(vapply(seq_len(runs), function(r) time_of(function() vlt_dist(s, "lcp", threads = 1)), 0))
  t_ham <- median(vapply(seq_len(runs), function(r) time_of(function() vlt_dist(s, "hamming", threads = 1)), 0))
  t_alloc <- median(vapply(seq_len(runs), function(r) time_of(function() numeric(np)), 0))
  for (nm in names(bit_settings)) {
    sm <- bit_settings[[nm]]$sm
    dimnames(sm) <- list(states, states)
    call <- function() vlt_dist(s, "om", sm = sm, indel = 1, threads = 1)
    peer <- function() stringdist::stringdistmatrix(strs, method = bit_settings[[nm]]$peer, nthread = 1)
    d_int16 <- with_lanes("int16", call)
    d_bits <- with_lanes("auto", call)
    if (!identical(d_bits, d_int16)) stop("bit-parallel and int16 lanes disagree (", nm, ", L = ", L, ")")
    with_peer <- n <= 2000
    if (with_peer && any(as.vector(d_bits) != as.vector(peer()))) {
      stop("optimal matching and stringdist ", nm, " disagree")
    }
    t_int16 <- median(vapply(seq_len(runs), function(r) time_of(function() with_lanes("int16", call)), 0))
    t_bits <- median(vapply(seq_len(runs), function(r) time_of(function() with_lanes("auto", call)), 0))
    t_peer <- if (with_peer) median(vapply(seq_len(runs), function(r) time_of(peer), 0)) else NA
    cells <- np * L^2
    bit_rows[[length(bit_rows) + 1]] <- data.frame(
      setting = nm, N = n, L = L, int16_s = t_int16, bits_s = t_bits, peer_s = t_peer,
      bits_ns_cell = 1e9 * t_bits / cells, bits_ns_pair = 1e9 * t_bits / (n * (n - 1) / 2),
      x_int16 = t_int16 / t_bits, x_peer = t_peer / t_bits,
      floor_ns_pair = 1e9 * t_floor / np, x_int16_most = t_int16 / t_floor,
      hamming_ns_pair = 1e9 * t_ham / np, alloc_ns_pair = 1e9 * t_alloc / np)
  }
}
bit_table <- do.call(rbind, bit_rows)
cat("\nbit-parallel lanes, whole vlt_dist() calls, one thread, medians of", runs, "runs\n")
cat("| setting | N | L | int16 lanes s | bit lanes s | stringdist s | bit ns/cell | bit ns/pair | floor ns/pair | hamming ns/pair | result alloc ns/pair | x int16 | x int16 at most | x stringdist |\n")
cat("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n")
for (i in seq_len(nrow(bit_table))) {
  b <- bit_table[i, ]
  cat(sprintf("| %s | %d | %d | %.4f | %.4f | %.4f | %.5f | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f | %.1f |\n", b$setting, b$N,
              b$L, b$int16_s, b$bits_s, b$peer_s, b$bits_ns_cell, b$bits_ns_pair, b$floor_ns_pair,
              b$hamming_ns_pair, b$alloc_ns_pair, b$x_int16, b$x_int16_most, b$x_peer))
}
# Growth: the exponent of the time per pair in L (20 to 160) and of the
# time in N (L = 40, 1000 to 4000).
for (nm in names(bit_settings)) {
  bt <- bit_table[bit_table$setting == nm, ]
  gn <- bt[bt$L == 40, ]
  cat(sprintf("%s: time per pair ~ L^%.2f from L = 20 to 160, time ~ N^%.2f from N = 1000 to 4000\n", nm,
              log(bt$bits_ns_pair[bt$L == 160] / bt$bits_ns_pair[bt$L == 20 & bt$N == 2000]) / log(8),
              log(gn$bits_s[gn$N == 4000] / gn$bits_s[gn$N == 1000]) / log(4)))
}
# Targets: the indel setting at least 20 times the int16 lanes at L = 20,
# 40 and 160; the Levenshtein setting at least 8 times at L = 40 and 160.
for (i in seq_len(nrow(bit_table))) {
  b <- bit_table[i, ]
  if (b$N == 1000 || b$N == 4000) next
  want <- if (b$setting == "indel") 20 else if (b$L >= 40) 8 else NA
  if (is.na(want)) next
  cat(sprintf("target %s L = %d: %.1fx int16 (target >= %d): %s\n", b$setting, b$L, b$x_int16, want,
              if (b$x_int16 >= want) "met" else "NOT met"))
}
