# The native arguments of a sequence set: the matrix of distinct sequences,
# their lengths and durations, and the groups of identical sequences.

# Arguments of the native calls. With `group`, identical rows are collapsed:
# the sequence matrix holds each distinct row once (in order of first
# appearance), `groupstart` holds D + 1 offsets from 0 to N into
# `groupmembers`, which lists 1 .. N group after group. Positions after the
# end of a sequence are filled with state 0 and duration 0.
.vlt_prepare <- function(seq, spells = FALSE, group = TRUE) {
  codes <- seq$codes
  dur <- if (spells) seq$durations else NULL
  N <- nrow(codes)
  if (group) {
    key <- .vlt_row_keys(codes, dur)
    first <- which(!duplicated(key))
    gid <- match(key, key[first])
    groupmembers <- order(gid, method = "radix")
    groupstart <- c(0L, cumsum(tabulate(gid, length(first))))
  } else {
    first <- seq_len(N)
    groupmembers <- seq_len(N)
    groupstart <- 0:N
  }
  m <- codes[first, , drop = FALSE]
  m[is.na(m)] <- 0L
  storage.mode(m) <- "integer"
  dimnames(m) <- NULL
  if (!is.null(dur)) {
    dur <- dur[first, , drop = FALSE]
    dur[is.na(dur)] <- 0
    storage.mode(dur) <- "double"
    dimnames(dur) <- NULL
  }
  list(seq = m, dim = as.integer(dim(m)), len = as.integer(seq$lengths[first]),
       dur = dur, groupstart = as.integer(groupstart), groupmembers = as.integer(groupmembers),
       N = N)
}

# For each sequence of the full set, the number (from 1) of its distinct
# sequence in the prepared matrix.
.vlt_group_ids <- function(prepared) {
  gid <- integer(prepared$N)
  gid[prepared$groupmembers] <- rep.int(seq_along(diff(prepared$groupstart)),
                                        diff(prepared$groupstart))
  gid
}
