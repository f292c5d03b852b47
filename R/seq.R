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
  vals <- .vlt_state_values(data)
  coded <- .vlt_code_states(vals$values, states, vals$levels, labels, keep_unused,
                            warn = is.null(states), columns = if (is.null(colnames(data))) seq_len(L) else colnames(data),
                            states_arg = states_arg)
  if (!is.null(durations) && !identical(unname(rules[1:3]), c("error", "error", "drop"))) {
    .vlt_stop("durations", "goes with the default missing rules only; for spells with gaps see vlt_seq_spells()")
  }
  built <- .vlt_apply_missing(coded$codes, coded$alphabet, rules, labels)
  codes <- built$codes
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

# Labels of values (states or ids) that keep values apart when their usual
# printed form does not: numbers whose 15 significant digits agree are
# written with as many digits as tell them apart (whole numbers in full).
.vlt_value_labels <- function(v) {
  if (is.factor(v)) return(as.character(v))
  lab <- as.character(v)
  # Classed numbers (bit64's integer64 ids, dates) are written by their own
  # methods, which keep them apart.
  if (is.double(v) && !is.object(v)) {
    # Whole numbers are written in full (100000, not 1e+05; an 18-digit id
    # with all its digits), as an integer vector of the same values would be.
    whole <- which(!is.na(v) & is.finite(v) & v == round(v) & abs(v) < 1e21)
    lab[whole] <- sprintf("%.0f", v[whole])
    clash <- which(!is.na(v) & (duplicated(lab) | duplicated(lab, fromLast = TRUE)))
    clash <- clash[!(duplicated(v[clash]) | duplicated(v[clash], fromLast = TRUE)) |
                     !duplicated(lab[clash])]
    for (i in clash) {
      x <- v[i]
      if (x == round(x) && abs(x) < 1e21) {
        lab[i] <- sprintf("%.0f", x)
      } else {
        for (d in 15:17) {
          lab[i] <- sprintf("%.*g", d, x)
          if (as.numeric(lab[i]) == x) break
        }
      }
    }
  }
  lab
}

# The alphabet labels of the states of a sequence given as a vector (a
# reference sequence, say): numbers are matched on their values against the
# labels that write a number exactly (those that tell close numbers apart),
# and otherwise on their labels, as vlt_seq() writes them.
.vlt_state_labels_in <- function(v, alphabet) {
  lab <- .vlt_value_labels(v)
  if (is.double(v)) {
    av <- suppressWarnings(as.numeric(alphabet))
    for (i in which(!is.na(v))) {
      k <- which(!is.na(av) & av == v[i])
      if (length(k) == 1L) lab[i] <- alphabet[k]
    }
  }
  lab
}

# The states of a wide table as one matrix of values: numeric when every
# column is numeric (or logical), otherwise text, each column turned into
# text on its own so that numbers are written as themselves. `levels` is the
# union of the factor levels when every column is a factor.
.vlt_state_values <- function(data) {
  n <- nrow(data)
  levels <- NULL
  if (is.data.frame(data)) {
    ok <- vapply(data, function(col) is.atomic(col) && (is.factor(col) || is.character(col) ||
                                                          is.numeric(col) || is.logical(col)), TRUE)
    if (!all(ok)) {
      .vlt_stop("data", "must hold factor, character or numeric states in every column; not so for ",
                .vlt_rows_text(which(!ok), names(data)[!ok], what = "columns"))
    }
    if (length(data) && all(vapply(data, is.factor, TRUE))) {
      levels <- unique(unlist(lapply(data, levels), use.names = FALSE))
    }
    values <- if (!length(data)) {
      matrix(NA, n, 0L)
    } else if (all(vapply(data, function(col) is.numeric(col) || is.logical(col), TRUE))) {
      matrix(unlist(lapply(data, function(col) as.vector(col)), use.names = FALSE), n)
    } else {
      # Text and numbers: the numbers of all columns are labelled together,
      # so that two different numbers in two columns never share a label
      # (0.1 + 0.2 in one, 0.3 in another) and one number has one label
      # whatever the column's type.
      num <- vapply(data, is.numeric, TRUE)
      nv <- unique(as.double(unlist(data[num], use.names = FALSE)))
      nv <- nv[!is.na(nv)]
      nlab <- .vlt_value_labels(nv)
      matrix(unlist(lapply(data, function(col) {
        if (is.numeric(col)) nlab[match(as.double(col), nv)] else as.character(col)
      }), use.names = FALSE), n)
    }
  } else {
    if (!(is.character(data) || is.numeric(data) || is.logical(data))) {
      .vlt_stop("data", "must be a matrix or data frame of factor, character or numeric states")
    }
    values <- data
  }
  dimnames(values) <- NULL
  if (is.logical(values)) storage.mode(values) <- "character"
  list(values = values, levels = levels)
}

