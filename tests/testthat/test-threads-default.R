# The default thread count follows the CPUs the process may use and the usual
# limits people set.

test_that("kernel CPU lists are counted", {
  cases <- list(
    list("0-14", 15L), list("0", 1L), list("0-3,8,10-11", 7L), list(" 2,4 \n", 2L),
    list("", NA_integer_), list("0-3,x", NA_integer_), list("5-2", NA_integer_)
  )
  for (cs in cases) {
    expect_identical(veltris:::.vlt_count_cpu_list(cs[[1]]), cs[[2]], info = cs[[1]])
  }
  status <- tempfile()
  writeLines(c("Name:\tR", "Cpus_allowed:\t0f", "Cpus_allowed_list:\t0-1,6-7", "Mems_allowed:\t1"), status)
  expect_identical(veltris:::.vlt_affinity_cpus(status), 4L)
})

test_that("control-group CPU quotas are read from v2 and v1 trees, the smallest up the path", {
  root <- tempfile("cg")
  put <- function(path, file, txt) {
    dir.create(file.path(root, path), recursive = TRUE, showWarnings = FALSE)
    writeLines(txt, file.path(root, path, file))
  }
  # cgroup v2: a quota of 2.5 CPUs on the job, none on the user slice above it
  put("user.slice", "cpu.max", "max 100000")
  put("user.slice/job1", "cpu.max", "250000 100000")
  expect_identical(veltris:::.vlt_cgroup_cpus(root, "0::/user.slice/job1"), 3L)
  # the parent's quota is smaller and wins
  put("user.slice", "cpu.max", "100000 100000")
  expect_identical(veltris:::.vlt_cgroup_cpus(root, "0::/user.slice/job1"), 1L)
  # no quota anywhere
  expect_identical(veltris:::.vlt_cgroup_cpus(root, "0::/other"), NA_integer_)
  # cgroup v1, cpu and cpuacct mounted together; -1 means no quota
  put("cpu,cpuacct/docker/abc", "cpu.cfs_quota_us", "400000")
  put("cpu,cpuacct/docker/abc", "cpu.cfs_period_us", "100000")
  put("cpu,cpuacct/docker", "cpu.cfs_quota_us", "-1")
  put("cpu,cpuacct/docker", "cpu.cfs_period_us", "100000")
  v1 <- c("4:memory:/docker/abc", "3:cpu,cpuacct:/docker/abc", "0::/")
  expect_identical(veltris:::.vlt_cgroup_cpus(file.path(root, "v1only"), v1), NA_integer_)
  unlink(file.path(root, "user.slice"), recursive = TRUE)
  expect_identical(veltris:::.vlt_cgroup_cpus(root, v1), 4L)
  # inside a container the group is the mount's root
  expect_identical(veltris:::.vlt_cgroup_cpus(file.path(root, "cpu,cpuacct", "docker"),
                                              "3:cpu:/abc"), NA_integer_)
  unlink(root, recursive = TRUE)
})

test_that("the default is the smallest of the limits; a setting is bounded by the usable CPUs", {
  base <- list(cores = 16L, affinity = 4L, quota = NA_integer_, omp = NA_integer_,
               mc_cores = NA_integer_, check = NA_integer_)
  with_lim <- function(...) utils::modifyList(base, list(...))
  cases <- list(
    list(base, 4L, 4L),
    list(with_lim(quota = 3L), 3L, 3L),
    list(with_lim(omp = 2L), 2L, 4L),
    list(with_lim(mc_cores = 1L), 1L, 4L),
    list(with_lim(affinity = NA_integer_), 16L, 16L),
    list(with_lim(check = 2L), 2L, 2L),
    list(with_lim(cores = NA_integer_, affinity = NA_integer_), 1L, 1L)
  )
  for (cs in cases) {
    expect_identical(veltris:::.vlt_default_threads(cs[[1]]), cs[[2]])
    expect_identical(veltris:::.vlt_usable_cpus(cs[[1]]), cs[[3]])
  }
  expect_identical(veltris:::.vlt_positive_count("3"), 3L)
  for (bad in list("", "0", "two", "1.5", NULL, c(1, 2))) {
    expect_identical(veltris:::.vlt_positive_count(bad), NA_integer_)
  }
})


# vlt_threads() in a fresh R process, with the environment given and none
# of the settings the default reads inherited; `prefix` runs it under
# another command.
child_threads <- function(prefix = character(0), env = character(0), expr = "veltris::vlt_threads()") {
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  env <- c(paste0("R_LIBS=", libs), "VELTRIS_THREADS=", "OMP_THREAD_LIMIT=", "MC_CORES=",
           "_R_CHECK_LIMIT_CORES_=", env)
  cmd <- c(prefix, rscript, "-e", shQuote(sprintf("cat(%s)", expr)))
  out <- suppressWarnings(system2("env", c(env, cmd), stdout = TRUE, stderr = FALSE))
  as.integer(out[length(out)])
}

test_that("a child process confined by taskset defaults to the CPUs of its mask", {
  skip_on_os(c("windows", "mac"))
  taskset <- Sys.which("taskset")
  skip_if(!nzchar(taskset), "taskset is not installed")
  allowed <- veltris:::.vlt_affinity_cpus()
  skip_if(is.na(allowed), "the affinity mask cannot be read")
  line <- grep("^Cpus_allowed_list:", readLines("/proc/self/status"), value = TRUE)
  txt <- sub("^Cpus_allowed_list:[[:space:]]*", "", line)
  cpus <- unlist(lapply(strsplit(txt, ",")[[1]], function(p) {
    e <- as.integer(strsplit(p, "-")[[1]])
    if (length(e) == 2L) e[1]:e[2] else e
  }))
  parent <- child_threads()
  expect_identical(parent, without_thread_settings(veltris:::.vlt_default_threads()))
  for (k in unique(c(1L, min(2L, length(cpus)), min(3L, length(cpus))))) {
    mask <- paste(cpus[seq_len(k)], collapse = ",")
    got <- child_threads(c(taskset, "-c", mask))
    expect_identical(got, min(k, parent), info = mask)
    # an explicit setting is bounded by the mask too
    expect_identical(child_threads(c(taskset, "-c", mask), "VELTRIS_THREADS=64"), min(k, parent), info = mask)
  }
  expect_identical(child_threads(env = "OMP_THREAD_LIMIT=1"), 1L)
  expect_identical(child_threads(env = "MC_CORES=1"), 1L)
  expect_identical(child_threads(expr = "{options(mc.cores = 1); veltris::vlt_threads()}"), 1L)
  # mc.cores does not bound an explicit setting
  expect_identical(child_threads(env = c("MC_CORES=1", "VELTRIS_THREADS=2")), min(2L, parent))
})
