# The plain R code that built sets before the compiled coder, kept as the
# oracle of its tests: oracle_vlt_seq() builds a set as vlt_seq() must,
# oracle_vlt_distinct() and oracle_vlt_prepare() group it as vlt_distinct()
# and .vlt_prepare() must, and oracle_vlt_code_states() and
# oracle_vlt_apply_missing() are the steps the long and spell readers share;
# oracle_vlt_spells() turns a set into spells as vlt_spells() must.

oracle_vlt_seq <- function(data, states = NULL, id = NULL, time = NULL, weights = NULL,
                    na_start = "error", na_middle = "error", na_end = "drop",
                    na_state = "*", durations = NULL, keep_unused = FALSE, alphabet = NULL) {
  if (inherits(data, "vlt_seq")) return(data)
  states_arg <- "states"
  if (!is.null(alphabet)) {
    if (!is.null(states)) veltris:::.vlt_stop("alphabet", "is the former name of 'states': give only one of them")
    states <- alphabet
    states_arg <- "alphabet"
  }
  rules <- veltris:::.vlt_na_rules(na_start, na_middle, na_end, na_state)
  veltris:::.vlt_flag(keep_unused, "keep_unused")
  if (is.null(dim(data)) && is.atomic(data) && !is.null(data)) {
    data <- matrix(data, nrow = 1L)
    if (!is.null(durations) && is.null(dim(durations))) durations <- matrix(durations, nrow = 1L)
  }
  if (!is.data.frame(data) && !is.matrix(data)) {
    veltris:::.vlt_stop("data", "must be a matrix, a data frame or a vector of states")
  }
  n <- nrow(data)
  auto_names <- is.data.frame(data) && .row_names_info(data) < 0L
  labels <- if (auto_names) NULL else rownames(data)
  ids <- NULL
  # Columns named by `id` and `weights` are taken out of the positions.
  drop_cols <- integer(0)
  if (!is.null(id)) {
    col <- veltris:::.vlt_column_ref(id, data, "id")
    if (!is.null(col)) {
      drop_cols <- c(drop_cols, col)
      id <- data[, col, drop = TRUE]
      if (is.factor(id)) id <- as.character(id)
    }
    if (!is.atomic(id) || length(id) != n) {
      veltris:::.vlt_stop("id", sprintf("must be a column name of 'data' or a vector of %d ids, one per row", n))
    }
    if (anyNA(id)) veltris:::.vlt_stop("id", "is missing for ", veltris:::.vlt_rows_text(which(is.na(id))))
    labels <- veltris:::.vlt_value_labels(id)
    dup <- which(duplicated(id) | duplicated(id, fromLast = TRUE))
    if (length(dup)) veltris:::.vlt_stop("id", "repeats: ", veltris:::.vlt_rows_text(dup, labels[dup], what = "rows with ids"),
                               "; one row per sequence")
    ids <- id
  }
  if (!is.null(weights) && is.character(weights) && length(weights) == 1L) {
    col <- veltris:::.vlt_column_ref(weights, data, "weights")
    if (!is.null(col)) {
      drop_cols <- c(drop_cols, col)
      weights <- data[, col, drop = TRUE]
    }
  }
  if (length(drop_cols)) data <- data[, -drop_cols, drop = FALSE]
  if (is.null(labels)) labels <- as.character(seq_len(n))
  labels <- as.character(labels)
  weights <- veltris:::.vlt_case_weights(weights, n, labels)
  L <- ncol(data)
  if (is.null(time)) {
    time <- colnames(data)
    if (is.null(time)) time <- seq_len(L)
  } else if (!is.atomic(time) || length(time) != L) {
    veltris:::.vlt_stop("time", sprintf("must hold %d labels, one per position (column) of 'data'", L))
  }
  vals <- oracle_vlt_state_values(data)
  coded <- oracle_vlt_code_states(vals$values, states, vals$levels, labels, keep_unused,
                            warn = is.null(states), columns = if (is.null(colnames(data))) seq_len(L) else colnames(data),
                            states_arg = states_arg)
  if (!is.null(durations) && !identical(unname(rules[1:3]), c("error", "error", "drop"))) {
    veltris:::.vlt_stop("durations", "goes with the default missing rules only; for spells with gaps see vlt_seq_spells()")
  }
  built <- oracle_vlt_apply_missing(coded$codes, coded$alphabet, rules, labels)
  codes <- built$codes
  lengths <- built$lengths
  Lmax <- ncol(codes)
  dimnames(codes) <- list(labels, NULL)

  dur <- NULL
  if (!is.null(durations)) {
    if (is.data.frame(durations)) durations <- as.matrix(durations)
    if (!is.matrix(durations) || !is.numeric(durations) || nrow(durations) != n || ncol(durations) != L) {
      veltris:::.vlt_stop("durations", sprintf("must be a numeric matrix of %d rows and %d columns, the shape of 'data'", n, L))
    }
    dur <- matrix(as.double(durations), n, L)[, seq_len(Lmax), drop = FALSE]
    used <- col(dur) <= lengths[row(dur)]
    badd <- which(used & !(is.finite(dur) & dur > 0))
    if (length(badd)) {
      r <- (badd - 1L) %% n + 1L
      p <- (badd - 1L) %/% n + 1L
      ur <- sort(unique(r))
      at <- match(ur, r)
      veltris:::.vlt_stop("durations", "must be positive and finite at every state; not so in ",
                veltris:::.vlt_rows_text(ur, sprintf("%s (%s at position %d)", labels[ur],
                                           format(dur[badd[at]], trim = TRUE), p[at])))
    }
    dur[!used] <- NA_real_
    dimnames(dur) <- list(labels, NULL)
    time <- NULL
  } else {
    time <- time[seq_len(Lmax)]
  }
  veltris:::.vlt_new_seq(codes, lengths, built$alphabet, dur, weights = weights, time = time,
               missing = built$missing, id = ids)
}