# Codes (from 0, NA where the value is NA) of a matrix of state values over
# the alphabet: `states` when given (values matched on their values, names
# as labels), else the factor levels, else the sorted distinct values.
.vlt_code_states <- function(values, states, levels, labels, keep_unused = FALSE, warn = TRUE,
                             columns = NULL, what = "data", positions = TRUE, states_arg = "states") {
  n <- nrow(values)
  na <- is.na(values)
  if (!is.null(states)) {
    if (!is.atomic(states) || length(states) == 0L || anyNA(states)) {
      .vlt_stop(states_arg, "must be a vector of states without NA")
    }
    if (is.factor(states)) states <- as.character(states)
    lab <- if (!is.null(names(states)) && all(nzchar(names(states)))) names(states) else .vlt_value_labels(states)
    if (anyDuplicated(states)) {
      .vlt_stop(states_arg, "holds a state more than once: ", lab[anyDuplicated(states)])
    }
    key <- states
    if (is.numeric(states) && !is.numeric(values)) key <- .vlt_value_labels(states)
    if (is.character(states) && is.numeric(values)) values <- .vlt_value_labels(values)
  } else {
    key <- if (!is.null(levels)) {
      lv <- levels
      if (!keep_unused) lv <- lv[lv %in% values[!na]]
      lv
    } else {
      v <- unique(as.vector(values[!na]))
      if (is.numeric(v)) sort(v) else sort(v)
    }
    lab <- .vlt_value_labels(key)
  }
  if (anyDuplicated(lab)) {
    .vlt_stop(states_arg, "gives two states the label \"", lab[anyDuplicated(lab)], "\"; labels must differ")
  }
  codes <- match(as.vector(values), key) - 1L
  bad <- which(is.na(codes) & !as.vector(na))
  if (length(bad)) {
    r <- (bad - 1L) %% n + 1L
    p <- (bad - 1L) %/% n + 1L
    ur <- sort(unique(r))
    first <- bad[match(ur, r)]
    .vlt_stop(what, "holds states that are not in the alphabet (", .vlt_list_text(lab), "): ",
              .vlt_rows_text(ur, if (positions) {
                sprintf("%s (\"%s\" at position %d)", labels[ur], as.vector(values)[first], p[match(ur, r)])
              } else {
                sprintf("%s (\"%s\")", labels[ur], as.vector(values)[first])
              }))
  }
  if (warn) .vlt_warn_not_states(values, key, lab, columns)
  list(codes = matrix(as.integer(codes), n, ncol(values)), alphabet = lab)
}

.vlt_list_text <- function(x, show = 6L, count = TRUE) {
  if (length(x) <= show) return(paste(x, collapse = ", "))
  sprintf("%s, ...%s", paste(x[seq_len(show)], collapse = ", "),
          if (count) sprintf(" (%d in all)", length(x)) else "")
}

