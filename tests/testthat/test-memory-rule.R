# The memory rule on the text of the files it reads (a full page cache, a
# tight limit on the group or on a parent, no limit, missing files, ulimit -v),
# the figures set by the user on both sides, and one run under a real
# address-space limit. The expected figures are worked out here from the
# fixture's numbers.

GiB <- 2^30
MEMINFO <- "MemTotal:       32000000 kB\nMemFree:         1000000 kB\nMemAvailable:   20000000 kB\n"
MOUNTS <- paste0(
  "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n",
  "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n",
  "41 36 0:37 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n")
MOUNTS_V2 <- "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n"

mem_rule <- function(files, limit = Inf, forced = NA_real_, requests = c(0, 0)) {
  .Call("vltMemoryRuleProbe", unlist(files), as.double(limit), as.double(forced),
        matrix(as.double(requests), ncol = 2, byrow = TRUE), PACKAGE = "veltris")
}
v1_stat <- function(own_inactive, total_inactive) {
  sprintf("cache 5000\nrss 100\ninactive_file %.0f\nactive_file 7\ntotal_cache 9\ntotal_inactive_file %.0f\n",
          own_inactive, total_inactive)
}
v2_stat <- function(inactive) {
  sprintf("anon 1000\nfile 5000\nactive_file 300\ninactive_file %.0f\nslab 10\n", inactive)
}

test_that("the page cache counts as available, on every level of the group, v1 and v2", {
  v1 <- "/sys/fs/cgroup/memory"
  v2 <- "/sys/fs/cgroup"
  cases <- list(
    # A 1 GiB v1 group whose usage is nearly all page cache (a large file read).
    list(name = "v1 full cache", group = "/job", files = list(
      "/proc/meminfo" = MEMINFO, "/proc/self/mountinfo" = MOUNTS,
      "/proc/self/cgroup" = "5:cpu:/\n4:memory:/job\n0::/\n",
      "/sys/fs/cgroup/memory/job/memory.limit_in_bytes" = sprintf("%.0f\n", GiB),
      "/sys/fs/cgroup/memory/job/memory.usage_in_bytes" = "1073000000\n",
      "/sys/fs/cgroup/memory/job/memory.stat" = v1_stat(10, 900000000),
      "/sys/fs/cgroup/memory/memory.limit_in_bytes" = "9223372036854771712\n",
      "/sys/fs/cgroup/memory/memory.usage_in_bytes" = "5000000000\n"),
      headroom = GiB - (1073000000 - 900000000)),
    # v2: the limit is on the parent (as under Slurm or systemd), the group's own
    # memory.max is "max"; the page cache of the parent is reclaimable.
    list(name = "v2 parent limit", group = "/a", files = list(
      "/proc/meminfo" = MEMINFO, "/proc/self/mountinfo" = MOUNTS_V2,
      "/proc/self/cgroup" = "0::/a/b\n",
      "/sys/fs/cgroup/a/b/memory.max" = "max\n", "/sys/fs/cgroup/a/b/memory.high" = "max\n",
      "/sys/fs/cgroup/a/b/memory.current" = "600000000\n",
      "/sys/fs/cgroup/a/b/memory.stat" = v2_stat(1000),
      "/sys/fs/cgroup/a/memory.max" = sprintf("%.0f\n", GiB),
      "/sys/fs/cgroup/a/memory.current" = "800000000\n",
      "/sys/fs/cgroup/a/memory.stat" = v2_stat(100000000)),
      headroom = GiB - (800000000 - 100000000)),
    # v2: memory.high below memory.max is the limit that holds.
    list(name = "v2 memory.high", group = "/a/b", files = list(
      "/proc/meminfo" = MEMINFO, "/proc/self/mountinfo" = MOUNTS_V2,
      "/proc/self/cgroup" = "0::/a/b\n",
      "/sys/fs/cgroup/a/b/memory.max" = "4000000000\n",
      "/sys/fs/cgroup/a/b/memory.high" = "3000000000\n",
      "/sys/fs/cgroup/a/b/memory.current" = "2500000000\n",
      "/sys/fs/cgroup/a/b/memory.stat" = v2_stat(1500000000),
      "/sys/fs/cgroup/a/memory.max" = "max\n", "/sys/fs/cgroup/a/memory.current" = "2600000000\n"),
      headroom = 3000000000 - (2500000000 - 1500000000)),
    # The tight level is the group itself, below a looser parent.
    list(name = "v2 own limit below the parent's", group = "/a/b", files = list(
      "/proc/self/mountinfo" = MOUNTS_V2, "/proc/self/cgroup" = "0::/a/b\n",
      "/sys/fs/cgroup/a/b/memory.max" = "500000000\n",
      "/sys/fs/cgroup/a/b/memory.current" = "400000000\n",
      "/sys/fs/cgroup/a/memory.max" = "2000000000\n",
      "/sys/fs/cgroup/a/memory.current" = "400000000\n"),
      headroom = 100000000),
    # A container without its own cgroup namespace: the mount shows the
    # group /docker/x as its top; /proc/self/cgroup gives the full path.
    list(name = "v1 subtree mount", group = "/", files = list(
      "/proc/meminfo" = MEMINFO,
      "/proc/self/mountinfo" = "40 36 0:36 /docker/x /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
      "/proc/self/cgroup" = "4:memory:/docker/x\n",
      "/sys/fs/cgroup/memory/memory.limit_in_bytes" = "2000000000\n",
      "/sys/fs/cgroup/memory/memory.usage_in_bytes" = "1500000000\n",
      "/sys/fs/cgroup/memory/memory.stat" = v1_stat(0, 500000000)),
      headroom = 1000000000),
    # No mountinfo: the usual mount point; no memory.stat: nothing reclaimable.
    list(name = "v1 without mountinfo or memory.stat", group = "/job", files = list(
      "/proc/self/cgroup" = "4:memory:/job\n",
      "/sys/fs/cgroup/memory/job/memory.limit_in_bytes" = "3000000000\n",
      "/sys/fs/cgroup/memory/job/memory.usage_in_bytes" = "1000000000\n"),
      headroom = 2000000000),
    # Usage above the limit (the kernel lets it overshoot): no headroom.
    list(name = "over the limit", group = "/job", files = list(
      "/proc/self/cgroup" = "0::/job\n",
      "/sys/fs/cgroup/job/memory.max" = "1000000\n", "/sys/fs/cgroup/job/memory.current" = "2000000\n"),
      headroom = 0))
  for (cs in cases) {
    got <- mem_rule(cs$files)
    expect_identical(got$headroom, cs$headroom, label = cs$name)
    expect_identical(got$group, cs$group, label = cs$name)
    mem <- if (is.null(cs$files[["/proc/meminfo"]])) Inf else 20000000 * 1024
    expect_identical(got$available, min(cs$headroom, mem), label = cs$name)
    expect_match(got$figures, sprintf("control group %s: limit", cs$group), fixed = TRUE,
                 label = cs$name)
  }
})

