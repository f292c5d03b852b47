# Memory of long sequences: the peak resident memory (VmHWM) of a child R
# process that computes the distance matrix of N sequences of length L on 6
# states with a number of threads (constant substitution 2, indel 1, the
# method's defaults otherwise), beside the size of the result and the
# scratch one worker reports to the memory budget. A line for each method
# and library given, so that a build of the previous code can be measured in
# the same run:
#
#   make install && Rscript bench/memory-length.R [N L threads runs] [method ...] [lib ...]
#
# (default 200 10000 8 3, om, and build/lib). The methods are om, twed,
# om_context, om_path, om_spell and om_scaled (om_spell and om_scaled on the
# spells of the sequences). For example, with the code before a change
# installed into /tmp/before:
#
#   Rscript bench/memory-length.R 200 10000 8 3 om om_path /tmp/before build/lib

known <- c("om", "twed", "om_context", "om_path", "om_spell", "om_scaled")
args <- commandArgs(trailingOnly = TRUE)
num <- suppressWarnings(as.numeric(args))
nums <- num[!is.na(num)]
methods <- args[is.na(num) & args %in% known]
libs <- args[is.na(num) & !args %in% known]
N <- if (length(nums) >= 1) as.integer(nums[1]) else 200L
L <- if (length(nums) >= 2) as.integer(nums[2]) else 10000L
threads <- if (length(nums) >= 3) as.integer(nums[3]) else 8L
runs <- if (length(nums) >= 4) as.integer(nums[4]) else 3L
if (!length(methods)) methods <- "om"
if (!length(libs)) libs <- "build/lib"
libs <- normalizePath(libs)

# One child: builds the sequences, computes the matrix, and prints the
# seconds, the peak resident MB, the resident MB before the call (the peak
# is reset there where the system allows it), the scratch of one worker
# (MB), the threads the run kept, and the growth of the peak (MB) during the
# R-side preparation alone, which the call's growth includes.
child <- function(lib, method) {
  code <- sprintf('
    suppressPackageStartupMessages(library(veltris, lib.loc = "%s"))
    hwm <- function() as.numeric(gsub("[^0-9]", "", grep("^VmHWM:", readLines("/proc/self/status"),
                                                            value = TRUE))) / 1024
    set.seed(1)
    N <- %dL; L <- %dL; threads <- %dL; method <- "%s"
    s <- vlt_seq(matrix(sample(letters[1:6], N * L, replace = TRUE), N), alphabet = letters[1:6])
    invisible(gc())
    # The peak so far is that of building the sequences: reset it (Linux
    # 4.0 and later) to the resident size, so that the peak is the call\'s.
    try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
    before <- hwm()
    # The R-side preparation alone (the spells, for the methods that read
    # durations, and the native arguments), its peak then reset again (NA
    # where the internal function is not there).
    spells <- method %%in%% c("om_spell", "om_scaled")
    prep <- tryCatch({
      x <- veltris:::.vlt_prepare(if (spells) vlt_spells(s) else s, spells = spells)
      rm(x); hwm() - before
    }, error = function(e) NA)
    invisible(gc())
    try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
    before <- hwm()
    kept <- threads
    note <- function(m) {
      got <- regmatches(m, regexpr("^veltris: [0-9]+ of the", m))
      if (length(got)) kept <<- as.integer(gsub("[^0-9]", "", got))
    }
    t <- system.time(d <- withCallingHandlers(
      vlt_dist(s, method, sm = "constant", indel = 1, threads = threads, progress = FALSE),
      warning = function(w) { note(conditionMessage(w)); invokeRestart("muffleWarning") },
      message = function(m) { note(conditionMessage(m)); invokeRestart("muffleMessage") }))[["elapsed"]]
    peak <- hwm()
    # The scratch one worker reports for sequences of up to L positions on
    # 6 states, with the metric code and parameters of the method (NA from
    # a build without the probe).
    codes <- matrix(rep_len(0:5, L), 1, L)
    p <- list(scost = matrix(2, 6, 6) - 2 * diag(6), alphasize = 6L, indel = 1)
    probe <- switch(method,
      om = list(1L, p),
      twed = list(14L, c(p, list(nu = 0.5, lambda = 1))),
      om_context = list(7L, c(p, list(indelmethod = 1L, timecost = 0.5, localcost = 0.5))),
      om_path = list(9L, c(p, list(timecost = 0.5, localcost = 0.5, firststatemethod = 0L))),
      om_spell = list(8L, c(p, list(timecost = 0.5, seqdur = matrix(1, 1, L)))),
      om_scaled = list(10L, c(p, list(sublink = 0L, seqdur = matrix(1, 1, L)))))
    scratch <- tryCatch(.Call("vltScratchProbe", codes, c(1L, L), L, probe[[2]], 0L, probe[[1]],
                              PACKAGE = "veltris")[1] / 2^20, error = function(e) NA)
    cat(t, peak, before, scratch, kept, prep, "\\n")', lib, N, L, threads, method)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE)
  suppressWarnings(as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]]))
}

result_mb <- N * (N - 1) / 2 * 8 / 2^20
cat(sprintf("\n## %d sequences of length %s, %d threads, result %.2f MB (medians of %d runs)\n\n",
            N, format(L, big.mark = ","), threads, result_mb, runs))
cat("| method | library | seconds | peak MB | before the call MB | growth MB | of it, R-side preparation MB | scratch per worker MB | threads kept |\n")
cat("|---|---|---:|---:|---:|---:|---:|---:|---:|\n")
for (method in methods) for (lib in libs) {
  r <- vapply(seq_len(runs), function(i) child(lib, method), numeric(6))
  med <- apply(r, 1, median)
  cat(sprintf("| %s | %s | %.2f | %.0f | %.0f | %.0f | %.0f | %.2f | %d |\n", method, lib, med[1],
              med[2], med[3], med[2] - med[3], med[6], med[4], as.integer(med[5])))
}