# Data that look like something other than states get a warning: many
# distinct values, a column with a different value in every row (an id),
# fractional numbers (measurements).
.vlt_warn_not_states <- function(values, key, lab, columns) {
  if (length(key) > 50L) {
    warning(sprintf("the data hold %d distinct states; are they states? (give 'states' to say so)",
                    length(key)), call. = FALSE)
  }
  if (!is.null(columns) && nrow(values) >= 10L && ncol(values)) {
    ids <- which(apply(values, 2L, function(v) !anyNA(v) && !anyDuplicated(v)))
    if (length(ids)) {
      warning(sprintf("every value of %s differs from the others: is it an id? (see 'id')",
                      .vlt_rows_text(ids, columns[ids], what = "columns")), call. = FALSE)
    }
  }
  if (is.double(key) && any(key != round(key))) {
    warning("the states include numbers that are not whole (", .vlt_list_text(lab[key != round(key)], 3L),
            "): are they states? (give 'states' to say so)", call. = FALSE)
  }
}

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
  # Spell number of every position: a new spell starts at the first position
  # and wherever the state changes. Filled column by column, vectorized over
  # the sequences.
  sid <- matrix(0L, n, L)
  sid[, 1] <- 1L
  if (L > 1L) for (p in 2:L) {
    sid[, p] <- sid[, p - 1L] + (codes[, p] != codes[, p - 1L] | is.na(codes[, p - 1L]))
  }
  used <- col(codes) <= len[row(codes)]
  nspell <- integer(n)
  nspell[len > 0L] <- sid[cbind(which(len > 0L), len[len > 0L])]
  S <- max(0L, nspell)
  rows <- row(codes)[used]
  cell <- rows + (sid[used] - 1L) * n
  dur <- matrix(as.double(tabulate(cell, n * S)), n, S)
  states <- matrix(NA_integer_, n, S)
  states[cell] <- codes[used]
  dur[dur == 0] <- NA_real_
  dimnames(states) <- dimnames(dur) <- list(labels, NULL)
  .vlt_new_seq(states, nspell, seq$alphabet, dur, weights = w, missing = seq$missing, id = seq$id)
}

# ---- Methods: a sequence set behaves like a vector of sequences ----------------

#' Sequence sets as R objects
#'
#' A [vlt_seq()] set behaves like a vector of sequences: `length()`,
#' `names()` and `labels()` (the sequence labels), `s[i]` (sequences) and
#' `s[i, j]` (sequences and positions; `j` counts positions, and keeps the
#' time labels), `c()` of sets with the same alphabet, `rev()` (each
#' sequence read backwards), `unique()` (the distinct sequences, see
#' [vlt_distinct()]), `weights()`, and the coercions `as.character()` (one
#' string per sequence), `as.matrix()` (a character matrix of states, `NA`
#' after each end) and `as.data.frame()` (wide: one factor column per
#' position, row names the labels; long: one row per position with
#' columns `id`, `time` and `state`, or for spells one row per spell with
#' `id`, `start`, `end` and `state`).
#'
#' In the long format, positions in the explicit missing state are left out
#' (as they were absent from the data), and so is the missing state from the
#' levels of `state`, unless `missing = TRUE`; so long data read by
#' [vlt_seq_long()] come back as they were.
#'
#' @param x,object A `vlt_seq` object.
#' @param i Sequences: numbers, labels or a logical vector.
#' @param j Positions (sequences of positions only).
#' @param drop Unused (a set stays a set).
#' @param format `"wide"` or `"long"`.
#' @param missing For the long format: `TRUE` to keep the positions in the
#'   missing state.
#' @param row.names,optional Unused.
#' @param incomparables Unused.
#' @param ... For `c()`, further sets; otherwise unused.
#' @return A `vlt_seq` object, or the coerced object.
#' @examples
#' s <- vlt_seq(rbind(a = c("x", "y", "y"), b = c("y", "x", NA)),
#'              time = c(2001, 2002, 2003), weights = c(2, 1))
#' names(s)
#' s[, 2:3]
#' as.character(rev(s))
#' as.data.frame(s, format = "long")
#' c(s, s["a"])
#' @name vlt_seq_methods
NULL

#' @export
length.vlt_seq <- function(x) length(x$lengths)

#' @rdname vlt_seq_methods
#' @export
names.vlt_seq <- function(x) .vlt_labels(x)

#' @rdname vlt_seq_methods
#' @export
labels.vlt_seq <- function(object, ...) .vlt_labels(object)

#' @rdname vlt_seq_methods
#' @importFrom stats weights
#' @export
weights.vlt_seq <- function(object, ...) .vlt_seq_weights(object)

