# Fuzz of the package's native entry points and exported functions.
#
# Usage: Rscript tools/fuzz.R [seconds] [seed]
#
# Each round builds a small valid call (a random set of sequences, a metric
# code and that metric's parameter list), then usually breaks it with one or
# more random mutations: wrong types and lengths, NA, NaN, Inf, negative and
# huge values, empty, unnamed and partly named parameter lists, missing and
# duplicated keys, out-of-range state codes, lengths above maxlen, group
# vectors that break their contract, huge dimensions without data. Every call
# must return a value or raise an R error; a crash ends this process, which
# the caller (make, the test suite, the sanitizer run) reports as a failure.
# Unmutated calls must succeed (unless their metric is not built yet) and
# return a plain double vector of the expected length.
#
# The seed is fixed when CI=true, random otherwise; it is printed so that a
# failing run can be repeated. The run stops after the given number of
# seconds and prints how many calls it made and how many raised errors.

args <- commandArgs(trailingOnly = TRUE)
budget <- if (length(args) >= 1) as.numeric(args[[1]]) else 60
seed <- if (length(args) >= 2) {
  as.integer(args[[2]])
} else if (identical(Sys.getenv("CI"), "true")) {
  20261222L
} else {
  sample.int(.Machine$integer.max - 1L, 1)
}
set.seed(seed)
cat(sprintf("fuzz: seed %d, budget %g s\n", seed, budget))
suppressPackageStartupMessages(library(veltris))

PKG <- "veltris"
IMAX <- .Machine$integer.max
UNDER_ASAN <- grepl("asan", Sys.getenv("LD_PRELOAD"), fixed = TRUE)

pick <- function(x, n = 1) x[sample.int(length(x), n, replace = TRUE)]
chance <- function(p) runif(1) < p

# ---------------------------------------------------------------------------
# Valid inputs

cost_matrix <- function(a) {
  m <- matrix(runif(a * a, 0.5, 2), a, a)
  m <- (m + t(m)) / 2
  diag(m) <- 0
  m
}

soft_matrix <- function(a) {
  m <- matrix(runif(a * a, 0, 0.6), a, a)
  m <- (m + t(m)) / 2
  diag(m) <- 1
  m
}

rand_ctx <- function() {
  if (chance(0.2)) {
    # Larger sets: enough pairs sharing a row for the batched kernels, and
    # host vectors large enough to get blocks of their own from the
    # allocator (R packs small vectors into pages, where a read past the
    # end goes unnoticed by the sanitizer).
    nseq <- sample(10:40, 1)
    maxlen <- sample(6:14, 1)
    alpha <- sample(2:8, 1)
  } else {
    nseq <- pick(c(0L, 1L, 2L, 2L, 3L, 3L, 4L, 5L, 6L))
    maxlen <- pick(c(0L, 1L, 2L, 3L, 4L, 5L, 6L, 8L))
    alpha <- pick(1:4)
  }
  lens <- as.integer(sample(0:maxlen, nseq, replace = TRUE))
  # Every cell, filler included, holds a valid state: some metrics read the
  # first cell of an empty sequence as its context.
  seq <- matrix(as.integer(sample.int(alpha, nseq * maxlen, replace = TRUE) - 1L),
                nseq, maxlen)
  dur <- matrix(runif(nseq * maxlen, 0.5, 3), nseq, maxlen)
  list(nseq = nseq, maxlen = maxlen, alpha = alpha, lens = lens, seq = seq, dur = dur)
}

om_keys <- function(ctx) {
  list(scost = cost_matrix(ctx$alpha), alphasize = ctx$alpha, indel = runif(1, 0.5, 2))
}

subseq_keys <- function(ctx) {
  L <- max(1L, ctx$maxlen)
  list(kweights = runif(L, 0, 1) + (runif(L) < 0.5),
       distMethod = pick(c(0L, 1L, 2L)), distTransform = pick(c(0L, 1L)))
}