oracle_vlt_state_values <- function(data) {
  n <- nrow(data)
  levels <- NULL
  if (is.data.frame(data)) {
    ok <- vapply(data, function(col) is.atomic(col) && (is.factor(col) || is.character(col) ||
                                                          is.numeric(col) || is.logical(col)), TRUE)
    if (!all(ok)) {
      veltris:::.vlt_stop("data", "must hold factor, character or numeric states in every column; not so for ",
                veltris:::.vlt_rows_text(which(!ok), names(data)[!ok], what = "columns"))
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
      nlab <- veltris:::.vlt_value_labels(nv)
      matrix(unlist(lapply(data, function(col) {
        if (is.numeric(col)) nlab[match(as.double(col), nv)] else as.character(col)
      }), use.names = FALSE), n)
    }
  } else {
    if (!(is.character(data) || is.numeric(data) || is.logical(data))) {
      veltris:::.vlt_stop("data", "must be a matrix or data frame of factor, character or numeric states")
    }
    values <- data
  }
  dimnames(values) <- NULL
  if (is.logical(values)) storage.mode(values) <- "character"
  list(values = values, levels = levels)
}

oracle_vlt_code_states <- function(values, states, levels, labels, keep_unused = FALSE, warn = TRUE,
                             columns = NULL, what = "data", positions = TRUE, states_arg = "states") {
  n <- nrow(values)
  na <- is.na(values)
  if (!is.null(states)) {
    if (!is.atomic(states) || length(states) == 0L || anyNA(states)) {
      veltris:::.vlt_stop(states_arg, "must be a vector of states without NA")
    }
    if (is.factor(states)) states <- as.character(states)
    lab <- if (!is.null(names(states)) && all(nzchar(names(states)))) names(states) else veltris:::.vlt_value_labels(states)
    if (anyDuplicated(states)) {
      veltris:::.vlt_stop(states_arg, "holds a state more than once: ", lab[anyDuplicated(states)])
    }
    key <- states
    if (is.numeric(states) && !is.numeric(values)) key <- veltris:::.vlt_value_labels(states)
    if (is.character(states) && is.numeric(values)) values <- veltris:::.vlt_value_labels(values)
  } else {
    key <- if (!is.null(levels)) {
      lv <- levels
      if (!keep_unused) lv <- lv[lv %in% values[!na]]
      lv
    } else {
      v <- unique(as.vector(values[!na]))
      if (is.numeric(v)) sort(v) else sort(v)
    }
    lab <- veltris:::.vlt_value_labels(key)
  }
  if (anyDuplicated(lab)) {
    veltris:::.vlt_stop(states_arg, "gives two states the label \"", lab[anyDuplicated(lab)], "\"; labels must differ")
  }
  codes <- match(as.vector(values), key) - 1L
  bad <- which(is.na(codes) & !as.vector(na))
  if (length(bad)) {
    r <- (bad - 1L) %% n + 1L
    p <- (bad - 1L) %/% n + 1L
    ur <- sort(unique(r))
    first <- bad[match(ur, r)]
    veltris:::.vlt_stop(what, "holds states that are not in the alphabet (", veltris:::.vlt_list_text(lab), "): ",
              veltris:::.vlt_rows_text(ur, sprintf(if (positions) "%s (\"%s\" at position %d)" else "%s (\"%s\")",
                                         labels[ur], as.vector(values)[first], p[match(ur, r)])))
  }
  if (warn) oracle_vlt_warn_not_states(values, key, lab, columns)
  list(codes = matrix(as.integer(codes), n, ncol(values)), alphabet = lab)
}

