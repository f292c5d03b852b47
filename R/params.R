# The named parameter lists the compiled metrics read, with their defaults
# and checks. Each method's own builder is in its entry of the method table
# (methods.R); the pieces several methods share are here.

# The parameter list of `method` for the set `seq` (already turned into
# spells for the metrics that read durations) and its prepared native
# arguments. No metric's parameters depend on the normalization; one
# combination of the two is refused.
.vlt_params <- function(method, seq, prepared, args, norm_code) {
  p <- .vlt_methods[[method]]$build(seq, prepared, args)
  # "yujianbo" bounds twed by twice the indel: an infinite one leaves 0 for
  # every pair of non-empty sequences and NaN against an empty one.
  if (method == "twed" && norm_code == 4L && p$indel == Inf) {
    .vlt_stop("indel", "must be finite with norm = \"yujianbo\" (whose bound is twice the indel)")
  }
  p
}

# A parameter given by name, or its default.
.vlt_arg <- function(args, name, default) {
  if (is.null(args[[name]])) default else args[[name]]
}

# A non-negative finite number given by name, or its default, as a double.
.vlt_nonneg_arg <- function(args, name, default) {
  as.double(.vlt_number(.vlt_arg(args, name, default), name, min = 0))
}

# A substitution-cost matrix over the alphabet: a method name for
# vlt_costs(), or a user matrix whose dimnames (when present) name the
# states, in any order (see .vlt_align_costs). `symmetric` says whether the
# result is read as a symmetric dissimilarity (every driver but the
# reference one). An empty alphabet gets a 1 x 1 matrix so that the key is
# never empty; no state code can reach it.
.vlt_cost_matrix <- function(seq, sm, arg = "sm", symmetric = TRUE) {
  a <- length(seq$alphabet)
  if (is.character(sm) && length(sm) == 1L) {
    sm <- .vlt_choice(sm, c("constant", "transition"), arg)
    sm <- vlt_costs(seq, sm)
  }
  if (!is.numeric(sm) || !is.matrix(sm) || nrow(sm) != a || ncol(sm) != a) {
    # Named rows or columns that are not the states: the check of the names says which.
    if (is.numeric(sm) && is.matrix(sm) &&
        !all(vapply(dimnames(sm), function(d) is.null(d) || setequal(as.character(d), seq$alphabet), TRUE))) {
      .vlt_align_costs(sm, seq$alphabet, arg, symmetric = symmetric)
    }
    .vlt_stop(arg, sprintf("must be a numeric %d x %d matrix (states by states), \"constant\" or \"transition\"", a, a))
  }
  if (any(!is.finite(sm)) || any(sm < 0)) .vlt_stop(arg, "must hold non-negative finite costs")
  sm <- .vlt_align_costs(sm, seq$alphabet, arg, symmetric = symmetric)
  if (a == 0L) sm <- matrix(0, 1L, 1L)
  sm <- unname(sm)
  storage.mode(sm) <- "double"
  sm
}

# The longest length of the data of a call that the normalizations of
# "hamming" and "dhd" take (their largest distance is that of two sequences
# of this length): the parameter `longest` when given, at least the longest
# sequence of `seq`, else the longest sequence of `seq`, the whole of the
# call's data (both sets of vlt_crossdist(), the set and the reference of
# vlt_refdist(); vlt_clara() gives the whole set's to every sample and
# block), so that the value of a pair does not depend on how the data are
# split.
.vlt_longest_arg <- function(args, seq) {
  own <- max(0L, seq$lengths)
  longest <- args[["longest"]]
  if (is.null(longest)) return(as.integer(own))
  longest <- .vlt_number(longest, "longest", min = 0, integer = TRUE)
  if (longest < own) {
    .vlt_stop("longest", sprintf("is %d, but the data hold a sequence of %d positions", longest, own))
  }
  as.integer(longest)
}

# Whether the parameters are for a driver that computes each distance one
# way only and returns it as such (vlt_refdist marks its parameter list).
.vlt_symmetric_use <- function(args) !isTRUE(attr(args, "one_way"))

