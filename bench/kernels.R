# The batched kernels of optimal matching, om_context, om_path and twed, in
# nanoseconds per cell of their tables, against the bound of each kernel on
# each instruction set computed from the latency and throughput of its
# operations measured on this processor in the same run (bench/bounds.R),
# and optionally against another build of the package (before and after a
# change, in one run).
#
#   make install && Rscript bench/kernels.R [runs] [seconds] [lengths] [before] [kernels]
#
# e.g. `Rscript bench/kernels.R 3 0.4 20,40,160 build/lib-before`, where
# build/lib-before holds an earlier build (R CMD INSTALL --library=...), or
# `Rscript bench/kernels.R 5 0.4 20,40,160 build/lib-before "^om int"` for
# the kernels whose names match a regular expression ("-" for no earlier
# build).
# Each figure is the median of `runs` (default 3) calls of the batch probe
# (the kernels' own entry, vltBatchProbe: one shared row against 256 others,
# in windows of 64 pairs) on sequences that begin and end with different
# states across the two sides, so that no pair has a common prefix or suffix
# and every cell of every table is computed; the rows are as many as make a
# call last about `seconds` (default 0.4), sized from a pilot that itself
# runs at least a fifth of that. Each kernel must give the per-pair bits
# before it is timed. The builds run in child processes, taking turns at
# each length; the figures of one length come from the same minutes.

args <- commandArgs(trailingOnly = TRUE)

# ---------------------------------------------------------------------------
# Child: the measurements of one build at one length, written as CSV.

if (length(args) >= 1 && args[1] == "--child") {
  lib <- args[2]
  L <- as.integer(args[3])
  runs <- as.integer(args[4])
  target <- as.numeric(args[5])
  only <- if (length(args) >= 6) args[6] else ""
  .libPaths(c(normalizePath(lib), .libPaths()))
  suppressPackageStartupMessages(library(veltris))
  set.seed(20270102)
  ns <- 6L
  others <- 256L
  lev <- matrix(1, ns, ns) - diag(ns)
  real <- matrix(runif(ns * ns, 0.5, 2), ns)
  diag(real) <- 0
  cases <- list(
    list(kernel = "om int16", code = 1L, lanes = "int16", p = list(scost = lev, alphasize = ns, indel = 1)),
    list(kernel = "om int32", code = 1L, lanes = "int32", p = list(scost = lev, alphasize = ns, indel = 1)),
    list(kernel = "om double", code = 1L, lanes = "auto",
         p = list(scost = real, alphasize = ns, indel = 1 + 1 / 3)),
    list(kernel = "om_context int16", code = 7L, lanes = "int16",
         p = list(scost = lev, alphasize = ns, indel = 1, indelmethod = 1L, timecost = 0.5, localcost = 1)),
    list(kernel = "om_context double", code = 7L, lanes = "auto",
         p = list(scost = real, alphasize = ns, indel = 1.1, indelmethod = 1L, timecost = 0.3,
                  localcost = 0.7)),
    list(kernel = "om_path int16", code = 9L, lanes = "int16",
         p = list(scost = lev, alphasize = ns, indel = 1, timecost = 0.5, localcost = 0.5,
                  firststatemethod = 0L)),
    list(kernel = "om_path double", code = 9L, lanes = "auto",
         p = list(scost = real, alphasize = ns, indel = 1.1, timecost = 0.3, localcost = 0.7,
                  firststatemethod = 0L)),
    list(kernel = "twed int16", code = 14L, lanes = "int16",
         p = list(scost = lev + diag(ns), alphasize = ns, indel = 1, nu = 0.5, lambda = 0.25)),
    list(kernel = "twed double", code = 14L, lanes = "auto",
         p = list(scost = real + diag(ns) / 3, alphasize = ns, indel = 1.1, nu = 0.3, lambda = 0.7))
  )
  if (nzchar(only)) cases <- Filter(function(cs) grepl(only, cs$kernel), cases)
  sets <- setdiff(.Call("vltSimdProbe", PACKAGE = "veltris")[-1], "portable")
  # Rows 1 .. shared begin with 0 and end with 1, the others with 2 and 3.
  rows_of <- function(n, first, last) {
    X <- matrix(sample.int(ns, n * L, TRUE) - 1L, n)
    X[, 1] <- first
    X[, L] <- last
    X
  }
  B <- rows_of(others, 2L, 3L)
  A_all <- rows_of(4096L, 0L, 1L)
  call_of <- function(cs, shared) {
    FS <- rbind(A_all[rep_len(seq_len(nrow(A_all)), shared), , drop = FALSE], B)
    dim_fs <- dim(FS)
    len <- rep(L, nrow(FS))
    brows <- shared + seq_len(others)
    function() .Call("vltBatchProbe", FS, dim_fs, len, cs$p, 0L, cs$code, seq_len(shared), brows,
                     FALSE, PACKAGE = "veltris")
  }
  elapsed <- function(f) unname(system.time(f())[["elapsed"]])
  out <- list()
  for (set in sets) for (cs in cases) {
    old <- options(veltris.simd = set, veltris.lanes = cs$lanes)
    # The per-pair bits first, on two shared rows.
    check <- call_of(cs, 2L)
    b <- check()
    lanes <- attr(b, "lanes")
    attributes(b) <- NULL
    FS <- rbind(A_all[1:2, , drop = FALSE], B)
    pr <- cbind(rep(1:2, each = others), rep(2L + seq_len(others), 2))
    pp <- .Call("vltCopyProbe", FS, dim(FS), rep(L, nrow(FS)), cs$p, 0L, cs$code,
                matrix(as.integer(pr), ncol = 2), PACKAGE = "veltris")
    if (!identical(b, pp)) stop("batched and per-pair distances differ: ", cs$kernel, ", ", set, ", L = ", L)
    if (lanes < 2 * others) stop("the kernels took only ", lanes, " pairs: ", cs$kernel, ", ", set)
    # A pilot that runs at least a fifth of the target, then the size.
    shared <- 4L
    repeat {
      t0 <- elapsed(call_of(cs, shared))
      if (t0 >= target / 5 || shared >= 1e6) break
      shared <- as.integer(shared * max(2, min(16, target / 5 / max(t0, 1e-3))))
    }
    shared <- max(1L, as.integer(round(shared * target / t0)))
    f <- call_of(cs, shared)
    t <- vapply(seq_len(runs), function(r) elapsed(f), 0)
    cells <- as.numeric(shared) * others * L^2
    out[[length(out) + 1]] <- data.frame(kernel = cs$kernel, set = set, L = L,
                                         ns = 1e9 * median(t) / cells, sec = median(t),
                                         stringsAsFactors = FALSE)
    options(old)
  }
  write.csv(do.call(rbind, out), stdout(), row.names = FALSE)
  quit(save = "no")
}

