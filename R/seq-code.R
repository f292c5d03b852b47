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
              .vlt_rows_text(ur, sprintf(if (positions) "%s (\"%s\" at position %d)" else "%s (\"%s\")",
                                         labels[ur], as.vector(values)[first], p[match(ur, r)])))
  }
  if (warn) .vlt_warn_not_states(values, key, lab, columns)
  list(codes = matrix(as.integer(codes), n, ncol(values)), alphabet = lab)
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