# A valid parameter list for each metric code.
METRICS <- list(
  "1" = function(ctx) om_keys(ctx),
  "2" = function(ctx) list(sign = pick(c(1L, -1L))),
  "4" = function(ctx) {
    a <- ctx$alpha
    # Keys hold at least one element, also when maxlen is 0.
    L <- max(1L, ctx$maxlen)
    list(scost = array(runif(a * a * L, 0, 2), c(a, a, L)),
         alphasize = a, maxdist = runif(1, 1, 10))
  },
  "5" = function(ctx) subseq_keys(ctx),
  "6" = function(ctx) c(list(seqdur = ctx$dur), subseq_keys(ctx)),
  "7" = function(ctx) {
    method <- pick(0:2)
    extra <- if (method == 0) list(indels = runif(ctx$alpha, 0.5, 2))
             else list(timecost = runif(1, 0, 1), localcost = runif(1, 0, 1))
    c(om_keys(ctx), list(indelmethod = method), extra)
  },
  "8" = function(ctx) c(om_keys(ctx), list(timecost = runif(1, 0, 1), seqdur = ctx$dur)),
  "9" = function(ctx) c(om_keys(ctx), list(timecost = runif(1, 0, 1),
                                           localcost = runif(1, 0, 1),
                                           firststatemethod = pick(0:2))),
  "10" = function(ctx) c(om_keys(ctx), list(seqdur = ctx$dur, sublink = pick(0:1))),
  "11" = function(ctx) c(list(softmatch = soft_matrix(ctx$alpha), seqdur = ctx$dur,
                              alphasize = ctx$alpha), subseq_keys(ctx)),
  "12" = function(ctx) c(list(softmatch = soft_matrix(ctx$alpha), alphasize = ctx$alpha),
                         subseq_keys(ctx)),
  "13" = function(ctx) c(list(seqdur = ctx$dur, softmatch = soft_matrix(ctx$alpha),
                              alphasize = ctx$alpha), subseq_keys(ctx)),
  "14" = function(ctx) {
    # The time warp distance reads state 1 as the context of the first
    # position, so its alphabet has at least two states.
    ctx$alpha <- max(2L, ctx$alpha)
    c(om_keys(ctx), list(nu = runif(1, 0.1, 1), lambda = runif(1, 0, 1)))
  }
)
CODES <- as.integer(names(METRICS))

# Groups over a full set of N >= nseq sequences: every distinct row gets at
# least one member, the members are a random permutation of 1 .. N.
rand_groups <- function(nseq) {
  if (nseq == 0) return(list(start = 0L, members = integer(0), N = 0L))
  sizes <- 1L + rpois(nseq, 0.6)
  N <- sum(sizes)
  list(start = as.integer(c(0, cumsum(sizes))), members = as.integer(sample.int(N)),
       N = as.integer(N))
}

# ---------------------------------------------------------------------------
# Entry points: each builds a valid call and says what a valid result is.

seq_args <- function(ctx, code) {
  list(seq = ctx$seq, dim = c(ctx$nseq, ctx$maxlen), len = ctx$lens,
       params = METRICS[[as.character(code)]](ctx), norm = pick(0:4))
}

