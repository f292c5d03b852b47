# The long and spell readers against plain R: where each observation goes on
# a grid (the state last observed at or before each point, or the one
# observed nearest to it), times and grids of every kind, the observations
# left out, and junk in the states.

# The placement written out id by id: a character matrix of states (NA where
# no observation stands for a point). `grid` is a vector of points or a
# matrix of one row per id; `rule` "last" or "nearest" or "exact".
oracle_cells <- function(id, time, state, grid, rule, multiple = "last", max_gap = Inf) {
  ids <- unique(id)
  K <- if (is.matrix(grid)) ncol(grid) else length(grid)
  out <- matrix(NA_character_, length(ids), K)
  for (i in seq_along(ids)) {
    g <- if (is.matrix(grid)) grid[i, ] else grid
    rows <- which(id == ids[i])
    rows <- rows[order(time[rows])]
    point <- rep(NA_integer_, length(rows))
    for (j in seq_along(rows)) {
      t <- time[rows[j]]
      if (rule == "exact") {
        k <- match(t, g)
        d <- 0
      } else if (rule == "last") {
        k <- which(g >= t)[1]
        d <- g[k] - t
      } else {
        lo <- c(g[1] - (g[2] - g[1]) / 2, (g[-1] + g[-K]) / 2)
        hi <- c((g[-1] + g[-K]) / 2, g[K] + (g[K] - g[K - 1]) / 2)
        k <- which(lo <= t & t < hi)[1]
        d <- abs(t - g[k])
      }
      if (!is.na(k) && d <= max_gap) point[j] <- k
    }
    src <- rep(NA_integer_, K)
    for (k in unique(point[!is.na(point)])) {
      at <- rows[which(point == k)]
      src[k] <- if (multiple == "first") at[1] else at[length(at)]
    }
    if (rule == "last" && any(!is.na(src))) {
      own <- which(!is.na(src))
      for (k in seq_len(max(own))) {
        if (is.na(src[k]) && k > min(own) && !is.na(src[k - 1]) && g[k] - time[src[k - 1]] <= max_gap) {
          src[k] <- src[k - 1]
        }
      }
    }
    out[i, ] <- as.character(state[src])
  }
  out
}

# The set vlt_seq() makes of those cells, with the long reader's labels.
oracle_set <- function(cells, id, state, time_labels, ...) {
  ids <- unique(id)
  vlt_seq(cells, id = ids, time = time_labels, states = sort(unique(state)), ...)
}

test_that("random panels: the compiled placement gives the sets of the plain R placement", {
  set.seed(21)
  na_rules <- list(c("state", "state", "drop"), c("drop", "carry", "state"), c("state", "drop", "drop"))
  for (trial in 1:30) {
    n <- sample(1:12, 1)
    per <- sample(1:8, n, replace = TRUE)
    id <- sample(rep(sample(100:999, n), per))
    # Times on a quarter grid: many land on grid points or halfway between.
    time <- numeric(length(id))
    for (v in unique(id)) time[id == v] <- sample(seq(-1, 7, by = 0.25), sum(id == v))
    state <- sample(c("a", "b", "c", NA), length(id), replace = TRUE, prob = c(4, 3, 2, 1))
    df <- data.frame(id = id, time = time, state = state, stringsAsFactors = FALSE)
    rule <- sample(c("last", "nearest"), 1)
    multiple <- sample(c("last", "first"), 1)
    gap <- sample(list(NULL, 0, 0.5, 1.25), 1)[[1]]
    nr <- na_rules[[sample(length(na_rules), 1)]]
    kind <- sample(c("points", "step", "per_id", "none"), 1)
    if (kind == "none") {
      gap <- NULL
      rule <- "exact"
    }
    if (kind == "points") {
      grid <- sort(sample(seq(0, 6, by = 0.5), sample(2:6, 1)))
      g_oracle <- grid
      labels <- grid
    } else if (kind == "step") {
      grid <- 1.5
      g_oracle <- min(time) + (0:12) * 1.5
      labels <- g_oracle
    } else if (kind == "per_id") {
      grid <- 1.5
      first <- tapply(time, id, min)[as.character(unique(id))]
      g_oracle <- outer(as.vector(first), (0:12) * 1.5, "+")
      labels <- (0:12) * 1.5
    } else {
      grid <- NULL
      g_oracle <- sort(unique(time))
      labels <- g_oracle
    }
    info <- sprintf("trial %d: %s grid, rule %s, multiple %s, max_gap %s, na %s", trial, kind, rule, multiple,
                    format(gap), paste(nr, collapse = "/"))
    args <- list(df, grid = grid, multiple = multiple, max_gap = gap, na_start = nr[1], na_middle = nr[2],
                 na_end = nr[3], origin = if (kind == "per_id") "id" else NULL)
    if (rule != "exact") args$grid_rule <- rule
    got <- tryCatch(suppressWarnings(do.call(vlt_seq_long, args)), error = function(e) e)
    cells <- oracle_cells(id, time, state, g_oracle, rule, multiple, if (is.null(gap)) Inf else gap)
    if (kind %in% c("step", "per_id")) {
      # A grid from a step ends at the last point any id reaches.
      used <- which(colSums(!is.na(cells)) > 0)
      keep <- seq_len(if (length(used)) max(used) else 0)
      cells <- cells[, keep, drop = FALSE]
      labels <- labels[keep]
    }
    if (inherits(got, "error")) {
      # Only a grid that leaves most observations out may refuse the read.
      expect_match(conditionMessage(got), "'grid' does not fit the data", info = info)
      next
    }
    want <- oracle_set(cells, id, state, labels, na_start = nr[1], na_middle = nr[2], na_end = nr[3])
    expect_identical(got, want, info = info)
  }
})

