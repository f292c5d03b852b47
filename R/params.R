# Named parameter lists of the metrics, with their defaults and checks.
# Integer keys are integer vectors, real keys double vectors, matrices or
# arrays, with the sizes each metric reads.

.vlt_params <- function(method, seq, prepared, args, norm_code) {
  a <- length(seq$alphabet)
  maxlen <- prepared$dim[2]
  get <- function(name, default) if (is.null(args[[name]])) default else args[[name]]
  p <- switch(method,
    om = .vlt_om_params(seq, args),
    lcp = {
      dir <- .vlt_choice(get("direction", "prefix"), c("prefix", "suffix"), "direction")
      list(sign = if (dir == "prefix") 1L else -1L)
    },
    dhd = .vlt_dhd_params(seq, maxlen, get("sm", "transition")),
    hamming = {
      cost <- .vlt_number(get("cost", 1), "cost", min = 0, strict = TRUE)
      # At least one position, so that the key is never empty; positions
      # after the longest sequence are never read.
      sm <- array(cost, c(max(1L, a), max(1L, a), max(1L, maxlen)))
      for (k in seq_len(max(1L, a))) sm[k, k, ] <- 0
      list(scost = sm, alphasize = as.integer(max(1L, a)), maxdist = as.double(cost * maxlen))
    },
    subseq = .vlt_subseq_params(args, maxlen),
    subseq_time = c(list(seqdur = prepared$dur), .vlt_subseq_params(args, maxlen)),
    om_context = {
      base <- .vlt_om_params(seq, args)
      im <- .vlt_choice(get("indel_method", "local"), c("state", "local", "min"), "indel_method")
      if (im == "state") {
        if (!is.null(args[["timecost"]])) .vlt_stop("timecost", "is not used with indel_method = \"state\"")
        if (!is.null(args[["localcost"]])) .vlt_stop("localcost", "is not used with indel_method = \"state\"")
        indels <- get("indels", rep(base$indel, a))
        if (!is.numeric(indels) || length(indels) != a || any(!is.finite(indels)) || any(indels < 0)) {
          .vlt_stop("indels", sprintf("must hold %d non-negative finite costs, one per state", a))
        }
        if (a == 0L) indels <- base$indel
        c(base, list(indelmethod = 0L, indels = as.double(indels)))
      } else {
        if (!is.null(args[["indels"]])) .vlt_stop("indels", "is used only with indel_method = \"state\"")
        c(base, list(indelmethod = if (im == "local") 1L else 2L,
                     timecost = as.double(.vlt_number(get("timecost", 0.5), "timecost", min = 0)),
                     localcost = as.double(.vlt_number(get("localcost", 0.5), "localcost", min = 0))))
      }
    },
    om_spell = c(.vlt_om_params(seq, args),
                 list(timecost = as.double(.vlt_number(get("timecost", 0.5), "timecost", min = 0)),
                      seqdur = prepared$dur)),
    om_path = {
      fs <- .vlt_choice(get("first_state", "max"), c("max", "context"), "first_state")
      c(.vlt_om_params(seq, args),
        list(timecost = as.double(.vlt_number(get("timecost", 0.5), "timecost", min = 0)),
             localcost = as.double(.vlt_number(get("localcost", 0.5), "localcost", min = 0)),
             firststatemethod = if (fs == "max") 0L else 1L))
    },
    om_scaled = {
      sl <- .vlt_choice(get("sublink", "gmean"), c("gmean", "sum", "min"), "sublink")
      c(.vlt_om_params(seq, args),
        list(seqdur = prepared$dur, sublink = switch(sl, sum = 1L, min = 2L, gmean = 0L)))
    },
    subseq_time_soft = c(list(softmatch = .vlt_softmatch(seq, args[["softmatch"]]),
                              seqdur = prepared$dur, alphasize = as.integer(max(1L, a))),
                         .vlt_subseq_params(args, maxlen)),
    subseq_soft = c(list(softmatch = .vlt_softmatch(seq, args[["softmatch"]]),
                         alphasize = as.integer(max(1L, a))),
                    .vlt_subseq_params(args, maxlen)),
    subseq_dur_soft = c(list(softmatch = .vlt_softmatch(seq, args[["softmatch"]]),
                             seqdur = prepared$dur, alphasize = as.integer(max(1L, a))),
                        .vlt_subseq_params(args, maxlen)),
    twed = c({
      # The predecessor of the first position is state code 1, which must
      # exist.
      if (a < 2L) {
        .vlt_stop("seq", "has an alphabet of ", a, " state", if (a == 1L) "" else "s",
                  "; method \"twed\" needs at least 2 (give vlt_seq() a larger 'alphabet')")
      }
      .vlt_om_params(seq, args)
    },
             list(nu = as.double(.vlt_number(get("nu", 0.5), "nu", min = 0)),
                  lambda = as.double(.vlt_number(get("lambda", 1), "lambda", min = 0))))
  )
  p
}

