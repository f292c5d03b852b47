# The trace level of the compiled library.

#' Trace level of the compiled library
#'
#' Reads or sets the global trace level of the compiled library, which
#' writes diagnostic lines to R's error stream (each prefixed with the
#' source unit and line). A message is written when the level is above the
#' message's threshold, so each level shows what the levels below it show,
#' and more:
#' \describe{
#'   \item{2 or less (the default is 0)}{Nothing.}
#'   \item{3 to 5}{Only two methods write at these levels: the subsequence
#'     methods (`"subseq"` and its variants, feature form) one line per
#'     computed pair with the raw distance, the largest distance and the
#'     common and self totals (`"Coord (is=..., js=...) dist ..."`), and
#'     `"om_path"` its tables of indel costs. The other methods write
#'     nothing yet.}
#'   \item{6}{Every method: the progress of the entry point (its start, the
#'     calculator chosen, each distinct sequence and each computed pair with
#'     its value), and the steps of the subsequence methods' dynamic
#'     programming.}
#'   \item{7 to 10}{Also the steps inside one distance computation for the
#'     optimal matching family (`"om"`, `"om_context"`, `"om_spell"`,
#'     `"om_path"`, `"om_scaled"`).}
#'   \item{11 and above}{Also whole matrices: the substitution costs and
#'     the dynamic-programming tables.}
#' }
#' To print their tables, the edit distances made while the level is above
#' 10 (above 2 for `"om_path"`) keep whole tables, (L + 1)^2 cells per
#' thread for sequences of up to L positions, where they otherwise keep a
#' few columns.
#' Even on small sets the output is long from level 6 on; use it on a few
#' sequences, with `threads = 1` to keep the lines in order.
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