test_that("time kinds x grid kinds x rules: one placement, labels of the times' own kind", {
  # One panel in whole days, written as every kind of time.
  id <- c(1, 1, 1, 1, 2, 2, 2, 3, 3)
  day <- c(0, 3, 9, 16, 2, 7, 15, 5, 22)
  state <- c("a", "b", "b", "c", "a", "c", "c", "b", "a")
  d0 <- as.Date("2021-03-01")
  t0 <- as.POSIXct("2021-03-01 00:00:00", tz = "UTC")
  lev <- paste0("d", 0:30)
  kinds <- list(
    number = list(time = day, points = c(0, 7, 14, 21), step = 7, unit = NULL, scale = 1),
    integer = list(time = as.integer(day), points = c(0L, 7L, 14L, 21L), step = 7L, unit = NULL, scale = 1),
    date = list(time = d0 + day, points = d0 + c(0, 7, 14, 21), step = "week", unit = 1, scale = 1),
    datetime = list(time = t0 + day * 86400, points = t0 + c(0, 7, 14, 21) * 86400, step = "1 week", unit = 1,
                    scale = 86400),
    difftime = list(time = as.difftime(day, units = "days"), points = as.difftime(c(0, 7, 14, 21), units = "days"),
                    step = as.difftime(1, units = "weeks"), unit = 1, scale = 1),
    ordered = list(time = factor(lev[day + 1], levels = lev, ordered = TRUE), points = lev[c(1, 8, 15, 22)],
                   step = 7, unit = NULL, scale = 1, shift = 1)
  )
  for (kn in names(kinds)) {
    k <- kinds[[kn]]
    df <- data.frame(id = id, state = state)
    df$time <- k$time
    shift <- if (is.null(k$shift)) 0 else k$shift
    for (rule in c("last", "nearest")) {
      for (gk in c("points", "step", "per_id")) {
        info <- paste(kn, rule, gk)
        per_id <- gk == "per_id"
        grid <- if (gk == "points") k$points else k$step
        s <- suppressWarnings(vlt_seq_long(df, grid = grid, grid_rule = rule, na_start = "state",
                                           na_middle = "state", origin = if (per_id) "id" else NULL))
        # The oracle works in days.
        pts <- c(0, 7, 14, 21, 28)
        g <- if (per_id) outer(as.vector(tapply(day, id, min)), pts, "+") else if (gk == "step") pts else pts[1:4]
        cells <- oracle_cells(id, day, state, g, rule)
        if (gk != "points") {
          used <- which(colSums(!is.na(cells)) > 0)
          cells <- cells[, seq_len(max(used)), drop = FALSE]
        }
        want <- vlt_seq(cells, states = sort(unique(state)), na_start = "state", na_middle = "state")
        expect_identical(unname(s$codes), unname(want$codes), info = info)
        expect_identical(s$lengths, want$lengths, info = info)
        L <- ncol(s$codes)
        n_pts <- pts[seq_len(L)]
        labels <- if (per_id) {
          if (is.null(k$unit)) n_pts else seq_len(L) - 1
        } else {
          switch(kn,
                 number = if (gk == "points") k$points[seq_len(L)] else n_pts,
                 integer = if (gk == "points") k$points[seq_len(L)] else as.integer(n_pts),
                 date = d0 + n_pts, datetime = t0 + n_pts * 86400,
                 difftime = as.difftime(n_pts, units = "days"),
                 ordered = factor(lev[n_pts + 1], levels = lev, ordered = TRUE))
        }
        expect_identical(s$time, labels, info = info)
      }
    }
  }
})

