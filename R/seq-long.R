#' State sequences from long data
#'
#' Builds a set of sequences from a data frame with one row per
#' observation: an id, a time and the state observed then. The ids keep the
#' order of their first appearance and become the sequence labels.
#'
#' @section Times:
#' `time` may hold numbers (integer or double, or text that reads as
#' numbers), dates (`Date`), date-times (`POSIXct`), durations (`difftime`)
#' or an ordered factor (its levels in their order). The positions keep
#' their times as labels, of the times' own class (dates stay dates), in the
#' `time` element of the result; plots and the long form show them so.
#'
#' @section Positions:
#' Without `grid`, the positions are the distinct time points of the whole
#' data, in increasing order; an id without an observation at a point has a
#' missing state there. Continuous times (years since a transplant, dates of
#' visits) would give about one position per observation, nearly all of them
#' missing in each sequence: when the times give more than 10 times as many
#' positions as a sequence has observations at the median (and more than
#' 20), a warning says so and names a grid to use.
#'
#' `grid` gives the positions:
#' * time points, in increasing order, of the kind of the times (numbers
#'   for numbers, dates for dates, date-times for date-times, durations for
#'   durations, levels or an ordered factor with the same levels for an
#'   ordered factor). A grid that cannot be compared with the times (numbers
#'   against dates, say) is an error that says how to convert one of them.
#' * a step: a single number (in the unit of the times: days for dates,
#'   seconds for date-times, levels for an ordered factor), a `difftime`, or
#'   text such as `"1 year"`, `"3 months"`, `"quarter"`, `"2 weeks"`,
#'   `"day"`, `"6 hours"` for dates and date-times (months, quarters and
#'   years on the calendar, as [seq.Date()] counts them). The points start at
#'   `origin`: by default the earliest time of the data, or a time given as
#'   `origin`, for a grid common to every id; with `origin = "id"` they
#'   start at each id's first observation, and the positions are labelled by
#'   the time since it, in the step's unit (0, 1, 2, ... years for
#'   `"1 year"`).
#'
#' `grid_rule` says which observation gives the state at a point:
#' * `"last"` (the default): the last observation at or before the point,
#'   the state known at that time. Each observation goes to the first point
#'   at or after it; a point without an observation of its own takes the
#'   state of the point before it. A sequence ends at the point of its last
#'   observation (follow-up ends there), and an observation after the last
#'   point falls outside the grid. No state moves backwards in time: a death
#'   recorded four months after a baseline examination at year 0 is the
#'   state at year 1, never at year 0.
#' * `"nearest"`: the observation nearest to the point. Each observation
#'   goes to the point nearest to it (a time halfway between two points
#'   goes to the later one); observations farther than half a step beyond
#'   the first or last point fall outside the grid. A point without an
#'   observation is a missing state. States may move backwards by up to half
#'   a step: a death four months after a baseline examination at year 0
#'   goes to year 0, where it takes the place of the examination.
#'
#' ![The two rules on one patient's examinations](grid-rules.png)
#'
#' `"last"` is the default because it reads the data as they were
#' recorded: the state at a time is never taken from the future, so an
#' absorbing state (death) stays after every examination that preceded it.
#' Its cost is a delay of up to one step: an examination a few days after a
#' yearly point stands for the next one. `"nearest"` suits measurements
#' planned at the points and taken close to them, where the delay would
#' misplace them.
#'
#' `max_gap` (a number in the unit of the times, or a `difftime`) bounds the
#' time between an observation and a point it stands for: farther away, the
#' observation does not count there, and under `"last"` a state is carried
#' forward no longer than `max_gap`, after which the point is missing.
#'
#' When several observations of an id go to the same point, `multiple` says
#' which one stands for it: `"last"` (the default: the latest one, the most
#' recent information), `"first"`, or `"error"`.
#'
#' Positions without an observation, and observations whose state is `NA`,
#' are missing states, which the rules `na_start`, `na_middle` and `na_end`
#' of [vlt_seq()] turn into a shorter sequence, an explicit state or an
#' error (by default a gap at the start or in the middle is an error that
#' names the ids).
#'
#' @section Observations that are not used:
#' A warning counts the observations that stand for no point (outside the
#' grid, farther than `max_gap`, or sharing a point with the one that
#' stands for it) and the ids left with an empty sequence. When more than
#' half of the observations fall outside the grid or farther than
#' `max_gap`, or more than half of the sequences would be empty, the grid
#' does not fit the data and the read is an error that shows the range of
#' the times and of the grid.
#'
#' @section Junk in the states:
#' Empty and blank strings (`""`, `"  "`) in `state` are missing states by
#' default, with a message that counts them (`blank = "state"` keeps them as
#' states). The text `"NA"` is kept as a state, with a warning: if it means
#' a missing value, make it `NA`.
#'
#' Two rows with the same id and the same time, ids or times that are
#' missing, and times of no kind above are errors that name the rows. Data
#' without rows give an empty set.
#'
#' @param data A data frame (or data.table), one row per observation.
#' @param id,time,state The names of the columns that hold the id, the time
#'   and the state.
#' @param grid Optional: increasing time points, the positions of the
#'   sequences (at least 2), or a step between them (see Positions).
#' @param multiple With `grid`: which observation stands for a point when
#'   several of one id go to it, `"last"`, `"first"` or `"error"`.
#' @param weights Optional case weights: the name of a column (constant
#'   within each id) or one number per id, in the order of the ids.
#' @param grid_rule With `grid`: `"last"` (the state at a point is the last
#'   one observed at or before it) or `"nearest"` (the one observed nearest
#'   to it).
#' @param max_gap With `grid`: optional largest time between an observation
#'   and a point it stands for.
#' @param origin With a step as `grid`: where the points start, the
#'   earliest time of the data by default, a time of the kind of `time`, or
#'   `"id"` for each id's first observation.
#' @param blank `"missing"` (default) to read empty and blank strings in
#'   `state` as missing states, `"state"` to keep them as states.
#' @inheritParams vlt_seq
#' @return A [vlt_seq()] object whose `time` are the positions' time points
#'   and `id` the ids as given.
#' @seealso [vlt_seq()], [vlt_seq_spells()], [as.data.frame.vlt_seq()]
#' @examples
#' obs <- data.frame(id = c(7, 7, 7, 9, 9), time = c(0, 1, 3, 0, 2),
#'                   state = c("a", "b", "b", "a", "c"))
#' vlt_seq_long(obs, na_middle = "state")
#' vlt_seq_long(obs, na_middle = "carry")
#' # Continuous times placed on a yearly grid: the state at each year is the
#' # last one observed by then, or the one observed nearest to it.
#' visits <- data.frame(id = c(1, 1, 1, 2, 2), time = c(0, 0.9, 2.2, 0, 1.4),
#'                      state = c("well", "well", "ill", "well", "ill"))
#' vlt_seq_long(visits, grid = 0:3)
#' vlt_seq_long(visits, grid = 0:2, grid_rule = "nearest")
#' # Dates, on a yearly grid from each id's first visit.
#' visits$date <- as.Date("2020-03-01") + round(visits$time * 365.25)
#' vlt_seq_long(visits, time = "date", grid = "1 year", origin = "id")
#' @export
vlt_seq_long <- function(data, id = "id", time = "time", state = "state", grid = NULL,
                         states = NULL, weights = NULL, na_start = "error", na_middle = "error",
                         na_end = "drop", na_state = "*", multiple = "last", keep_unused = FALSE,
                         grid_rule = "last", max_gap = NULL, origin = NULL, blank = "missing") {
  rules <- .vlt_na_rules(na_start, na_middle, na_end, na_state)
  multiple <- .vlt_choice(multiple, c("last", "first", "error"), "multiple")
  grid_rule <- .vlt_choice(grid_rule, c("last", "nearest"), "grid_rule")
  blank <- .vlt_choice(blank, c("missing", "state"), "blank")
  .vlt_flag(keep_unused, "keep_unused")
  data <- .vlt_long_frame(data)
  idv <- .vlt_long_column(data, id, "id")
  tv <- .vlt_long_column(data, time, "time")
  sv <- .vlt_long_column(data, state, "state")
  ids <- .vlt_long_ids(idv)
  tk <- .vlt_time_kind(tv, "time")
  tnum <- tk$value
  n <- length(ids$values)
  N <- length(tnum)
  if (is.null(grid)) {
    if (!is.null(max_gap)) .vlt_stop("max_gap", "goes with a grid")
    if (!is.null(origin)) .vlt_stop("origin", "goes with a grid given as a step")
  }
  gap <- if (is.null(max_gap)) Inf else .vlt_time_span(max_gap, tk, "max_gap")
  # Without rows there is no time to build a grid from: an empty set.
  if (!N) grid <- NULL

  if (is.null(grid)) {
    points <- sort(unique(tnum))
    grid_val <- points
    labels_t <- tk$restore(points)
    place_rule <- 0L
    if (N && tk$kind != "ordered") .vlt_warn_many_positions(length(points), ids$index, tnum, n, tk)
    # One cell per id and distinct time: past 2^31 of them no matrix holds it.
    if (as.double(n) * length(points) > 2^31) {
      .vlt_stop("time", sprintf("without a grid gives %d positions for %d ids (%.3g cells): give a grid of time points or a step", length(points), n, as.double(n) * length(points)))
    }
  } else {
    built <- .vlt_build_grid(grid, tk, origin, ids$index, tnum, n)
    grid_val <- built$points
    labels_t <- built$labels
    place_rule <- if (grid_rule == "last") 2L else 1L
  }
  placed <- if (N) {
    .vlt_panel_place_native(ids$index, tnum, grid_val, n, place_rule, multiple == "first", gap)
  } else {
    list(cells = matrix(NA_integer_, 0L, 0L), status = integer(0), duplicates = NULL)
  }
  # Exact duplicates of (id, time) contradict each other, grid or not.
  if (!is.null(placed$duplicates)) {
    dup <- placed$duplicates
    .vlt_stop("data", "holds two rows with the same id and time: ",
              .vlt_rows_text(dup[, 1L], sprintf("%d (as row %d)", dup[, 1L], dup[, 2L])))
  }
  status <- placed$status
  if (multiple == "error" && any(status == 3L)) {
    .vlt_stop("data", "holds several observations of one id at one grid point (multiple = \"error\"): ",
              .vlt_rows_text(which(status >= 3L)))
  }
  cells <- placed$cells
  if (!is.null(grid)) {
    .vlt_report_unused(status, ids, n, tk, tnum, grid_val, labels_t, place_rule, multiple, max_gap,
                       built$per_id)
    # A grid built from a step ends at the last point any id reaches.
    if (built$step && ncol(cells)) {
      used_cols <- which(colSums(!is.na(cells)) > 0L)
      keep <- seq_len(if (length(used_cols)) max(used_cols) else 0L)
      cells <- cells[, keep, drop = FALSE]
      labels_t <- labels_t[keep]
    }
  }
  P <- ncol(cells)
  labels <- ids$labels
  coded <- .vlt_long_code(sv, states, keep_unused, blank)
  codes <- matrix(coded$codes[cells], n, P)
  built_seq <- .vlt_apply_missing(codes, coded$alphabet, rules, labels, unit = "ids", time = labels_t)
  codes <- built_seq$codes
  dimnames(codes) <- list(labels, NULL)
  w <- .vlt_long_weights(weights, data, ids, labels)
  .vlt_new_seq(codes, built_seq$lengths, built_seq$alphabet, weights = w,
               time = labels_t[seq_len(ncol(codes))], missing = built_seq$missing, id = ids$values)
}