.vlt_om_params <- function(seq, args) {
  sm <- .vlt_cost_matrix(seq, if (is.null(args[["sm"]])) "constant" else args[["sm"]],
                         symmetric = .vlt_symmetric_use(args))
  indel <- if (is.null(args[["indel"]])) max(sm) / 2 else .vlt_number(args[["indel"]], "indel", min = 0)
  list(scost = sm, alphasize = as.integer(nrow(sm)), indel = as.double(indel))
}

# `longest`: the length whose positions the largest possible distance sums
# (see .vlt_longest_arg()), at least `maxlen` when the positions after the
# set's own are costed (costs from the set give them the largest costs).
.vlt_dhd_params <- function(seq, maxlen, sm, symmetric = TRUE, longest = maxlen) {
  a <- length(seq$alphabet)
  span <- max(maxlen, longest)
  if (is.character(sm) && length(sm) == 1L) {
    sm <- .vlt_choice(sm, c("constant", "transition"), "sm")
    wide <- seq
    extra <- span - ncol(seq$codes)
    if (extra > 0L) wide$codes <- cbind(seq$codes, matrix(NA_integer_, nrow(seq$codes), extra))
    sm <- vlt_costs(wide, sm, time_varying = TRUE)
  }
  if (is.numeric(sm) && is.matrix(sm)) {
    if (nrow(sm) != a || ncol(sm) != a) {
      .vlt_stop("sm", sprintf("must be a numeric %d x %d matrix or a %d x %d x %d array", a, a, a, a, span))
    }
    if (all(is.finite(sm))) sm <- .vlt_align_costs(sm, seq$alphabet, "sm", symmetric = symmetric)
    sm <- array(sm, c(a, a, span))
  }
  d <- dim(sm)
  if (!is.numeric(sm) || length(d) != 3L || d[1] != a || d[2] != a || d[3] < span) {
    .vlt_stop("sm", sprintf("must be a numeric array of %d x %d x %d (states by states by positions)", a, a, span))
  }
  sm <- sm[, , seq_len(span), drop = FALSE]
  if (any(!is.finite(sm)) || any(sm < 0)) .vlt_stop("sm", "must hold non-negative finite costs")
  sm <- .vlt_align_costs(sm, seq$alphabet, "sm", symmetric = symmetric)
  # The largest possible distance: the largest cost at every position up
  # to the longest length.
  maxdist <- if (longest && a) sum(apply(sm[, , seq_len(longest), drop = FALSE], 3, max)) else 0
  sm <- sm[, , seq_len(maxlen), drop = FALSE]
  if (a == 0L) sm <- array(0, c(1L, 1L, maxlen))
  if (maxlen == 0L) sm <- array(0, c(dim(sm)[1:2], 1L))
  sm <- array(as.double(sm), dim(sm))
  list(scost = sm, alphasize = as.integer(max(1L, a)), maxdist = as.double(maxdist))
}

.vlt_subseq_params <- function(args, maxlen) {
  w <- args[["kweights"]]
  n <- max(1L, maxlen)
  if (is.null(w)) {
    w <- rep(1, n)
  } else {
    if (!is.numeric(w) || length(w) == 0L || any(!is.finite(w)) || any(w < 0)) {
      .vlt_stop("kweights", "must be a non-empty vector of non-negative finite weights")
    }
    w <- c(as.double(w), rep(0, max(0L, n - length(w))))[seq_len(n)]
  }
  km <- .vlt_choice(if (is.null(args[["kmethod"]])) "feature" else args[["kmethod"]], c("feature", "cosine"), "kmethod")
  lt <- .vlt_flag(if (is.null(args[["logtransform"]])) FALSE else args[["logtransform"]], "logtransform")
  list(kweights = as.double(w), distMethod = if (km == "cosine") 1L else 2L,
       distTransform = as.integer(lt))
}