# A substitution-cost matrix over the alphabet: a method name for
# vlt_costs(), or a user matrix whose dimnames (when present) must follow the
# alphabet. An empty alphabet gets a 1 x 1 matrix so that the key is never
# empty; no state code can reach it.
.vlt_cost_matrix <- function(seq, sm, arg = "sm") {
  a <- length(seq$alphabet)
  if (is.character(sm) && length(sm) == 1L) {
    sm <- .vlt_choice(sm, c("constant", "transition"), arg)
    sm <- vlt_costs(seq, sm)
  }
  if (!is.numeric(sm) || !is.matrix(sm) || nrow(sm) != a || ncol(sm) != a) {
    .vlt_stop(arg, sprintf("must be a numeric %d x %d matrix (states by states), \"constant\" or \"transition\"", a, a))
  }
  .vlt_check_dimnames(sm, seq$alphabet, arg)
  if (any(!is.finite(sm)) || any(sm < 0)) .vlt_stop(arg, "must hold non-negative finite costs")
  if (a == 0L) sm <- matrix(0, 1L, 1L)
  sm <- unname(sm)
  storage.mode(sm) <- "double"
  sm
}

.vlt_check_dimnames <- function(m, alphabet, arg) {
  dn <- dimnames(m)
  for (k in 1:2) {
    if (!is.null(dn[[k]]) && !identical(as.character(dn[[k]]), alphabet)) {
      .vlt_stop(arg, "has state names that differ from the alphabet (",
                paste(alphabet, collapse = ", "), ")")
    }
  }
}

.vlt_om_params <- function(seq, args) {
  sm <- .vlt_cost_matrix(seq, if (is.null(args[["sm"]])) "constant" else args[["sm"]])
  indel <- if (is.null(args[["indel"]])) max(sm) / 2 else .vlt_number(args[["indel"]], "indel", min = 0)
  list(scost = sm, alphasize = as.integer(nrow(sm)), indel = as.double(indel))
}

.vlt_dhd_params <- function(seq, maxlen, sm) {
  a <- length(seq$alphabet)
  if (is.character(sm) && length(sm) == 1L) {
    sm <- .vlt_choice(sm, c("constant", "transition"), "sm")
    sm <- vlt_costs(seq, sm, time_varying = TRUE)
  }
  if (is.numeric(sm) && is.matrix(sm)) {
    if (nrow(sm) != a || ncol(sm) != a) {
      .vlt_stop("sm", sprintf("must be a numeric %d x %d matrix or a %d x %d x %d array", a, a, a, a, maxlen))
    }
    .vlt_check_dimnames(sm, seq$alphabet, "sm")
    sm <- array(sm, c(a, a, maxlen))
  }
  d <- dim(sm)
  if (!is.numeric(sm) || length(d) != 3L || d[1] != a || d[2] != a || d[3] < maxlen) {
    .vlt_stop("sm", sprintf("must be a numeric array of %d x %d x %d (states by states by positions)", a, a, maxlen))
  }
  .vlt_check_dimnames(sm, seq$alphabet, "sm")
  sm <- sm[, , seq_len(maxlen), drop = FALSE]
  if (any(!is.finite(sm)) || any(sm < 0)) .vlt_stop("sm", "must hold non-negative finite costs")
  # The largest possible distance: the largest cost at every position.
  maxdist <- if (maxlen && a) sum(apply(sm, 3, max)) else 0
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
    .vlt_choice(sm, "transition", "softmatch")
    sm <- 1 - vlt_costs(seq, "transition") / 2
    if (a == 0L) sm <- diag(1, 1L)
  } else {
    if (!is.numeric(sm) || !is.matrix(sm) || nrow(sm) != a || ncol(sm) != a) {
      .vlt_stop("softmatch", sprintf("must be a numeric %d x %d matrix of similarities or \"transition\"", a, a))
    }
    .vlt_check_dimnames(sm, seq$alphabet, "softmatch")
    if (any(!is.finite(sm))) .vlt_stop("softmatch", "must hold finite similarities")
  }
  sm <- unname(sm)
  storage.mode(sm) <- "double"
  sm
}
