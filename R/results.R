# What a result of vlt_dist() means, said at the R level: the checks made
# before any work (sequences of unequal lengths for the position-wise
# methods, a matrix too large for the memory), the warning for a
# normalization that is not bounded in [0, 1] for the method and its costs,
# and the print and summary methods that name the normalization.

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
  if (norm == "none") return(NULL)
  equal <- !length(lengths) || min(lengths) == max(lengths)
  subseq <- c("subseq", "subseq_time", "subseq_soft", "subseq_time_soft", "subseq_dur_soft")
  if (method %in% subseq) {
    if (identical(params$distMethod, 1L)) return(NULL)   # cosine: bounded by construction
    if (norm == "maxlength") return("values up to 2 occur")
    # log1p(A) can exceed sqrt(log1p(I) log1p(J)); the feature distance
    # itself keeps its sign, so "maxdist" and "yujianbo" stay bounded
    if (norm == "gmean" && identical(params$distTransform, 1L)) {
      return("with logtransform = TRUE, values below 0 occur")
    }
    soft <- params$softmatch
    if (!is.null(soft) && !isTRUE(all(soft == diag(1, nrow(soft))))) {
      return("with a softmatch other than the identity, values slightly below 0 occur")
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
# Returns whether the normalization is bounded.
.vlt_warn_unbounded <- function(method, norm, params, lengths) {
  why <- .vlt_norm_unbounded(method, norm, params, lengths)
  if (is.null(why)) return(invisible(TRUE))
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

# ---- printing and summarizing a result ---------------------------------------

# The result of vlt_dist(): a `dist` object with the method, the
# normalization and whether it is bounded in [0, 1] for the call.
.vlt_dist_result <- function(d, N, labels, method, norm, bounded, call) {
  structure(d, Size = N, Labels = labels, Diag = FALSE, Upper = FALSE, method = method,
            norm = norm, bounded = bounded, call = call, class = c("vlt_dist", "dist"))
}

.vlt_norm_phrase <- function(x) {
  norm <- attr(x, "norm")
  if (is.null(norm)) return("normalization unknown")
  if (norm == "none") return("no normalization (raw distances)")
  b <- attr(x, "bounded")
  sprintf("normalization \"%s\"%s", norm,
          if (isTRUE(b)) ", bounded in [0, 1]" else if (identical(b, FALSE)) ", NOT bounded in [0, 1] for this method and costs" else "")
}

#' @export
print.vlt_dist <- function(x, ...) {
  cat(sprintf("Distances between %d sequences: method \"%s\", %s\n", attr(x, "Size"),
              attr(x, "method"), .vlt_norm_phrase(x)))
  NextMethod()
}

#' @export
summary.vlt_dist <- function(object, ...) {
  v <- unclass(object)
  attributes(v) <- NULL
  out <- list(size = attr(object, "Size"), method = attr(object, "method"),
              norm = attr(object, "norm"), bounded = attr(object, "bounded"),
              phrase = .vlt_norm_phrase(object),
              quantiles = if (length(v)) stats::quantile(v, na.rm = TRUE) else NULL,
              mean = if (length(v)) mean(v, na.rm = TRUE) else NA_real_,
              outside = sum(v < 0 | v > 1, na.rm = TRUE), n = length(v))
  class(out) <- "summary.vlt_dist"
  out
}

#' @export
print.summary.vlt_dist <- function(x, digits = 4, ...) {
  cat(sprintf("%d sequences, %s distances; method \"%s\", %s\n", x$size,
              format(x$n, big.mark = ","), x$method, x$phrase))
  if (!is.null(x$quantiles)) {
    q <- c(x$quantiles[1:3], Mean = x$mean, x$quantiles[4:5])
    names(q) <- c("Min.", "1st Qu.", "Median", "Mean", "3rd Qu.", "Max.")
    print(signif(q, digits))
    if (!identical(x$norm, "none") && x$outside > 0) {
      cat(sprintf("%s distance(s) outside [0, 1]\n", format(x$outside, big.mark = ",")))
    }
  }
  invisible(x)
}