ENTRIES <- list(
  cstringdistanceOO = function(ctx, code) {
    g <- rand_groups(ctx$nseq)
    a <- seq_args(ctx, code)
    list(args = c(a[1:5], list(gstart = g$start, gmembers = g$members, code = code)),
         expect = g$N * (g$N - 1) / 2)
  },
  cstringdistanceOOomp = function(ctx, code) {
    g <- rand_groups(ctx$nseq)
    a <- seq_args(ctx, code)
    list(args = c(a[1:5], list(gstart = g$start, gmembers = g$members, code = code)),
         expect = g$N * (g$N - 1) / 2)
  },
  cstringrefseqdistanceOO = function(ctx, code) {
    if (ctx$nseq == 0) return(NULL)
    a <- seq_args(ctx, code)
    list(args = c(a[1:5], list(code = code, ref = sample.int(ctx$nseq, 1))),
         expect = ctx$nseq)
  },
  vltCopyProbe = function(ctx, code) {
    if (ctx$nseq == 0) return(NULL)
    np <- sample(0:4, 1)
    a <- seq_args(ctx, code)
    pairs <- matrix(sample.int(ctx$nseq, 2 * np, replace = TRUE), np, 2)
    list(args = c(a[1:5], list(code = code, pairs = pairs)), expect = np)
  },
  vltChisq = function(ctx, code) {
    r <- pick(0:6); c <- pick(0:4)
    list(args = list(table = matrix(runif(r * c, 0, 5), r, c), tdims = c(r, c),
                     weights = runif(c, 0.1, 2)),
         expect = r * (r - 1) / 2)
  },
  vltNormalizeProbe = function(ctx, code) {
    list(args = list(normcode = pick(-1:5), values = c(runif(2, 0, 5), sample(0:5, 2))),
         expect = 1)
  },
  vltPairIndexProbe = function(ctx, code) {
    N <- sample(2:50, 1); ab <- sample.int(N, 2)
    list(args = list(N = N, a = ab[1], b = ab[2]), expect = 1)
  },
  setSDDebugLevel = function(ctx, code) list(args = list(level = pick(-2:11)), expect = NA),
  getSDDebugLevel = function(ctx, code) list(args = list(), expect = 1),
  cstringdistancethreadsOO = function(ctx, code) {
    g <- rand_groups(ctx$nseq)
    a <- seq_args(ctx, code)
    list(args = c(a[1:5], list(gstart = g$start, gmembers = g$members, code = code,
                               threads = pick(1:4), progress = FALSE)),
         expect = g$N * (g$N - 1) / 2)
  },
  cstringrefseqdistancethreadsOO = function(ctx, code) {
    if (ctx$nseq == 0) return(NULL)
    a <- seq_args(ctx, code)
    list(args = c(a[1:5], list(code = code, ref = sample.int(ctx$nseq, 1),
                               threads = pick(1:4), progress = FALSE)),
         expect = ctx$nseq)
  },
  cstringblockdistancethreadsOO = function(ctx, code) {
    rows <- sample.int(max(1L, ctx$nseq), sample(0:3, 1), replace = TRUE)
    if (ctx$nseq == 0) rows <- integer(0)
    a <- seq_args(ctx, code)
    list(args = c(a[1:5], list(code = code, rows = rows, threads = pick(1:4),
                               progress = FALSE)),
         expect = length(rows) * ctx$nseq)
  },
  cstringslicedistancethreadsOO = function(ctx, code) {
    if (ctx$nseq == 0) return(NULL)
    from <- sample.int(ctx$nseq, 1)
    to <- from - 1L + sample(0:(ctx$nseq - from + 1L), 1)
    a <- seq_args(ctx, code)
    rows <- seq_len(ctx$nseq)[seq_len(ctx$nseq) >= from & seq_len(ctx$nseq) <= to]
    list(args = c(a[1:5], list(code = code, from = from, to = as.integer(to),
                               threads = pick(1:4), progress = FALSE)),
         expect = sum(ctx$nseq - rows))
  },
  cstringcrossdistancethreadsOO = function(ctx, code) {
    some <- function() {
      if (ctx$nseq == 0) integer(0) else sample.int(ctx$nseq, sample(0:3, 1), replace = TRUE)
    }
    rows <- some()
    cols <- some()
    a <- seq_args(ctx, code)
    list(args = c(a[1:5], list(code = code, rows = rows, cols = cols,
                               lowerFirst = pick(c(FALSE, TRUE)), threads = pick(1:4),
                               progress = FALSE)),
         expect = length(rows) * length(cols))
  },
  vltExpandRowsInto = function(ctx, code) {
    if (ctx$nseq == 0) return(NULL)
    g <- rand_groups(ctx$nseq)
    first <- sample.int(ctx$nseq, 1)
    last <- first - 1L + sample.int(ctx$nseq - first + 1L, 1)
    list(args = list(out = numeric(g$N * (g$N - 1) / 2),
                     slice = runif(sum(ctx$nseq - (first:last))), first = first,
                     last = as.integer(last), gstart = g$start, gmembers = g$members),
         expect = g$N * (g$N - 1) / 2)
  },
  vltExpandDist = function(ctx, code) {
    g <- rand_groups(ctx$nseq)
    list(args = list(dd = runif(ctx$nseq * (ctx$nseq - 1) / 2), gstart = g$start,
                     gmembers = g$members),
         expect = g$N * (g$N - 1) / 2)
  },
  vltThreadsProbe = function(ctx, code) list(args = list(), expect = 3, type = "integer"),
  vltBatchProbe = function(ctx, code) {
    if (ctx$nseq == 0) return(NULL)
    shared <- sample.int(ctx$nseq, sample(1:2, 1), replace = TRUE)
    others <- sample.int(ctx$nseq, sample(0:(2 * ctx$nseq), 1), replace = TRUE)
    a <- seq_args(ctx, code)
    list(args = c(a[1:5], list(code = code, shared = shared, others = others,
                               reversed = chance(0.5))),
         expect = length(shared) * length(others))
  },
  vltSimdProbe = function(ctx, code) list(args = list(), expect = NA),
  vltHeapProbe = function(ctx, code) list(args = list(), expect = 1),
  vltTransitionCounts = function(ctx, code) {
    mode <- pick(0:2)
    G <- sample(1:3, 1)
    dur <- if (mode == 2 && chance(0.5)) round(ctx$dur) + 1 else NULL
    list(args = list(codes = ctx$seq, lengths = ctx$lens, durations = dur,
                     weights = runif(ctx$nseq), nstates = ctx$alpha,
                     groups = as.integer(sample(0:(G - 1), ctx$nseq, replace = TRUE)),
                     ngroups = G, mode = mode),
         expect = ctx$alpha^2 * switch(mode + 1, max(0, ctx$maxlen - 1), 1, G))
  },
  vltIndicators = function(ctx, code) {
    list(args = list(codes = ctx$seq, lengths = ctx$lens,
                     durations = if (chance(0.5)) ctx$dur else NULL, nstates = ctx$alpha,
                     threads = pick(1:3)),
         expect = ctx$nseq * 9)
  },
  vltStateCounts = function(ctx, code) {
    list(args = list(codes = ctx$seq, weights = runif(ctx$nseq), nstates = ctx$alpha),
         expect = ctx$alpha * ctx$maxlen)
  },
  vltDiscrepancySums = function(ctx, code) {
    n <- ctx$nseq
    if (n == 0) return(NULL)
    G <- sample(1:3, 1)
    P <- sample(1:5, 1)
    list(args = list(d = runif(n * (n - 1) / 2), weights = runif(n),
                     labels = matrix(sample(0:(G - 1), P * n, replace = TRUE), P, n),
                     ngroups = G, threads = pick(1:3)),
         expect = P * G)
  },
  vltDiscrepancyRows = function(ctx, code) {
    n <- ctx$nseq
    list(args = list(d = runif(n * (n - 1) / 2), weights = runif(n),
                     labels = as.integer(sample(0:2, n, replace = TRUE))),
         expect = n)
  }
)
SEQ_ENTRIES <- c("cstringdistanceOO", "cstringdistanceOOomp", "cstringrefseqdistanceOO",
                 "vltCopyProbe", "cstringdistancethreadsOO", "cstringrefseqdistancethreadsOO",
                 "cstringblockdistancethreadsOO", "cstringslicedistancethreadsOO",
                 "cstringcrossdistancethreadsOO", "vltBatchProbe")

