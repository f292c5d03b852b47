# Lists the includes of every unit of src/ by floor and fails when a file
# includes one on a higher floor or when the includes form a cycle.
#
#   Rscript tools/layers.R        (or: make layers)
#
# A unit includes only units below it (or on its own floor, its own header
# and its family's base class included): the base, then the kernels, then
# the calculators, then the runs (result layouts and the worker pool), then
# the drivers (the entry points), then the test probes, and on top the
# routine registration. A new file gets
# its floor in the table below; a file that has none is an error.

floors <- list(
  base = c("vltdebug", "vltstop", "vltmemory", "DistanceCalculator", "vltmath", "vltparams", "vltnorm",
           "vlterror", "vlttables", "vltsimd", "vlttargets"),
  kernels = c("vltlanes", "OMbatch", "OMbatchPass", "OMbatchKernels", "OMintPass", "OMintKernels",
              "OMcontextBatch", "OMcontextPass", "OMcontextKernels", "TWEDintPass",
              "TWEDintKernels", "TWEDintBatch", "NMSsoftBatch", "NMSsoftKernels",
              "DHDbatch", "DHDbatchKernels", "OMbitPass", "OMbitKernels", "OMbitBatch"),
  calculators = c("OMdistance", "OMvdistance", "OMPerdistance", "TWEDdistance",
                  "OMVIdistance", "OMVI2distance", "LCPdistance", "DHDdistance",
                  "SUBSEQdistance", "SUBSEQlanes", "NMSdistance", "NMSMSTdistance", "NMSMSTSoftdistance",
                  "NMSMSTSoftdistanceII", "NMSDURSoftdistance"),
  runs = c("vltlayouts", "vltplan", "vltserial", "vltmessages", "vltprogress", "vltbudget",
           "vltpool", "vltdistrows"),
  drivers = c("distancefunctionsOO", "threadeddistanceOO", "chisq", "vltpanels", "vltseq",
              "vltpam", "vltclusterstats", "vltclara"),
  probes = "vltprobes",
  registration = "init"
)
# The descriptions of a set (transitions, measures, discrepancy sums).
floors$drivers <- c(floors$drivers, "vltdescribe")
# The exact one-sweep counts of the subsequence metrics, and their hook.
floors$kernels <- c(floors$kernels, "SUBSEQexact", "SUBSEQexactKernel")
floors$calculators <- c(floors$calculators, "SUBSEQdistanceExact")
# The same for the duration-weighted subsequence metrics.
floors$kernels <- c(floors$kernels, "SUBSEQexactTime", "SUBSEQexactTimeKernel")
floors$calculators <- c(floors$calculators, "SUBSEQdistanceExactTime")

src <- if (dir.exists("src")) "src" else stop("run from the top of the checkout")
files <- list.files(src, pattern = "\\.(cpp|h)$")
unit <- sub("\\.(cpp|h)$", "", files)
floor_of <- setNames(rep(NA_integer_, length(files)), files)
for (k in seq_along(floors)) floor_of[unit %in% floors[[k]]] <- k
problems <- character(0)
for (f in files[is.na(floor_of)]) {
  problems <- c(problems, sprintf("%s has no floor: add its unit to tools/layers.R", f))
}

includes <- lapply(files, function(f) {
  lines <- readLines(file.path(src, f), warn = FALSE)
  m <- regmatches(lines, regexpr('^\\s*#\\s*include\\s+"[^"]+"', lines))
  unique(sub('^.*"([^"]+)".*$', "\\1", m))
})
names(includes) <- files

cat(sprintf("%-12s %-27s %s\n", "floor", "file", "includes"))
for (k in seq_along(floors)) {
  for (f in files[which(floor_of == k)]) {
    inc <- includes[[f]]
    cat(sprintf("%-12s %-27s %s\n", names(floors)[k], f,
                if (length(inc)) paste(inc, collapse = ", ") else "-"))
    for (g in inc) {
      if (!g %in% files) next
      if (!is.na(floor_of[g]) && floor_of[g] > k) {
        problems <- c(problems, sprintf("%s (%s) includes %s (%s), a floor above it", f,
                                        names(floors)[k], g, names(floors)[floor_of[g]]))
      }
    }
  }
}

# Cycles: depth-first walk of the include graph.
state <- setNames(rep(0L, length(files)), files)  # 0 new, 1 on the path, 2 done
visit <- function(f, path) {
  state[f] <<- 1L
  for (g in intersect(includes[[f]], files)) {
    if (state[g] == 1L) {
      cyc <- c(path[seq(match(g, path), length(path))], g)
      problems <<- c(problems, paste("include cycle:", paste(cyc, collapse = " -> ")))
    } else if (state[g] == 0L) {
      visit(g, c(path, g))
    }
  }
  state[f] <<- 2L
}
for (f in files) if (state[f] == 0L) visit(f, f)

if (length(problems)) {
  cat("\n", paste(problems, collapse = "\n"), "\n", sep = "")
  quit(status = 1)
}
cat("\nlayering holds: no upward include, no cycle\n")
