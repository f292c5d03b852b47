# What a result of vlt_dist() means, said at the R level: the refusal of
# sequences of unequal lengths for the position-wise methods before any
# work, the warning for a normalization that is not bounded in [0, 1] for
# the method and its costs, the check of the values after the run against
# that claim, and the print and summary methods that name the
# normalization. (The memory check is in memory.R.)

# ---- sequences of unequal lengths under "hamming" and "dhd" ----------------

# The compiled position-wise metrics sum the positions both sequences cover,
# so that "a" and "a-b-c" are at distance 0 and the empty sequence is at 0
# from everything. Unless the caller asks for that rule (unequal =
# "common"), sequences of different lengths are an error. `lengths` are the
# lengths of the sequences compared with one another.
.vlt_check_equal_lengths <- function(method, args, lengths) {
  if (!(method %in% c("hamming", "dhd"))) return(invisible("equal"))
  rule <- .vlt_choice(.vlt_arg(args, "unequal", "error"), c("error", "common"), "unequal")
  lengths <- lengths[!is.na(lengths)]
  if (rule == "common" || !length(lengths) || min(lengths) == max(lengths)) {
    return(invisible(if (length(lengths) && min(lengths) != max(lengths)) "common" else "equal"))
  }
  .vlt_stop("seq", sprintf(paste0(
    "holds sequences of different lengths (from %d to %d positions), which method \"%s\" ",
    "cannot compare: it compares position by position, and would count only the positions ",
    "both sequences cover (a sequence that ends early would be at distance 0 from its own ",
    "continuation). Make the ends explicit with a state for \"after the end\" (na_end = ",
    "\"state\" in vlt_seq(), vlt_seq_long() or vlt_seq_spells()), choose a method that aligns sequences of different ",
    "lengths (\"om\", \"lcp\", ...), or give unequal = \"common\" to compare the positions both ",
    "sequences cover"), min(lengths), max(lengths), method))
}

# ---- normalizations bounded in [0, 1] ---------------------------------------

# Whether `norm` keeps every value of `method` in [0, 1] with these
# parameters (the list handed to the compiled library) and these lengths:
# NULL when it does, else the reason it does not, as a phrase. The rules
# are those of the table "Normalizations" of ?vlt_dist; the tests check each
# row on random data.
.vlt_norm_unbounded <- function(method, norm, params, lengths) {
  cosine <- identical(params$distMethod, 1L)
  if (norm == "none" && !cosine) return(NULL)
  equal <- !length(lengths) || min(lengths) == max(lengths)
  subseq <- c("subseq", "subseq_time", "subseq_soft", "subseq_time_soft", "subseq_dur_soft")
  if (method %in% subseq) {
    # The bounds rest on each length's measure being an inner product of
    # the two sequences' feature vectors (Cauchy-Schwarz).
    soft <- params$softmatch
    if (!is.null(soft) && !isTRUE(attr(soft, "inner_product"))) {
      return(sprintf(paste0("its softmatch is not positive semi-definite (smallest eigenvalue ",
                            "%.4g), so values below 0 occur"), attr(soft, "min_eigenvalue")))
    }
    if (method == "subseq_dur_soft" && !is.null(soft) && !all(soft %in% c(0, 1)) &&
        any(params$kweights[-1] != 0)) {
      return(paste0("with similarities other than 0 and 1 and weight on lengths past 1, ",
                    "values below 0 occur"))
    }
    if (cosine) return(NULL)   # cosine: bounded by construction
    if (norm == "maxlength") return("values up to 2 occur")
    # log1p(A) can exceed sqrt(log1p(I) log1p(J)); the feature distance
    # itself keeps its sign, so "maxdist" and "yujianbo" stay bounded
    if (norm == "gmean" && identical(params$distTransform, 1L)) {
      return("with logtransform = TRUE, values below 0 occur")
    }
    return(NULL)
  }
  if (method == "lcp") {
    return(if (norm == "maxlength") "values up to 2 occur" else NULL)
  }
  if (method %in% c("om_context", "om_spell", "om_path", "om_scaled", "twed")) {
    return(if (norm == "maxlength") "values above 1 occur"
           else paste0("its raw distance can exceed the largest distance the normalization ",
                       "divides by, so values above 1 occur"))
  }
  if (method == "om") {
    sm <- params$scost
    a <- nrow(sm)
    indel <- params$indel
    off <- if (a > 1L) max(sm[row(sm) != col(sm)]) else 0
    upper <- if (a > 1L) max(sm[row(sm) < col(sm)]) else 0
    # the cost of aligning two positions: a substitution, or a deletion and
    # an insertion; the library's maximal distance takes the largest cost
    # above the diagonal, capped at 2 indel
    pair <- min(off, 2 * indel)
    maxpair <- min(upper, 2 * indel)
    return(switch(norm,
      maxlength = if (pair <= 1 && indel <= 1) NULL
                  else "with an indel cost or substitution costs above 1, values above 1 occur",
      gmean = if (pair > maxpair) "with costs below the diagonal above those above it, values above 1 occur"
              else if (maxpair > 2) "with substitution costs (and twice the indel cost) above 2, values below 0 occur"
              else NULL,
      maxdist = if (pair > maxpair) "with costs below the diagonal above those above it, values above 1 occur"
                else NULL,
      yujianbo = NULL))
  }
  if (method %in% c("hamming", "dhd")) {
    sm <- params$scost
    L <- if (length(lengths)) max(lengths) else 0
    D <- params$maxdist
    return(switch(norm,
      maxlength = if (max(sm) <= 1) NULL
                  else "with costs above 1, values above 1 occur",
      gmean = if (!equal) "on sequences of unequal lengths, values below 0 occur"
              else if (D > 2 * L) "with costs above 2, values below 0 occur"
              else NULL,
      maxdist = NULL, yujianbo = NULL))
  }
  NULL
}

