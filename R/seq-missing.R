# The missing-value rules: where a missing state stands in its row, and what
# it becomes there.

# Applies the missing-value rules to a matrix of codes (NA where missing)
# and returns left-aligned codes with NA after each end, the lengths and
# the alphabet (with the missing state when one is used).
.vlt_apply_missing <- function(codes, alphabet, rules, labels, what = "data", unit = "rows", time = NULL) {
  n <- nrow(codes)
  L <- ncol(codes)
  na <- is.na(codes)
  present <- !na
  count <- if (L) as.integer(rowSums(present)) else integer(n)
  first <- last <- integer(n)
  if (L && n) {
    first <- ifelse(count > 0L, max.col(present * 1, ties.method = "first"), 0L)
    last <- ifelse(count > 0L, L - max.col(present[, L:1, drop = FALSE] * 1, ties.method = "first") + 1L, 0L)
  }
  pos <- col(codes)
  lead <- na & count[row(codes)] > 0L & pos < first[row(codes)]
  mid <- na & pos > first[row(codes)] & pos < last[row(codes)]
  trail <- na & !lead & !mid
  hint <- c(start = "na_start = \"state\" keeps them as a state of their own, na_start = \"drop\" starts the sequence at its first state",
            middle = "na_middle = \"state\" keeps them as a state of their own, \"carry\" carries the state before forward, \"drop\" closes the gap",
            end = "na_end = \"drop\" ends the sequence at its last state, \"state\" keeps them as a state of their own")
  where <- list(start = lead, middle = mid, end = trail)
  place <- c(start = "before the first state", middle = "between two states", end = "after the last state")
  for (k in names(where)) {
    if (rules[[k]] == "error" && any(where[[k]])) {
      r <- which(rowSums(where[[k]]) > 0)
      p <- max.col(where[[k]][r, , drop = FALSE] * 1, ties.method = "first")
      at <- if (is.null(time)) sprintf("position %d", p) else sprintf("time %s", as.character(time)[p])
      .vlt_stop(what, "has missing states ", place[[k]], " in ",
                .vlt_rows_text(r, sprintf("%s (%s)", labels[r], at), what = unit), "; ", hint[[k]])
    }
  }
  missing <- NULL
  if (any(rules[c("start", "middle", "end")] == "state") &&
      any(where$start & rules[["start"]] == "state" | where$middle & rules[["middle"]] == "state" |
            where$end & rules[["end"]] == "state")) {
    if (rules[["state"]] %in% alphabet) {
      .vlt_stop("na_state", sprintf("is \"%s\", which is already a state; give another name", rules[["state"]]))
    }
    missing <- rules[["state"]]
    alphabet <- c(alphabet, missing)
  }
  mcode <- length(alphabet) - 1L
  if (rules[["middle"]] == "carry" && any(mid)) {
    for (p in seq_len(L)[-1L]) {
      f <- mid[, p]
      codes[f, p] <- codes[f, p - 1L]
    }
  }
  keep <- present
  for (k in names(where)) {
    if (rules[[k]] == "state") {
      codes[where[[k]]] <- mcode
      keep <- keep | where[[k]]
    } else if (k == "middle" && rules[[k]] == "carry") {
      keep <- keep | mid
    }
  }
  lengths <- if (L) as.integer(rowSums(keep)) else integer(n)
  Lmax <- if (n) max(0L, lengths) else 0L
  # Left-align the kept positions of each row: a kept cell moves to the
  # column given by the count of kept cells up to it in its row.
  newcol <- keep * 0L
  run <- integer(n)
  for (p in seq_len(L)) {
    run <- run + keep[, p]
    newcol[, p] <- run
  }
  out <- matrix(NA_integer_, n, Lmax)
  if (any(keep)) out[cbind(row(keep)[keep], newcol[keep])] <- codes[keep]
  list(codes = out, lengths = lengths, alphabet = alphabet, missing = missing)
}
