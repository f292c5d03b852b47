#' State sequences
#'
#' Builds a set of categorical state sequences from a table in which each row
#' is a sequence and each column a time position (wide format). For data
#' with one row per observation or one row per spell, see [vlt_seq_long()]
#' and [vlt_seq_spells()].
#'
#' @section States:
#' States may be given as factors, character strings, numbers or logical
#' values. They are coded over an alphabet: `states` when given, otherwise
#' the factor levels (the union of the levels of all columns, in their
#' order; levels no sequence uses are dropped unless `keep_unused = TRUE`)
#' or, for character and numeric states, the distinct values sorted as
#' [factor()] sorts them (numbers as numbers). Numbers are matched on their
#' values, not on their printed form: `0.1 + 0.2` and `0.3` are two states,
#' labelled so that the labels differ (`"0.30000000000000004"` and
#' `"0.3"`). An alphabet whose labels repeat is refused.
#'
#' A warning (not an error) says when the data do not look like states:
#' more than 50 distinct states, a column in which every value differs (an
#' id column, say; in data of 10 rows or more), or numbers that are not
#' whole. Giving `states` says the
#' values are states and silences these warnings.
#'
#' @section Missing states:
#' A missing value (`NA`) is told apart by where it stands in its row:
#' before the first state (`na_start`), between two states (`na_middle`) or
#' after the last state (`na_end`; a row of `NA` only counts as missing at
#' the end). Each rule is one of
#' * `"drop"`: the positions are left out. At the start, the sequence
#'   starts at its first state (it is shifted left: its first position is
#'   its first observed state); in the middle, the gap is closed; at the end,
#'   the sequence ends at its last state.
#' * `"state"`: the positions hold an explicit state of their own, named
#'   `na_state` (default `"*"`), added at the end of the alphabet.
#' * `"error"`: an error that names the rows (the first few, and how many).
#' * `"carry"` (`na_middle` only): the last state before the gap is carried
#'   forward over it.
#'
#' The defaults are `na_start = "error"`, `na_middle = "error"` and
#' `na_end = "drop"`: a sequence may end early (follow-up ends), but a gap
#' at the start or in the middle says something about the data that only the
#' user can decide, so it is never dropped or filled silently.
#'
#' The missing state takes part in every method like any other state: the
#' costs of [vlt_costs()] include it (`"transition"` costs derive its rates
#' from the data as for any other state). To give it a substitution cost of
#' its own, set its row and column of the cost matrix, for example
#' `sm <- vlt_costs(s); sm["*", ] <- sm[, "*"] <- 1; sm["*", "*"] <- 0`
#' (see the section The missing state of [vlt_costs()]).
#'
#' @section Weights:
#' Case weights are kept on the object (read them with `weights(s)`),
#' follow subsetting, and are used by `summary()`, the weighted state
#' distribution of [vlt_statedist()], the transition rates of
#' `vlt_costs(s, "transition")` and the plots. Distances do not depend on
#' them: give the weights to the clustering, as the section Weighted
#' clustering of [vlt_distinct()] shows for [stats::hclust()] (`members`)
#' and [cluster::pam()]; [vlt_medoids()] and [vlt_cluster_summary()] take
#' them as `weights`.
#'
#' @param data A matrix or data frame (or data.table), one row per sequence
#'   and one column per position; or a vector, taken as a single sequence.
#' @param states Optional vector of all possible states, in the order that
#'   defines their codes (for example the order of a cost matrix). A named
#'   vector gives labels: `c(none = 1, mild = 2)` codes the values 1 and 2
#'   as the states `"none"` and `"mild"`.
#' @param id Optional ids of the sequences: the name (or number) of a column
#'   of `data`, which is then not a position, or a vector with one id per
#'   row. They become the labels. By default the row names (a matrix
#'   without row names, or a data frame with automatic row names, gives
#'   `"1"`, `"2"`, ...).
#' @param time Optional labels of the positions, one per column, kept for
#'   plots and [as.data.frame()]; by default the column names, else `1:L`.
#' @param weights Optional case weights: a non-negative number per sequence,
#'   or the name of a column of `data`.
#' @param na_start,na_middle,na_end What a missing value at the start, in
#'   the middle and at the end of a sequence means (see Missing states).
#' @param na_state The name of the explicit missing state.
#' @param durations Optional numeric matrix of the shape of `data` (without
#'   its id and weights columns): the duration of each spell. Values after
#'   the end of a sequence are ignored. Only with the default missing rules.
#' @param keep_unused `TRUE` to keep factor levels that no sequence uses in
#'   the alphabet.
#' @param alphabet The former name of `states`.
#' @return An object of class `vlt_seq`: a list with the integer matrix
#'   `codes` (state codes from 0, `NA` after the end of each sequence, row
#'   names the sequence labels), the integer vector `lengths`, the character
#'   vector `alphabet`, the numeric matrix `durations` (or `NULL`), the
#'   numeric vector `weights` (1 when not given), the position labels `time`
#'   (`NULL` for spells), `missing` (the name of the missing state when there
#'   is one, else `NULL`), `id` (the ids as given, or `NULL`) and `origin`
#'   (start time of each spell sequence, or `NULL`).
#' @seealso [vlt_seq_long()], [vlt_seq_spells()], [vlt_spells()],
#'   [vlt_distinct()], [vlt_dist()], [plot.vlt_seq()]
#' @examples
#' s <- vlt_seq(rbind(a = c("work", "work", "school"),
#'                    b = c("school", "work", NA)))
#' s
#' summary(s)
#' s[2]
#' # A gap in the middle, kept as a state of its own.
#' vlt_seq(rbind(c("a", NA, "b"), c("a", "a", "b")), na_middle = "state")
#' @export
vlt_seq <- function(data, states = NULL, id = NULL, time = NULL, weights = NULL,
                    na_start = "error", na_middle = "error", na_end = "drop",
                    na_state = "*", durations = NULL, keep_unused = FALSE, alphabet = NULL) {
  if (inherits(data, "vlt_seq")) return(data)
  states_arg <- "states"
  if (!is.null(alphabet)) {
    if (!is.null(states)) .vlt_stop("alphabet", "is the former name of 'states': give only one of them")
    states <- alphabet
    states_arg <- "alphabet"
  }
  rules <- .vlt_na_rules(na_start, na_middle, na_end, na_state)
  .vlt_flag(keep_unused, "keep_unused")
  if (is.null(dim(data)) && is.atomic(data) && !is.null(data)) {
    data <- matrix(data, nrow = 1L)
    if (!is.null(durations) && is.null(dim(durations))) durations <- matrix(durations, nrow = 1L)
  }
  if (!is.data.frame(data) && !is.matrix(data)) {
    .vlt_stop("data", "must be a matrix, a data frame or a vector of states")
  }
  n <- nrow(data)
  auto_names <- is.data.frame(data) && .row_names_info(data) < 0L
  labels <- if (auto_names) NULL else rownames(data)
  ids <- NULL
  # Columns named by `id` and `weights` are taken out of the positions.
  drop_cols <- integer(0)
  if (!is.null(id)) {
    col <- .vlt_column_ref(id, data, "id")
    if (!is.null(col)) {
      drop_cols <- c(drop_cols, col)
      id <- data[, col, drop = TRUE]
      if (is.factor(id)) id <- as.character(id)
    }
    if (!is.atomic(id) || length(id) != n) {
      .vlt_stop("id", sprintf("must be a column name of 'data' or a vector of %d ids, one per row", n))
    }
    if (anyNA(id)) .vlt_stop("id", "is missing for ", .vlt_rows_text(which(is.na(id))))
    labels <- .vlt_value_labels(id)
    dup <- which(duplicated(id) | duplicated(id, fromLast = TRUE))
    if (length(dup)) .vlt_stop("id", "repeats: ", .vlt_rows_text(dup, labels[dup], what = "rows with ids"),
                               "; one row per sequence")
    ids <- id
  }
  if (!is.null(weights) && is.character(weights) && length(weights) == 1L) {
    col <- .vlt_column_ref(weights, data, "weights")
    if (!is.null(col)) {
      drop_cols <- c(drop_cols, col)
      weights <- data[, col, drop = TRUE]
    }
  }
  if (length(drop_cols)) data <- data[, -drop_cols, drop = FALSE]
  if (is.null(labels)) labels <- as.character(seq_len(n))
  labels <- as.character(labels)
  weights <- .vlt_case_weights(weights, n, labels)
  L <- ncol(data)
  if (is.null(time)) {
    time <- colnames(data)
    if (is.null(time)) time <- seq_len(L)
  } else if (!is.atomic(time) || length(time) != L) {
    .vlt_stop("time", sprintf("must hold %d labels, one per position (column) of 'data'", L))
  }
  vals <- .vlt_state_table(data)
  coded <- .vlt_code_states(vals$values, states, vals$levels, labels, keep_unused,
                            warn = is.null(states), columns = if (is.null(colnames(data))) seq_len(L) else colnames(data),
                            states_arg = states_arg)
  rm(vals)
  if (!is.null(durations) && !identical(unname(rules[1:3]), c("error", "error", "drop"))) {
    .vlt_stop("durations", "goes with the default missing rules only; for spells with gaps see vlt_seq_spells()")
  }
  built <- .vlt_apply_missing(coded$codes, coded$alphabet, rules, labels)
  rm(coded)
  # The matrix is held once only, so that naming its rows does not copy it.
  codes <- built$codes
  built$codes <- NULL
  lengths <- built$lengths
  Lmax <- ncol(codes)
  dimnames(codes) <- list(labels, NULL)

  dur <- NULL
  if (!is.null(durations)) {
    if (is.data.frame(durations)) durations <- as.matrix(durations)
    if (!is.matrix(durations) || !is.numeric(durations) || nrow(durations) != n || ncol(durations) != L) {
      .vlt_stop("durations", sprintf("must be a numeric matrix of %d rows and %d columns, the shape of 'data'", n, L))
    }
    dur <- matrix(as.double(durations), n, L)[, seq_len(Lmax), drop = FALSE]
    used <- col(dur) <= lengths[row(dur)]
    badd <- which(used & !(is.finite(dur) & dur > 0))
    if (length(badd)) {
      r <- (badd - 1L) %% n + 1L
      p <- (badd - 1L) %/% n + 1L
      ur <- sort(unique(r))
      at <- match(ur, r)
      .vlt_stop("durations", "must be positive and finite at every state; not so in ",
                .vlt_rows_text(ur, sprintf("%s (%s at position %d)", labels[ur],
                                           format(dur[badd[at]], trim = TRUE), p[at])))
    }
    dur[!used] <- NA_real_
    dimnames(dur) <- list(labels, NULL)
    time <- NULL
  } else {
    time <- time[seq_len(Lmax)]
  }
  .vlt_new_seq(codes, lengths, built$alphabet, dur, weights = weights, time = time,
               missing = built$missing, id = ids)
}