#' State sequences from spells
#'
#' Builds a set of sequences from a data frame with one row per spell: an
#' id, the start and end times of the spell, and its state. A spell lasts
#' `end - start` (the end is the time the spell stops, which is the start
#' of the next one when they follow each other). Spells of an id are taken
#' in the order of their starts; the ids keep the order of their first
#' appearance and become the labels.
#'
#' By default the result is a sequence of spells, with durations, as the
#' metrics that weigh time read it; its `origin` keeps the start of each
#' id's first spell. A time between the end of a spell and the start of the
#' next is a gap, handled by `na_middle`: `"error"` (default), `"state"` (a
#' spell of the missing state `na_state` fills it), `"carry"` (the spell
#' before lasts until the next) or `"drop"` (the spells are joined).
#'
#' With `expand = TRUE`, the spells are expanded to positions: the state at
#' each point `t` of `grid` is that of the spell with `start <= t < end`.
#' `grid` takes the forms of [vlt_seq_long()]: time points of the kind of
#' the spells' times, or a step (a number, a `difftime`, or text such as
#' `"1 year"` or `"month"` for dates) from the earliest start, from a time
#' given as `origin`, or with `origin = "id"` from each id's first start
#' (steps of fixed length only). The default grid is the whole numbers from
#' the earliest start to before the latest end (days, for dates); when it
#' gives more than 10 times as many positions as an id has spells at the
#' median (and more than 20), a warning names a step to use. Points no
#' spell covers are missing states, under the rules `na_start`,
#' `na_middle` and `na_end` of [vlt_seq()].
#'
#' Spells whose end is not after their start, spells of one id that
#' overlap, missing states, and missing ids, starts or ends are errors that
#' name the rows; `start` and `end` are numbers, dates, date-times or
#' durations, both of one kind. Empty and blank strings in `state` are
#' missing states (refused as such) unless `blank = "state"`. Data without
#' rows give an empty set, with or without `expand`.
#'
#' @param id,state The names of the columns that hold the id and the state.
#' @param start,end The names of the columns that hold the start and end
#'   times of each spell.
#' @param expand `TRUE` for a sequence of positions on `grid`.
#' @param grid With `expand`: the time points of the positions, or a step
#'   between them (see [vlt_seq_long()]).
#' @param origin With `expand` and a step as `grid`: where the points start,
#'   the earliest start by default, a time, or `"id"` for each id's first
#'   start.
#' @inheritParams vlt_seq_long
#' @return A [vlt_seq()] object.
#' @seealso [vlt_seq_long()], [vlt_spells()]
#' @examples
#' sp <- data.frame(id = c("p", "p", "q"), start = c(0, 2, 0), end = c(2, 5, 4),
#'                  state = c("school", "work", "school"))
#' vlt_seq_spells(sp)
#' vlt_seq_spells(sp, expand = TRUE)
#' vlt_seq_spells(sp, expand = TRUE, grid = 2)
#' @export
vlt_seq_spells <- function(data, id = "id", start = "start", end = "end", state = "state",
                           states = NULL, weights = NULL, expand = FALSE, grid = NULL,
                           na_start = "error", na_middle = "error", na_end = "drop",
                           na_state = "*", keep_unused = FALSE, origin = NULL, blank = "missing") {
  rules <- .vlt_na_rules(na_start, na_middle, na_end, na_state)
  .vlt_flag(expand, "expand")
  .vlt_flag(keep_unused, "keep_unused")
  blank <- .vlt_choice(blank, c("missing", "state"), "blank")
  if (!expand && !is.null(grid)) .vlt_stop("grid", "goes with expand = TRUE")
  if (!expand && !is.null(origin)) .vlt_stop("origin", "goes with expand = TRUE and a step as 'grid'")
  data <- .vlt_long_frame(data)
  idv <- .vlt_long_column(data, id, "id")
  st <- .vlt_time_kind(.vlt_long_column(data, start, "start"), "start")
  en <- .vlt_time_kind(.vlt_long_column(data, end, "end"), "end")
  if (st$kind != en$kind || !identical(st$units, en$units) || st$kind == "ordered") {
    if (st$kind == "ordered" || en$kind == "ordered") {
      .vlt_stop("start", "must be numbers, dates, date-times or durations: spells last a length of time, which the levels of an ordered factor do not have")
    }
    .vlt_stop("end", sprintf("holds %s but 'start' holds %s: give both of one kind", .vlt_kind_text(en$kind, en$units),
                             .vlt_kind_text(st$kind, st$units)))
  }
  sv <- .vlt_long_column(data, state, "state")
  ids <- .vlt_long_ids(idv)
  s0 <- st$value
  e0 <- en$value
  fmt <- function(x) format(st$restore(x))
  bad <- which(!(e0 > s0))
  if (length(bad)) {
    .vlt_stop("end", "must be after 'start'; not so for ",
              .vlt_rows_text(bad, sprintf("%d (%s to %s)", bad, fmt(s0[bad]), fmt(e0[bad]))))
  }
  o <- order(ids$index, s0)
  prev <- c(NA_integer_, o[-length(o)])
  same <- c(FALSE, ids$index[o][-1L] == ids$index[o][-length(o)])
  over <- which(same & s0[o] < e0[prev])
  if (length(over)) {
    r <- o[over]
    .vlt_stop("data", "holds spells of one id that overlap: ",
              .vlt_rows_text(r, sprintf("%d (starts at %s, before row %d ends at %s)", r, fmt(s0[r]),
                                        prev[over], fmt(e0[prev[over]]))))
  }
  coded <- .vlt_long_code(sv, states, keep_unused, blank)
  nas <- which(coded$na)
  if (length(nas)) {
    .vlt_stop("state", "is missing for ", .vlt_rows_text(nas),
              if (blank == "missing" && is.character(.vlt_long_states(sv)) && !anyNA(sv[nas])) {
                " (empty or blank text; blank = \"state\" keeps it as a state)"
              } else "")
  }
  code <- coded$codes
  alphabet <- coded$alphabet
  labels <- ids$labels
  n <- length(ids$values)
  w <- .vlt_long_weights(weights, data, ids, labels)

  if (expand) return(.vlt_spells_expand(s0, e0, code, alphabet, ids, st, grid, origin, rules, w, n))

  # Spells in order, with the gaps between them handled by `na_middle`.
  so <- s0[o]
  eo <- e0[o]
  io <- ids$index[o]
  co <- code[o]
  gap <- c(FALSE, io[-1L] == io[-length(io)] & so[-1L] > eo[-length(eo)])
  missing <- NULL
  if (any(gap)) {
    g <- which(gap)
    if (rules[["middle"]] == "error") {
      r <- o[g]
      .vlt_stop("data", "has gaps between the spells of ",
                .vlt_rows_text(unique(io[g]), labels[unique(io[g])], what = "ids"),
                sprintf(" (row %d starts at %s, row %d ended at %s)", r[1], fmt(so[g[1]]), o[g[1] - 1L],
                        fmt(eo[g[1] - 1L])),
                "; na_middle = \"state\" fills them with a state of their own, \"carry\" extends the spell before,",
                " \"drop\" joins the spells (if the ends are inclusive, give end + 1)")
    }
    if (rules[["middle"]] == "state") {
      if (rules[["state"]] %in% alphabet) {
        .vlt_stop("na_state", sprintf("is \"%s\", which is already a state; give another name", rules[["state"]]))
      }
      missing <- rules[["state"]]
      alphabet <- c(alphabet, missing)
      add <- data.frame(io = io[g], so = eo[g - 1L], eo = so[g], co = length(alphabet) - 1L)
      all <- rbind(data.frame(io = io, so = so, eo = eo, co = co), add)
      all <- all[order(all$io, all$so), ]
      io <- all$io
      so <- all$so
      eo <- all$eo
      co <- all$co
    } else if (rules[["middle"]] == "carry") {
      eo[g - 1L] <- so[g]
    }
  }
  dur <- eo - so
  k <- tabulate(io, n)
  L <- max(0L, k)
  col <- sequence(k)
  codes <- matrix(NA_integer_, n, L, dimnames = list(labels, NULL))
  durm <- matrix(NA_real_, n, L, dimnames = list(labels, NULL))
  codes[cbind(io, col)] <- co
  durm[cbind(io, col)] <- dur
  # The starts keep the class of the input's times (dates stay dates), so
  # that the long form comes back as it was given.
  origin <- st$restore(so[col == 1L][order(io[col == 1L])])
  .vlt_new_seq(codes, k, alphabet, durm, weights = w, missing = missing, id = ids$values, origin = origin)
}