oracle_vlt_warn_not_states <- function(values, key, lab, columns) {
  if (length(key) > 50L) {
    warning(sprintf("the data hold %d distinct states; are they states? (give 'states' to say so)",
                    length(key)), call. = FALSE)
  }
  if (!is.null(columns) && nrow(values) >= 10L && ncol(values)) {
    ids <- which(apply(values, 2L, function(v) !anyNA(v) && !anyDuplicated(v)))
    if (length(ids)) {
      warning(sprintf("every value of %s differs from the others: is it an id? (see 'id')",
                      veltris:::.vlt_rows_text(ids, columns[ids], what = "columns")), call. = FALSE)
    }
  }
  if (is.double(key) && any(key != round(key))) {
    warning("the states include numbers that are not whole (", veltris:::.vlt_list_text(lab[key != round(key)], 3L),
            "): are they states? (give 'states' to say so)", call. = FALSE)
  }
}

oracle_vlt_apply_missing <- function(codes, alphabet, rules, labels, what = "data", unit = "rows", time = NULL) {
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
      veltris:::.vlt_stop(what, "has missing states ", place[[k]], " in ",
                veltris:::.vlt_rows_text(r, sprintf("%s (%s)", labels[r], at), what = unit), "; ", hint[[k]])
    }
  }
  missing <- NULL
  if (any(rules[c("start", "middle", "end")] == "state") &&
      any(where$start & rules[["start"]] == "state" | where$middle & rules[["middle"]] == "state" |
            where$end & rules[["end"]] == "state")) {
    if (rules[["state"]] %in% alphabet) {
      veltris:::.vlt_stop("na_state", sprintf("is \"%s\", which is already a state; give another name", rules[["state"]]))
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

oracle_vlt_distinct <- function(seq) {
  veltris:::.vlt_check_seq(seq)
  key <- oracle_vlt_row_keys(seq$codes, seq$durations)
  first <- which(!duplicated(key))
  map <- match(key, key[first])
  w <- veltris:::.vlt_seq_weights(seq)
  weight <- as.vector(tapply(w, factor(map, levels = seq_along(first)), sum))
  weight[is.na(weight)] <- 0
  u <- seq[first]
  u$weights <- weight
  list(seq = u, count = tabulate(map, length(first)), weight = weight, map = map)
}

oracle_vlt_prepare <- function(seq, spells = FALSE, group = TRUE) {
  codes <- seq$codes
  dur <- if (spells) seq$durations else NULL
  N <- nrow(codes)
  if (group) {
    key <- oracle_vlt_row_keys(codes, dur)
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

# One string per row that is equal for two rows exactly when their states
# (and durations, when given) are equal. Durations are written in
# hexadecimal, which keeps every bit.
oracle_vlt_row_keys <- function(codes, durations = NULL) {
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

oracle_vlt_spells <- function(seq) {
  veltris:::.vlt_check_seq(seq)
  if (!is.null(seq$durations)) return(seq)
  codes <- seq$codes
  len <- seq$lengths
  n <- nrow(codes)
  L <- ncol(codes)
  labels <- veltris:::.vlt_labels(seq)
  w <- veltris:::.vlt_seq_weights(seq)
  if (L == 0L || n == 0L) {
    return(veltris:::.vlt_new_seq(codes, len, seq$alphabet,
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
  veltris:::.vlt_new_seq(states, nspell, seq$alphabet, dur, weights = w, missing = seq$missing, id = seq$id)
}