test_that("grids that cannot be compared with the times say how to convert", {
  base <- data.frame(id = c(1, 1, 2), state = c("a", "b", "a"))
  with_time <- function(t) {
    base$time <- t
    base
  }
  dates <- with_time(as.Date("2020-01-01") + c(0, 400, 30))
  cases <- list(
    list(dates, 0:10, "'grid' holds numbers but 'time' holds dates \\(Date\\): give dates .*grid = \"1 year\".*as.numeric\\(time - start\\) / 365.25"),
    list(with_time(as.POSIXct("2020-01-01", tz = "UTC") + c(0, 9e5, 1e4)), as.Date("2020-01-01") + 0:3,
         "'grid' holds dates \\(Date\\) but 'time' holds date-times \\(POSIXct\\): give date-times \\(as.POSIXct\\(\\)"),
    list(with_time(c(0, 1.5, 2)), as.Date("2020-01-01") + 0:3, "'grid' holds dates \\(Date\\) but 'time' holds numbers: give numbers, or make 'time' dates"),
    list(with_time(c(0, 1.5, 2)), "1 year", "'grid' is the step \"1 year\", but 'time' holds numbers, whose unit is not known: give the step as a number"),
    list(with_time(as.difftime(c(0, 3, 5), units = "days")), "month", "durations \\(difftime\\) have no calendar"),
    list(with_time(as.difftime(c(0, 3, 5), units = "days")), 0:3, "'grid' holds numbers but 'time' holds durations \\(difftime, in days\\): give durations"),
    list(with_time(factor(c("lo", "hi", "lo"), levels = c("lo", "hi"), ordered = TRUE)),
         factor(c("hi", "lo"), levels = c("hi", "lo"), ordered = TRUE), "ordered factor with other levels than 'time'"),
    list(with_time(factor(c("lo", "hi", "lo"))), NULL, "'time' must be numeric .*a factor of times needs an order"),
    list(dates, "fortnight", "'grid' is the step \"fortnight\", whose unit is none of"),
    list(dates, "12 hours", "dates count whole days"),
    list(dates, -1, "'grid' given as one number is the step"),
    list(dates, as.Date("2020-01-01"), "'grid' must hold at least 2 finite time points")
  )
  for (cs in cases) {
    expect_error(vlt_seq_long(cs[[1]], grid = cs[[2]], na_start = "drop", na_middle = "state"), cs[[3]],
                 info = cs[[3]])
  }
  expect_error(vlt_seq_long(dates, grid = "1 year", origin = 0), "'origin' holds numbers but 'time' holds dates")
  expect_error(vlt_seq_long(dates, grid = as.Date("2020-01-01") + c(0, 365), origin = "id"), "'origin' goes with a grid given as a step")
  expect_error(vlt_seq_long(dates, max_gap = 3), "'max_gap' goes with a grid")
  expect_error(vlt_seq_long(with_time(c(0, 1, 2)), grid = 0:2, max_gap = as.difftime(1, units = "days")),
               "'max_gap' is a difftime, but 'time' holds numbers")
})