#' @rdname vlt_seq_methods
#' @export
`[.vlt_seq` <- function(x, i, j, drop = FALSE) {
  if (!missing(i)) {
    idx <- seq_along(x$lengths)
    names(idx) <- .vlt_labels(x)
    if (is.character(i)) {
      miss <- which(!(i %in% names(idx)))
      if (length(miss)) .vlt_stop("i", "names sequences that do not exist: ", .vlt_list_text(i[miss]))
    }
    sel <- unname(idx[i])
    if (anyNA(sel)) .vlt_stop("i", "selects sequences that do not exist")
  } else {
    sel <- seq_along(x$lengths)
  }
  len <- x$lengths[sel]
  L <- max(0L, len)
  codes <- x$codes[sel, seq_len(L), drop = FALSE]
  dur <- if (is.null(x$durations)) NULL else x$durations[sel, seq_len(L), drop = FALSE]
  time <- x$time
  if (!is.null(time)) time <- time[seq_len(L)]
  if (!missing(j)) {
    if (!is.null(x$durations)) .vlt_stop("j", "selects positions, which sequences of spells do not have")
    pos <- seq_len(ncol(x$codes))
    names(pos) <- as.character(x$time)
    pj <- unname(pos[j])
    if (anyNA(pj)) .vlt_stop("j", sprintf("selects positions that do not exist (the set has %d)", ncol(x$codes)))
    codes <- x$codes[sel, pj, drop = FALSE]
    present <- !is.na(codes)
    len <- if (length(pj)) as.integer(rowSums(present)) else integer(length(sel))
    gap <- which(len > 0L & vapply(seq_along(sel), function(r) any(!present[r, seq_len(len[r])]), TRUE))
    if (length(gap)) {
      lab <- rownames(codes)[gap]
      .vlt_stop("j", "leaves a gap (a position past the end followed by a state) in ", .vlt_rows_text(gap, lab))
    }
    L <- max(0L, len)
    codes <- codes[, seq_len(L), drop = FALSE]
    time <- x$time[pj][seq_len(L)]
  }
  .vlt_new_seq(codes, len, x$alphabet, dur, weights = .vlt_seq_weights(x)[sel], time = time,
               missing = x$missing, id = if (is.null(x$id)) NULL else x$id[sel],
               origin = if (is.null(x$origin)) NULL else x$origin[sel])
}

#' @rdname vlt_seq_methods
#' @export
c.vlt_seq <- function(...) {
  sets <- list(...)
  ok <- vapply(sets, inherits, TRUE, "vlt_seq")
  if (!all(ok)) .vlt_stop("...", "must all be vlt_seq objects; not so for argument ", which(!ok)[1])
  first <- sets[[1]]
  for (k in seq_along(sets)[-1L]) {
    s <- sets[[k]]
    if (!identical(s$alphabet, first$alphabet)) {
      .vlt_stop("...", sprintf("must share one alphabet; set %d has (%s), set 1 has (%s)", k,
                               .vlt_list_text(s$alphabet), .vlt_list_text(first$alphabet)))
    }
    if (is.null(s$durations) != is.null(first$durations)) {
      .vlt_stop("...", sprintf("must be all sequences of spells or all of positions; set %d differs from set 1", k))
    }
  }
  L <- max(vapply(sets, function(s) ncol(s$codes), 1L))
  time <- NULL
  if (is.null(first$durations)) {
    longest <- sets[[which.max(vapply(sets, function(s) ncol(s$codes), 1L))]]$time
    for (k in seq_along(sets)) {
      tk <- sets[[k]]$time
      if (!identical(as.character(tk), as.character(longest)[seq_along(tk)])) {
        .vlt_stop("...", sprintf("must have the same time labels; set %d has %s where the longest has %s", k,
                                 .vlt_list_text(as.character(tk), 4L), .vlt_list_text(as.character(longest), 4L)))
      }
    }
    time <- longest
  }
  pad <- function(m, fill) {
    out <- matrix(fill, nrow(m), L)
    out[, seq_len(ncol(m))] <- m
    out
  }
  codes <- do.call(rbind, lapply(sets, function(s) pad(s$codes, NA_integer_)))
  rownames(codes) <- unlist(lapply(sets, .vlt_labels), use.names = FALSE)
  dur <- NULL
  if (!is.null(first$durations)) {
    dur <- do.call(rbind, lapply(sets, function(s) pad(s$durations, NA_real_)))
    dimnames(dur) <- list(rownames(codes), NULL)
  }
  ids <- if (all(vapply(sets, function(s) !is.null(s$id), TRUE))) unlist(lapply(sets, `[[`, "id")) else NULL
  origin <- NULL
  if (any(vapply(sets, function(s) !is.null(s$origin), TRUE))) {
    origin <- unlist(lapply(sets, function(s) if (is.null(s$origin)) rep(0, length(s$lengths)) else s$origin))
    # Starts that are all dates (or all date-times) stay so.
    if (length(unique(lapply(sets, function(s) class(s$origin)))) == 1L &&
        inherits(first$origin, c("Date", "POSIXct"))) {
      origin <- do.call(c, lapply(sets, `[[`, "origin"))
    }
  }
  miss <- unique(unlist(lapply(sets, `[[`, "missing")))
  .vlt_new_seq(codes, unlist(lapply(sets, `[[`, "lengths")), first$alphabet, dur,
               weights = unlist(lapply(sets, .vlt_seq_weights)), time = time,
               missing = if (length(miss)) miss[1] else NULL, id = ids, origin = origin)
}

