# Small helpers shared by the R interface.

# Raises an error whose message begins with the name of the offending
# argument. The error carries the call of the function the user called (the
# outermost veltris function on the stack), as R's own argument errors do,
# not that of the internal helper that found the fault.
.vlt_stop <- function(arg, ...) {
  stop(simpleError(sprintf("'%s' %s", arg, paste0(...)), .vlt_user_call()))
}

# An error about the arguments as a whole, with the user's call.
.vlt_fail <- function(...) {
  stop(simpleError(paste0(...), .vlt_user_call()))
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

# A single string matched against a set of choices as match.arg() does,
# and case-insensitively: an exact match first, else the one choice that
# begins with it. Returns the choice. A string that begins several choices
# is an error naming them, so that a typo is never silently taken for one.
.vlt_choice <- function(x, choices, arg) {
  one_of <- paste0('"', choices, '"', collapse = ", ")
  if (!is.character(x) || length(x) != 1L || is.na(x) || !nzchar(x)) {
    .vlt_stop(arg, "must be one of ", one_of)
  }
  k <- match(tolower(x), tolower(choices))
  if (is.na(k)) {
    k <- which(startsWith(tolower(choices), tolower(x)))
    if (length(k) > 1L) {
      .vlt_stop(arg, "must be one of ", one_of, sprintf("; \"%s\" could be any of ", x),
                paste0('"', choices[k], '"', collapse = ", "))
    }
    if (!length(k)) .vlt_stop(arg, "must be one of ", one_of, sprintf(", not \"%s\"", x))
  }
  choices[k]
}
