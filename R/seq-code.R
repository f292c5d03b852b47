# Coding of states: the values of a table, their labels, and their codes over
# an alphabet.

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

# The states of a wide table as `.vlt_state_values()` gives them, without
# copying what the coding reads as it stands: a character or numeric matrix
# is kept (with its dimnames, which the coding ignores), and a data frame of
# character and factor columns is kept as its list of columns. Anything
# else takes the plain conversion.
.vlt_state_table <- function(data) {
  if (is.matrix(data) && (is.character(data) || is.numeric(data)) && !is.object(data)) {
    return(list(values = data, levels = NULL))
  }
  if (is.data.frame(data) && length(data) &&
      all(vapply(data, function(col) {
        # Classed text may turn into other text through its own methods.
        identical(class(col), "factor") || identical(class(col), c("ordered", "factor")) ||
          (is.character(col) && !is.object(col) && is.null(dim(col)))
      }, TRUE))) {
    levels <- NULL
    if (all(vapply(data, is.factor, TRUE))) levels <- unique(unlist(lapply(data, levels), use.names = FALSE))
    cols <- lapply(data, function(col) if (is.factor(col)) col else as.vector(col))
    names(cols) <- NULL
    return(list(values = cols, levels = levels))
  }
  .vlt_state_values(data)
}

# A table of state values as one matrix: the list of character and factor
# columns of .vlt_state_table() turned into text, as .vlt_state_values()
# turns such a data frame.
.vlt_state_matrix <- function(values, n) {
  if (!is.list(values)) return(values)
  matrix(unlist(lapply(values, as.character), use.names = FALSE), n)
}

# Codes (from 0, NA where the value is NA) of a table of state values (a
# matrix, or a list of character and factor columns) over the alphabet:
# `states` when given (values matched on their values, names as labels),
# else the factor levels, else the sorted distinct values. The distinct
# values and the codes come from the compiled coder, which matches strings
# by identity; a string it cannot match that way is matched by match(),
# which also knows strings that differ only in their encoding.
.vlt_code_states <- function(values, states, levels, labels, keep_unused = FALSE, warn = TRUE,
                             columns = NULL, what = "data", positions = TRUE, states_arg = "states") {
  listed <- is.list(values)
  n <- if (listed) length(values[[1L]]) else nrow(values)
  L <- if (listed) length(values) else ncol(values)
  named <- FALSE
  if (!is.null(states)) {
    if (!is.atomic(states) || length(states) == 0L || anyNA(states)) {
      .vlt_stop(states_arg, "must be a vector of states without NA")
    }
    if (is.factor(states)) states <- as.character(states)
    named <- !is.null(names(states)) && all(nzchar(names(states)))
    lab <- if (named) names(states) else .vlt_value_labels(states)
    if (anyDuplicated(states)) {
      .vlt_stop(states_arg, "holds a state more than once: ", lab[anyDuplicated(states)])
    }
    key <- states
    if (is.numeric(states) && !is.numeric(values)) key <- .vlt_value_labels(states)
    if (is.character(states) && is.numeric(values)) {
      # Numbers matched on their labels: the plain path, as it stands.
      return(.vlt_code_states_labelled(values, states, labels, warn, columns, what, positions, states_arg))
    }
  } else {
    used <- unique(.vlt_seq_distinct_values_native(values))
    key <- if (!is.null(levels)) {
      lv <- levels
      if (!keep_unused) lv <- lv[lv %in% used]
      lv
    } else {
      sort(used)
    }
    lab <- .vlt_value_labels(key)
  }
  if (anyDuplicated(lab)) {
    .vlt_stop(states_arg, "gives two states the label \"", lab[anyDuplicated(lab)], "\"; labels must differ")
  }
  dims <- c(as.integer(n), as.integer(L))
  codes <- NULL
  if (is.character(key) == !is.numeric(values) && (is.character(key) || is.numeric(key))) {
    codes <- .vlt_seq_code_native(values, dims, key)
  }
  if (is.null(codes)) {
    values <- .vlt_state_matrix(values, n)
    codes <- matrix(as.integer(match(as.vector(values), key) - 1L), n, L)
    bad <- which(is.na(codes) & !is.na(as.vector(values)))
    if (length(bad)) {
      .vlt_stop_not_in_alphabet(what, bad, n, as.vector(values), labels, lab, states, named,
                                positions, states_arg)
    }
  }
  if (warn) .vlt_warn_not_states(codes, key, lab, columns)
  list(codes = codes, alphabet = lab)
}

# The plain coding of numbers over character states.
.vlt_code_states_labelled <- function(values, states, labels, warn, columns, what, positions, states_arg) {
  values <- .vlt_state_matrix(values, length(labels))
  n <- nrow(values)
  na <- is.na(values)
  named <- !is.null(names(states)) && all(nzchar(names(states)))
  lab <- if (named) names(states) else .vlt_value_labels(states)
  if (anyDuplicated(lab)) {
    .vlt_stop(states_arg, "gives two states the label \"", lab[anyDuplicated(lab)], "\"; labels must differ")
  }
  key <- states
  L <- ncol(values)
  values <- matrix(.vlt_value_labels(as.vector(values)), n, L)
  codes <- match(as.vector(values), key) - 1L
  bad <- which(is.na(codes) & !as.vector(na))
  if (length(bad)) {
    .vlt_stop_not_in_alphabet(what, bad, n, as.vector(values), labels, lab, states, named, positions, states_arg)
  }
  if (warn) .vlt_warn_not_states(values, key, lab, columns)
  list(codes = matrix(as.integer(codes), n, L), alphabet = lab)
}

# The error for values that match no state: the first bad value of each row
# (and its position), against the alphabet. With a named `states`, the values
# are matched on its values, not on its names (the labels), and the message
# says so; data that hold the names get told how to give them.
.vlt_stop_not_in_alphabet <- function(what, bad, n, values, labels, lab, states, named, positions,
                                      states_arg) {
  r <- (bad - 1L) %% n + 1L
  p <- (bad - 1L) %/% n + 1L
  ur <- sort(unique(r))
  first <- bad[match(ur, r)]
  value <- values[first]
  rows <- if (positions) {
    sprintf("%s (\"%s\" at position %d)", labels[ur], value, p[match(ur, r)])
  } else {
    sprintf("%s (\"%s\")", labels[ur], value)
  }
  if (!named) {
    .vlt_stop(what, "holds states that are not in the alphabet (", .vlt_list_text(lab), "): ",
              .vlt_rows_text(ur, rows))
  }
  hint <- ""
  if (any(as.character(values[bad]) %in% lab)) {
    hint <- sprintf("; the data hold the names of '%s' (the labels), not its values: give the labels as the states, %s = c(%s)",
                    states_arg, states_arg, .vlt_list_text(sprintf("\"%s\"", lab)))
  }
  .vlt_stop(what, sprintf("holds states that are not among the values of '%s' (%s, labelled %s): ", states_arg,
                          .vlt_list_text(.vlt_value_labels(unname(states))), .vlt_list_text(lab)),
            .vlt_rows_text(ur, rows), hint)
}

# Data that look like something other than states get a warning: many
# distinct values, a column with a different value in every row (an id),
# fractional numbers (measurements).
.vlt_warn_not_states <- function(values, key, lab, columns) {
  if (length(key) > 50L) {
    warning(sprintf("the data hold %d distinct states; are they states? (give 'states' to say so)",
                    length(key)), call. = FALSE)
  }
  # A column of n values over fewer than n states repeats one.
  if (!is.null(columns) && nrow(values) >= 10L && ncol(values) && nrow(values) <= length(key)) {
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