# ---------------------------------------------------------------------------
# Mutations

bad_values <- function(x) {
  fixed <- list(NULL, integer(0), numeric(0), "a", TRUE, NA, NA_integer_, NA_real_, NaN,
                Inf, -Inf, -1L, 0L, IMAX, -IMAX, 1e308, -1.5, list(), list(1L), 1i,
                as.raw(1), quote(x), globalenv(), function(x) x)
  if (!is.atomic(x) || is.null(x)) return(fixed)
  c(fixed, list(c(x, x), if (length(x)) x[-1] else x, rev(x),
                suppressWarnings(if (is.integer(x)) as.double(x) else as.integer(x)),
                as.character(x), if (is.numeric(x)) -abs(x) else x,
                if (is.numeric(x) && length(x)) x * 1e300 else x))
}

# Breaks one element of a numeric vector, keeping its type.
poison <- function(x) {
  if (!is.numeric(x) || length(x) == 0) return(x)
  k <- sample.int(length(x), 1)
  if (is.integer(x)) {
    x[k] <- pick(c(NA_integer_, -1L, 0L, IMAX, -IMAX, x[k] + 1L, 255L))
  } else {
    x[k] <- pick(c(NA_real_, NaN, Inf, -Inf, -1, 0, 1e308, -1e308, 5e-324))
  }
  x
}

mutate_value <- function(x) {
  if (chance(0.5) && is.numeric(x) && length(x)) poison(x) else pick(bad_values(x))[[1]]
}

mutate_params <- function(p, ctx) {
  keys <- names(p)
  what <- pick(c("drop", "dup_bad_first", "dup_good_first", "case", "unnamed", "partial",
                 "value", "value", "value", "value", "shorter", "empty", "junk", "atomic",
                 "shuffle", "na_name"))
  if (length(p) == 0 && what %in% c("drop", "dup_bad_first", "dup_good_first", "case",
                                    "value", "shorter", "partial", "shuffle", "na_name"))
    what <- "junk"
  k <- if (length(p)) sample.int(length(p), 1) else 0L
  switch(what,
    drop = p[-k],
    dup_bad_first = { q <- list(mutate_value(p[[k]])); names(q) <- keys[k]; c(q, p) },
    dup_good_first = { q <- list(mutate_value(p[[k]])); names(q) <- keys[k]; c(p, q) },
    case = { names(p)[k] <- pick(c(toupper(keys[k]), paste0(keys[k], " "),
                                   substr(keys[k], 1, nchar(keys[k]) - 1))); p },
    unnamed = unname(p),
    partial = { n <- names(p); length(n) <- k - 1L; names(p) <- n; p },
    value = { p[[k]] <- mutate_value(p[[k]]); if (is.null(p[[k]])) p[k] <- list(NULL); p },
    shorter = { v <- p[[k]]; if (length(v)) p[[k]] <- v[seq_len(length(v) - 1)]; p },
    empty = list(),
    junk = c(p, list(zzz = 1, alphasize = 1L)[sample.int(2, 1)]),
    atomic = pick(list(unlist(p), 1:3, NULL, "params", c(a = 1)))[[1]],
    shuffle = p[sample.int(length(p))],
    na_name = { names(p)[k] <- NA_character_; p })
}