test_that("without a limit or a readable file, the other bounds hold", {
  unlimited <- list(
    "/proc/meminfo" = MEMINFO, "/proc/self/mountinfo" = MOUNTS_V2,
    "/proc/self/cgroup" = "0::/a\n", "/sys/fs/cgroup/a/memory.max" = "max\n",
    "/sys/fs/cgroup/a/memory.current" = "100\n",
    "/sys/fs/cgroup/memory.current" = "100\n")
  got <- mem_rule(unlimited)
  expect_identical(got$headroom, NA_real_)
  expect_identical(got$available, 20000000 * 1024)
  expect_match(got$figures, "^MemAvailable 20.5 GB; the option veltris.memory")
  # The v1 "no limit" value is a huge number, not a limit.
  v1 <- list("/proc/self/cgroup" = "4:memory:/j\n",
             "/sys/fs/cgroup/memory/j/memory.limit_in_bytes" = "9223372036854771712",
             "/sys/fs/cgroup/memory/j/memory.usage_in_bytes" = "5")
  expect_identical(mem_rule(v1)$headroom, NA_real_)
  # Nothing readable at all: no bound, every request fits.
  none <- mem_rule(c(unused = ""), requests = c(1e15, 0))
  expect_identical(none$available, Inf)
  expect_true(none$fits)
  expect_match(none$figures, "^no limit was found")
  # A group listed by /proc/self/cgroup whose files are missing.
  expect_identical(mem_rule(list("/proc/self/cgroup" = "0::/gone\n", "/proc/meminfo" = MEMINFO))$available,
                   20000000 * 1024)
})