.vlt_softmatch <- function(seq, sm) {
  a <- length(seq$alphabet)
  if (is.null(sm)) {
    sm <- diag(1, max(1L, a))
  } else if (is.character(sm) && length(sm) == 1L) {
    sm <- .vlt_choice(sm, "transition", "softmatch")
    sm <- 1 - vlt_costs(seq, "transition") / 2
    if (a == 0L) sm <- diag(1, 1L)
  } else {
    if (!is.numeric(sm) || !is.matrix(sm) || nrow(sm) != a || ncol(sm) != a) {
      .vlt_stop("softmatch", sprintf("must be a numeric %d x %d matrix of similarities or \"transition\"", a, a))
    }
    if (any(!is.finite(sm))) .vlt_stop("softmatch", "must hold finite similarities")
    sm <- .vlt_align_costs(sm, seq$alphabet, "softmatch", symmetric = FALSE, diagonal = FALSE)
    # No state is more like another than like itself: above the diagonal,
    # a sequence could be nearer another than itself (negative distances).
    self <- diag(sm)
    bad <- which(sm < 0 | sm > pmin(outer(self, rep(1, a)), outer(rep(1, a), self)), arr.ind = TRUE)
    if (nrow(bad)) {
      .vlt_stop("softmatch", sprintf(paste("must hold similarities within 0 and those of both states to",
                                           "themselves (the diagonal): row %d, column %d holds %g"),
                                     bad[1, 1], bad[1, 2], sm[bad[1, 1], bad[1, 2]]))
    }
  }
  sm <- unname(sm)
  storage.mode(sm) <- "double"
  .vlt_softmatch_kernel(sm)
}

# Whether the similarities are an inner product of the states (symmetric
# and positive semi-definite), on which the bounds of the normalizations of
# the soft-matched methods rest: the matrix must equal its transpose (up to
# the rounding all.equal() allows) and the smallest eigenvalue of its
# symmetric part be at least -1e-10 times its largest diagonal similarity
# (the room that rounding of similarities computed by a formula needs). Checked once per
# call; when it fails, a warning gives the eigenvalue. Returns `sm` with the
# attributes "inner_product" and "min_eigenvalue", which the check of the
# bounds reads.
.vlt_softmatch_kernel <- function(sm) {
  a <- nrow(sm)
  if (identical(sm, diag(1, a))) {
    ev <- 1
    ok <- TRUE
  } else {
    ev <- min(eigen((sm + t(sm)) / 2, symmetric = TRUE, only.values = TRUE)$values)
    symmetric <- isTRUE(all.equal(sm, t(sm), check.attributes = FALSE))
    ok <- symmetric && ev >= -1e-10 * max(abs(diag(sm)))
    if (!ok) {
      warning(sprintf(paste0(
        "'softmatch' is not %s (smallest eigenvalue %.4g): its similarities are not an inner ",
        "product of the states, so that distances below 0 can occur (an error under norm = ",
        "\"yujianbo\"), and the result is marked as not bounded in [0, 1]"),
        if (symmetric) "positive semi-definite" else "symmetric", ev), call. = FALSE)
    }
  }
  attr(sm, "inner_product") <- ok
  attr(sm, "min_eigenvalue") <- ev
  sm
}

# Replaces the cost arguments given as "transition" (or left to that
# default) by the costs of the set `seq`; position-dependent costs cover
# `maxlen` positions (positions no sequence of the set reaches have no
# transitions, and so the largest costs).
.vlt_costs_from_set <- function(method, args, seq, maxlen) {
  sm <- args[["sm"]]
  if (method == "dhd") {
    if (is.null(sm)) sm <- "transition"
    if (is.character(sm) && length(sm) == 1L) {
      sm <- .vlt_choice(sm, c("constant", "transition"), "sm")
      wide <- seq
      extra <- maxlen - ncol(seq$codes)
      if (extra > 0L) wide$codes <- cbind(seq$codes, matrix(NA_integer_, nrow(seq$codes), extra))
      args[["sm"]] <- vlt_costs(wide, sm, time_varying = TRUE)
    }
  } else if ("sm" %in% .vlt_methods[[method]]$args && identical(sm, "transition")) {
    args[["sm"]] <- vlt_costs(seq, "transition")
  }
  if (identical(args[["softmatch"]], "transition")) {
    args[["softmatch"]] <- 1 - vlt_costs(seq, "transition") / 2
  }
  args
}