mutate_seq <- function(a, ctx) {
  m <- a$seq
  if (!is.matrix(m) || !is.integer(m) || length(m) == 0 || nrow(m) != length(ctx$lens)) {
    a$seq <- mutate_value(m)
    return(a)
  }
  used <- which(col(m) <= ctx$lens[row(m)])
  cell <- if (length(used) && chance(0.8)) pick(used) else sample.int(length(m), 1)
  m[cell] <- pick(c(-1L, ctx$alpha, ctx$alpha + 100L, IMAX, NA_integer_, -IMAX, 1000000L))
  a$seq <- m
  a
}

mutate_dim <- function(a, ctx) {
  n <- ctx$nseq; L <- ctx$maxlen
  huge <- pick(c(46341L, 65536L, 1073741824L, IMAX))
  what <- pick(c("huge_empty", "huge_empty", "nplus", "lplus", "lminus", "swap", "value"))
  # Under AddressSanitizer a failed operator new aborts the process instead
  # of throwing std::bad_alloc, so huge sizes are left to the plain runs.
  if (UNDER_ASAN && what == "huge_empty") what <- "lplus"
  switch(what,
    huge_empty = {
      # A huge maxlen over no sequences: nothing to read, but the scratch a
      # calculator sizes for maxlen can no longer be allocated or indexed.
      a$dim <- c(0L, huge); a$seq <- matrix(integer(0), 0, 0); a$len <- integer(0)
      if ("gstart" %in% names(a)) { a$gstart <- 0L; a$gmembers <- integer(0) }
      if ("ref" %in% names(a)) a$ref <- 1L
      if ("pairs" %in% names(a)) a$pairs <- matrix(integer(0), 0, 2)
    },
    nplus = a$dim <- c(n + 1L, L),
    lplus = a$dim <- c(n, L + 1L),
    lminus = a$dim <- c(n, L - 1L),
    swap = a$dim <- c(L, n),
    value = a$dim <- mutate_value(a$dim))
  a
}

mutate_len <- function(a, ctx) {
  l <- a$len
  if (length(l) && chance(0.7)) {
    l[sample.int(length(l), 1)] <- pick(c(ctx$maxlen + 1L, -1L, NA_integer_, IMAX, -IMAX))
    a$len <- l
  } else {
    a$len <- mutate_value(l)
  }
  a
}

mutate_groups <- function(a, ctx) {
  gs <- a$gstart; gm <- a$gmembers
  what <- pick(c("dup", "range", "start0", "decrease", "short_start", "last", "na",
                 "empty_group", "long_start", "value_start", "value_members", "drop_member"))
  N <- length(gm)
  switch(what,
    dup = if (N >= 2) gm[2] <- gm[1] else gm <- c(gm, gm),
    range = if (N) gm[sample.int(N, 1)] <- pick(c(0L, N + 1L, -1L, IMAX)) else gm <- 1L,
    start0 = gs[1] <- pick(c(1L, -1L, NA_integer_)),
    decrease = if (length(gs) >= 3) gs[2] <- gs[3] + 1L else gs <- rev(c(gs, 5L)),
    short_start = gs <- gs[-length(gs)],
    last = gs[length(gs)] <- gs[length(gs)] + pick(c(-1L, 1L, 1000L)),
    na = if (N) gm[sample.int(N, 1)] <- NA_integer_ else gs[1] <- NA_integer_,
    empty_group = if (length(gs) >= 2) gs[2] <- 0L,
    long_start = gs <- c(gs, gs[length(gs)] + 3L),
    value_start = gs <- mutate_value(gs),
    value_members = gm <- mutate_value(gm),
    drop_member = if (N) gm <- gm[-1])
  a$gstart <- gs; a$gmembers <- gm
  a
}