.vlt_new_seq <- function(codes, lengths, alphabet, durations = NULL, weights = NULL,
                         time = NULL, missing = NULL, id = NULL, origin = NULL) {
  n <- nrow(codes)
  if (is.null(weights)) weights <- rep(1, n)
  if (is.null(durations) && is.null(time)) time <- seq_len(ncol(codes))
  if (!is.null(durations)) time <- NULL
  structure(list(codes = codes, lengths = as.integer(lengths), alphabet = alphabet,
                 durations = durations, weights = as.double(weights), time = time,
                 missing = missing, id = id, origin = origin), class = "vlt_seq")
}

.vlt_check_seq <- function(seq, arg = "seq") {
  if (!inherits(seq, "vlt_seq")) .vlt_stop(arg, "must be a state sequence object made by vlt_seq()")
  seq
}

.vlt_labels <- function(seq) {
  l <- rownames(seq$codes)
  if (is.null(l)) as.character(seq_along(seq$lengths)) else l
}

# ---- Argument helpers --------------------------------------------------------

.vlt_na_rules <- function(na_start, na_middle, na_end, na_state) {
  s <- .vlt_choice(na_start, c("error", "drop", "state"), "na_start")
  m <- .vlt_choice(na_middle, c("error", "drop", "state", "carry"), "na_middle")
  e <- .vlt_choice(na_end, c("drop", "state", "error"), "na_end")
  if (!is.character(na_state) || length(na_state) != 1L || is.na(na_state) || !nzchar(na_state)) {
    .vlt_stop("na_state", "must be a single non-empty string, the name of the missing state")
  }
  c(start = s, middle = m, end = e, state = na_state)
}

