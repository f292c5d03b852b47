# Bounds of the batched kernels, from the cost of their operations measured
# on this processor at run time (vltOpsProbe: the latency and throughput of
# each vector operation, loads and stores, and the clock), for the bench
# scripts that report nanoseconds per cell against a bound:
#
#   source("bench/bounds.R")
#   ops <- vlt_op_costs()                       # ns per operation, named
#   vlt_kernel_bound("om int16", "avx512", ops)  # ns per cell, with its parts
#
# A kernel is described by what one register of W lanes does for one row of
# a column: the operations on the chain from a cell to the cell below it
# (which W * G lanes in flight share), the vector operations in all, the
# loads and the stores. Its bound per cell is the largest of
#   chain:  chain operations x latency / lanes in flight,
#   ALU:    operations x reciprocal throughput / W,
#   loads:  loads x reciprocal throughput / W,
#   stores: stores x reciprocal throughput / W,
# which is what the processor cannot beat for the inner loop; the per-column
# set-up and everything outside the kernel come on top. The descriptions
# below are counted from the kernels' source (OMintKernels.h,
# OMcontextKernels.h, TWEDintKernels.h, OMbatchKernels.h) and must follow
# it.

vlt_kernel_shapes <- local({
  k <- function(kernel, set, type, bits, W, inflight, chain, alu, loads, stores) {
    data.frame(kernel = kernel, set = set, type = type, bits = bits, W = W,
               inflight = inflight, chain = chain, alu = alu, loads = loads, stores = stores,
               stringsAsFactors = FALSE)
  }
  rbind(
    # min(min(left, up) + indel, diag + cost): min, add, min on the chain.
    # On AVX-512 the cells are held less the cost of the path of indels to
    # them, min(up, min(left, diag + cost - 2 indel)): one minimum on the
    # chain, three operations; two columns go down together (twice the
    # lanes in flight), the second reading the first from registers: per
    # cell one and a half loads (the column before, the costs of both) and
    # half a store (the second column only).
    k("om int16", "avx2", "int16", 256, 16, 64, 3, 4, 2, 1),
    k("om int16", "avx512", "int16", 512, 32, 128, 1, 3, 1.5, 0.5),
    k("om int32", "avx2", "int32", 256, 8, 32, 3, 4, 2, 1),
    k("om int32", "avx512", "int32", 512, 16, 128, 1, 3, 1.5, 0.5),
    k("om double", "avx2", "double", 256, 4, 16, 3, 4, 2, 1),
    k("om double", "avx512", "double", 512, 8, 32, 3, 4, 2, 1),
    # min(min(up + rowStep, left + colStep), diag + sub); on AVX-512
    # min(up + rowStep, min(left + colStep, diag + sub)).
    k("om_context int16", "avx2", "int16", 256, 16, 64, 3, 5, 4, 1),
    k("om_context int16", "avx512", "int16", 512, 32, 64, 2, 5, 4, 1),
    # min(min(left + laneStep, up + rowStep), diag + match + gap); on AVX-512
    # min(up + rowStep, min(left + laneStep, diag + match + gap)).
    k("twed int16", "avx2", "int16", 256, 16, 64, 3, 6, 2, 1),
    k("twed int16", "avx512", "int16", 512, 32, 64, 2, 6, 2, 1),
    # The path form: the step's cost is chosen by the masks of the cell
    # above, which come from its comparisons: add, min, compare, and-not,
    # and, select, select on the chain (the compare is two operations on
    # AVX-512: into a mask register, then spread to the lanes); two
    # registers of lanes in flight; ten loads and three stores (the value
    # and its two masks).
    k("om_path int16", "avx2", "int16", 256, 16, 32, 7, 15, 10, 3),
    k("om_path int16", "avx512", "int16", 512, 32, 64, 8, 18, 10, 3)
  )
})

# ns per operation on this processor now: the named vector of vltOpsProbe,
# measured once per session.
vlt_op_costs <- local({
  cached <- NULL
  function() {
    if (is.null(cached)) cached <<- .Call("vltOpsProbe", PACKAGE = "veltris")
    cached
  }
})

# The clock in GHz, from the chain of scalar additions (one per cycle).
vlt_clock_ghz <- function(ops = vlt_op_costs()) 1 / ops[["scalar add latency"]]

# The bound of one kernel on one instruction set, in ns per cell, with its
# four parts; NA when the processor lacks the set or the kernel is not
# described.
vlt_kernel_bound <- function(kernel, set, ops = vlt_op_costs()) {
  sh <- vlt_kernel_shapes[vlt_kernel_shapes$kernel == kernel & vlt_kernel_shapes$set == set, ]
  none <- c(bound = NA_real_, chain = NA_real_, alu = NA_real_, loads = NA_real_, stores = NA_real_)
  if (nrow(sh) != 1L) return(none)
  # The integer kernels chain adds and minima of their lane type (int32 adds
  # stand for int32 minima, which the probe does not time apart); doubles
  # their own.
  add <- if (sh$type == "int32") "add int32" else paste("add", sh$type)
  mn <- if (sh$type == "int32") "add int32" else paste("min", sh$type)
  get <- function(key) if (key %in% names(ops)) ops[[key]] else NA_real_
  lat <- mean(c(get(sprintf("%s %d latency", add, sh$bits)), get(sprintf("%s %d latency", mn, sh$bits))))
  tp <- mean(c(get(sprintf("%s %d throughput", add, sh$bits)), get(sprintf("%s %d throughput", mn, sh$bits))))
  ld <- get(sprintf("load %d throughput", sh$bits))
  st <- get(sprintf("store %d throughput", sh$bits))
  parts <- c(chain = sh$chain * lat / sh$inflight, alu = sh$alu * tp / sh$W,
             loads = sh$loads * ld / sh$W, stores = sh$stores * st / sh$W)
  c(bound = max(parts), parts)
}