mutate_slot <- function(a, ctx) {
  slot <- pick(names(a))
  if (slot == "seq" && chance(0.7)) return(mutate_seq(a, ctx))
  if (slot == "dim" && chance(0.7)) return(mutate_dim(a, ctx))
  if (slot == "len" && chance(0.7)) return(mutate_len(a, ctx))
  if (slot == "params" && chance(0.85)) { a$params <- mutate_params(a$params, ctx); return(a) }
  if (slot %in% c("gstart", "gmembers") && chance(0.8)) return(mutate_groups(a, ctx))
  if (slot %in% c("norm", "code", "normcode", "level") && chance(0.6)) {
    a[[slot]] <- pick(c(-2:16, NA_integer_, IMAX, -IMAX)); return(a)
  }
  if (slot == "ref" && chance(0.7)) {
    a$ref <- pick(c(0L, ctx$nseq + 1L, -1L, NA_integer_, IMAX)); return(a)
  }
  if (slot == "threads" && chance(0.6)) {
    a$threads <- pick(list(0L, -1L, NA_integer_, IMAX, 1025L, 1024L, 2.5, NaN, Inf, 64L))[[1]]
    return(a)
  }
  if (slot %in% c("rows", "from", "to", "shared", "others") && chance(0.6)) {
    v <- a[[slot]]
    a[[slot]] <- if (length(v)) poison(v) else pick(list(0L, 1L, IMAX, NA_integer_))[[1]]
    return(a)
  }
  if (slot == "pairs" && chance(0.6) && length(a$pairs)) {
    a$pairs <- poison(a$pairs); return(a)
  }
  v <- mutate_value(a[[slot]])
  if (is.null(v)) a[slot] <- list(NULL) else a[[slot]] <- v
  a
}

# ---------------------------------------------------------------------------
# Exported R functions: random argument lists drawn from a pool of values,
# among them a few valid objects made with the package's own constructors.

value_pool <- function() {
  m <- matrix(sample(c("a", "b", "c"), 20, TRUE), 4, 5)
  pool <- list(NULL, NA, NA_integer_, NaN, Inf, -Inf, -1L, 0L, 1L, 2L, 3.5, IMAX, 1e308,
               TRUE, FALSE, "", "a", "OM", "LCP", "HAM", "DHD", "NMS", "TWED", "SVRspell",
               "auto", "INDELS", "TRATE", "CONSTANT", "maxlength", "gmean", "none",
               character(0), integer(0), numeric(0), list(), list(a = 1),
               m, matrix(1:12, 3, 4), matrix(runif(9), 3, 3), matrix(0L, 0, 3),
               data.frame(x = c("a", "b"), y = c("b", "b")), factor(c("x", "y")),
               c(1, 2, NA), c(-1, 5), letters[1:3], runif(5), 1:3, quote(z), globalenv(),
               function(x) x)
  exports <- getNamespaceExports(PKG)
  if ("vlt_seq" %in% exports) {
    mk <- get("vlt_seq", envir = asNamespace(PKG))
    for (data in list(m, matrix(c(1:3, 3:1, 2, 2, 2), 3, 3),
                      data.frame(a = c("x", "y", "x"), b = c("y", "y", "x")))) {
      s <- tryCatch(suppressWarnings(mk(data)), error = function(e) NULL)
      if (!is.null(s)) pool <- c(pool, list(s), list(s), list(s))
    }
  }
  pool
}

# Valid sequence objects of several shapes, with and without durations.
seq_objects <- function() {
  if (!("vlt_seq" %in% getNamespaceExports(PKG))) return(list())
  mk <- get("vlt_seq", envir = asNamespace(PKG))
  states <- c("home", "work", "school", "away")
  out <- list()
  for (k in 1:6) {
    n <- sample(1:7, 1); L <- sample(1:6, 1)
    m <- matrix(sample(states[1:sample(1:4, 1)], n * L, TRUE), n, L)
    for (i in seq_len(n)) {
      len <- sample(0:L, 1)
      if (len < L) m[i, (len + 1):L] <- NA
    }
    dur <- if (chance(0.5)) matrix(runif(n * L, 0.5, 4), n, L) else NULL
    s <- tryCatch(mk(m, durations = dur), error = function(e) NULL)
    if (!is.null(s)) out <- c(out, list(s))
  }
  out
}