test_that("ulimit -v counts what is already allocated once, and a floor guards small requests", {
  files <- list("/proc/meminfo" = MEMINFO, "/proc/self/status" = "Name:\tR\nVmPeak:\t 4000000 kB\nVmSize:\t 3000000 kB\nVmRSS:\t 100 kB\n")
  room <- 4e9 - 3000000 * 1024
  # (bytes, of which already allocated): a result allocated before the check
  # is in VmSize and needs no further address space.
  got <- mem_rule(files, limit = 4e9,
                  requests = c(2.9e9, 2.9e9,      # allocated already: fits
                               1.0e9, 0.2e9,      # 0.8e9 new bytes of 0.928e9: fits
                               1.0e9, 0,          # 1e9 new: does not fit
                               21e9, 21e9))       # above MemAvailable: never fits
  expect_identical(got$address_room, room)
  expect_identical(got$available, room)
  expect_identical(got$fits, c(TRUE, TRUE, FALSE, FALSE))
  expect_match(got$figures, "ulimit -v 4.0 GB, 928.0 MB of it free", fixed = TRUE)
  # A group with 1 MB of headroom: below 64 MiB a request is never refused on
  # the estimate; above, it is. A figure set by the user decides alone, below
  # the floor and above the estimates alike.
  tight <- list("/proc/self/cgroup" = "0::/j\n", "/sys/fs/cgroup/j/memory.max" = "2000000",
                "/sys/fs/cgroup/j/memory.current" = "1000000")
  reqs <- c(4e6, 0, 2^26 - 1, 0, 2^26, 0, 1e11, 0)
  expect_identical(mem_rule(tight, requests = reqs)$fits, c(TRUE, TRUE, FALSE, FALSE))
  forced <- mem_rule(tight, forced = 1000, requests = c(999, 0, 1001, 0))
  expect_identical(forced$fits, c(TRUE, FALSE))
  expect_identical(forced$available, 1000)
  expect_match(forced$figures, "the figure is set by the test")
  expect_identical(mem_rule(tight, forced = 2e11, requests = reqs)$fits, rep(TRUE, 4))
})

test_that("the option and the environment variable set the figure on both sides", {
  s20 <- vlt_seq(matrix(rep(c("a", "b", "c", "a"), 50), 20))
  withr_env <- function(value, code) {
    old <- Sys.getenv("VELTRIS_MEMORY_AVAILABLE", unset = NA)
    on.exit(if (is.na(old)) Sys.unsetenv("VELTRIS_MEMORY_AVAILABLE")
            else Sys.setenv(VELTRIS_MEMORY_AVAILABLE = old))
    Sys.setenv(VELTRIS_MEMORY_AVAILABLE = value)
    code
  }
  old <- options(veltris.memory = NULL)
  on.exit(options(old), add = TRUE)
  old_env <- Sys.getenv("VELTRIS_MEMORY_AVAILABLE", unset = NA)
  Sys.unsetenv("VELTRIS_MEMORY_AVAILABLE")
  on.exit(if (!is.na(old_env)) Sys.setenv(VELTRIS_MEMORY_AVAILABLE = old_env), add = TRUE)
  # Raise: a figure above the machine's memory lets a request through.
  huge <- 1e15
  expect_false(veltris:::.vlt_memory_check(huge / 10)$fits)
  options(veltris.memory = huge)
  expect_true(veltris:::.vlt_memory_check(huge / 10)$fits)
  expect_identical(veltris:::.vlt_memory_available(), huge)
  # Lower, on the R side (the result) ...
  options(veltris.memory = 1000)
  err <- tryCatch(vlt_dist(s20, "om"), error = conditionMessage)
  expect_match(err, "needs 1.5 kB (190 distances of 8 bytes), more than the 1.0 kB", fixed = TRUE)
  expect_match(err, "set by the option veltris.memory", fixed = TRUE)
  # ... and in the native run (the result and a worker's scratch), which the
  # R check lets through at 2000 bytes.
  options(veltris.memory = 2000)
  err <- tryCatch(vlt_dist(s20, "om", threads = 2L), error = conditionMessage)
  expect_match(err, "the run needs .* for the result, .* of scratch for one worker\\), more than the 2.0 kB")
  expect_match(err, "set by the option veltris.memory", fixed = TRUE)
  # The environment variable, where the option is unset, both ways.
  options(veltris.memory = NULL)
  withr_env("1000", {
    expect_error(vlt_dist(s20, "om"), "set by the environment variable VELTRIS_MEMORY_AVAILABLE")
  })
  withr_env("1e15", expect_true(veltris:::.vlt_memory_check(huge / 10)$fits))
  # The option wins over the variable.
  options(veltris.memory = 1e6)
  withr_env("1000", expect_s3_class(vlt_dist(s20, "om"), "dist"))
  # Settings that are not numbers of bytes.
  options(veltris.memory = "lots")
  expect_error(vlt_dist(s20, "om"), "the option 'veltris.memory' must be a number of bytes")
  options(veltris.memory = NULL)
  withr_env("8GB", expect_error(vlt_dist(s20, "om"),
                                "VELTRIS_MEMORY_AVAILABLE must be a number of bytes, such as 8e9 for 8 GB, not \"8GB\""))
})

test_that("byte counts read the same in every message", {
  b <- c(0, 999, 1000, 1520, 999949, 999950, 2^30, 16e12, NA)
  expect_identical(veltris:::.vlt_format_bytes(b),
                   c("0 bytes", "999 bytes", "1.0 kB", "1.5 kB", "999.9 kB", "1.0 MB", "1.1 GB",
                     "16.0 TB", "an unknown amount"))
})