# Method and normalization pairs already warned about in this session.
.vlt_warned <- new.env(parent = emptyenv())

# The one-time warning for a normalization that is not bounded for the call
# (once per session for each method and normalization, whatever the reason).
# Returns whether the normalization is bounded: NA when nothing is
# normalized (norm = "none", the cosine form of the subsequence methods
# aside).
.vlt_warn_unbounded <- function(method, norm, params, lengths) {
  why <- .vlt_norm_unbounded(method, norm, params, lengths)
  if (is.null(why)) {
    return(invisible(if (norm == "none" && !identical(params$distMethod, 1L)) NA else TRUE))
  }
  key <- paste(method, norm, sep = "\r")
  if (!exists(key, envir = .vlt_warned, inherits = FALSE)) {
    assign(key, TRUE, envir = .vlt_warned)
    warning(sprintf(paste0("norm = \"%s\" is not bounded in [0, 1] for method \"%s\": %s. ",
                           "See the table of bounded combinations in ?vlt_dist, section ",
                           "Normalizations (this warning is given once per session)"), norm, method, why),
            call. = FALSE)
  }
  invisible(FALSE)
}

# ---- values outside [0, 1] ----------------------------------------------------

# What rounding alone can move a value past a bound of its normalization:
# 64 units in the last place of 1. Random checks found at most 4 (optimal
# matching with costs that are not exact in binary, whose table sums the
# indel where the largest distance multiplies it) and 2 (the subsequence
# methods); a value further out is the formula's own, or a fault.
.vlt_rounding_slack <- 2^-46