# A call of one of the distance functions with a valid sequence object, a
# method and a normalization of the package, random values for the method's
# parameters, and then a few random mutations.
fuzz_distance <- function(fname, seqs, pool) {
  ns <- asNamespace(PKG)
  f <- get(fname, envir = ns)
  methods <- get("vlt_methods", envir = ns)()
  m <- methods[sample.int(nrow(methods), 1), ]
  s <- pick(seqs)[[1]]
  args <- list(seq = s, method = m$method,
               norm = pick(names(get("vlt_norms", envir = ns)())))
  for (par in strsplit(m$parameters, ",\\s*")[[1]]) {
    if (chance(0.3)) args[par] <- list(pick(pool)[[1]])
  }
  n <- length(s$lengths)
  if (fname == "vlt_refdist") args$ref <- pick(list(1L, n, sample.int(n, 1), 0L, n + 1L, NA, "x", 1.5))[[1]]
  if (fname == "vlt_dist_block") args$rows <- pick(list(1L, seq_len(n), 0L, n + 1L, NA, -1L, integer(0)))[[1]]
  if (chance(0.3)) args$threads <- pick(list(1L, 2L, 3L, 0L, NA, -1L, 2.5, 1e6, "two"))[[1]]
  for (k in seq_len(rpois(1, 0.7))) {
    slot <- pick(names(args))
    if (chance(0.2)) args[[slot]] <- NULL else args[slot] <- list(pick(pool)[[1]])
  }
  do.call(f, args, quote = TRUE)
}

fuzz_exported <- function(fname, pool) {
  f <- get(fname, envir = asNamespace(PKG))
  fm <- names(formals(f))
  fm <- fm[fm != "..."]
  args <- list()
  for (a in fm) {
    if (chance(if (a == fm[1]) 0.9 else 0.4)) {
      v <- pick(pool)[[1]]
      args[a] <- list(v)
    }
  }
  # The first argument is often a sequence object; sometimes pass it unnamed.
  if (length(args) && chance(0.3)) names(args)[1] <- ""
  do.call(f, args, quote = TRUE)
}

# ---------------------------------------------------------------------------
# The loop

calls <- 0L
errors <- 0L
unsupported <- 0L
valid_failures <- character(0)
messages <- character(0)
null_sink <- file(nullfile(), open = "wt")
is_loaded <- vapply(names(ENTRIES), function(e) is.loaded(e, PACKAGE = PKG), TRUE)
entries <- names(ENTRIES)[is_loaded]
if (any(!is_loaded)) {
  cat("fuzz: entry points not in this build:", names(ENTRIES)[!is_loaded], "\n")
}
exported <- Filter(function(n) is.function(get(n, envir = asNamespace(PKG))),
                   getNamespaceExports(PKG))
pool <- if (length(exported)) value_pool() else list()
seqs <- seq_objects()
dist_functions <- intersect(c("vlt_dist", "vlt_refdist", "vlt_dist_block"), exported)
if (!length(seqs) || !all(c("vlt_methods", "vlt_norms") %in% exported)) dist_functions <- character(0)
cat(sprintf("fuzz: %d entry points, %d metric codes, %d exported functions\n",
            length(entries), length(CODES), length(exported)))
# Plots of the exported functions go to a null device.
pdf(NULL)

# With FUZZ_LAST set, each call is saved there before it runs, so that the
# call that crashed a run can be loaded and repeated.
last_file <- Sys.getenv("FUZZ_LAST")
save_last <- function(what, args) {
  if (nzchar(last_file)) saveRDS(list(what = what, args = args), last_file)
}

SIMD_SETS <- if (is.loaded("vltSimdProbe", PACKAGE = PKG)) {
  .Call("vltSimdProbe", PACKAGE = PKG)[-1]
} else character(0)

# Runs `thunk` with the instruction set `simd` of the batched kernels (NULL
# for the default).
run_call <- function(thunk, simd = NULL) {
  if (!is.null(simd)) {
    old_simd <- options(veltris.simd = simd)
    on.exit(options(old_simd))
  }
  traced <- chance(0.05)
  if (traced) {
    sink(null_sink, type = "message")
    .Call("setSDDebugLevel", pick(3:11), PACKAGE = PKG)
  }
  res <- tryCatch(list(ok = TRUE, value = suppressWarnings(thunk())),
                  error = function(e) list(ok = FALSE, msg = conditionMessage(e)))
  if (traced || !identical(.Call("getSDDebugLevel", PACKAGE = PKG), 0)) {
    .Call("setSDDebugLevel", 0L, PACKAGE = PKG)
    if (traced) sink(type = "message")
  }
  res
}

