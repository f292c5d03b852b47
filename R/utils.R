# Small helpers shared by the R interface.

# Raises an error whose message begins with the name of the offending
# argument, without the call (the call would show internal helpers).
.vlt_stop <- function(arg, ...) {
  stop(sprintf("'%s' %s", arg, paste0(...)), call. = FALSE)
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