# Spells expanded to positions: the state at each point t of the grid is
# that of the spell with start <= t < end.
.vlt_spells_expand <- function(s0, e0, code, alphabet, ids, st, grid, origin, rules, w, n) {
  labels <- ids$labels
  idx <- ids$index
  step <- FALSE
  if (!length(s0)) {
    # No spells: an empty set (and no grid to build from the data).
    return(.vlt_new_seq(matrix(NA_integer_, 0L, 0L), integer(0), alphabet, weights = w, id = ids$values))
  }
  if (is.null(grid)) {
    if (!is.null(origin)) .vlt_stop("origin", "goes with a grid given as a step")
    # One cell per id and whole unit of time: past 2^31 of them no matrix
    # holds it (date-times count seconds).
    cells <- as.double(n) * (ceiling(max(e0)) - floor(min(s0)))
    if (cells > 2^31) {
      .vlt_stop("grid", sprintf("is needed: the whole units of time from the first start to the last end give %.3g cells for %d ids; give a step such as grid = %s",
                                cells, n, .vlt_suggest_step(stats::median(e0 - s0), st)))
    }
    g <- as.double(seq(floor(min(s0)), ceiling(max(e0)) - 1))
    time <- st$restore(g)
    .vlt_warn_many_positions(length(g), idx, s0, n, st, what = "spells", spacing = stats::median(e0 - s0))
    per_id <- FALSE
  } else {
    built <- .vlt_build_grid(grid, st, origin, c(idx, idx), c(s0, e0), n)
    g <- built$points
    time <- built$labels
    step <- built$step
    per_id <- built$per_id
  }
  # Points covered by a spell: from the first point at or after its start
  # to the last point before its end.
  if (per_id) {
    lo <- hi <- integer(length(s0))
    for (k in seq_len(ncol(g))) {
      pk <- g[idx, k]
      lo <- lo + (pk < s0)
      hi <- hi + (pk < e0)
    }
    lo <- lo + 1L
  } else {
    lo <- findInterval(s0, g, left.open = TRUE) + 1L
    hi <- findInterval(e0, g, left.open = TRUE)
  }
  P <- NCOL(g)
  if (!per_id) P <- length(g)
  k <- pmax(0L, hi - lo + 1L)
  r <- rep(seq_along(s0), k)
  p <- lo[r] + sequence(k) - 1L
  codes <- matrix(NA_integer_, n, P)
  codes[cbind(idx[r], p)] <- code[r]
  if (step && P) {
    # A grid built from a step ends at the last point a spell covers.
    last <- if (length(p)) max(p) else 0L
    codes <- codes[, seq_len(last), drop = FALSE]
    time <- time[seq_len(last)]
  }
  built <- .vlt_apply_missing(codes, alphabet, rules, labels, unit = "ids", time = time)
  codes <- built$codes
  dimnames(codes) <- list(labels, NULL)
  .vlt_new_seq(codes, built$lengths, built$alphabet, weights = w,
               time = time[seq_len(ncol(codes))], missing = built$missing, id = ids$values)
}