test_that("msm's cav: dates read on a yearly grid, and the state at year 0 is never taken from the future", {
  skip_if_not_installed("msm")
  cav <- msm::cav
  st <- c(none = 1, mild = 2, severe = 3, dead = 4)
  cav$date <- as.Date("2000-01-01") + round(cav$years * 365.25)
  # Numbers against dates: an error that says how to convert, never empty sequences.
  expect_error(vlt_seq_long(cav, id = "PTNUM", time = "date", state = "state", grid = 0:10, na_middle = "state"),
               "'grid' holds numbers but 'time' holds dates")
  # Calendar years from each patient's transplant: the oracle on grids
  # drawn by seq.Date, patient by patient.
  s <- suppressWarnings(vlt_seq_long(cav, id = "PTNUM", time = "date", state = "state", grid = "1 year",
                                     origin = "id", states = st))
  ids <- unique(cav$PTNUM)
  first <- structure(as.vector(tapply(as.double(cav$date), cav$PTNUM, min)[as.character(ids)]), class = "Date")
  g <- t(vapply(seq_along(ids), function(i) as.double(seq(first[i], by = "year", length.out = 21)), numeric(21)))
  cells <- oracle_cells(cav$PTNUM, as.double(cav$date), names(st)[cav$state], g, "last")
  cells <- cells[, seq_len(max(which(colSums(!is.na(cells)) > 0))), drop = FALSE]
  want <- vlt_seq(cells, states = names(st))
  expect_identical(unname(s$codes), unname(want$codes))
  expect_true(all(s$lengths > 0))
  expect_identical(s$time, seq_len(ncol(s$codes)) - 1)
  # On the README's grid of years: every patient starts in the state of the
  # examination at the transplant, and a death is never placed before the
  # time it was recorded.
  y <- suppressWarnings(vlt_seq_long(cav, id = "PTNUM", time = "years", state = "state", grid = 0:10, states = st))
  base <- names(st)[cav$state[cav$years == 0]][match(ids, cav$PTNUM[cav$years == 0])]
  expect_identical(unname(y$alphabet[y$codes[, 1] + 1]), base)
  death <- tapply(cav$years[cav$state == 4], cav$PTNUM[cav$state == 4], min)
  first_dead <- apply(y$codes == 3L, 1, function(r) match(TRUE, r))
  dead_ids <- names(first_dead)[!is.na(first_dead)]
  expect_true(all((0:10)[first_dead[dead_ids]] >= death[dead_ids]))
  # Once dead, dead to the end.
  expect_true(all(vapply(dead_ids, function(i) all(y$codes[i, first_dead[i]:y$lengths[match(i, names(y))]] == 3L), TRUE)))
  # The 36 patients who died within six months: their baseline state at
  # year 0, dead at year 1.
  early <- names(death)[death < 0.5]
  expect_length(early, 36L)
  expect_identical(unname(as.character(y[early])), paste0(base[match(early, names(y))], "-dead"))
  # The nearest-point rule moves those deaths to year 0.
  near <- suppressWarnings(vlt_seq_long(cav, id = "PTNUM", time = "years", state = "state", grid = 0:10, states = st,
                                        grid_rule = "nearest", na_middle = "state"))
  expect_identical(unname(as.character(near[early])), rep("dead", 36))
})

test_that("an absorbing state never moves backwards under the rule \"last\", whatever the grid and max_gap", {
  set.seed(8)
  for (trial in 1:20) {
    n <- 30
    rows <- lapply(seq_len(n), function(i) {
      m <- sample(2:6, 1)
      t <- sort(sample(seq(0, 10, by = 0.1), m))
      s <- sample(c("ok", "ill"), m, replace = TRUE)
      if (runif(1) < 0.5) s[m] <- "dead"
      data.frame(id = i, time = t, state = s)
    })
    df <- do.call(rbind, rows)
    grid <- sort(sample(seq(0, 10, by = 0.5), sample(3:8, 1)))
    gap <- sample(list(NULL, 1, 3), 1)[[1]]
    s <- tryCatch(suppressWarnings(vlt_seq_long(df, grid = grid, max_gap = gap, na_start = "state",
                                                na_middle = "state")),
                  error = function(e) NULL)
    if (is.null(s)) next
    # Position k of every sequence is grid point k.
    death <- tapply(df$time[df$state == "dead"], df$id[df$state == "dead"], min)
    for (i in names(death)) {
      r <- match(i, names(s))
      st <- s$alphabet[s$codes[r, seq_len(s$lengths[r])] + 1]
      k <- match("dead", st)
      if (is.na(k)) next
      expect_gte(grid[k], death[[i]])
      expect_true(all(st[k:length(st)] %in% c("dead", "*")))
    }
  }
})

