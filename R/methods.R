# The method and normalization tables of vlt_dist() and its siblings, and
# the checks of a method's parameter names.

# One entry per method: its metric code in the compiled library, whether the
# metric reads spell durations, the parameters it accepts (beyond `norm`)
# and the builder of its named parameter list. A builder takes the set
# (turned into spells for the metrics that read durations), its prepared
# native arguments (see .vlt_prepare()) and the parameters given by name,
# and returns the list the compiled metric reads: integer keys as integer
# vectors, real keys as double vectors, matrices or arrays, with the sizes
# the metric reads. The shared pieces are in params.R.
.vlt_methods <- list(
  om = list(
    code = 1L, spells = FALSE, args = c("sm", "indel"),
    build = function(seq, prepared, args) .vlt_om_params(seq, args)
  ),
  lcp = list(
    code = 2L, spells = FALSE, args = "direction",
    build = function(seq, prepared, args) {
      dir <- .vlt_choice(.vlt_arg(args, "direction", "prefix"), c("prefix", "suffix"), "direction")
      list(sign = if (dir == "prefix") 1L else -1L)
    }
  ),
  dhd = list(
    code = 4L, spells = FALSE, args = c("sm", "unequal", "longest"),
    build = function(seq, prepared, args) {
      .vlt_dhd_params(seq, prepared$dim[2], .vlt_arg(args, "sm", "transition"),
                      symmetric = .vlt_symmetric_use(args), longest = .vlt_longest_arg(args, seq))
    }
  ),
  hamming = list(
    code = 4L, spells = FALSE, args = c("cost", "unequal", "longest"),
    build = function(seq, prepared, args) {
      a <- length(seq$alphabet)
      maxlen <- prepared$dim[2]
      cost <- .vlt_number(.vlt_arg(args, "cost", 1), "cost", min = 0, strict = TRUE)
      # At least one position, so that the key is never empty; positions
      # after the longest sequence are never read.
      sm <- array(cost, c(max(1L, a), max(1L, a), max(1L, maxlen)))
      for (k in seq_len(max(1L, a))) sm[k, k, ] <- 0
      list(scost = sm, alphasize = as.integer(max(1L, a)),
           maxdist = as.double(cost * .vlt_longest_arg(args, seq)))
    }
  ),
  subseq = list(
    code = 5L, spells = FALSE, args = c("kweights", "kmethod", "logtransform"),
    build = function(seq, prepared, args) .vlt_subseq_params(args, prepared$dim[2])
  ),
  subseq_time = list(
    code = 6L, spells = TRUE, args = c("kweights", "kmethod", "logtransform"),
    build = function(seq, prepared, args) {
      c(list(seqdur = prepared$dur), .vlt_subseq_params(args, prepared$dim[2]))
    }
  ),
  om_context = list(
    code = 7L, spells = FALSE,
    args = c("sm", "indel", "indel_method", "indels", "timecost", "localcost"),
    build = function(seq, prepared, args) {
      a <- length(seq$alphabet)
      base <- .vlt_om_params(seq, args)
      im <- .vlt_choice(.vlt_arg(args, "indel_method", "local"), c("state", "local", "min"),
                        "indel_method")
      if (im == "state") {
        if (!is.null(args[["timecost"]])) .vlt_stop("timecost", "is not used with indel_method = \"state\"")
        if (!is.null(args[["localcost"]])) .vlt_stop("localcost", "is not used with indel_method = \"state\"")
        indels <- .vlt_arg(args, "indels", rep(base$indel, a))
        if (!is.numeric(indels) || length(indels) != a || any(!is.finite(indels)) || any(indels < 0)) {
          .vlt_stop("indels", sprintf("must hold %d non-negative finite costs, one per state", a))
        }
        indels <- .vlt_align_state_vector(indels, seq$alphabet, "indels")
        if (a == 0L) indels <- base$indel
        c(base, list(indelmethod = 0L, indels = as.double(indels)))
      } else {
        if (!is.null(args[["indels"]])) .vlt_stop("indels", "is used only with indel_method = \"state\"")
        c(base, list(indelmethod = if (im == "local") 1L else 2L,
                     timecost = .vlt_nonneg_arg(args, "timecost", 0.5),
                     localcost = .vlt_nonneg_arg(args, "localcost", 0.5)))
      }
    }
  ),
  om_spell = list(
    code = 8L, spells = TRUE, args = c("sm", "indel", "timecost"),
    build = function(seq, prepared, args) {
      c(.vlt_om_params(seq, args),
        list(timecost = .vlt_nonneg_arg(args, "timecost", 0.5), seqdur = prepared$dur))
    }
  ),
  om_path = list(
    code = 9L, spells = FALSE, args = c("sm", "indel", "timecost", "localcost", "first_state"),
    build = function(seq, prepared, args) {
      fs <- .vlt_choice(.vlt_arg(args, "first_state", "max"), c("max", "context"), "first_state")
      c(.vlt_om_params(seq, args),
        list(timecost = .vlt_nonneg_arg(args, "timecost", 0.5),
             localcost = .vlt_nonneg_arg(args, "localcost", 0.5),
             firststatemethod = if (fs == "max") 0L else 1L))
    }
  ),
  om_scaled = list(
    code = 10L, spells = TRUE, args = c("sm", "indel", "sublink"),
    build = function(seq, prepared, args) {
      sl <- .vlt_choice(.vlt_arg(args, "sublink", "gmean"), c("gmean", "sum", "min"), "sublink")
      c(.vlt_om_params(seq, args),
        list(seqdur = prepared$dur, sublink = switch(sl, sum = 1L, min = 2L, gmean = 0L)))
    }
  ),
  subseq_time_soft = list(
    code = 11L, spells = TRUE, args = c("softmatch", "kweights", "kmethod", "logtransform"),
    build = function(seq, prepared, args) {
      c(list(softmatch = .vlt_softmatch(seq, args[["softmatch"]]),
             seqdur = prepared$dur, alphasize = as.integer(max(1L, length(seq$alphabet)))),
        .vlt_subseq_params(args, prepared$dim[2]))
    }
  ),
  subseq_soft = list(
    code = 12L, spells = FALSE, args = c("softmatch", "kweights", "kmethod", "logtransform"),
    build = function(seq, prepared, args) {
      c(list(softmatch = .vlt_softmatch(seq, args[["softmatch"]]),
             alphasize = as.integer(max(1L, length(seq$alphabet)))),
        .vlt_subseq_params(args, prepared$dim[2]))
    }
  ),
  subseq_dur_soft = list(
    code = 13L, spells = TRUE, args = c("softmatch", "kweights", "kmethod", "logtransform"),
    build = function(seq, prepared, args) {
      c(list(softmatch = .vlt_softmatch(seq, args[["softmatch"]]),
             seqdur = prepared$dur, alphasize = as.integer(max(1L, length(seq$alphabet)))),
        .vlt_subseq_params(args, prepared$dim[2]))
    }
  ),
  twed = list(
    code = 14L, spells = FALSE, args = c("sm", "indel", "nu", "lambda"),
    build = function(seq, prepared, args) {
      a <- length(seq$alphabet)
      # The predecessor of the first position is state code 1, which must
      # exist.
      if (a < 2L) {
        .vlt_stop("seq", "has an alphabet of ", a, " state", if (a == 1L) "" else "s",
                  "; method \"twed\" needs at least 2 (give vlt_seq() a larger 'alphabet')")
      }
      # indel = Inf gives infinite borders: the published time warp edit
      # distance (see ?vlt_dist).
      ind <- args[["indel"]]
      infinite <- is.numeric(ind) && length(ind) == 1L && !is.na(ind) && ind == Inf
      base <- .vlt_om_params(seq, if (infinite) args[names(args) != "indel"] else args)
      if (infinite) base$indel <- Inf
      c(base,
        list(nu = .vlt_nonneg_arg(args, "nu", 0.5),
             lambda = .vlt_nonneg_arg(args, "lambda", 1)))
    }
  )
)