# ---- Helpers of the long and spell formats -----------------------------------

.vlt_long_frame <- function(data) {
  if (is.matrix(data)) data <- as.data.frame(data, stringsAsFactors = FALSE)
  if (!is.data.frame(data)) .vlt_stop("data", "must be a data frame with one row per observation")
  data
}

.vlt_long_column <- function(data, name, arg) {
  if (!is.character(name) || length(name) != 1L || is.na(name)) {
    .vlt_stop(arg, "must be the name of a column of 'data'")
  }
  if (!(name %in% names(data))) {
    .vlt_stop(arg, sprintf("names the column \"%s\", which 'data' does not have (its columns: %s)", name,
                           .vlt_list_text(names(data), 8L)))
  }
  v <- data[[name]]
  if (!is.atomic(v)) .vlt_stop(arg, sprintf("names the column \"%s\", which is not a vector of values", name))
  v
}

# Ids in the order of their first appearance, matched on their values.
.vlt_long_ids <- function(idv) {
  bad <- which(is.na(idv))
  if (length(bad)) .vlt_stop("id", "is missing in ", .vlt_rows_text(bad))
  if (is.factor(idv)) idv <- as.character(idv)
  values <- unique(idv)
  list(values = values, index = match(idv, values), labels = .vlt_id_labels(values))
}

