# Memory of long sequences: the peak resident memory (VmHWM) of a child R
# process that computes the optimal matching distance matrix (substitution 2,
# indel 1) of N sequences of length L on 6 states with a number of threads,
# beside the size of the result and the scratch one worker reports to the
# memory budget. A line for each library given, so that a build of the
# previous code can be measured in the same run:
#
#   make install && Rscript bench/memory-length.R [N L threads runs] [lib ...]
#
# (default 200 10000 8 3, and build/lib). For example, with the code before
# a change installed into /tmp/before:
#
#   Rscript bench/memory-length.R 200 10000 8 3 /tmp/before build/lib

args <- commandArgs(trailingOnly = TRUE)
num <- suppressWarnings(as.numeric(args))
nums <- num[!is.na(num)]
libs <- args[is.na(num)]
N <- if (length(nums) >= 1) as.integer(nums[1]) else 200L
L <- if (length(nums) >= 2) as.integer(nums[2]) else 10000L
threads <- if (length(nums) >= 3) as.integer(nums[3]) else 8L
runs <- if (length(nums) >= 4) as.integer(nums[4]) else 3L
if (!length(libs)) libs <- "build/lib"
libs <- normalizePath(libs)

# One child: builds the sequences, computes the matrix, and prints the
# seconds, the peak resident MB, the resident MB before the call (the peak
# is reset there where the system allows it), the scratch of
# one worker (MB) and the threads the run kept.
child <- function(lib) {
  code <- sprintf('
    suppressPackageStartupMessages(library(veltris, lib.loc = "%s"))
    hwm <- function() as.numeric(gsub("[^0-9]", "", grep("^VmHWM:", readLines("/proc/self/status"),
                                                            value = TRUE))) / 1024
    set.seed(1)
    N <- %dL; L <- %dL; threads <- %dL
    s <- vlt_seq(matrix(sample(letters[1:6], N * L, replace = TRUE), N), alphabet = letters[1:6])
    invisible(gc())
    # The peak so far is that of building the sequences: reset it (Linux
    # 4.0 and later) to the resident size, so that the peak is the call\'s.
    try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
    before <- hwm()
    kept <- threads
    note <- function(m) {
      got <- regmatches(m, regexpr("^veltris: [0-9]+ of the", m))
      if (length(got)) kept <<- as.integer(gsub("[^0-9]", "", got))
    }
    t <- system.time(d <- withCallingHandlers(
      vlt_dist(s, "om", sm = "constant", indel = 1, threads = threads, progress = FALSE),
      warning = function(w) { note(conditionMessage(w)); invokeRestart("muffleWarning") },
      message = function(m) { note(conditionMessage(m)); invokeRestart("muffleMessage") }))[["elapsed"]]
    peak <- hwm()
    # (NA from a build without the probe)
    codes <- matrix(rep_len(0:2, L), 1, L)
    scratch <- tryCatch(.Call("vltScratchProbe", codes, c(1L, L), L,
                              list(scost = matrix(2, 3, 3) - 2 * diag(3), alphasize = 3L, indel = 1),
                              0L, 1L, PACKAGE = "veltris")[1] / 2^20, error = function(e) NA)
    cat(t, peak, before, scratch, kept, "\\n")', lib, N, L, threads)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE)
  suppressWarnings(as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]]))
}

result_mb <- N * (N - 1) / 2 * 8 / 2^20
cat(sprintf("\n## om, %d sequences of length %s, %d threads, result %.2f MB (medians of %d runs)\n\n",
            N, format(L, big.mark = ","), threads, result_mb, runs))
cat("| library | seconds | peak MB | before the call MB | growth MB | scratch per worker MB | threads kept |\n")
cat("|---|---:|---:|---:|---:|---:|---:|\n")
for (lib in libs) {
  r <- vapply(seq_len(runs), function(i) child(lib), numeric(5))
  med <- apply(r, 1, median)
  cat(sprintf("| %s | %.2f | %.0f | %.0f | %.0f | %.2f | %d |\n", lib, med[1], med[2], med[3],
              med[2] - med[3], med[4], as.integer(med[5])))
}