#' @rdname vlt_seq_methods
#' @export
rev.vlt_seq <- function(x) {
  n <- length(x$lengths)
  L <- ncol(x$codes)
  codes <- x$codes
  dur <- x$durations
  if (n && L) {
    idx <- cbind(rep(seq_len(n), L), as.vector(pmax(1L, x$lengths - col(codes) + 1L)))
    used <- col(codes) <= x$lengths[row(codes)]
    nc <- matrix(codes[idx], n, L)
    nc[!used] <- NA_integer_
    dimnames(nc) <- dimnames(codes)
    codes <- nc
    if (!is.null(dur)) {
      nd <- matrix(dur[idx], n, L)
      nd[!used] <- NA_real_
      dimnames(nd) <- dimnames(dur)
      dur <- nd
    }
  }
  # Reversed sequences of different lengths no longer share a time axis, so
  # the positions get plain numbers unless every sequence fills it.
  time <- if (is.null(dur) && all(x$lengths == L)) rev(x$time) else NULL
  .vlt_new_seq(codes, x$lengths, x$alphabet, dur, weights = .vlt_seq_weights(x), time = time,
               missing = x$missing, id = x$id, origin = NULL)
}

#' @rdname vlt_seq_methods
#' @export
unique.vlt_seq <- function(x, incomparables = FALSE, ...) vlt_distinct(x)$seq

#' @rdname vlt_seq_methods
#' @export
as.character.vlt_seq <- function(x, ...) unname(format(x))

#' @rdname vlt_seq_methods
#' @export
as.matrix.vlt_seq <- function(x, ...) {
  n <- length(x$lengths)
  m <- matrix(x$alphabet[x$codes + 1L], n, ncol(x$codes),
              dimnames = list(.vlt_labels(x), if (is.null(x$time)) NULL else as.character(x$time)))
  m
}

#' @rdname vlt_seq_methods
#' @export
as.data.frame.vlt_seq <- function(x, row.names = NULL, optional = FALSE, ..., format = c("wide", "long"),
                                  missing = FALSE) {
  if (missing(format)) format <- "wide"
  format <- .vlt_choice(format, c("wide", "long"), "format")
  .vlt_flag(missing, "missing")
  n <- length(x$lengths)
  labels <- .vlt_labels(x)
  ids <- if (is.null(x$id)) labels else x$id
  if (format == "wide") {
    m <- as.matrix(x)
    cols <- lapply(seq_len(ncol(m)), function(p) factor(m[, p], levels = x$alphabet))
    names(cols) <- if (is.null(x$time)) paste0("s", seq_len(ncol(m))) else as.character(x$time)
    df <- as.data.frame(cols, optional = TRUE, stringsAsFactors = FALSE)
    if (!length(cols)) df <- data.frame(row.names = seq_len(n))
    row.names(df) <- labels
    if (!is.null(x$durations)) {
      d <- as.data.frame(x$durations, optional = TRUE)
      names(d) <- paste0("d", seq_len(ncol(d)))
      df <- cbind(df, d)
    }
    return(df)
  }
  used <- col(x$codes) <= x$lengths[row(x$codes)]
  if (!missing && !is.null(x$missing)) used <- used & x$alphabet[x$codes + 1L] %in% setdiff(x$alphabet, x$missing)
  used[is.na(used)] <- FALSE
  # Row by row, then position by position.
  cell <- which(t(used))
  r <- (cell - 1L) %/% ncol(x$codes) + 1L
  p <- (cell - 1L) %% ncol(x$codes) + 1L
  # Without its positions, the missing state is no level either.
  lev <- if (missing || is.null(x$missing)) x$alphabet else setdiff(x$alphabet, x$missing)
  state <- factor(x$alphabet[x$codes[cbind(r, p)] + 1L], levels = lev)
  if (is.null(x$durations)) {
    return(data.frame(id = ids[r], time = x$time[p], state = state, stringsAsFactors = FALSE))
  }
  origin <- if (is.null(x$origin)) rep(0, n) else x$origin
  ends <- x$durations
  ends[is.na(ends)] <- 0
  ends <- t(apply(ends, 1L, cumsum))
  if (ncol(x$durations) == 1L) ends <- matrix(ends, ncol = 1L)
  ends <- ends + as.double(unclass(origin))
  end <- ends[cbind(r, p)]
  start <- end - x$durations[cbind(r, p)]
  # Times of the class of the origin (dates, date-times), as they came in.
  as_time <- function(v) {
    if (inherits(origin, "Date")) return(structure(v, class = "Date"))
    if (inherits(origin, "POSIXct")) return(structure(v, class = c("POSIXct", "POSIXt"), tzone = attr(origin, "tzone")))
    v
  }
  data.frame(id = ids[r], start = as_time(start), end = as_time(end), state = state,
             stringsAsFactors = FALSE)
}