# The labels .vlt_value_labels() gives, written faster for the usual ids:
# whole numbers of the integer range are labelled as integers are.
.vlt_id_labels <- function(values) {
  if (is.double(values) && !is.object(values) && length(values) &&
      all(values == trunc(values) & abs(values) <= .Machine$integer.max & (values != 0 | 1 / values > 0))) {
    return(as.character(as.integer(values)))
  }
  .vlt_value_labels(values)
}

.vlt_long_states <- function(sv) {
  if (is.factor(sv)) return(as.character(sv))
  if (is.logical(sv)) return(as.character(sv))
  sv
}

# Case weights of long data: a column constant within each id, or one
# number per id.
.vlt_long_weights <- function(weights, data, ids, labels) {
  n <- length(ids$values)
  if (is.character(weights) && length(weights) == 1L) {
    wv <- .vlt_long_column(data, weights, "weights")
    if (!is.numeric(wv)) .vlt_stop("weights", sprintf("names the column \"%s\", which is not numeric", weights))
    first <- match(seq_len(n), ids$index)
    ref <- wv[first][ids$index]
    differs <- !((wv == ref) %in% TRUE) & !(is.na(wv) & is.na(ref))
    varies <- sort(unique(ids$index[differs]))
    if (length(varies)) {
      .vlt_stop("weights", "must be constant within each id; not so for ",
                .vlt_rows_text(varies, labels[varies], what = "ids"))
    }
    weights <- wv[first]
  }
  .vlt_case_weights(weights, n, labels)
}

# ---- Times of every kind, and grids ---------------------------------------------

# Times as doubles on one scale, with their kind: "number", "date" (days),
# "datetime" (seconds), "difftime" (in its units) or "ordered" (level
# numbers), and `restore`, which turns doubles of that scale back into times
# of the input's class (the labels of positions, the long form).
.vlt_time_kind <- function(tv, arg) {
  restore <- function(x) x
  kind <- "number"
  units <- NULL
  lev <- NULL
  if (inherits(tv, "POSIXlt")) tv <- as.POSIXct(tv)
  if (inherits(tv, "Date")) {
    kind <- "date"
    restore <- function(x) structure(x, class = "Date")
    value <- as.double(unclass(tv))
  } else if (inherits(tv, "POSIXct")) {
    kind <- "datetime"
    tz <- attr(tv, "tzone")
    restore <- function(x) structure(x, class = c("POSIXct", "POSIXt"), tzone = tz)
    value <- as.double(unclass(tv))
  } else if (inherits(tv, "difftime")) {
    kind <- "difftime"
    units <- units(tv)
    restore <- function(x) structure(x, class = "difftime", units = units)
    value <- as.double(unclass(tv))
  } else if (is.ordered(tv)) {
    kind <- "ordered"
    lev <- levels(tv)
    restore <- function(x) factor(lev[x], levels = lev, ordered = TRUE)
    value <- as.double(unclass(tv))
  } else if (is.numeric(tv)) {
    value <- as.double(tv)
    # Whole points of integer times stay integers.
    if (is.integer(tv)) restore <- function(x) if (all(x == round(x))) as.integer(x) else x
  } else if (is.character(tv) || is.factor(tv)) {
    txt <- as.character(tv)
    value <- suppressWarnings(as.numeric(txt))
    bad <- which(is.na(value) & !is.na(txt))
    if (length(bad)) {
      .vlt_stop(arg, "must be numeric (or dates, date-times, durations or an ordered factor); not so in ",
                .vlt_rows_text(bad, sprintf("%d (\"%s\")", bad, txt[bad])),
                if (is.factor(tv)) "; a factor of times needs an order: make it an ordered factor" else "")
    }
  } else {
    .vlt_stop(arg, "must be numeric (or dates, date-times, durations or an ordered factor)")
  }
  bad <- which(!is.finite(value))
  if (length(bad)) .vlt_stop(arg, "is missing or not finite in ", .vlt_rows_text(bad))
  list(kind = kind, value = value, restore = restore, units = units, levels = lev)
}

# The kind of a value given beside the times (grid points, an origin).
.vlt_value_kind <- function(x) {
  if (inherits(x, "Date")) return("date")
  if (inherits(x, c("POSIXct", "POSIXlt"))) return("datetime")
  if (inherits(x, "difftime")) return("difftime")
  if (is.ordered(x)) return("ordered")
  if (is.factor(x)) return("factor")
  if (is.character(x)) return("text")
  if (is.numeric(x) && !is.object(x)) return("number")
  "other"
}

.vlt_kind_text <- function(kind, units = NULL) {
  switch(kind, number = "numbers", date = "dates (Date)", datetime = "date-times (POSIXct)",
         difftime = if (is.null(units)) "durations (difftime)" else sprintf("durations (difftime, in %s)", units),
         ordered = "an ordered factor", factor = "a factor", text = "text", "values of another kind")
}

# How to make values of kind `xk` comparable with the times.
.vlt_convert_hint <- function(xk, tk) {
  switch(tk$kind,
         date = paste0("give dates (as.Date(), e.g. seq(as.Date(\"2000-01-01\"), by = \"year\", length.out = 11)),",
                       " a step such as grid = \"1 year\" (from each id's first observation with origin = \"id\"),",
                       " or turn the times into numbers (years since a start: as.numeric(time - start) / 365.25)"),
         datetime = paste0("give date-times (as.POSIXct(), in the time zone of the times), a step such as",
                           " grid = \"1 day\", or turn the times into numbers (as.numeric(difftime(time, start, units = \"days\")))"),
         difftime = sprintf("give durations (as.difftime(c(...), units = \"%s\")) or a step", tk$units),
         ordered = "give levels of 'time' (as text, or as an ordered factor with the same levels), or a whole number of levels as a step",
         if (xk %in% c("date", "datetime")) {
           "give numbers, or make 'time' dates (as.Date()) or date-times (as.POSIXct())"
         } else if (xk == "difftime") {
           "give numbers (as.numeric(x, units = ...))"
         } else {
           "give numbers"
         })
}