test_that("observations left out are counted in a warning, and a grid that misses the data is an error", {
  obs <- data.frame(id = c(1, 1, 1, 2, 2, 3), time = c(0, 0.4, 0.8, 0, 9, 50),
                    state = c("a", "b", "c", "a", "b", "c"))
  expect_warning(s <- vlt_seq_long(obs, grid = 0:5, na_start = "state", max_gap = 2),
                 paste0("^3 of 6 observations \\(50.0%\\) are not used: 2 fall after the grid's last point \\(5\\); ",
                        "1 share a grid point with a later observation of the same id \\(multiple = \"last\"\\); ",
                        "1 of 3 ids have no observation on the grid and give empty sequences$"))
  expect_identical(as.character(s), c("a-c", "a", "(empty)"))
  expect_error(suppressWarnings(vlt_seq_long(obs, grid = 100:102)),
               "'grid' does not fit the data: 6 of 6 observations .*\\(6 fall outside it\\).*The times run from 0 to 50, the grid from 100 to 102")
  expect_error(suppressWarnings(vlt_seq_long(obs, grid = 0:5, grid_rule = "nearest", origin = NULL)), NA)
  # max_gap: an examination too old for a point does not count there.
  far <- data.frame(id = 1, time = c(0, 0.9, 2.5, 3.9), state = c("a", "b", "c", "d"))
  expect_warning(g <- vlt_seq_long(far, grid = 0:4, max_gap = 0.4, na_middle = "state"),
                 "^1 of 4 observations \\(25.0%\\) are not used: 1 are farther than max_gap \\(0.4\\) from their grid point$")
  expect_identical(as.character(g), "a-b-*-*-d")
  expect_identical(as.character(vlt_seq_long(far, grid = 0:4)), "a-b-b-c-d")
  expect_identical(as.character(vlt_seq_long(far, grid = 0:4, max_gap = 1.1)), "a-b-b-c-d")
  expect_error(suppressWarnings(vlt_seq_long(far, grid = 0:4, max_gap = 0.05, na_middle = "state")),
               "does not fit the data: 3 of 4 observations .*\\(3 are farther than max_gap \\(0.05\\) from their grid point\\).*or a larger max_gap")
  # Continuous times without a grid, one position per distinct time: past
  # 2^31 cells an error that says what to give, before any allocation.
  many <- data.frame(id = seq_len(50000), time = seq_len(50000) / 7, state = "a")
  expect_error(suppressWarnings(vlt_seq_long(many)), "'time' without a grid gives 50000 positions for 50000 ids \\(2.5e\\+09 cells\\): give a grid")
  # Data without rows: an empty set, for both readers.
  empty_long <- vlt_seq_long(obs[0, ], grid = 0:5)
  expect_identical(length(empty_long), 0L)
  sp0 <- data.frame(id = character(0), start = numeric(0), end = numeric(0), state = character(0))
  expect_silent(e1 <- vlt_seq_spells(sp0, expand = TRUE))
  expect_silent(e2 <- vlt_seq_spells(sp0, expand = TRUE, grid = 0:3))
  expect_identical(c(length(e1), length(e2), length(vlt_seq_spells(sp0))), c(0L, 0L, 0L))
})

test_that("junk in the states: blank text is missing with a message, the text \"NA\" a state with a warning", {
  obs <- data.frame(id = c(1, 1, 1, 2, 2), time = c(1, 2, 3, 1, 2), state = c("a", "", "b", "  ", "NA"))
  expect_warning(expect_message(s <- vlt_seq_long(obs, na_start = "state", na_middle = "state"),
                                "^2 observations of 'state' are empty or blank text, read as missing"),
                 "'state' holds the text \"NA\" in row 5, read as a state; if it means a missing state, make it NA")
  expect_identical(as.character(s), c("a-*-b", "*-NA"))
  expect_identical(s$alphabet, c(sort(c("a", "b", "NA")), "*"))
  kept <- suppressWarnings(vlt_seq_long(obs, blank = "state"))
  expect_identical(kept$alphabet, sort(c("", "  ", "a", "b", "NA")))
  # Factors too; a blank level is no state.
  f <- transform(obs, state = factor(state, levels = c("b", "", "a", "  ", "NA")))
  fs <- suppressWarnings(suppressMessages(vlt_seq_long(f, na_start = "state", na_middle = "state", keep_unused = TRUE)))
  expect_identical(fs$alphabet, c("b", "a", "NA", "*"))
  # Spells refuse missing states, and say where the blanks came from.
  sp <- data.frame(id = 1, start = c(0, 1), end = c(1, 2), state = c("a", " "))
  expect_error(suppressMessages(vlt_seq_spells(sp)), "'state' is missing for row 2 \\(empty or blank text; blank = \"state\"")
  # States outside the alphabet are still named by row.
  expect_error(suppressWarnings(vlt_seq_long(obs[c(1, 3, 5), ], states = c("a", "b"))),
               "not in the alphabet \\(a, b\\): row 3 \\(\"NA\"\\)$")

})