# Durations printed with 3 significant digits (whole numbers in full).
.vlt_format_durations <- function(d) {
  out <- formatC(d, digits = 3L, format = "fg")
  whole <- !is.na(d) & d == round(d) & abs(d) < 1e15
  out[whole] <- sprintf("%.0f", d[whole])
  trimws(out)
}

#' @export
format.vlt_seq <- function(x, ...) {
  n <- length(x$lengths)
  if (n == 0L) return(character(0))
  st <- matrix(x$alphabet[x$codes + 1L], n, ncol(x$codes))
  if (!is.null(x$durations)) {
    st[] <- ifelse(is.na(st), NA, paste0(st, "/", .vlt_format_durations(x$durations)))
  }
  out <- character(n)
  for (r in seq_len(n)) out[r] <- paste(st[r, seq_len(x$lengths[r])], collapse = "-")
  out[x$lengths == 0L] <- "(empty)"
  names(out) <- .vlt_labels(x)
  out
}

#' @export
print.vlt_seq <- function(x, n = 10L, ...) {
  N <- length(x$lengths)
  kind <- if (is.null(x$durations)) "sequence" else "sequence of spells"
  if (N != 1L) kind <- sub("sequence", "sequences", kind)
  a <- length(x$alphabet)
  w <- .vlt_seq_weights(x)
  cat(sprintf("%d state %s over %d state%s (%s)%s\n", N, kind, a, if (a == 1L) "" else "s",
              .vlt_list_text(x$alphabet, count = FALSE),
              if (any(w != 1)) sprintf(", weighted (total %s)", format(sum(w), digits = 6)) else ""))
  if (N) {
    show <- seq_len(min(N, n))
    txt <- format(x[show])
    lab <- format(names(txt))
    cat(paste0(lab, "  ", txt), sep = "\n")
    if (N > n) cat(sprintf("... and %d more\n", N - n))
  }
  invisible(x)
}

#' @export
summary.vlt_seq <- function(object, ...) {
  key <- .vlt_row_keys(object$codes, if (is.null(object$durations)) NULL else object$durations)
  w <- .vlt_seq_weights(object)
  time <- vlt_statedist(object, by = "total")[1, ]
  out <- list(n = length(object$lengths), distinct = sum(!duplicated(key)),
              alphabet = object$alphabet, lengths = summary(object$lengths),
              spells = !is.null(object$durations), time = time,
              weights = if (any(w != 1)) sum(w) else NULL)
  class(out) <- "summary.vlt_seq"
  out
}

#' @export
print.summary.vlt_seq <- function(x, ...) {
  cat(sprintf("%d %s, %d distinct%s\n", x$n,
              if (x$spells) "sequences of spells" else "sequences", x$distinct,
              if (is.null(x$weights)) "" else sprintf("; total weight %s", format(x$weights, digits = 6))))
  cat("Lengths:\n")
  print(x$lengths)
  cat(if (x$spells) "Time spent in each state" else "Positions in each state",
      if (is.null(x$weights)) ":\n" else " (weighted):\n", sep = "")
  print(x$time)
  invisible(x)
}