# A column given by name or number: its index, or NULL when `ref` is not a
# single column reference (then it is a vector of values).
.vlt_column_ref <- function(ref, data, arg) {
  if (!(is.character(ref) || is.numeric(ref)) || length(ref) != 1L) return(NULL)
  # With a single row, a single value is the value itself unless it names a column.
  if (nrow(data) == 1L && !(is.character(ref) && ref %in% colnames(data))) return(NULL)
  if (is.character(ref)) {
    k <- match(ref, colnames(data))
    if (is.na(k)) .vlt_stop(arg, sprintf("names the column \"%s\", which 'data' does not have", ref))
    return(k)
  }
  if (ref != round(ref) || ref < 1 || ref > ncol(data)) {
    .vlt_stop(arg, sprintf("must be a column of 'data' (1 to %d)", ncol(data)))
  }
  as.integer(ref)
}

.vlt_case_weights <- function(weights, n, labels) {
  if (is.null(weights)) return(rep(1, n))
  if (!is.numeric(weights) || length(weights) != n) {
    .vlt_stop("weights", sprintf("must hold %d non-negative numbers, one per sequence", n))
  }
  bad <- which(!is.finite(weights) | weights < 0)
  if (length(bad)) {
    .vlt_stop("weights", "must be non-negative and finite; not so for ", .vlt_rows_text(bad, labels[bad]))
  }
  as.double(weights)
}