.vlt_norms <- c(none = 0L, maxlength = 1L, gmean = 2L, maxdist = 3L, yujianbo = 4L)

#' Method and normalization tables
#'
#' The tables that map the method and normalization names of [vlt_dist()]
#' to the codes of the compiled library.
#'
#' @return `vlt_methods()`: a data frame with the method name, its metric
#'   code, whether it compares spells (durations) and its parameters.
#'   `vlt_norms()`: a named integer vector of normalization codes.
#' @examples
#' vlt_methods()
#' vlt_norms()
#' @export
vlt_methods <- function() {
  data.frame(method = names(.vlt_methods),
             code = vapply(.vlt_methods, `[[`, 1L, "code"),
             spells = vapply(.vlt_methods, `[[`, TRUE, "spells"),
             parameters = vapply(.vlt_methods, function(m) paste(m$args, collapse = ", "), ""),
             row.names = NULL, stringsAsFactors = FALSE)
}

#' @rdname vlt_methods
#' @export
vlt_norms <- function() .vlt_norms

# The name of a normalization code.
.vlt_norm_name <- function(code) names(.vlt_norms)[match(code, .vlt_norms)]

.vlt_norm_code <- function(norm) {
  .vlt_norms[[.vlt_choice(norm, names(.vlt_norms), "norm")]]
}

# Checks the names of the method's parameters: all named, each once, each
# used by the method.
.vlt_method_args <- function(method, args) {
  if (!length(args)) return(list())
  nm <- names(args)
  if (is.null(nm) || any(nm == "")) {
    .vlt_fail("the parameters of the method must be given by name")
  }
  if (anyDuplicated(nm)) {
    .vlt_stop(nm[anyDuplicated(nm)], "is given more than once")
  }
  unused <- setdiff(nm, .vlt_methods[[method]]$args)
  if (length(unused)) {
    .vlt_stop(unused[1], sprintf("is not a parameter of method \"%s\" (its parameters: %s)", method,
                                 paste(.vlt_methods[[method]]$args, collapse = ", ")))
  }
  args
}
