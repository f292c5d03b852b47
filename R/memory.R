# ---- requests too large for the memory --------------------------------------
#
# The memory this process can still get is the library's figure (one rule for
# the R side and the native runs, in src/vltmemory.cpp): the option
# veltris.memory or the environment variable VELTRIS_MEMORY_AVAILABLE
# (bytes) when set, which replace every estimate; otherwise the smallest of
# the kernel's MemAvailable, the headroom of every level of the process's
# control group (its page cache counted as free) and the room left under
# ulimit -v. Requests below 64 MiB are never refused on an estimate alone.

# The figure set by the user, checked: the option first, then the
# environment variable. NULL when neither is set.
.vlt_memory_setting <- function() {
  opt <- getOption("veltris.memory")
  if (!is.null(opt)) {
    if (!is.numeric(opt) || length(opt) != 1L || is.na(opt) || opt < 0) {
      stop("the option 'veltris.memory' must be a number of bytes, such as 8e9 for 8 GB ",
           "(or NULL for the system's figures)", call. = FALSE)
    }
    return(as.double(opt))
  }
  env <- Sys.getenv("VELTRIS_MEMORY_AVAILABLE")
  if (nzchar(env)) {
    v <- suppressWarnings(as.numeric(trimws(env)))
    if (is.na(v) || v < 0) {
      stop(sprintf(paste0("the environment variable VELTRIS_MEMORY_AVAILABLE must be a number ",
                          "of bytes, such as 8e9 for 8 GB, not \"%s\" (unset it for the ",
                          "system's figures)"), env), call. = FALSE)
    }
    return(v)
  }
  NULL
}

# Whether a request of `bytes` fits: list(fits, available, figures), where
# `figures` says what the figure rests on and how to override it.
.vlt_memory_check <- function(bytes, reserved = 0) {
  .vlt_memory_setting()
  .vlt_memory_check_native(bytes, reserved)
}

# Bytes of memory this process can still get (Inf when nothing is known).
.vlt_memory_available <- function() .vlt_memory_check(0)$available

.vlt_format_bytes <- function(b) .vlt_bytes_native(b)

# Refuses, before any work, a result of `n` doubles that cannot be held:
# past R's longest vector, or more than the memory this process can get.
# `what` names the result, `N` and `unit` the size of the set, `arg` the
# argument the error names; `ways` FALSE leaves out the ways out that are
# about sequences.
.vlt_check_result_size <- function(n, what, N, arg = "seq", unit = "sequences", ways = TRUE) {
  bytes <- 8 * as.double(n)
  too_long <- n > 2^52 - 1
  mem <- if (too_long) NULL else .vlt_memory_check(bytes)
  if (!too_long && mem$fits) return(invisible(bytes))
  limit <- if (too_long) "more than R's longest vector (2^52 elements)"
           else sprintf("more than the %s of memory this process can get (%s)",
                        .vlt_format_bytes(mem$available), mem$figures)
  msg <- sprintf("has %s %s: %s needs %s (%s distances of 8 bytes), %s.",
                 format(N, big.mark = ","), unit, what, .vlt_format_bytes(bytes),
                 format(n, big.mark = ",", scientific = FALSE), limit)
  if (ways) {
    out <- c(
      "cluster the whole set without the full matrix with vlt_clara() (k-medoids on samples, every sequence assigned to its nearest medoid)",
      "compute the matrix in pieces with vlt_dist_block(seq, rows, ...), a block of rows at a time",
      "work on a random sample of the sequences, seq[sample(length(seq), n)]",
      "spread the blocks of rows over the machines of a cluster (vlt_dist_block() on each worker: vlt_dist(cluster = ) still assembles the whole matrix in this process)")
    msg <- paste0(msg, " Ways out: ", paste(out, collapse = "; "), ".")
  }
  .vlt_stop(arg, msg)
}