# The values `d` (a double vector or matrix) of a call of `method` under
# `norm`, against the claim `bounded` (TRUE, FALSE or NA, as
# .vlt_warn_unbounded() returns it). Under a bounded normalization a value
# that rounding alone puts past 0 or 1 (by at most .vlt_rounding_slack) is
# to be set to that bound, and only such a value: one still outside [0, 1]
# makes the result not bounded, with a warning. Values below 0 get one
# warning per call that counts them, whatever the normalization. Returns
# the positions to set to 0 (`low`) and to 1 (`high`), which the caller
# sets itself (so that the result is not copied), and the claim as it
# holds for the values. The scans allocate nothing unless a value is
# outside. `range`: c(smallest, largest) of the values, NaN and NA left out,
# when the run that wrote them found it (NULL: found here).
.vlt_value_fixes <- function(d, method, norm, bounded, range = NULL) {
  out <- list(low = integer(0), high = integer(0), bounded = bounded)
  if (!length(d)) return(out)
  slack <- .vlt_rounding_slack
  if (is.null(range)) range <- .vlt_value_range_native(if (is.double(d)) d else as.double(d))
  lo <- range[1]
  if (isTRUE(bounded)) {
    hi <- range[2]
    if (lo < 0) {
      out$low <- which(d < 0 & d >= -slack)
      if (lo >= -slack) lo <- 0
    }
    if (hi > 1) {
      out$high <- which(d > 1 & d <= 1 + slack)
      if (hi > 1 + slack) {
        warning(sprintf(paste0("%s values are above 1 (up to %.17g), though norm = \"%s\" is ",
                               "bounded for method \"%s\" with these parameters: the result ",
                               "is marked as not bounded; please report this"),
                        format(sum(d > 1 + slack, na.rm = TRUE), big.mark = ","), hi, norm,
                        method),
                call. = FALSE)
        out$bounded <- FALSE
      }
    }
  }
  if (lo < 0) {
    neg <- sum(d < 0, na.rm = TRUE) - length(out$low)
    warning(sprintf(paste0("%s of %s values are below 0 (down to %.4g) under method \"%s\" ",
                           "with norm = \"%s\": these are the formula's values, not rounding; ",
                           "see ?vlt_dist, section Normalizations"),
                    format(neg, big.mark = ","), format(length(d), big.mark = ","), lo, method,
                    norm),
            call. = FALSE)
    if (!is.na(bounded)) out$bounded <- FALSE
  }
  out
}

# The value of `expr`, a run of the compiled library on `prepared`; its
# error for a pair whose feature distance "yujianbo" cannot take (which
# numbers the pair by its distinct sequences) is raised again naming the
# sequences by their labels (the first of each group) and the argument.
.vlt_name_pair <- function(expr, prepared, labels) {
  tryCatch(expr, error = function(e) {
    msg <- conditionMessage(e)
    hit <- regmatches(msg, regexec(paste0(
      "^the feature distance of the distinct sequences ([0-9]+) and ([0-9]+) is negative ",
      "\\(([^)]*)\\), and norm = \"yujianbo\" takes its square root: (.*)$"), msg))[[1]]
    if (length(hit) != 5L) stop(e)
    rows <- as.integer(hit[2:3])
    who <- labels[prepared$groupmembers[prepared$groupstart[rows] + 1L]]
    .vlt_stop("norm", sprintf(paste0(
      "is \"yujianbo\", which takes the square root of the feature distance, but that of ",
      "sequences \"%s\" and \"%s\" is negative (%s): %s"), who[1], who[2], hit[4], hit[5]))
  })
}

# ---- printing and summarizing a result ---------------------------------------

# The result of vlt_dist(): a `dist` object with the method, the
# normalization and whether it is bounded in [0, 1] for the call. The
# attribute "range" of the native run goes; the vector is not copied (one
# structure() call sets every attribute in place, where removing that one
# first with attr<- copied the whole vector).
.vlt_dist_result <- function(d, N, labels, method, norm, bounded, call) {
  structure(d, range = NULL, Size = N, Labels = labels, Diag = FALSE, Upper = FALSE,
            method = method, norm = norm, bounded = bounded, call = call,
            class = c("vlt_dist", "dist"))
}

.vlt_norm_phrase <- function(x) {
  norm <- attr(x, "norm")
  if (is.null(norm)) return("normalization unknown")
  b <- attr(x, "bounded")
  if (norm == "none") {
    if (is.null(b) || is.na(b)) return("no normalization (raw distances)")
    # the cosine form of the subsequence methods normalizes itself
    return(sprintf("no normalization but the method's own (cosine), %s",
                   if (isTRUE(b)) "bounded in [0, 1]" else "NOT bounded in [0, 1] for these parameters"))
  }
  sprintf("normalization \"%s\"%s", norm,
          if (isTRUE(b)) ", bounded in [0, 1]" else if (identical(b, FALSE)) ", NOT bounded in [0, 1] for this method and costs" else "")
}