# "rows a, b, c, d, e and 12 more (17 in all)": names every bad row when
# there are few, the first few and the count otherwise.
.vlt_rows_text <- function(idx, labels = as.character(idx), what = "rows", show = 5L) {
  k <- length(labels)
  if (k == 1L) return(paste(sub("s$", "", what), labels))
  head <- paste(labels[seq_len(min(k, show))], collapse = ", ")
  if (k <= show) sprintf("%s %s", what, head) else sprintf("%s %s and %d more (%d in all)", what, head, k - show, k)
}

.vlt_list_text <- function(x, show = 6L, count = TRUE) {
  if (length(x) <= show) return(paste(x, collapse = ", "))
  sprintf("%s, ...%s", paste(x[seq_len(show)], collapse = ", "),
          if (count) sprintf(" (%d in all)", length(x)) else "")
}

#' Sequences of spells
#'
#' Turns a sequence of positions into a sequence of spells: each run of equal
#' consecutive states becomes one spell whose duration is the run's length.
#' A sequence that already has durations is returned as it is.
#'
#' @param seq A [vlt_seq()] object.
#' @return A `vlt_seq` object with durations.
#' @examples
#' s <- vlt_seq(rbind(c("a", "a", "b", "b", "b", "a")))
#' vlt_spells(s)
#' @export
vlt_spells <- function(seq) {
  .vlt_check_seq(seq)
  if (!is.null(seq$durations)) return(seq)
  codes <- seq$codes
  len <- seq$lengths
  n <- nrow(codes)
  L <- ncol(codes)
  labels <- .vlt_labels(seq)
  w <- .vlt_seq_weights(seq)
  if (L == 0L || n == 0L) {
    return(.vlt_new_seq(codes, len, seq$alphabet,
                        matrix(NA_real_, n, L, dimnames = list(labels, NULL)),
                        weights = w, missing = seq$missing, id = seq$id))
  }
  # A new spell starts at the first position and wherever the state changes;
  # the runs are read in compiled code, column after column.
  if (!is.integer(codes)) storage.mode(codes) <- "integer"
  runs <- .vlt_seq_spells_native(codes, c(n, L), as.integer(len))
  if (!is.list(runs)) {
    .vlt_stop("seq", sprintf("has no state at position %d of sequence %s, within its length; build the set with vlt_seq()",
                             runs[2], labels[runs[1]]))
  }
  states <- runs$states
  dur <- runs$durations
  nspell <- runs$lengths
  # Held once each, so that naming their rows does not copy them.
  rm(runs)
  dimnames(states) <- dimnames(dur) <- list(labels, NULL)
  .vlt_new_seq(states, nspell, seq$alphabet, dur, weights = w, missing = seq$missing, id = seq$id)
}