# Time points given beside the times (`grid`, `origin`) on the times' scale;
# values of another kind are an error that says how to convert.
.vlt_time_values <- function(x, tk, arg) {
  xk <- .vlt_value_kind(x)
  if (xk == tk$kind) {
    if (xk == "ordered" && !identical(levels(x), tk$levels)) {
      .vlt_stop(arg, "is an ordered factor with other levels than 'time': give it the levels of 'time'",
                " (factor(x, levels = levels(time), ordered = TRUE))")
    }
    if (xk == "difftime") units(x) <- tk$units
    if (xk == "datetime") x <- as.POSIXct(x)
    return(as.double(unclass(x)))
  }
  if (tk$kind == "ordered" && xk %in% c("text", "factor")) {
    v <- match(as.character(x), tk$levels)
    bad <- which(is.na(v) & !is.na(x))
    if (length(bad)) {
      .vlt_stop(arg, "holds values that are not levels of 'time': ", .vlt_list_text(as.character(x)[bad]))
    }
    return(as.double(v))
  }
  .vlt_stop(arg, sprintf("holds %s but 'time' holds %s: %s", .vlt_kind_text(xk),
                         .vlt_kind_text(tk$kind, tk$units), .vlt_convert_hint(xk, tk)))
}

# A length of time (`max_gap`, a step given as a difftime) on the times'
# scale: a number in the unit of the times, or a difftime.
.vlt_time_span <- function(x, tk, arg) {
  if (length(x) != 1L) .vlt_stop(arg, "must be a single number (in the unit of 'time') or a difftime")
  if (inherits(x, "difftime")) {
    if (tk$kind %in% c("number", "ordered")) {
      .vlt_stop(arg, sprintf("is a difftime, but 'time' holds %s, whose unit is not known: give it as a number",
                             .vlt_kind_text(tk$kind)))
    }
    to <- switch(tk$kind, date = "days", datetime = "secs", difftime = tk$units)
    v <- as.double(x, units = to)
  } else if (is.numeric(x) && !is.object(x)) {
    v <- as.double(x)
  } else {
    .vlt_stop(arg, "must be a single number (in the unit of 'time') or a difftime")
  }
  if (is.na(v) || v < 0) .vlt_stop(arg, "must be a length of time of at least 0")
  v
}

# A step given as `grid`: its size on the times' scale (fixed steps) or a
# number of calendar months, and the step in its own unit (the labels of
# positions counted from each id's start).
.vlt_parse_step <- function(grid, tk) {
  if (is.numeric(grid) && !is.object(grid)) {
    if (is.na(grid) || !is.finite(grid) || grid <= 0) {
      .vlt_stop("grid", "given as one number is the step between the points, and must be a positive number")
    }
    if (tk$kind == "ordered" && grid != round(grid)) {
      .vlt_stop("grid", "is a step over the levels of an ordered factor, and must be a whole number")
    }
    return(list(size = as.double(grid), months = NA_real_, label_step = as.double(grid)))
  }
  if (inherits(grid, "difftime")) {
    size <- .vlt_time_span(grid, tk, "grid")
    if (!(size > 0) || !is.finite(size)) .vlt_stop("grid", "given as a step must be a positive length of time")
    if (tk$kind == "date" && size != round(size)) {
      .vlt_stop("grid", "is a step of part of a day, but dates count whole days: give a step of whole days or more")
    }
    return(list(size = size, months = NA_real_, label_step = as.double(unclass(grid))))
  }
  pattern <- "^[[:space:]]*([0-9]*\\.?[0-9]+)?[[:space:]]*([A-Za-z]+)[[:space:]]*$"
  if (is.na(grid) || !grepl(pattern, grid)) {
    .vlt_stop("grid", "given as text must be a step such as \"1 year\", \"3 months\", \"week\" or \"2 days\"")
  }
  num <- sub(pattern, "\\1", grid)
  count <- if (nzchar(num)) as.numeric(num) else 1
  word <- sub("s$", "", tolower(sub(pattern, "\\2", grid)))
  units <- c(sec = "sec", second = "sec", min = "min", minute = "min", hour = "hour", day = "day",
             week = "week", month = "month", quarter = "quarter", year = "year")
  unit <- units[word]
  if (is.na(unit)) {
    .vlt_stop("grid", sprintf("is the step \"%s\", whose unit is none of year, quarter, month, week, day, hour, min, sec", grid))
  }
  if (!(count > 0)) .vlt_stop("grid", "given as a step must be a positive length of time")
  if (tk$kind %in% c("number", "ordered")) {
    .vlt_stop("grid", sprintf("is the step \"%s\", but 'time' holds %s, whose unit is not known: give the step as a number (grid = 1 for a point every 1), or make the times dates (as.Date())",
                              grid, .vlt_kind_text(tk$kind)))
  }
  months <- c(month = 1, quarter = 3, year = 12)[unit]
  if (!is.na(months)) {
    if (tk$kind == "difftime") {
      .vlt_stop("grid", sprintf("is the step \"%s\", but durations (difftime) have no calendar: give a step in weeks, days or smaller units", grid))
    }
    if (count != round(count)) .vlt_stop("grid", "counts months, quarters or years in whole numbers")
    return(list(size = NA_real_, months = unname(count * months), label_step = count))
  }
  secs <- unname(count * c(sec = 1, min = 60, hour = 3600, day = 86400, week = 604800)[unit])
  size <- switch(tk$kind, date = secs / 86400, datetime = secs,
                 difftime = secs / c(secs = 1, mins = 60, hours = 3600, days = 86400, weeks = 604800)[[tk$units]])
  if (tk$kind == "date" && size != round(size)) {
    .vlt_stop("grid", sprintf("is the step \"%s\", but dates count whole days: give a step of whole days or more", grid))
  }
  list(size = size, months = NA_real_, label_step = count)
}