# ---------------------------------------------------------------------------
# Parent: the builds take turns at each length; then the table.

runs <- if (length(args) >= 1) as.integer(args[1]) else 3L
target <- if (length(args) >= 2) as.numeric(args[2]) else 0.4
lengths <- if (length(args) >= 3) as.integer(strsplit(args[3], ",")[[1]]) else c(20L, 40L, 160L)
before <- if (length(args) >= 4 && args[4] != "-") args[4] else NA_character_
only <- if (length(args) >= 5) args[5] else ""
if (runs < 3) stop("at least 3 runs: the figures are medians")
after <- if (dir.exists("build/lib")) "build/lib" else .libPaths()[1]
.libPaths(c(normalizePath(after), .libPaths()))
suppressPackageStartupMessages(library(veltris))
source(file.path("bench", "bounds.R"))
libs <- c(after = after)
if (!is.na(before)) libs <- c(before = before, libs)

self <- file.path("bench", "kernels.R")
rscript <- file.path(R.home("bin"), "Rscript")
res <- list()
for (L in lengths) for (which in names(libs)) {
  txt <- system2(rscript, c(self, "--child", libs[[which]], L, runs, target, shQuote(only)), stdout = TRUE)
  status <- attr(txt, "status")
  if (!is.null(status) && status != 0) stop("the ", which, " build failed at L = ", L)
  r <- read.csv(text = txt, stringsAsFactors = FALSE)
  r$build <- which
  res[[length(res) + 1]] <- r
}
res <- do.call(rbind, res)

ops <- vlt_op_costs()
cat(sprintf("one thread; clock %.2f GHz (scalar add chain); calls of about %.2g s, medians of %d\n",
            vlt_clock_ghz(ops), target, runs))
cat("measured here, ns per operation (latency / reciprocal throughput):\n")
for (op in c("add int16 256", "min int16 256", "add int16 512", "min int16 512",
             "add double 256", "add double 512")) {
  if (paste(op, "latency") %in% names(ops)) {
    cat(sprintf("  %-16s %.3f / %.3f\n", op, ops[[paste(op, "latency")]], ops[[paste(op, "throughput")]]))
  }
}
for (m in c("load 256", "store 256", "load 512", "store 512")) {
  if (paste(m, "throughput") %in% names(ops)) cat(sprintf("  %-16s %.3f\n", m, ops[[paste(m, "throughput")]]))
}
cat("\n")
key <- unique(res[, c("kernel", "set", "L")])
has_before <- "before" %in% res$build
cat(if (has_before) "| kernel | set | L | bound | before | after | after / bound | before / after |\n"
    else "| kernel | set | L | bound | ns per cell | / bound |\n")
cat(if (has_before) "|---|---|---:|---:|---:|---:|---:|---:|\n" else "|---|---|---:|---:|---:|---:|\n")
for (i in seq_len(nrow(key))) {
  k <- key[i, ]
  pick <- function(b) {
    r <- res[res$kernel == k$kernel & res$set == k$set & res$L == k$L & res$build == b, ]
    if (nrow(r)) r$ns else NA_real_
  }
  bnd <- vlt_kernel_bound(k$kernel, k$set, ops)[["bound"]]
  fmt <- function(x) if (is.na(x)) "-" else sprintf("%.4f", x)
  ratio <- function(x) if (is.na(x)) "-" else sprintf("%.2f", x)
  a <- pick("after")
  if (has_before) {
    b <- pick("before")
    cat(sprintf("| %s | %s | %d | %s | %s | %s | %s | %s |\n", k$kernel, k$set, k$L, fmt(bnd), fmt(b),
                fmt(a), ratio(a / bnd), ratio(b / a)))
  } else {
    cat(sprintf("| %s | %s | %d | %s | %s | %s |\n", k$kernel, k$set, k$L, fmt(bnd), fmt(a), ratio(a / bnd)))
  }
}
cat("\nbound: the largest of the chain, ALU, load and store limits of the kernel's inner loop\n")
cat("(bench/bounds.R); the per-column set-up and the calls around the kernel come on top.\n")