#' Distinct sequences
#'
#' The distinct sequences of a set (in the order of their first
#' appearance, with the labels of their first occurrence), how many times
#' each occurs, their summed weights, and the map from every sequence to its
#' distinct one. Distances computed on the distinct set and expanded with
#' the map are those of the full set, for every method; clustering the
#' distinct set with the counts (or summed weights) as `members` is
#' clustering the full set.
#'
#' @section Weighted clustering:
#' With `u <- vlt_distinct(s)` and `du <- vlt_dist(u$seq, ...)`, clustering
#' the distinct sequences with their counts `u$count` (or summed case
#' weights `u$weight`) as the sizes of the items is clustering the whole
#' set, where each sequence counts as many times as it occurs (or with its
#' weight):
#' * [stats::hclust()] with `members = u$count` reads the distances as
#'   distances between groups of that many identical sequences. For the
#'   methods `"single"`, `"complete"`, `"average"`, `"mcquitty"`,
#'   `"centroid"` and `"median"` these are the distances themselves, so
#'   `hclust(du, method, members = u$count)` merges as `hclust()` of the
#'   whole set does (without the merges at height 0 of identical
#'   sequences). Ward's methods merge on the increase of the within-group
#'   sum of squares, which for two groups of `a` and `b` identical
#'   sequences at distance `d` is that of two single sequences at distance
#'   `d sqrt(2 a b / (a + b))` (`"ward.D2"`; `d * 2 a b / (a + b)` for
#'   `"ward.D"`), so scale the distances first (see the example).
#' * [cluster::pam()] takes no weights. With counts, give it the matrix of
#'   the whole set expanded from the distinct one,
#'   `as.dist(as.matrix(du)[u$map, u$map])`: only the distinct pairs were
#'   computed. With case weights that are not counts, cluster by a method
#'   that takes them (as above) and find each group's weighted medoid with
#'   `vlt_medoids(du, groups, weights = u$weight)`.
#'
#' `cutree(h, k)[u$map]` gives the group of every sequence of the set. The
#' same recipes weigh the sequences of any set by their case weights:
#' `members = weights(s)`.
#'
#' @param seq A [vlt_seq()] object.
#' @return A list with `seq` (the distinct sequences, a `vlt_seq` whose
#'   weights are the summed weights), `count` (integer, one per distinct
#'   sequence), `weight` (the summed weights) and `map` (integer, one per
#'   sequence of `seq`: the number of its distinct sequence).
#' @examples
#' s <- vlt_seq(rbind(a = c("x", "y"), b = c("y", "y"), c = c("x", "y")))
#' u <- vlt_distinct(s)
#' u$count
#' u$map
#' d <- vlt_dist(u$seq, "hamming")
#' full <- as.matrix(d)[u$map, u$map]
#' dimnames(full) <- list(names(s), names(s))
#' as.dist(full)
#' hclust(d, "average", members = u$count)
#' # Ward's method: distances scaled by the sizes of the two items.
#' w <- u$count
#' h <- hclust(as.dist(as.matrix(d) * sqrt(2 * outer(w, w) / outer(w, w, "+"))),
#'             "ward.D2", members = w)
#' cutree(h, 2)[u$map]
#' @export
vlt_distinct <- function(seq) {
  .vlt_check_seq(seq)
  key <- .vlt_row_keys(seq$codes, seq$durations)
  first <- which(!duplicated(key))
  map <- match(key, key[first])
  w <- .vlt_seq_weights(seq)
  weight <- as.vector(tapply(w, factor(map, levels = seq_along(first)), sum))
  weight[is.na(weight)] <- 0
  u <- seq[first]
  u$weights <- weight
  list(seq = u, count = tabulate(map, length(first)), weight = weight, map = map)
}

# One string per row that is equal for two rows exactly when their states
# (and durations, when given) are equal. Durations are written in
# hexadecimal, which keeps every bit.
.vlt_row_keys <- function(codes, durations = NULL) {
  n <- nrow(codes)
  L <- ncol(codes)
  if (L == 0L) return(rep("", n))
  key <- do.call(paste, c(lapply(seq_len(L), function(p) codes[, p]), sep = " "))
  if (!is.null(durations)) {
    dkey <- do.call(paste, c(lapply(seq_len(L), function(p) sprintf("%a", durations[, p])), sep = " "))
    key <- paste(key, dkey, sep = "|")
  }
  key
}