# Dates or date-times (doubles of the times' scale) moved by `k` calendar
# months, as seq.Date() and seq.POSIXt() count them.
.vlt_add_months <- function(x, k, tk) {
  lt <- as.POSIXlt(tk$restore(x))
  lt$mon <- lt$mon + k
  if (tk$kind == "date") return(as.double(unclass(as.Date(lt))))
  lt$isdst <- -1L
  as.double(unclass(as.POSIXct(lt)))
}

.vlt_months_between <- function(from, to, tk) {
  a <- as.POSIXlt(tk$restore(from))
  b <- as.POSIXlt(tk$restore(to))
  (b$year - a$year) * 12 + (b$mon - a$mon)
}

# The first and the last time of each id (ids 1 .. n).
.vlt_id_range <- function(index, tnum, n) {
  lo <- hi <- rep(NA_real_, n)
  o <- order(tnum, method = "radix")
  hi[index[o]] <- tnum[o]
  lo[rev(index[o])] <- rev(tnum[o])
  list(lo = lo, hi = hi)
}

# The points of `grid`: given points, or a step from a common origin or from
# each id's first time. Returns the points (a vector, or a matrix of one row
# per id), their labels, whether they come from a step and whether they are
# per id.
.vlt_build_grid <- function(grid, tk, origin, index, tnum, n) {
  step_kind <- (length(grid) == 1L && ((is.numeric(grid) && !is.object(grid)) || inherits(grid, "difftime"))) ||
    (is.character(grid) && length(grid) == 1L && tk$kind != "ordered")
  if (!step_kind) {
    if (!is.null(origin)) .vlt_stop("origin", "goes with a grid given as a step")
    if (!is.atomic(grid)) .vlt_stop("grid", "must be time points or a step")
    g <- .vlt_time_values(grid, tk, "grid")
    if (length(g) < 2L || anyNA(g) || any(!is.finite(g)) || any(diff(g) <= 0)) {
      .vlt_stop("grid", "must hold at least 2 finite time points in increasing order (or be a step, such as 1 or \"1 year\")")
    }
    labels <- if (tk$kind == "number") grid else tk$restore(g)
    return(list(points = g, labels = labels, step = FALSE, per_id = FALSE))
  }
  st <- .vlt_parse_step(grid, tk)
  per_id <- identical(origin, "id")
  make <- function(o, hi) {
    # One column per point, from o; enough of them to reach hi (at least 2).
    if (is.na(st$months)) {
      K <- max(2, floor(max(hi - o) / st$size) + 2)
      pts <- outer(o, (seq_len(K) - 1) * st$size, "+")
    } else {
      # Calendar arithmetic once per distinct origin (ids often share one).
      u <- unique(o)
      at <- match(o, u)
      K <- max(2, floor(max(.vlt_months_between(o, hi, tk)) / st$months) + 2)
      pts <- vapply(seq_len(K) - 1, function(k) .vlt_add_months(u, k * st$months, tk), u)
      pts <- matrix(pts, length(u), K)[at, , drop = FALSE]
      while (any(pts[, K] < hi)) {
        pts <- cbind(pts, .vlt_add_months(u, K * st$months, tk)[at])
        K <- K + 1
      }
    }
    pts
  }
  if (per_id) {
    r <- .vlt_id_range(index, tnum, n)
    pts <- make(r$lo, r$hi)
    labels <- (seq_len(ncol(pts)) - 1) * st$label_step
    return(list(points = pts, labels = labels, step = TRUE, per_id = TRUE))
  }
  o <- if (is.null(origin)) min(tnum) else {
    if (is.character(origin) && tk$kind != "ordered") {
      .vlt_stop("origin", "must be \"id\" or a time of the kind of 'time'")
    }
    v <- .vlt_time_values(origin, tk, "origin")
    if (length(v) != 1L || !is.finite(v)) .vlt_stop("origin", "must be a single time, or \"id\"")
    v
  }
  pts <- as.vector(make(o, max(tnum)))
  if (tk$kind == "ordered") pts <- pts[pts <= length(tk$levels) | seq_along(pts) <= 2L]
  list(points = pts, labels = tk$restore(pts), step = TRUE, per_id = FALSE)
}

# A step to suggest for times `step` apart (on the times' scale), written as
# the grid argument.
.vlt_suggest_step <- function(step, tk) {
  word <- function(k, unit) sprintf("\"%d %s%s\"", k, unit, if (k == 1L) "" else "s")
  secs <- switch(tk$kind, date = step * 86400, datetime = step,
                 difftime = step * c(secs = 1, mins = 60, hours = 3600, days = 86400, weeks = 604800)[[tk$units]],
                 NA_real_)
  if (is.na(secs)) {
    v <- signif(step, 1)
    return(sprintf("%s (a point every %s from the earliest time)", format(v), format(v)))
  }
  day <- 86400
  if (tk$kind != "difftime" && secs >= 300 * day) return(word(max(1L, as.integer(round(secs / (365.25 * day)))), "year"))
  if (tk$kind != "difftime" && secs >= 25 * day) return(word(max(1L, as.integer(round(secs / (30.44 * day)))), "month"))
  if (secs >= 6 * day) return(word(max(1L, as.integer(round(secs / (7 * day)))), "week"))
  if (secs >= day || tk$kind == "date") return(word(max(1L, as.integer(round(secs / day))), "day"))
  if (secs >= 3600) return(word(as.integer(round(secs / 3600)), "hour"))
  if (secs >= 60) return(word(as.integer(round(secs / 60)), "min"))
  word(max(1L, as.integer(round(secs))), "sec")
}

