# Small helpers shared by the R interface.

# Raises an error whose message begins with the name of the offending
# argument. The error carries the call of the function the user called (the
# outermost veltris function on the stack), as R's own argument errors do,
# not that of the internal helper that found the fault.
.vlt_stop <- function(arg, ...) {
  stop(simpleError(sprintf("'%s' %s", arg, paste0(...)), .vlt_user_call()))
}

# The call of the outermost frame whose function belongs to this package
# (NULL when none does, e.g. for a helper called from the command line).
.vlt_user_call <- function() {
  ns <- environment(.vlt_user_call)
  for (k in seq_len(sys.nframe())) {
    f <- sys.function(k)
    if (is.function(f) && identical(environment(f), ns)) return(sys.call(k))
  }
  NULL
}

# A single finite number, optionally bounded below.
.vlt_number <- function(x, arg, min = -Inf, strict = FALSE, integer = FALSE) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.finite(x)) {
    .vlt_stop(arg, "must be a single finite number")
  }
  if (strict && !(x > min)) .vlt_stop(arg, "must be greater than ", min)
  if (!strict && x < min) .vlt_stop(arg, "must be at least ", min)
  if (integer && x != round(x)) .vlt_stop(arg, "must be a whole number")
  x
}

.vlt_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    .vlt_stop(arg, "must be TRUE or FALSE")
  }
  x
}

# Exact match of a single string against a set of choices (no partial
# matching, so that a typo is never silently taken for another choice).
.vlt_choice <- function(x, choices, arg) {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !(x %in% choices)) {
    .vlt_stop(arg, "must be one of ", paste0('"', choices, '"', collapse = ", "))
  }
  x
}