test_that("under the process's real control group, the figure counts the page cache as free", {
  lines <- tryCatch(readLines("/proc/self/cgroup"), error = function(e) character(0))
  v1 <- sub("^[0-9]+:[^:]*memory[^:]*:", "", grep("^[0-9]+:[^:]*memory[^:]*:", lines, value = TRUE))
  dir <- file.path("/sys/fs/cgroup/memory", v1)
  lim_file <- file.path(dir, "memory.limit_in_bytes")
  num <- function(f) suppressWarnings(as.numeric(readLines(f, n = 1L)))
  skip_if(length(v1) != 1L || !file.exists(lim_file) || num(lim_file) >= 2^60,
          "the process's own control group (cgroup v1) has no memory limit here")
  stat <- readLines(file.path(dir, "memory.stat"))
  inactive <- as.numeric(sub(".* ", "", grep("^total_inactive_file ", stat, value = TRUE)))
  used <- num(file.path(dir, "memory.usage_in_bytes"))
  fig <- veltris:::.vlt_memory_check(0)
  # The figure is no more than this group's headroom with its cache counted
  # as free, and not less than the headroom without it (allowing for the
  # usage moving between the two reads).
  headroom <- num(lim_file) - (used - inactive)
  mem <- as.numeric(gsub("[^0-9]", "", grep("^MemAvailable:", readLines("/proc/meminfo"), value = TRUE))) * 1024
  expect_lte(fig$available, headroom + 64e6)
  expect_gte(fig$available, min(headroom, mem) - 64e6)
  expect_match(fig$figures, "control group", fixed = TRUE)
})

test_that("the packed set of the one-cost position-wise kernels is weighed whole, once per run", {
  # 40 sequences of 2000 positions: the packed set (two copies of the states,
  # a byte each) is some hundreds of kB, the result of the full matrix 6 kB
  # and a worker's own scratch some kB, so that a figure between them lets the
  # packed set decide.
  set.seed(11)
  N <- 40L
  L <- 2000L
  m <- matrix(sample(letters[1:4], N * L, TRUE), N, L)
  s <- vlt_seq(m)
  mismatches <- outer(seq_len(N), seq_len(N), Vectorize(function(i, j) sum(m[i, ] != m[j, ])))
  old <- options(veltris.memory = NULL)
  on.exit(options(old), add = TRUE)
  runs <- list(
    hamming = function(th) vlt_dist(s, "hamming", threads = th),
    dhd_constant = function(th) vlt_dist(s, "dhd", sm = "constant", threads = th),
    refdist = function(th) vlt_refdist(s, 3L, "hamming", threads = th))
  reference <- lapply(runs, function(f) f(1L))
  # The one cost of each, against a plain count of the differing positions.
  lower <- mismatches[lower.tri(mismatches)]
  expect_identical(as.vector(reference$hamming), lower * (as.vector(reference$hamming)[1] / lower[1]))
  expect_identical(as.vector(reference$dhd_constant), 2 * lower)
  expect_identical(as.vector(reference$refdist), as.double(mismatches[, 3]))
  bytes_in <- function(msg) {
    got <- regmatches(msg, regexec("needs a table of ([0-9.]+) (bytes|kB|MB)", msg))[[1]]
    as.numeric(got[2]) * c(bytes = 1, kB = 1e3, MB = 1e6)[[got[3]]]
  }
  for (nm in names(runs)) {
    # Room for the result, not for the packed set: refused before the set is
    # allocated, with its bytes and the figure the refusal rests on.
    options(veltris.memory = 10000)
    err <- tryCatch(runs[[nm]](1L), error = conditionMessage)
    expect_match(err, "the distance calculator needs a table of .* for sequences of up to 2000 positions, more than the 10.0 kB of memory available \\(the figure is set by the option veltris.memory", info = nm)
    packed <- bytes_in(err)
    expect_gte(packed, 2 * N * L)
    # Just below it: the same refusal, though the result and a worker's own
    # scratch fit many times over.
    options(veltris.memory = packed - 1000)
    expect_error(runs[[nm]](2L), "the distance calculator needs a table of", info = nm)
    # Room for the packed set, the result and two workers' own scratch, but
    # not for a second packed set: the workers share it, so both threads run,
    # without a message, to the same values.
    budget <- packed + 60e3
    expect_lt(budget, 2 * packed)
    options(veltris.memory = budget)
    expect_silent(got <- runs[[nm]](2L))
    expect_identical(as.vector(got), as.vector(reference[[nm]]), info = nm)
    options(veltris.memory = NULL)
  }
})
