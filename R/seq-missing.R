# The missing-value rules: where a missing state stands in its row, and what
# it becomes there.

# Applies the missing-value rules to a matrix of codes (NA where missing)
# and returns left-aligned codes with NA after each end, the lengths and
# the alphabet (with the missing state when one is used). A missing value
# before the first state of its row is at the start, one between two states
# in the middle, one after the last state at the end (a row without states
# is all end). The rows are read and rebuilt in compiled code, column after
# column; a set whose rows keep their first positions unchanged keeps its
# matrix.
.vlt_apply_missing <- function(codes, alphabet, rules, labels, what = "data", unit = "rows", time = NULL) {
  n <- nrow(codes)
  L <- ncol(codes)
  if (!is.integer(codes)) storage.mode(codes) <- "integer"
  rule_code <- c(drop = 0L, state = 1L, error = 2L, carry = 3L)
  done <- .vlt_seq_missing_native(codes, c(n, L), unname(rule_code[rules[c("start", "middle", "end")]]),
                                  length(alphabet), identical(names(attributes(codes)), "dim"))
  if (!is.null(done$error)) {
    k <- c("start", "middle", "end")[done$error]
    hint <- c(start = "na_start = \"state\" keeps them as a state of their own, na_start = \"drop\" starts the sequence at its first state",
              middle = "na_middle = \"state\" keeps them as a state of their own, \"carry\" carries the state before forward, \"drop\" closes the gap",
              end = "na_end = \"drop\" ends the sequence at its last state, \"state\" keeps them as a state of their own")
    place <- c(start = "before the first state", middle = "between two states", end = "after the last state")
    r <- which(done$position > 0L)
    p <- done$position[r]
    at <- if (is.null(time)) sprintf("position %d", p) else sprintf("time %s", as.character(time)[p])
    .vlt_stop(what, "has missing states ", place[[k]], " in ",
              .vlt_rows_text(r, sprintf("%s (%s)", labels[r], at), what = unit), "; ", hint[[k]])
  }
  missing <- NULL
  if (done$used) {
    if (rules[["state"]] %in% alphabet) {
      .vlt_stop("na_state", sprintf("is \"%s\", which is already a state; give another name", rules[["state"]]))
    }
    missing <- rules[["state"]]
    alphabet <- c(alphabet, missing)
  }
  list(codes = if (is.null(done$codes)) codes else done$codes, lengths = done$lengths,
       alphabet = alphabet, missing = missing)
}