test_that("spells on a grid of any kind, and a warning for a grid of days", {
  sp <- data.frame(id = c("p", "p", "q"), start = as.Date(c("2020-01-01", "2020-03-10", "2020-02-01")),
                   end = as.Date(c("2020-03-10", "2021-02-01", "2020-07-01")), state = c("a", "b", "a"))
  expect_warning(days <- vlt_seq_spells(sp, expand = TRUE, na_start = "state"),
                 "the times give 397 positions, where a sequence has 1.5 spells at the median.*grid = \"5 months\"")
  expect_identical(days$time[1:2], as.Date(c("2020-01-01", "2020-01-02")))
  m <- vlt_seq_spells(sp, expand = TRUE, grid = "month", na_start = "state")
  expect_identical(m$time, seq(as.Date("2020-01-01"), by = "month", length.out = 13))
  expect_identical(as.character(m), c("a-a-a-b-b-b-b-b-b-b-b-b-b", "*-a-a-a-a-a"))
  # From each id's first start, on a step of fixed length.
  w <- vlt_seq_spells(sp, expand = TRUE, grid = "4 weeks", origin = "id")
  expect_identical(w$time, (seq_len(ncol(w$codes)) - 1) * 4)
  expect_identical(as.character(w)[2], "a-a-a-a-a-a")
  # Times of two kinds are refused.
  mixed <- transform(sp, end = as.numeric(end))
  expect_error(vlt_seq_spells(mixed), "'end' holds numbers but 'start' holds dates \\(Date\\): give both of one kind")
  expect_error(vlt_seq_spells(sp, grid = 0:3), "'grid' goes with expand = TRUE")
  # Date-times count seconds: the default grid of decades of them is refused
  # before it is built.
  secs <- data.frame(id = c(1, 2), start = as.POSIXct(c("1950-01-01", "1960-01-01"), tz = "UTC"),
                     end = as.POSIXct(c("2020-01-01", "2019-01-01"), tz = "UTC"), state = "a")
  expect_error(vlt_seq_spells(secs, expand = TRUE), "'grid' is needed: .*4.42e\\+09 cells for 2 ids; give a step such as grid = \"6\\d years\"")
  expect_identical(vlt_seq_spells(secs, expand = TRUE, grid = "10 years", na_start = "state")$time,
                   seq(secs$start[1], by = "10 years", length.out = 7))
})

test_that("ids are labelled as written, and the readers' errors about states raise nothing else", {
  ids <- c(100002, -3, 2^31, 1e5, 0.5)
  for (v in list(ids[1:2], ids, c(0, 7), c(-0, 7))) {
    df <- data.frame(id = rep(v, each = 2), time = rep(1:2, length(v)), state = "a")
    expect_identical(names(vlt_seq_long(df)), veltris:::.vlt_value_labels(v), info = format(v))
  }
  errs <- list(
    list(quote(vlt_seq_long(data.frame(id = 1, time = 1:2, state = c("a", "q")), states = c("a", "b"))),
         "'state' holds states that are not in the alphabet \\(a, b\\): row 2 \\(\"q\"\\)$"),
    list(quote(vlt_seq_spells(data.frame(id = 1, start = 0:1, end = 1:2, state = c("q", "a")), states = "a")),
         "'state' holds states that are not in the alphabet \\(a\\): row 1 \\(\"q\"\\)$"),
    list(quote(vlt_seq_long(data.frame(id = 1, time = 1:2, state = c(1, 5)), states = c(none = 1, mild = 2))),
         "not among the values of 'states' \\(1, 2, labelled none, mild\\): row 2 \\(\"5\"\\)$")
  )
  for (e in errs) {
    got <- tryCatch(withCallingHandlers(eval(e[[1]]), warning = function(w) stop("warning: ", conditionMessage(w))),
                    error = conditionMessage)
    expect_match(got, e[[2]], info = deparse(e[[1]]))
  }
})
