# The native arguments of a sequence set: the matrix of distinct sequences,
# their lengths and durations, and the groups of identical sequences.

# Arguments of the native calls. With `group`, identical rows are collapsed:
# the sequence matrix holds each distinct row once (in order of first
# appearance), `groupstart` holds D + 1 offsets from 0 to N into
# `groupmembers`, which lists 1 .. N group after group. Positions after the
# end of a sequence are filled with state 0 and duration 0.
# The distinct rows and the groups are found and laid out in compiled code.
.vlt_prepare <- function(seq, spells = FALSE, group = TRUE) {
  codes <- seq$codes
  dur <- if (spells) seq$durations else NULL
  N <- nrow(codes)
  if (!is.integer(codes)) storage.mode(codes) <- "integer"
  if (!is.null(dur) && !is.double(dur)) storage.mode(dur) <- "double"
  dims <- c(N, ncol(codes))
  if (group) {
    groups <- .vlt_seq_groups_native(codes, dims, dur)
    map <- groups$map
    first <- groups$first
  } else {
    map <- NULL
    first <- seq_len(N)
  }
  laid <- .vlt_seq_prepare_native(codes, dims, as.integer(seq$lengths), dur, map, first)
  list(seq = laid[[1L]], dim = as.integer(dim(laid[[1L]])), len = laid[[2L]],
       dur = laid[[3L]], groupstart = laid[[4L]], groupmembers = laid[[5L]], N = N)
}

# For each sequence of the full set, the number (from 1) of its distinct
# sequence in the prepared matrix.
.vlt_group_ids <- function(prepared) {
  gid <- integer(prepared$N)
  gid[prepared$groupmembers] <- rep.int(seq_along(diff(prepared$groupstart)),
                                        diff(prepared$groupstart))
  gid
}
