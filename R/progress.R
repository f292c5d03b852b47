# ---- progress bars of the R-side loops ---------------------------------------
#
# One progress bar for the whole package: cli's, the one the native runs
# drive through cli's C API (src/vltprogress.cpp). It follows the user's cli
# options (cli.progress_show_after, the delay before a bar appears, 2 s by
# default; cli.progress_bar_style; cli.progress_clear, whether the finished
# bar is removed) and leaves a clean last line. Each bar belongs to the frame
# that starts it (`.envir`): cli ends it when that frame exits, by an error or
# an interrupt too.

#' @importFrom cli cli_progress_bar
NULL

# A bar over `total` units named `name`, or NULL when `progress` is FALSE.
.vlt_progress_start <- function(progress, total, name, .envir = parent.frame()) {
  if (!progress || !(total > 0)) return(NULL)
  cli::cli_progress_bar(name = name, total = total, .envir = .envir)
}

# Moves the bar to `done` units.
.vlt_progress_set <- function(bar, done, .envir = parent.frame()) {
  if (!is.null(bar)) cli::cli_progress_update(id = bar, set = done, .envir = .envir)
  invisible(NULL)
}

# Ends the bar.
.vlt_progress_done <- function(bar, .envir = parent.frame()) {
  if (!is.null(bar)) cli::cli_progress_done(id = bar, .envir = .envir)
  invisible(NULL)
}
