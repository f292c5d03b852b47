# The number of CPUs this process may use, for the default thread count.
# The machine's core count alone over-subscribes a process confined to a
# few CPUs (an affinity mask from taskset or a batch scheduler, a container's
# CPU quota): 16 threads sharing 4 CPUs run slower than 4 and slow down every
# other job. Each limit is read once per call of vlt_threads(), from the
# files and settings below; a limit that cannot be read is taken as absent.

# Every limit that bounds the default thread count, as a named list of whole
# numbers (NA where the limit is absent or cannot be read):
# cores     the logical cores of the machine (parallel::detectCores());
# affinity  the CPUs of this process's affinity mask;
# quota     the CPU quota of its control group, rounded up;
# omp       the environment variable OMP_THREAD_LIMIT;
# mc_cores  the option mc.cores (else the environment variable MC_CORES);
# check     2 while R CMD check limits the cores (_R_CHECK_LIMIT_CORES_).
.vlt_cpu_limits <- function() {
  cores <- suppressWarnings(parallel::detectCores())
  if (is.na(cores) || cores < 1) cores <- NA_integer_
  mc <- getOption("mc.cores")
  if (is.null(mc)) mc <- Sys.getenv("MC_CORES", "")
  lim <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
  list(cores = as.integer(cores),
       affinity = .vlt_affinity_cpus(),
       quota = .vlt_cgroup_cpus(),
       omp = .vlt_positive_count(Sys.getenv("OMP_THREAD_LIMIT", "")),
       mc_cores = .vlt_positive_count(mc),
       check = if (nzchar(lim) && !identical(toupper(lim), "FALSE")) 2L else NA_integer_)
}

# A setting read as a count of at least 1, or NA when it is unset, empty or
# not a whole number of at least 1.
.vlt_positive_count <- function(v) {
  if (is.null(v) || length(v) != 1L) return(NA_integer_)
  v <- suppressWarnings(as.numeric(v))
  if (is.na(v) || !is.finite(v) || v < 1 || v != round(v)) return(NA_integer_)
  as.integer(min(v, .Machine$integer.max))
}

# The number of CPUs in the affinity mask of this process: from the kernel's
# "Cpus_allowed_list" line of /proc/self/status (Linux), else from
# parallel::mcaffinity(); NA where neither is available.
.vlt_affinity_cpus <- function(status = "/proc/self/status") {
  lines <- tryCatch(suppressWarnings(readLines(status)), error = function(e) character(0))
  line <- grep("^Cpus_allowed_list:", lines, value = TRUE)
  if (length(line)) {
    n <- .vlt_count_cpu_list(sub("^Cpus_allowed_list:[[:space:]]*", "", line[1]))
    if (!is.na(n)) return(n)
  }
  aff <- tryCatch(parallel::mcaffinity(), error = function(e) NULL)
  if (length(aff)) length(aff) else NA_integer_
}

# The number of CPUs in a kernel CPU list such as "0-3,8,10-11" (7); NA when
# the text is not such a list.
.vlt_count_cpu_list <- function(txt) {
  txt <- gsub("[[:space:]]", "", txt)
  if (!nzchar(txt) || !grepl("^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$", txt)) return(NA_integer_)
  total <- 0
  for (part in strsplit(txt, ",", fixed = TRUE)[[1]]) {
    ends <- as.numeric(strsplit(part, "-", fixed = TRUE)[[1]])
    total <- total + if (length(ends) == 2L) max(0, ends[2] - ends[1] + 1) else 1
  }
  if (total < 1) NA_integer_ else as.integer(total)
}

# The CPU quota of this process's control group and of every group above
# it, in CPUs, rounded up (a quota of 1.5 CPUs lets 2 threads run): the
# smallest over cgroup v2 ("cpu.max": quota and period, or "max") and v1
# ("cpu.cfs_quota_us" / "cpu.cfs_period_us", -1 for none). NA when no group
# sets a quota. `root` is where the control groups are mounted and
# `membership` the lines of /proc/self/cgroup ("id:controllers:path").
.vlt_cgroup_cpus <- function(root = "/sys/fs/cgroup",
                             membership = tryCatch(suppressWarnings(readLines("/proc/self/cgroup")),
                                                   error = function(e) character(0))) {
  best <- Inf
  read1 <- function(f) {
    if (!file.exists(f)) return(character(0))
    tryCatch(suppressWarnings(readLines(f, n = 1L, warn = FALSE)), error = function(e) character(0))
  }
  # The group's directory under a mount, and each directory above it up to
  # the mount itself (inside a container the path may not exist under the
  # mount, whose root is then the group itself).
  dirs_up <- function(mount, path) {
    parts <- strsplit(path, "/", fixed = TRUE)[[1]]
    parts <- parts[nzchar(parts)]
    out <- mount
    for (k in seq_along(parts)) out <- c(out, file.path(mount, paste(parts[seq_len(k)], collapse = "/")))
    out[dir.exists(out)]
  }
  for (line in membership) {
    f <- strsplit(line, ":", fixed = TRUE)[[1]]
    if (length(f) < 3L) next
    ctrl <- f[2]
    path <- paste(f[-(1:2)], collapse = ":")
    if (f[1] == "0" && ctrl == "") {
      for (mount in unique(c(root, file.path(root, "unified")))) {
        for (d in dirs_up(mount, path)) {
          txt <- read1(file.path(d, "cpu.max"))
          v <- if (length(txt)) strsplit(trimws(txt[1]), "[[:space:]]+")[[1]] else character(0)
          if (length(v) == 2L && v[1] != "max") {
            q <- suppressWarnings(as.numeric(v))
            if (!anyNA(q) && q[1] > 0 && q[2] > 0) best <- min(best, q[1] / q[2])
          }
        }
      }
    } else if ("cpu" %in% strsplit(ctrl, ",", fixed = TRUE)[[1]]) {
      for (mount in unique(c(file.path(root, ctrl), file.path(root, "cpu")))) {
        for (d in dirs_up(mount, path)) {
          q <- suppressWarnings(as.numeric(read1(file.path(d, "cpu.cfs_quota_us"))))
          p <- suppressWarnings(as.numeric(read1(file.path(d, "cpu.cfs_period_us"))))
          if (length(q) && length(p) && !is.na(q) && !is.na(p) && q > 0 && p > 0) {
            best <- min(best, q / p)
          }
        }
      }
    }
  }
  if (is.finite(best)) as.integer(max(1, ceiling(best - 1e-9))) else NA_integer_
}

# The CPUs this process may run on: the machine's cores bounded by the
# affinity mask and the control group's quota (at least 1).
.vlt_usable_cpus <- function(lim = .vlt_cpu_limits()) {
  v <- c(lim$cores, lim$affinity, lim$quota, lim$check)
  v <- v[!is.na(v)]
  if (!length(v)) return(1L)
  as.integer(max(1L, min(v)))
}

# The default thread count: the usable CPUs, bounded by OMP_THREAD_LIMIT and
# mc.cores as well.
.vlt_default_threads <- function(lim = .vlt_cpu_limits()) {
  v <- c(.vlt_usable_cpus(lim), lim$omp, lim$mc_cores)
  as.integer(min(v[!is.na(v)]))
}