start <- proc.time()[["elapsed"]]
while (proc.time()[["elapsed"]] - start < budget) {
  if (length(exported) && chance(0.25)) {
    semantic <- length(dist_functions) && chance(0.6)
    fname <- if (semantic) pick(dist_functions) else pick(exported)
    save_last(fname, list(semantic = semantic, seed = .Random.seed))
    res <- run_call(function() {
      setTimeLimit(elapsed = 20, transient = TRUE)
      on.exit(setTimeLimit(elapsed = Inf))
      if (semantic) fuzz_distance(fname, seqs, pool) else fuzz_exported(fname, pool)
    })
    calls <- calls + 1L
    if (!res$ok) {
      errors <- errors + 1L
      messages <- c(messages, paste0(fname, ": ", substr(res$msg, 1, 70)))
    }
    next
  }
  entry <- pick(entries)
  ctx <- rand_ctx()
  code <- if (entry %in% SEQ_ENTRIES) pick(CODES) else NA_integer_
  built <- ENTRIES[[entry]](ctx, code)
  if (is.null(built)) next
  a <- built$args
  nmut <- if (chance(0.15)) 0L else 1L + rpois(1, 0.5)
  for (k in seq_len(nmut)) {
    # A slot broken by an earlier mutation may not suit a structural one.
    if (length(a)) a <- tryCatch(suppressWarnings(mutate_slot(a, ctx)), error = function(e) {
      s <- pick(names(a)); v <- mutate_value(a[[s]])
      if (is.null(v)) a[s] <- list(NULL) else a[[s]] <- v
      a
    })
  }
  if (nmut > 0 && entry %in% SEQ_ENTRIES && chance(0.1)) {
    # An unsupported metric code, which must fail cleanly before any work.
    a$code <- pick(c(0L, 3L, 15L, -1L, NA_integer_))
  }
  save_last(entry, a)
  # Each instruction set of the batched kernels, and now and then (as a
  # mutation) a name that is none.
  simd <- if (length(SIMD_SETS) && chance(0.3)) pick(SIMD_SETS) else NULL
  if (nmut > 0 && length(SIMD_SETS) && chance(0.03)) {
    simd <- pick(list("sse9", NA, 1, ""))[[1]]
  }
  res <- run_call(function() do.call(.Call, c(list(entry), unname(a), list(PACKAGE = PKG)), quote = TRUE),
                  simd)
  calls <- calls + 1L
  if (!res$ok) {
    errors <- errors + 1L
    if (res$msg == "Unsupported distance type") unsupported <- unsupported + 1L
    messages <- c(messages, paste0(entry, ": ", substr(res$msg, 1, 70)))
  }
  if (nmut == 0) {
    if (!res$ok && res$msg != "Unsupported distance type") {
      valid_failures <- c(valid_failures, sprintf("%s code %s: %s", entry, code, res$msg))
    } else if (res$ok && !is.na(built$expect)) {
      v <- res$value
      type <- if (is.null(built$type)) "double" else built$type
      # The block is a matrix; the batch probe tells how many pairs its
      # kernels took (for the metrics they serve), how many of them in
      # integer lanes, and for the position-wise kernels their time.
      attrs <- switch(entry, cstringblockdistancethreadsOO = , cstringcrossdistancethreadsOO = ,
                      vltTransitionCounts = , vltIndicators = , vltStateCounts = ,
                      vltDiscrepancySums = list("dim"),
                      vltBatchProbe = list(NULL, c("lanes", "int16", "int32"),
                                           c("lanes", "int16", "int32", "bits"),
                                           c("lanes", "int16", "int32", "seconds")),
                      list(NULL))
      if (typeof(v) != type || length(v) != built$expect ||
          !any(vapply(attrs, identical, TRUE, names(attributes(v))))) {
        valid_failures <- c(valid_failures,
                            sprintf("%s code %s: a valid call returned %s of length %d",
                                    entry, code, typeof(v), length(v)))
      }
    }
  }
}
close(null_sink)

elapsed <- proc.time()[["elapsed"]] - start
cat(sprintf("fuzz: %d calls in %.0f s, %d raised errors (%d of them \"Unsupported distance type\"), %d returned values\n",
            calls, elapsed, errors, unsupported, calls - errors))
top <- sort(table(messages), decreasing = TRUE)
cat("fuzz: most frequent errors:\n")
for (i in seq_len(min(25, length(top)))) cat(sprintf("  %6d  %s\n", top[[i]], names(top)[i]))
cat(sprintf("fuzz: %d distinct error messages\n", length(top)))
if (nzchar(Sys.getenv("FUZZ_MESSAGES"))) {
  writeLines(sprintf("%6d  %s", as.integer(top), names(top)), Sys.getenv("FUZZ_MESSAGES"))
}
if (length(valid_failures)) {
  cat("fuzz: valid calls that failed:\n")
  for (v in unique(valid_failures)) cat("  ", v, "\n")
  quit(status = 1)
}
cat("fuzz: no crash\n")