#' Print and summary of distances
#'
#' A [vlt_dist()] result is a `dist` object that also records its method,
#' its normalization and whether that normalization keeps every value in
#' \[0, 1\] for the method and its costs (the table of ?vlt_dist, section
#' Normalizations). `print()` says so in its first line, then shows the
#' distances between the first `n` sequences (all of them for a set of at
#' most `n`: `as.matrix()` gives the whole matrix). `summary()` adds the
#' quantiles and the mean of the distances and, for a normalized result,
#' how many fall outside \[0, 1\] (for raw distances, how many are below
#' 0).
#'
#' @param x A `vlt_dist` object, or for `print()` of a summary the summary.
#' @param object A `vlt_dist` object.
#' @param n The number of sequences whose distances `print()` shows.
#' @param digits Significant digits.
#' @param ... Passed to the `print()` method of `dist` objects.
#' @return `summary()` returns a `summary.vlt_dist` object; `print()`
#'   returns its argument invisibly.
#' @examples
#' s <- vlt_seq(transplant[, paste0("y", 0:10)])
#' d <- vlt_dist(s, "om", norm = "maxdist")
#' print(d, n = 4)
#' summary(d)
#' @name vlt_dist_summary
NULL

#' @rdname vlt_dist_summary
#' @export
print.vlt_dist <- function(x, n = 10L, digits = getOption("digits"), ...) {
  N <- attr(x, "Size")
  cat(sprintf("Distances between %d sequences: method \"%s\", %s\n", N,
              attr(x, "method"), .vlt_norm_phrase(x)))
  n <- min(N, max(as.integer(n), 2L))
  if (N <= n) {
    print(structure(unclass(x), class = "dist"), digits = digits, ...)
    return(invisible(x))
  }
  # The pairs (i, j), i < j <= n, sit at N (i - 1) - i (i - 1) / 2 + j - i.
  i <- rep(seq_len(n - 1L), (n - 1L):1)
  j <- unlist(lapply(2:n, seq.int, to = n), use.names = FALSE)
  labels <- attr(x, "Labels")
  head_dist <- structure(unclass(x)[N * (i - 1) - i * (i - 1) / 2 + j - i], Size = n,
                         Labels = if (is.null(labels)) NULL else labels[seq_len(n)],
                         Diag = FALSE, Upper = FALSE, class = "dist")
  print(head_dist, digits = digits, ...)
  cat(sprintf("... the first %d of %d sequences (as.matrix() for all, print(n = ) for more)\n",
              n, N))
  invisible(x)
}

#' @rdname vlt_dist_summary
#' @export
summary.vlt_dist <- function(object, ...) {
  v <- unclass(object)
  attributes(v) <- NULL
  out <- list(size = attr(object, "Size"), method = attr(object, "method"),
              norm = attr(object, "norm"), bounded = attr(object, "bounded"),
              phrase = .vlt_norm_phrase(object),
              quantiles = if (length(v)) stats::quantile(v, na.rm = TRUE) else NULL,
              mean = if (length(v)) mean(v, na.rm = TRUE) else NA_real_,
              outside = sum(v < 0 | v > 1, na.rm = TRUE), negative = sum(v < 0, na.rm = TRUE),
              n = length(v))
  class(out) <- "summary.vlt_dist"
  out
}

#' @rdname vlt_dist_summary
#' @export
print.summary.vlt_dist <- function(x, digits = 4, ...) {
  cat(sprintf("%d sequences, %s distances; method \"%s\", %s\n", x$size,
              format(x$n, big.mark = ","), x$method, x$phrase))
  if (!is.null(x$quantiles)) {
    q <- c(x$quantiles[1:3], Mean = x$mean, x$quantiles[4:5])
    names(q) <- c("Min.", "1st Qu.", "Median", "Mean", "3rd Qu.", "Max.")
    print(signif(q, digits))
    normalized <- !identical(x$norm, "none") || isTRUE(!is.na(x$bounded))
    if (normalized && x$outside > 0) {
      cat(sprintf("%s distance(s) outside [0, 1]\n", format(x$outside, big.mark = ",")))
    } else if (!normalized && isTRUE(x$negative > 0)) {
      cat(sprintf("%s distance(s) below 0\n", format(x$negative, big.mark = ",")))
    }
  }
  invisible(x)
}
