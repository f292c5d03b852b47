# The trace level of the compiled library.

#' Trace level of the compiled library
#'
#' Reads or sets the global trace level. At levels above 2 the library
#' writes progress and diagnostic lines to R's error stream; the higher the
#' level, the more detail (5: one line per computed pair; 10: whole
#' matrices).
#'
#' @param level A whole number, or missing to read the current level.
#' @return The current level when `level` is missing; otherwise, invisibly,
#'   the level that was in force before.
#' @examples
#' old <- vlt_trace(0)
#' vlt_trace()
#' vlt_trace(old)
#' @export
vlt_trace <- function(level) {
  old <- .vlt_trace_get()
  if (missing(level)) return(old)
  .vlt_number(level, "level", integer = TRUE)
  if (abs(level) > .Machine$integer.max) .vlt_stop("level", "is too large")
  .vlt_trace_set(level)
  invisible(old)
}
