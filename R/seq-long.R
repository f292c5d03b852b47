#' State sequences from long data
#'
#' Builds a set of sequences from a data frame with one row per
#' observation: an id, a time and the state observed then. The ids keep the
#' order of their first appearance and become the sequence labels.
#'
#' @section Positions:
#' Without `grid`, the positions are the distinct time points of the whole
#' data, in increasing order; an id without an observation at a point has a
#' missing state there. For continuous times (years since a transplant,
#' say), give a `grid` of time points: each observation goes to the grid
#' point nearest to it (a time halfway between two points goes to the later
#' one). Observations farther from the grid than half a step beyond its
#' first or last point fall outside it; they are left out with a message
#' that counts them. When several observations of an id go to the same
#' point, `multiple` says which one stands for it: `"last"` (the default:
#' the latest one, the most recent information, and the one that holds an
#' absorbing state such as death recorded in the same interval as an
#' examination), `"first"`, or `"error"`. A message counts the observations
#' so left out.
#'
#' Positions without an observation, and observations whose state is `NA`,
#' are missing states, which the rules `na_start`, `na_middle` and `na_end`
#' of [vlt_seq()] turn into a shorter sequence, an explicit state or an
#' error (by default a gap at the start or in the middle is an error that
#' names the ids).
#'
#' Two rows with the same id and the same time, ids or times that are
#' missing, and times that are not numbers are errors that name the rows.
#' Times may be numbers, dates (`Date`, `POSIXct`) or text that reads as
#' numbers.
#'
#' @param data A data frame (or data.table), one row per observation.
#' @param id,time,state The names of the columns that hold the id, the time
#'   and the state.
#' @param grid Optional increasing time points, the positions of the
#'   sequences (at least 2).
#' @param multiple With `grid`: which observation stands for a point when
#'   several of one id go to it, `"last"`, `"first"` or `"error"`.
#' @param weights Optional case weights: the name of a column (constant
#'   within each id) or one number per id, in the order of the ids.
#' @inheritParams vlt_seq
#' @return A [vlt_seq()] object whose `time` are the positions' time points
#'   and `id` the ids as given.
#' @seealso [vlt_seq()], [vlt_seq_spells()], [as.data.frame.vlt_seq()]
#' @examples
#' obs <- data.frame(id = c(7, 7, 7, 9, 9), time = c(0, 1, 3, 0, 2),
#'                   state = c("a", "b", "b", "a", "c"))
#' vlt_seq_long(obs, na_middle = "state")
#' vlt_seq_long(obs, na_middle = "carry")
#' # Continuous times placed on a yearly grid:
#' visits <- data.frame(id = c(1, 1, 1, 2, 2), time = c(0, 0.9, 2.2, 0.1, 1.4),
#'                      state = c("well", "well", "ill", "well", "ill"))
#' vlt_seq_long(visits, grid = 0:2)
#' @export
vlt_seq_long <- function(data, id = "id", time = "time", state = "state", grid = NULL,
                         states = NULL, weights = NULL, na_start = "error", na_middle = "error",
                         na_end = "drop", na_state = "*", multiple = "last", keep_unused = FALSE) {
  rules <- .vlt_na_rules(na_start, na_middle, na_end, na_state)
  multiple <- .vlt_choice(multiple, c("last", "first", "error"), "multiple")
  .vlt_flag(keep_unused, "keep_unused")
  data <- .vlt_long_frame(data)
  idv <- .vlt_long_column(data, id, "id")
  tv <- .vlt_long_column(data, time, "time")
  sv <- .vlt_long_column(data, state, "state")
  rows <- seq_len(nrow(data))
  ids <- .vlt_long_ids(idv)
  tm <- .vlt_long_times(tv, "time")
  tnum <- tm$value

  # Exact duplicates of (id, time) contradict each other, grid or not.
  dup <- which(duplicated(data.frame(ids$index, tnum)))
  if (length(dup)) {
    earlier <- match(paste(ids$index[dup], sprintf("%a", tnum[dup])),
                     paste(ids$index, sprintf("%a", tnum)))
    .vlt_stop("data", "holds two rows with the same id and time: ",
              .vlt_rows_text(dup, sprintf("%d (as row %d)", dup, earlier)))
  }

  if (is.null(grid)) {
    points <- sort(unique(tnum))
    pos <- match(tnum, points)
    point_labels <- tm$restore(points)
  } else {
    if (!is.numeric(grid) && !inherits(grid, c("Date", "POSIXct"))) .vlt_stop("grid", "must be numeric time points")
    g <- as.double(unclass(grid))
    if (length(g) < 2L || anyNA(g) || any(!is.finite(g)) || any(diff(g) <= 0)) {
      .vlt_stop("grid", "must hold at least 2 finite time points in increasing order")
    }
    # Each point owns the times nearer to it than to its neighbours; a time
    # halfway goes to the later point. The first and last points reach half
    # a step beyond them.
    K <- length(g)
    breaks <- c(g[1] - (g[2] - g[1]) / 2, (g[-1] + g[-K]) / 2, g[K] + (g[K] - g[K - 1L]) / 2)
    pos <- findInterval(tnum, breaks)
    pos[pos < 1L | pos > K] <- NA_integer_
    outside <- is.na(pos)
    if (any(outside)) {
      message(sprintf("%d observation%s of %d id%s fall outside the grid (%s to %s) and are not used",
                      sum(outside), if (sum(outside) == 1L) "" else "s",
                      length(unique(ids$index[outside])), if (length(unique(ids$index[outside])) == 1L) "" else "s",
                      format(breaks[1]), format(breaks[K + 1L])))
    }
    # Several observations of one id at one point: keep the latest (or the
    # earliest) of them.
    inside <- which(!outside)
    o <- inside[order(ids$index[inside], pos[inside], if (multiple == "first") -tnum[inside] else tnum[inside])]
    cellkey <- ids$index[o] * (K + 1) + pos[o]
    loser <- o[duplicated(cellkey, fromLast = TRUE)]
    if (length(loser)) {
      if (multiple == "error") {
        shared <- o[duplicated(cellkey) | duplicated(cellkey, fromLast = TRUE)]
        .vlt_stop("data", "holds several observations of one id at one grid point (multiple = \"error\"): ",
                  .vlt_rows_text(sort(shared)))
      }
      message(sprintf("%d observation%s share a grid point with a%s observation of the same id and %s not used (multiple = \"%s\")",
                      length(loser), if (length(loser) == 1L) "" else "s",
                      if (multiple == "last") " later" else "n earlier", if (length(loser) == 1L) "is" else "are",
                      multiple))
      pos[loser] <- NA_integer_
    }
    point_labels <- tm$restore(g)
    if (is.numeric(grid) && !inherits(grid, c("Date", "POSIXct"))) point_labels <- grid
  }
  use <- !is.na(pos)
  n <- length(ids$values)
  P <- length(point_labels)
  labels <- ids$labels
  coded <- .vlt_code_states(matrix(.vlt_long_states(sv), ncol = 1L), states, if (is.factor(sv)) levels(sv),
                            as.character(rows), keep_unused, warn = is.null(states), what = "state",
                            positions = FALSE)
  codes <- matrix(NA_integer_, n, P)
  codes[cbind(ids$index[use], pos[use])] <- coded$codes[use, 1L]
  built <- .vlt_apply_missing(codes, coded$alphabet, rules, labels, unit = "ids", time = point_labels)
  codes <- built$codes
  dimnames(codes) <- list(labels, NULL)
  w <- .vlt_long_weights(weights, data, ids, labels)
  .vlt_new_seq(codes, built$lengths, built$alphabet, weights = w,
               time = point_labels[seq_len(ncol(codes))], missing = built$missing, id = ids$values)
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
#' each point `t` of `grid` is that of the spell with `start <= t < end`
#' (default grid: whole numbers from the earliest start to before the
#' latest end). Points no spell covers are missing states, under the rules
#' `na_start`, `na_middle` and `na_end` of [vlt_seq()].
#'
#' Spells whose end is not after their start, spells of one id that
#' overlap, and missing or non-numeric ids, starts or ends are errors that
#' name the rows.
#'
#' @param id,state The names of the columns that hold the id and the state.
#' @param start,end The names of the columns that hold the start and end
#'   times of each spell.
#' @param expand `TRUE` for a sequence of positions on `grid`.
#' @param grid With `expand`: the time points of the positions (numbers,
#'   or dates when the spells' times are dates).
#' @inheritParams vlt_seq_long
#' @return A [vlt_seq()] object.
#' @seealso [vlt_seq_long()], [vlt_spells()]
#' @examples
#' sp <- data.frame(id = c("p", "p", "q"), start = c(0, 2, 0), end = c(2, 5, 4),
#'                  state = c("school", "work", "school"))
#' vlt_seq_spells(sp)
#' vlt_seq_spells(sp, expand = TRUE)
#' @export
vlt_seq_spells <- function(data, id = "id", start = "start", end = "end", state = "state",
                           states = NULL, weights = NULL, expand = FALSE, grid = NULL,
                           na_start = "error", na_middle = "error", na_end = "drop",
                           na_state = "*", keep_unused = FALSE) {
  rules <- .vlt_na_rules(na_start, na_middle, na_end, na_state)
  .vlt_flag(expand, "expand")
  .vlt_flag(keep_unused, "keep_unused")
  data <- .vlt_long_frame(data)
  idv <- .vlt_long_column(data, id, "id")
  st <- .vlt_long_times(.vlt_long_column(data, start, "start"), "start")
  en <- .vlt_long_times(.vlt_long_column(data, end, "end"), "end")
  sv <- .vlt_long_column(data, state, "state")
  ids <- .vlt_long_ids(idv)
  s0 <- st$value
  e0 <- en$value
  bad <- which(!(e0 > s0))
  if (length(bad)) {
    .vlt_stop("end", "must be after 'start'; not so for ",
              .vlt_rows_text(bad, sprintf("%d (%s to %s)", bad, format(s0[bad]), format(e0[bad]))))
  }
  nas <- which(is.na(sv))
  if (length(nas)) .vlt_stop("state", "is missing for ", .vlt_rows_text(nas))
  o <- order(ids$index, s0)
  prev <- c(NA_integer_, o[-length(o)])
  same <- c(FALSE, ids$index[o][-1L] == ids$index[o][-length(o)])
  over <- which(same & s0[o] < e0[prev])
  if (length(over)) {
    r <- o[over]
    .vlt_stop("data", "holds spells of one id that overlap: ",
              .vlt_rows_text(r, sprintf("%d (starts at %s, before row %d ends at %s)", r, format(s0[r]),
                                        prev[over], format(e0[prev[over]]))))
  }
  rows <- seq_len(nrow(data))
  coded <- .vlt_code_states(matrix(.vlt_long_states(sv), ncol = 1L), states, if (is.factor(sv)) levels(sv),
                            as.character(rows), keep_unused, warn = is.null(states), what = "state",
                            positions = FALSE)
  code <- coded$codes[, 1L]
  alphabet <- coded$alphabet
  labels <- ids$labels
  n <- length(ids$values)
  w <- .vlt_long_weights(weights, data, ids, labels)

  if (expand) {
    if (is.null(grid)) {
      grid <- seq(floor(min(s0)), ceiling(max(e0)) - 1)
    } else if (!(is.numeric(grid) || inherits(grid, c("Date", "POSIXct"))) || length(grid) < 1L ||
               anyNA(grid) || any(diff(as.double(unclass(grid))) <= 0)) {
      .vlt_stop("grid", "must hold time points (numbers or dates) in increasing order")
    }
    g <- as.double(unclass(grid))
    P <- length(g)
    # Points covered by a spell: from the first point at or after its start
    # to the last point before its end.
    lo <- findInterval(s0, g, left.open = TRUE) + 1L
    hi <- findInterval(e0, g, left.open = TRUE)
    k <- pmax(0L, hi - lo + 1L)
    r <- rep(seq_along(s0), k)
    p <- lo[r] + sequence(k) - 1L
    codes <- matrix(NA_integer_, n, P)
    codes[cbind(ids$index[r], p)] <- code[r]
    # Positions labelled by the grid's times, dates for spells in dates.
    time <- st$restore(g)
    built <- .vlt_apply_missing(codes, alphabet, rules, labels, unit = "ids", time = time)
    codes <- built$codes
    dimnames(codes) <- list(labels, NULL)
    return(.vlt_new_seq(codes, built$lengths, built$alphabet, weights = w,
                        time = time[seq_len(ncol(codes))], missing = built$missing, id = ids$values))
  }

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
                sprintf(" (row %d starts at %s, row %d ended at %s)", r[1], format(so[g[1]]), o[g[1] - 1L],
                        format(eo[g[1] - 1L])),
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
  list(values = values, index = match(idv, values), labels = .vlt_value_labels(values))
}

# Times as numbers, with a function that turns numbers back into times of
# the input's class (dates stay dates).
.vlt_long_times <- function(tv, arg) {
  restore <- function(x) x
  if (inherits(tv, "Date")) {
    restore <- function(x) structure(x, class = "Date")
    value <- as.double(unclass(tv))
  } else if (inherits(tv, "POSIXct")) {
    tz <- attr(tv, "tzone")
    restore <- function(x) structure(x, class = c("POSIXct", "POSIXt"), tzone = tz)
    value <- as.double(unclass(tv))
  } else if (is.numeric(tv)) {
    value <- as.double(tv)
  } else if (is.character(tv) || is.factor(tv)) {
    txt <- as.character(tv)
    value <- suppressWarnings(as.numeric(txt))
    bad <- which(is.na(value) & !is.na(txt))
    if (length(bad)) {
      .vlt_stop(arg, "must be numeric (or dates); not so in ",
                .vlt_rows_text(bad, sprintf("%d (\"%s\")", bad, txt[bad])))
    }
  } else {
    .vlt_stop(arg, "must be numeric (or dates)")
  }
  bad <- which(!is.finite(value))
  if (length(bad)) .vlt_stop(arg, "is missing or not finite in ", .vlt_rows_text(bad))
  list(value = value, restore = restore)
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
    varies <- which(tapply(wv, ids$index, function(x) length(unique(x)) > 1L))
    if (length(varies)) {
      .vlt_stop("weights", "must be constant within each id; not so for ",
                .vlt_rows_text(varies, labels[varies], what = "ids"))
    }
    weights <- wv[first]
  }
  .vlt_case_weights(weights, n, labels)
}