# Times that give far more positions than a sequence has observations get
# a warning that names a grid: the median time between two observations of
# an id, as a step.
.vlt_warn_many_positions <- function(P, index, tnum, n, tk, what = "observations", spacing = NULL) {
  per_id <- stats::median(tabulate(index, n))
  if (P <= 20 || P <= 10 * per_id) return(invisible())
  if (is.null(spacing)) {
    o <- order(index, tnum, method = "radix")
    N <- length(o)
    same <- index[o][-1L] == index[o][-N]
    gaps <- (tnum[o][-1L] - tnum[o][-N])[same]
    spacing <- if (length(gaps)) stats::median(gaps) else diff(range(tnum)) / per_id
  }
  warning(sprintf(paste0("the times give %d positions, where a sequence has %s %s at the median: nearly every",
                         " position of every sequence would be missing. Give a grid, for example grid = %s"),
                  P, format(per_id), what, .vlt_suggest_step(spacing, tk)), call. = FALSE)
}

# Counts the observations that stand for no point and the ids left without
# any: an error when the grid does not fit the data, else a warning.
.vlt_report_unused <- function(status, ids, n, tk, tnum, g, labels, place_rule, multiple, max_gap, per_id) {
  N <- length(status)
  out <- sum(status == 1L)
  far <- sum(status == 2L)
  shared <- sum(status == 3L)
  stands <- status == 0L | status == 4L
  empty <- sum(tabulate(ids$index[stands], n) == 0L)
  if (!(out + far + shared + empty)) return(invisible())
  fmt <- function(x) if (tk$kind == "number") format(x) else format(tk$restore(x))
  reach <- if (per_id) {
    "outside the grid"
  } else if (place_rule == 2L) {
    sprintf("after the grid's last point (%s)", fmt(g[length(g)]))
  } else {
    K <- length(g)
    sprintf("outside the grid (%s to %s)", fmt(g[1] - (g[2] - g[1]) / 2), fmt(g[K] + (g[K] - g[K - 1L]) / 2))
  }
  gap_text <- if (is.null(max_gap)) "" else if (inherits(max_gap, "difftime")) format(max_gap) else format(max_gap)
  parts <- c(if (out) sprintf("%d fall %s", out, reach),
             if (far) sprintf("%d are farther than max_gap (%s) from their grid point", far, gap_text),
             if (shared) sprintf("%d share a grid point with a%s observation of the same id (multiple = \"%s\")",
                                 shared, if (multiple == "first") "n earlier" else " later", multiple))
  empties <- if (empty) sprintf("%d of %d ids have no observation on the grid and give empty sequences", empty, n) else NULL
  # Under "last", observations before the first point count for it; a grid
  # that starts after most of them does not fit the data either.
  before <- if (place_rule == 2L && !per_id) sum(tnum < g[1] & (stands | status == 3L)) else 0L
  if (out + far + before > N / 2 || empty > n / 2) {
    span <- if (per_id) "each id's first observation on" else sprintf("%s to %s", fmt(min(g)), fmt(max(g)))
    miss <- c(if (out + before) sprintf("%d fall outside it", out + before),
              if (far) sprintf("%d are farther than max_gap (%s) from their grid point", far, gap_text))
    .vlt_stop("grid", "does not fit the data: ",
              paste(c(sprintf("%d of %d observations are not used or stand for a point they are far from (%s)",
                              out + far + before, N, paste(miss, collapse = ", ")),
                      empties), collapse = "; "),
              sprintf(". The times run from %s to %s, the grid from %s; give points within the times", fmt(min(tnum)),
                      fmt(max(tnum)), span),
              if (far) ", or a larger max_gap" else "", ", or a step such as grid = ",
              .vlt_suggest_step(diff(range(tnum)) / 10, tk))
  }
  unused <- out + far + shared
  msg <- c(if (unused) sprintf("%d of %d observations (%s%%) are not used: %s", unused, N,
                               format(round(100 * unused / N, 1), nsmall = 1), paste(parts, collapse = "; ")),
           empties)
  warning(paste(msg, collapse = "; "), call. = FALSE)
}

# State codes of the long and spell readers: blank text read as missing,
# the text "NA" warned about, and the states coded once per distinct value.
.vlt_long_code <- function(sv, states, keep_unused, blank, what = "state") {
  levels <- if (is.factor(sv)) levels(sv) else NULL
  v <- .vlt_long_states(sv)
  u <- unique(v)
  m <- match(v, u)
  blank_u <- logical(length(u))
  if (is.character(u)) {
    blank_u <- !is.na(u) & grepl("^[[:space:]]*$", u)
    if (any(blank_u) && blank == "missing") {
      k <- sum(tabulate(m, length(u))[blank_u])
      message(sprintf("%d observation%s of '%s' %s empty or blank text, read as missing (blank = \"state\" keeps %s as states)",
                      k, if (k == 1L) "" else "s", what, if (k == 1L) "is" else "are", if (k == 1L) "it" else "them"))
      u[blank_u] <- NA
      if (!is.null(levels)) levels <- levels[!grepl("^[[:space:]]*$", levels)]
    } else {
      blank_u[] <- FALSE
    }
    if (any(u == "NA", na.rm = TRUE)) {
      rows <- which(v == "NA")
      warning(sprintf("'%s' holds the text \"NA\" in %s, read as a state; if it means a missing state, make it NA",
                      what, .vlt_rows_text(rows)), call. = FALSE)
    }
  }
  coded <- tryCatch(.vlt_code_states(matrix(u, ncol = 1L), states, levels, as.character(seq_along(u)),
                                     keep_unused, warn = is.null(states), what = what, positions = FALSE),
                    error = function(e) NULL)
  if (is.null(coded)) {
    # The errors name the rows of the data: code every row to raise them.
    vv <- v
    vv[blank_u[m]] <- NA
    coded <- .vlt_code_states(matrix(vv, ncol = 1L), states, levels, as.character(seq_along(vv)),
                              keep_unused, warn = is.null(states), what = what, positions = FALSE)
    return(list(codes = coded$codes[, 1L], alphabet = coded$alphabet, na = is.na(vv)))
  }
  list(codes = coded$codes[m, 1L], alphabet = coded$alphabet, na = is.na(u)[m])
}
