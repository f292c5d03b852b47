# Real panels in: missing-state rules, long and spell data, weights,
# distinct sequences, the R methods of a set, costs by name and the calls
# shown by errors.

# A distance object without the call that made it.
no_call <- function(d) {
  attr(d, "call") <- NULL
  d
}

gap_fixture <- rbind(p = c(NA, "x", NA, "y", NA),
                     q = c("y", "x", "x", NA, NA),
                     r = c(NA, NA, NA, NA, NA))

test_that("each missing-state rule gives the sequences written out", {
  cases <- list(
    list(rules = c("state", "state", "state"), alphabet = c("x", "y", "*"),
         seqs = c(p = "*-x-*-y-*", q = "y-x-x-*-*", r = "*-*-*-*-*")),
    list(rules = c("drop", "drop", "drop"), alphabet = c("x", "y"),
         seqs = c(p = "x-y", q = "y-x-x", r = "(empty)")),
    list(rules = c("drop", "carry", "drop"), alphabet = c("x", "y"),
         seqs = c(p = "x-x-y", q = "y-x-x", r = "(empty)")),
    list(rules = c("state", "carry", "drop"), alphabet = c("x", "y", "*"),
         seqs = c(p = "*-x-x-y", q = "y-x-x", r = "(empty)")),
    list(rules = c("drop", "state", "drop"), alphabet = c("x", "y", "*"),
         seqs = c(p = "x-*-y", q = "y-x-x", r = "(empty)")),
    list(rules = c("state", "drop", "state"), alphabet = c("x", "y", "*"),
         seqs = c(p = "*-x-y-*", q = "y-x-x-*-*", r = "*-*-*-*-*"))
  )
  for (cs in cases) {
    s <- vlt_seq(gap_fixture, na_start = cs$rules[1], na_middle = cs$rules[2], na_end = cs$rules[3])
    info <- paste(cs$rules, collapse = "/")
    expect_identical(format(s), cs$seqs, info = info)
    expect_identical(s$alphabet, cs$alphabet, info = info)
    expect_identical(s$lengths, unname(ifelse(cs$seqs == "(empty)", 0L, nchar(gsub("-", "", cs$seqs)))), info = info)
    expect_identical(s$missing, if ("*" %in% cs$alphabet) "*" else NULL, info = info)
    # The codes hold no NA before each end, only after it.
    expect_true(all(is.na(s$codes) == (col(s$codes) > s$lengths[row(s$codes)])), info = info)
  }
  # The missing state's name is settable, and may not clash with a state.
  s <- vlt_seq(gap_fixture, na_start = "state", na_middle = "state", na_state = "gap")
  expect_identical(format(s)[["p"]], "gap-x-gap-y")
  expect_error(vlt_seq(rbind(c("*", NA, "x")), na_middle = "state"), "'na_state' .*already a state")
  # Rules that add no missing state leave the alphabet alone.
  plain <- vlt_seq(rbind(c("a", "b")), na_start = "state", na_middle = "state", na_end = "state")
  expect_null(plain$missing)
  expect_identical(plain$alphabet, c("a", "b"))
})

test_that("errors about missing states name every bad row and the arguments that help", {
  errs <- list(
    list(call = quote(vlt_seq(gap_fixture)),
         re = "'data' has missing states before the first state in row p \\(position 1\\); na_start = \"state\""),
    list(call = quote(vlt_seq(gap_fixture, na_start = "drop")),
         re = "between two states in row p \\(position 3\\); na_middle = \"state\""),
    list(call = quote(vlt_seq(gap_fixture, na_start = "drop", na_middle = "drop", na_end = "error")),
         re = "after the last state in rows p \\(position 5\\), q \\(position 4\\), r \\(position 1\\); na_end = \"drop\"")
  )
  for (e in errs) expect_error(eval(e$call), e$re, info = deparse(e$call))
  # Many bad rows: the first five and the count.
  many <- matrix(c("a", NA, "b"), 8, 3, byrow = TRUE)
  many[7, ] <- c("a", "a", "b")
  expect_error(vlt_seq(many), "rows 1 \\(position 2\\), 2 \\(position 2\\), 3 \\(position 2\\), 4 \\(position 2\\), 5 \\(position 2\\) and 2 more \\(7 in all\\)")
  # States outside the alphabet: every row named.
  expect_error(vlt_seq(rbind(c("a", "b"), c("a", "q"), c("z", "b")), states = c("a", "b")),
               "not in the alphabet \\(a, b\\): rows 2 \\(\"q\" at position 2\\), 3 \\(\"z\" at position 1\\)")
})

test_that("the wide format takes ids, a fixed alphabet, time labels and warns on data that are not states", {
  df <- data.frame(who = c("u", "v", "w"), t1 = c("b", "a", "c"), t2 = c("a", "a", NA),
                   stringsAsFactors = FALSE)
  s <- vlt_seq(df, id = "who")
  expect_identical(names(s), c("u", "v", "w"))
  expect_identical(s$time, c("t1", "t2"))
  expect_identical(s$alphabet, c("a", "b", "c"))
  s2 <- vlt_seq(df[-1], id = c(10, 20, 30), states = c("c", "b", "a"), time = c(1990, 1991))
  expect_identical(labels(s2), c("10", "20", "30"))
  expect_identical(s2$id, c(10, 20, 30))
  expect_identical(s2$time, c(1990, 1991))
  expect_identical(s2$alphabet, c("c", "b", "a"))
  expect_identical(unname(s2$codes), rbind(c(1L, 2L), c(2L, 2L), c(0L, NA)))
  expect_error(vlt_seq(df, id = "whom"), "'id' names the column \"whom\"")
  expect_error(vlt_seq(df[-1], id = c(1, 1, 2)), "'id' repeats: rows with ids 1, 1")
  expect_error(vlt_seq(df[-1], time = 1:3), "'time' must hold 2 labels")
  # Factor levels: their order kept, unused ones dropped unless asked.
  fac <- data.frame(t1 = factor(c("lo", "hi"), levels = c("hi", "mid", "lo")),
                    t2 = factor(c("hi", "hi"), levels = c("hi", "mid", "lo")))
  expect_identical(vlt_seq(fac)$alphabet, c("hi", "lo"))
  expect_identical(vlt_seq(fac, keep_unused = TRUE)$alphabet, c("hi", "mid", "lo"))
  # Numbers that are not states get a warning; giving the states silences it.
  many <- matrix(1:120, 2)
  expect_warning(vlt_seq(many), "120 distinct states")
  ids <- cbind(id = 101:112, t1 = rep(c(1, 2), 6), t2 = rep(c(2, 1), 6))
  expect_warning(vlt_seq(ids), "every value of column id differs")
  expect_warning(vlt_seq(rbind(c(1.5, 2, 2.25))), "not whole \\(1.5, 2.25\\)")
  expect_silent(vlt_seq(rbind(c(1.5, 2, 2.25)), states = c(1.5, 2, 2.25)))
  # The header names a few states and says how many there are.
  out <- capture.output(print(suppressWarnings(vlt_seq(many))))
  expect_identical(out[1], "2 state sequences over 120 states (1, 2, 3, 4, 5, 6, ...)")
})

test_that("18-digit ids read as integer64 keep every digit", {
  skip_if_not_installed("bit64")
  # As read by data.table::fread, say.
  big64 <- bit64::as.integer64(c("123456789012345678", "123456789012345679"))
  expect_silent(s64 <- vlt_seq(rbind(c("a", "b"), c("b", "a")), id = big64))
  expect_identical(names(s64), c("123456789012345678", "123456789012345679"))
  long <- data.frame(id = rep(big64, each = 2), time = c(1, 2, 1, 2), state = c("a", "b", "b", "a"))
  expect_identical(names(vlt_seq_long(long)), c("123456789012345678", "123456789012345679"))
})

test_that("numeric states and ids are matched on their values", {
  x <- 0.1 + 0.2
  s <- vlt_seq(rbind(c(x, 0.3), c(0.3, 0.3)), states = c(0.3, x))
  expect_identical(s$alphabet, c("0.3", "0.30000000000000004"))
  expect_identical(unname(s$codes), rbind(c(1L, 0L), c(0L, 0L)))
  expect_equal(as.vector(vlt_dist(s, "hamming")), 1)
  # Without `states` too (with the warning about fractions).
  s0 <- suppressWarnings(vlt_seq(rbind(c(x, 0.3))))
  expect_identical(length(s0$alphabet), 2L)
  expect_false(anyDuplicated(s0$alphabet) > 0)
  # Two 18-digit ids that are different numbers stay two sequences.
  big <- c(123456789012345678, 123456789012345999)
  expect_false(big[1] == big[2])
  sb <- vlt_seq(rbind(c("a", "b"), c("b", "a")), id = big)
  expect_identical(names(sb), c("123456789012345680", "123456789012346000"))
  long <- data.frame(id = rep(big, each = 2), time = c(1, 2, 1, 2), state = c("a", "b", "b", "a"))
  sl <- vlt_seq_long(long)
  expect_identical(length(sl), 2L)
  expect_identical(as.character(sl), c("a-b", "b-a"))
  # An alphabet whose labels repeat is refused.
  expect_error(vlt_seq(rbind(c(1, 2)), states = c(a = 1, a = 2)), "'states' gives two states the label \"a\"")
  expect_error(vlt_seq(rbind(c(1, 2)), states = c(1, 2, 1)), "'states' holds a state more than once")
  # A reference sequence given as numbers is matched on the values too.
  expect_identical(as.vector(vlt_refdist(s, c(x, 0.3), "hamming")), c(0, 1))
  expect_identical(as.vector(vlt_refdist(s, c(0.3, 0.3), "hamming")), c(1, 0))
  named <- vlt_seq(rbind(c(2, 1, 1)), states = c(low = 1, high = 2))
  expect_identical(as.character(named), "high-low-low")
})

long_fixture <- data.frame(id = c(30, 30, 30, 10, 10, 20),
                           time = c(1, 2, 4, 1, 4, 2),
                           state = c("a", "b", "b", "c", "a", "a"),
                           stringsAsFactors = FALSE)

test_that("long data: positions are the time points, ids keep their order, and long comes back the same", {
  s <- vlt_seq_long(long_fixture, na_start = "state", na_middle = "state")
  expect_identical(names(s), c("30", "10", "20"))
  expect_identical(s$id, c(30, 10, 20))
  expect_identical(s$time, c(1, 2, 4))
  expect_identical(as.character(s), c("a-b-b", "c-*-a", "*-a"))
  back <- as.data.frame(s, format = "long")
  expect_identical(back$id, long_fixture$id)
  expect_identical(back$time, long_fixture$time)
  expect_identical(as.character(back$state), long_fixture$state)
  # With the missing positions kept.
  full <- as.data.frame(s, format = "long", missing = TRUE)
  expect_identical(nrow(full), 8L)
  # A state given as NA is a missing observation.
  na_row <- rbind(long_fixture, data.frame(id = 20, time = 4, state = NA))
  expect_identical(as.character(vlt_seq_long(na_row, na_start = "state", na_middle = "state")),
                   c("a-b-b", "c-*-a", "*-a"))
  # Errors name the rows.
  errs <- list(
    list(rbind(long_fixture, data.frame(id = 10, time = 4, state = "b")), "same id and time: row 7 \\(as row 5\\)"),
    list(transform(long_fixture, time = c("1", "2", "x", "1", "4", "2")), "'time' must be numeric .*row 3 \\(\"x\"\\)"),
    list(transform(long_fixture, id = c(30, NA, 30, 10, NA, 20)), "'id' is missing in rows 2, 5"),
    list(long_fixture[c("id", "state")], "'time' names the column \"time\", which 'data' does not have")
  )
  for (e in errs) expect_error(vlt_seq_long(e[[1]], na_start = "state", na_middle = "state"), e[[2]])
  expect_error(vlt_seq_long(long_fixture), "before the first state in id 20 \\(time 1\\)")
  expect_error(vlt_seq_long(long_fixture, na_start = "drop"), "between two states in id 10 \\(time 2\\)")
})

test_that("long data on a grid: nearest point, the later point when halfway, the rule for several observations", {
  visits <- data.frame(id = c(1, 1, 1, 1, 2, 2, 2),
                       t = c(0, 0.5, 1.2, 2.6, 0.1, 0.3, 1.9),
                       s = c("a", "b", "c", "d", "a", "b", "c"))
  grid <- 0:2
  # 0.5 goes to point 1 (halfway: the later one); 2.6 is beyond 2.5, outside.
  expect_warning(s <- vlt_seq_long(visits, time = "t", state = "s", grid = grid, grid_rule = "nearest",
                                   na_middle = "state"),
                 "^3 of 7 observations \\(42.9%\\) are not used: 1 fall outside the grid \\(-0.5 to 2.5\\); 2 share a grid point with a later observation")
  expect_identical(as.character(s), c("a-c", "b-*-c"))
  expect_identical(s$time, 0:2)
  # Point 1 of id 1 has 0.5 (b) and 1.2 (c); the last stands for it unless asked otherwise.
  first <- suppressWarnings(vlt_seq_long(visits, time = "t", state = "s", grid = grid, multiple = "first",
                                         grid_rule = "nearest", na_middle = "state"))
  expect_identical(as.character(first), c("a-b", "a-*-c"))
  expect_error(suppressWarnings(vlt_seq_long(visits, time = "t", state = "s", grid = grid, multiple = "error",
                                             grid_rule = "nearest")),
               "several observations of one id at one grid point .*rows 2, 3, 5, 6")
  expect_error(vlt_seq_long(visits, time = "t", state = "s", grid = c(0, 2, 1)), "'grid' must hold")
})

spell_fixture <- data.frame(id = c("p", "p", "q", "p"), start = c(0, 2, 1, 5), end = c(2, 5, 4, 6),
                            state = c("school", "work", "school", "home"), stringsAsFactors = FALSE)

test_that("spell data: durations, the origin, gaps and expansion to positions", {
  s <- vlt_seq_spells(spell_fixture)
  expect_identical(as.character(s), c("school/2-work/3-home/1", "school/3"))
  expect_identical(s$origin, c(0, 1))
  expect_identical(unname(s$durations), rbind(c(2, 3, 1), c(3, NA, NA)))
  back <- as.data.frame(s, format = "long")
  ord <- spell_fixture[order(match(spell_fixture$id, c("p", "q")), spell_fixture$start), ]
  expect_identical(back$id, ord$id)
  expect_identical(back$start, ord$start)
  expect_identical(back$end, ord$end)
  expect_identical(as.character(back$state), ord$state)
  e <- vlt_seq_spells(spell_fixture, expand = TRUE, na_start = "state")
  expect_identical(e$time, c(0, 1, 2, 3, 4, 5))
  expect_identical(as.character(e), c("school-school-work-work-work-home", "*-school-school-school"))
  # A gap between spells.
  gappy <- transform(spell_fixture, start = c(0, 3, 1, 5))
  expect_error(vlt_seq_spells(gappy), "gaps between the spells of id p .*row 2 starts at 3, row 1 ended at 2.*end \\+ 1")
  expect_identical(as.character(vlt_seq_spells(gappy, na_middle = "state")), c("school/2-*/1-work/2-home/1", "school/3"))
  expect_identical(as.character(vlt_seq_spells(gappy, na_middle = "carry")), c("school/3-work/2-home/1", "school/3"))
  expect_identical(as.character(vlt_seq_spells(gappy, na_middle = "drop")), c("school/2-work/2-home/1", "school/3"))
  # Spells that end before they start, or overlap.
  expect_error(vlt_seq_spells(transform(spell_fixture, end = c(2, 5, 1, 6))), "'end' must be after 'start'; not so for row 3 \\(1 to 1\\)")
  expect_error(vlt_seq_spells(transform(spell_fixture, start = c(0, 1.5, 1, 5))), "overlap: row 2 \\(starts at 1.5, before row 1 ends at 2\\)")
  # Durations print rounded.
  thirds <- vlt_seq_spells(data.frame(id = 1, start = c(0, 1 / 3), end = c(1 / 3, 12.123456), state = c("a", "b")))
  expect_identical(as.character(thirds), "a/0.333-b/11.8")
})

test_that("weights follow subsetting and concatenation and weigh the summaries and the transition costs", {
  m <- rbind(a = c("x", "y", "y"), b = c("y", "x", NA), c = c("x", "x", "y"))
  w <- c(2, 1, 3)
  s <- vlt_seq(m, weights = w)
  expect_identical(weights(s), w)
  expect_identical(weights(s[c("c", "a")]), c(3, 2))
  expect_identical(weights(c(s, s[2])), c(2, 1, 3, 1))
  expect_identical(weights(vlt_seq(m)), c(1, 1, 1))
  expect_identical(summary(s)$time, c(x = 2 * 1 + 1 * 1 + 3 * 2, y = 2 * 2 + 1 * 1 + 3 * 1))
  expect_identical(summary(s)$weights, 6)
  expect_identical(vlt_statedist(s, by = "position"),
                   matrix(c(5, 4, 0, 1, 2, 5), 3, dimnames = list(c("1", "2", "3"), c("x", "y"))))
  expect_identical(vlt_statedist(s, by = "position", prop = TRUE)[3, ], c(x = 0, y = 1))
  expect_identical(vlt_statedist(s, by = "total"), matrix(c(9, 8), 1, dimnames = list("total", c("x", "y"))))
  expect_identical(vlt_statedist(s), vlt_statedist(vlt_seq(m)))
  expect_error(vlt_statedist(vlt_spells(s), by = "position"), "'by' is \"position\", but a sequence of spells")
  # Whole-number weights weigh as copies of the sequences would.
  copies <- vlt_seq(m[rep(1:3, w), ])
  expect_equal(vlt_costs(s, "transition"), vlt_costs(copies, "transition"))
  expect_equal(vlt_costs(s, "transition", time_varying = TRUE),
               vlt_costs(copies, "transition", time_varying = TRUE))
  expect_identical(summary(s)$time, summary(copies)$time)
  # Distances do not depend on them.
  expect_identical(no_call(vlt_dist(s, "om")), no_call(vlt_dist(vlt_seq(m), "om")))
  # Weights as a column, and bad weights.
  df <- data.frame(t1 = c("x", "y"), t2 = c("y", "y"), wt = c(0.5, 4))
  expect_identical(weights(vlt_seq(df, weights = "wt")), c(0.5, 4))
  expect_identical(ncol(vlt_seq(df, weights = "wt")$codes), 2L)
  expect_error(vlt_seq(m, weights = c(1, -1, NA)), "'weights' must be non-negative and finite; not so for rows b, c")
  lw <- data.frame(id = c(1, 1, 2), time = c(1, 2, 1), state = c("a", "b", "a"), w = c(2, 2, 5))
  expect_identical(weights(vlt_seq_long(lw, weights = "w")), c(2, 5))
  expect_error(vlt_seq_long(transform(lw, w = c(2, 3, 5)), weights = "w"), "constant within each id; not so for id 1")
})

test_that("distinct sequences: counts, summed weights, and distances expanded by the map equal those of the set", {
  set.seed(11)
  rows <- replicate(30, paste(sample(c("a", "b", "c"), 4, replace = TRUE, prob = c(.7, .2, .1)), collapse = ""))
  m <- do.call(rbind, strsplit(rows, ""))
  rows <- gsub("(?<=.)(?=.)", "-", rows, perl = TRUE)
  rownames(m) <- paste0("s", 1:30)
  w <- seq(0.5, 15, by = 0.5)
  s <- vlt_seq(m, weights = w)
  u <- vlt_distinct(s)
  first <- !duplicated(rows)
  expect_identical(as.character(u$seq), rows[first])
  expect_identical(names(u$seq), rownames(m)[first])
  expect_identical(u$count, as.vector(table(factor(rows, levels = rows[first]))))
  expect_equal(u$weight, as.vector(tapply(w, factor(rows, levels = rows[first]), sum)))
  expect_identical(weights(u$seq), u$weight)
  expect_identical(rows[first][u$map], rows)
  expect_identical(as.character(unique(s)), rows[first])
  for (method in c("om", "lcp", "hamming", "subseq", "om_spell")) {
    full <- as.matrix(vlt_dist(s, method))
    part <- as.matrix(vlt_dist(u$seq, method))[u$map, u$map]
    expect_equal(unname(part), unname(full), info = method)
  }
  # Clustering the distinct set with the counts as members is clustering the set.
  d <- vlt_dist(s, "om")
  du <- vlt_dist(u$seq, "om")
  hf <- hclust(d, "average")
  hu <- hclust(du, "average", members = u$count)
  expect_equal(sort(hf$height[hf$height > 0]), sort(hu$height))
})

test_that("a set coerces and combines like an R object", {
  s <- vlt_seq(rbind(a = c("x", "y", "y"), b = c("y", "x", NA)), time = c(2001, 2002, 2003))
  expect_identical(length(s), 2L)
  expect_identical(names(s), c("a", "b"))
  expect_identical(as.matrix(s), matrix(c("x", "y", "y", "x", "y", NA), 2,
                                        dimnames = list(c("a", "b"), c("2001", "2002", "2003"))))
  wide <- as.data.frame(s)
  expect_identical(wide, data.frame(`2001` = factor(c("x", "y"), levels = c("x", "y")),
                                    `2002` = factor(c("y", "x"), levels = c("x", "y")),
                                    `2003` = factor(c("y", NA), levels = c("x", "y")),
                                    row.names = c("a", "b"), check.names = FALSE))
  again <- vlt_seq(wide, time = c(2001, 2002, 2003))
  expect_identical(again, s)
  expect_identical(as.data.frame(s, format = "long"),
                   data.frame(id = c("a", "a", "a", "b", "b"), time = c(2001, 2002, 2003, 2001, 2002),
                              state = factor(c("x", "y", "y", "y", "x"), levels = c("x", "y"))))
  expect_identical(as.character(s), c("x-y-y", "y-x"))
  expect_identical(as.character(rev(s)), c("y-y-x", "x-y"))
  expect_identical(as.character(s[, 2:3]), c("y-y", "x"))
  expect_identical(s[, 2:3]$time, c(2002, 2003))
  expect_identical(as.character(s["b", 1]), "y")
  expect_error(s[, c(3, 1)], "'j' leaves a gap .*row b")
  expect_error(s["z"], "'i' names sequences that do not exist: z")
  both <- c(s, s["b"])
  expect_identical(names(both), c("a", "b", "b"))
  expect_identical(as.character(both), c("x-y-y", "y-x", "y-x"))
  other <- vlt_seq(rbind(c("x", "z")))
  expect_error(c(s, other), "must share one alphabet")
  expect_error(c(s, vlt_spells(s)), "all sequences of spells or all of positions")
  one <- capture.output(print(s[1]))
  expect_identical(one, c("1 state sequence over 2 states (x, y)", "a  x-y-y"))
  expect_match(capture.output(print(vlt_seq(rbind(c("x", "y")), weights = 2.5)))[1], "weighted \\(total 2.5\\)")
})

test_that("cost matrices are taken by state name", {
  s <- vlt_seq(rbind(c("a", "b", "c"), c("c", "a", "a"), c("b", "b", "c")))
  sm <- matrix(c(0, 1, 3, 1, 0, 2, 3, 2, 0), 3, dimnames = list(c("a", "b", "c"), c("a", "b", "c")))
  perm <- sm[c("c", "a", "b"), c("b", "c", "a")]
  for (method in c("om", "om_context", "twed", "dhd")) {
    expect_identical(no_call(vlt_dist(s, method, sm = perm)), no_call(vlt_dist(s, method, sm = sm)), info = method)
  }
  sim <- 1 - sm / 3
  expect_identical(no_call(vlt_dist(s, "subseq_soft", softmatch = sim[c(2, 3, 1), c(3, 1, 2)])),
                   no_call(vlt_dist(s, "subseq_soft", softmatch = sim)))
  bad <- sm
  dimnames(bad) <- list(c("a", "b", "x"), c("a", "b", "x"))
  expect_error(vlt_dist(s, sm = bad), "'sm' has state names that differ from the alphabet \\(a, b, c\\) in its row names; missing: c; not states: x")
  diag1 <- sm
  diag(diag1) <- 0.5
  expect_warning(vlt_dist(s, sm = diag1), "'sm' has a non-zero diagonal")
  asym <- sm
  asym["a", "b"] <- 2
  expect_warning(vlt_dist(s, sm = asym), "'sm' is not symmetric")
  # The reference driver takes each distance one way: no warning there.
  expect_silent(vlt_refdist(s, 1, sm = asym, progress = FALSE))
})

test_that("errors show the function the user called and names are matched like match.arg", {
  s <- vlt_seq(rbind(c("a", "b"), c("b", "b")))
  calls <- list(
    list(quote(vlt_dist(s, "nope")), "vlt_dist"),
    list(quote(vlt_dist(s, "om", sm = "costly")), "vlt_dist"),
    list(quote(vlt_refdist(s, 1, "lcp", norm = "max")), "vlt_refdist"),
    list(quote(vlt_seq(rbind(c(NA, "a")))), "vlt_seq"),
    list(quote(vlt_seq_long(data.frame(id = 1, time = "x", state = "a"))), "vlt_seq_long"),
    list(quote(vlt_costs(s, "rates")), "vlt_costs")
  )
  for (cs in calls) {
    e <- tryCatch(eval(cs[[1]]), error = identity)
    expect_s3_class(e, "error")
    expect_identical(as.character(conditionCall(e)[[1]]), cs[[2]], info = deparse(cs[[1]]))
  }
  expect_identical(no_call(vlt_dist(s, "HAM", norm = "MaxL")), no_call(vlt_dist(s, "hamming", norm = "maxlength")))
  expect_identical(no_call(vlt_dist(s, "OM", norm = "maxD")), no_call(vlt_dist(s, "om", norm = "maxdist")))
  expect_identical(no_call(vlt_dist(s, "subseq_d")), no_call(vlt_dist(s, "subseq_dur_soft")))
  expect_identical(attr(vlt_dist(s, "LCP"), "method"), "lcp")
  expect_error(vlt_dist(s, "subseq_t"), "\"subseq_t\" could be any of \"subseq_time\", \"subseq_time_soft\"")
  expect_error(vlt_dist(s, "lcp", norm = "max"), "\"max\" could be any of \"maxlength\", \"maxdist\"")
  expect_error(vlt_dist(s, ""), "'method' must be one of")
})

test_that("the shipped transplant data built from its long form is the wide data", {
  data(transplant, package = "veltris", envir = environment())
  data(transplant_long, package = "veltris", envir = environment())
  expect_identical(nrow(transplant_long), 2846L)
  expect_identical(unique(transplant_long$id), transplant$id)
  wide <- vlt_seq(transplant[paste0("y", 0:10)])
  # The wide data hold the last state observed at or before each year, the
  # default rule of the long reader.
  read <- suppressWarnings(vlt_seq_long(transplant_long, time = "years", grid = 0:10))
  expect_identical(unname(read$codes), unname(wide$codes))
  expect_identical(read$lengths, wide$lengths)
  expect_identical(read$alphabet, wide$alphabet)
  expect_identical(names(read), names(wide))
  # Under the nearest-point rule, with the gaps kept as a state: patients
  # with a year without an examination, counted here in plain R.
  gaps <- suppressWarnings(vlt_seq_long(transplant_long, time = "years", grid = 0:10, grid_rule = "nearest",
                                        na_middle = "state"))
  yr <- floor(transplant_long$years + 0.5)
  keep <- yr <= 10
  has_gap <- tapply(yr[keep], transplant_long$id[keep], function(y) length(setdiff(0:max(y), y)) > 0)
  star <- vapply(seq_along(gaps), function(i) any(gaps$codes[i, seq_len(gaps$lengths[i])] == 4L), TRUE)
  expect_identical(unname(star), unname(as.vector(has_gap[as.character(transplant$id)])))
  expect_identical(gaps$alphabet, c("none", "mild", "severe", "dead", "*"))
  d <- vlt_dist(gaps, "om", sm = "transition", norm = "maxdist", progress = FALSE)
  expect_identical(attr(d, "Size"), 622L)
  expect_true(all(is.finite(d)) && all(d >= 0) && all(d <= 1))
  # Distances between the distinct sequences, expanded, are those of the set.
  u <- vlt_distinct(gaps)
  du <- vlt_dist(u$seq, "om", sm = vlt_costs(gaps, "transition"), norm = "maxdist", progress = FALSE)
  expect_identical(unname(as.matrix(du)[u$map, u$map]), unname(as.matrix(d)))
})

test_that("the shipped long data at their exact times come back row for row", {
  data(transplant_long, package = "veltris", envir = environment())
  # Without a grid every distinct time is a position: each patient misses
  # almost all of them, so the gaps are a state, and the long form leaves
  # them out again.
  expect_warning(s <- vlt_seq_long(transplant_long, time = "years", na_start = "state", na_middle = "state"),
                 "1025 positions, where a sequence has 4 observations at the median.*grid = 1 ")
  expect_identical(length(s), 622L)
  expect_identical(ncol(s$codes), length(unique(transplant_long$years)))
  back <- as.data.frame(s, format = "long")
  expect_identical(back$id, transplant_long$id)
  expect_identical(back$time, transplant_long$years)
  expect_identical(back$state, transplant_long$state)
})

test_that("the shipped long data are msm's cav, and the README's way from cav holds", {
  skip_if_not_installed("msm")
  cav <- msm::cav
  data(transplant_long, package = "veltris", envir = environment())
  st <- c(none = 1, mild = 2, severe = 3, dead = 4)
  from_cav <- suppressWarnings(vlt_seq_long(cav, id = "PTNUM", time = "years", state = "state", grid = 0:10,
                                            states = st))
  shipped <- suppressWarnings(vlt_seq_long(transplant_long, time = "years", grid = 0:10))
  expect_identical(unname(from_cav$codes), unname(shipped$codes))
  expect_identical(from_cav$alphabet, shipped$alphabet)
  expect_identical(names(from_cav), names(shipped))
  expect_identical(nrow(cav), nrow(transplant_long))
  # Under the nearest-point rule the gaps are an error naming the patients:
  # all 536 of them, counted here from the examinations placed on the
  # nearest year.
  yr <- floor(cav$years + 0.5)
  keep <- yr <= 10
  gap_ids <- names(which(tapply(yr[keep], cav$PTNUM[keep], function(y) length(setdiff(0:max(y), y)) > 0)))
  expect_identical(length(gap_ids), 536L)
  e <- tryCatch(suppressWarnings(vlt_seq_long(cav, id = "PTNUM", time = "years", state = "state",
                                              grid = 0:10, states = st, grid_rule = "nearest")), error = identity)
  expect_s3_class(e, "error")
  expect_match(conditionMessage(e), "in ids 100006 \\(time 7\\), .* and 531 more \\(536 in all\\); na_middle = \"state\"")
  expect_identical(as.character(conditionCall(e)[[1]]), "vlt_seq_long")
})

test_that("weighted clustering: the distinct set with its counts as members clusters as the whole set", {
  set.seed(5)
  m <- matrix(sample(c("a", "b", "c"), 60 * 4, TRUE, prob = c(.6, .3, .1)), 60)
  s <- vlt_seq(m)
  u <- vlt_distinct(s)
  expect_lt(length(u$seq), 40L)
  d <- vlt_dist(s, "om")
  du <- as.matrix(vlt_dist(u$seq, "om"))
  w <- u$count
  # The scalings the docs give for Ward's methods; the others use the
  # distances as they are.
  scale <- list(ward.D2 = sqrt(2 * outer(w, w) / outer(w, w, "+")), ward.D = 2 * outer(w, w) / outer(w, w, "+"))
  for (method in c("single", "complete", "average", "mcquitty", "centroid", "median", "ward.D", "ward.D2")) {
    f <- if (is.null(scale[[method]])) 1 else scale[[method]]
    hf <- hclust(d, method)
    hu <- hclust(as.dist(du * f), method, members = w)
    expect_equal(sort(hu$height), sort(hf$height[abs(hf$height) > 1e-12]), info = method)
    for (k in 2:5) {
      both <- table(cutree(hf, k), cutree(hu, k)[u$map])
      expect_identical(sum(both > 0), k, info = paste(method, k))
    }
  }
  # Whole-number case weights weigh as copies of the sequences do.
  cw <- rep(1:3, length.out = 20)
  s20 <- s[1:20]
  copies <- s20[rep(1:20, cw)]
  f <- sqrt(2 * outer(cw, cw) / outer(cw, cw, "+"))
  hw <- hclust(as.dist(as.matrix(vlt_dist(s20, "om")) * f), "ward.D2", members = cw)
  hc <- hclust(vlt_dist(copies, "om"), "ward.D2")
  expect_equal(sort(hw$height[hw$height > 1e-12]), sort(hc$height[hc$height > 1e-12]))
})

test_that("small faults of the panel formats stay mended", {
  # Bad durations: every row named, with the value and the position.
  expect_error(vlt_seq(rbind(c("a", "b", "c"), c("b", "b", "a"), c("a", "a", "a")),
                       durations = rbind(c(1, 0, 2), c(-1, 1, NA), c(1, 1, 1))),
               "'durations' must be positive and finite at every state; not so in rows 1 \\(0 at position 2\\), 2 \\(-1 at position 1\\)$")
  # Numbers in columns of different types: one label per value, across columns.
  x <- 0.1 + 0.2
  mixed <- data.frame(a = c(x, 1), b = c(0.3, 2), c = c("t", "u"))
  sm <- vlt_seq(mixed)
  expect_identical(sm$alphabet, c("0.3", "0.30000000000000004", "1", "2", "t", "u"))
  expect_identical(as.character(sm), c("0.30000000000000004-0.3-t", "1-2-u"))
  whole <- vlt_seq(data.frame(a = c(100000L, 3L), b = c(1e5, 3), c = c("x", "y")))
  expect_identical(whole$alphabet, c("100000", "3", "x", "y"))
  expect_identical(names(vlt_seq(rbind(c("a", "b"), c("b", "a")), id = c(1e5, 2e5))), c("100000", "200000"))
  # Indel costs per state are taken by name.
  s <- vlt_seq(rbind(c("a", NA), c("a", "b"), c("b", "b")))
  ctx <- function(indels) no_call(vlt_dist(s, "om_context", indel_method = "state", indels = indels))
  expect_identical(ctx(c(b = 1, a = 3)), ctx(c(3, 1)))
  expect_equal(as.vector(ctx(c(b = 1, a = 3)))[1], 1)
  expect_error(ctx(c(a = 3, c = 1)), "'indels' has names that differ from the alphabet \\(a, b\\); missing: b; not states: c")
  # Spells with dates: the long form comes back with its dates, also after c().
  sp <- data.frame(id = c("p", "p", "q"), start = as.Date(c("2020-01-01", "2020-03-01", "2020-02-01")),
                   end = as.Date(c("2020-03-01", "2020-04-10", "2020-05-01")), state = c("a", "b", "a"))
  ds <- vlt_seq_spells(sp)
  expect_identical(as.character(ds), c("a/60-b/40", "a/90"))
  back <- as.data.frame(ds, format = "long")
  expect_identical(back$start, sp$start)
  expect_identical(back$end, sp$end)
  expect_identical(as.data.frame(c(ds, ds["q"]), format = "long")$end, sp$end[c(1, 2, 3, 3)])
  # Expanded to positions on a grid of dates (the first of each month).
  months <- seq(as.Date("2020-01-01"), by = "month", length.out = 5)
  ex <- vlt_seq_spells(sp, expand = TRUE, grid = months, na_start = "state")
  # The last month is after every end.
  expect_identical(ex$time, months[1:4])
  expect_identical(as.character(ex), c("a-a-b-b", "*-a-a-a"))
  expect_error(vlt_seq_spells(sp, expand = TRUE, grid = months), "before the first state in id q \\(time 2020-01-01\\)")
})

panel_inputs <- function() {
  df <- data.frame(who = c("u", "v", "w"), t1 = c("b", "a", "c"), t2 = c("a", "a", NA), wt = c(1, 2, 3),
                   stringsAsFactors = FALSE)
  long <- data.frame(id = c(9, 9, 4), time = c(1, 2, 1), state = c("a", "b", "a"))
  list(df = df, long = long, ref = vlt_seq(df, id = "who", weights = "wt"), lref = vlt_seq_long(long))
}

test_that("data.table inputs give the sets of plain data frames", {
  skip_if_not_installed("data.table")
  p <- panel_inputs()
  expect_identical(vlt_seq(data.table::as.data.table(p$df), id = "who", weights = "wt"), p$ref)
  expect_identical(vlt_seq_long(data.table::as.data.table(p$long)), p$lref)
})

test_that("tibble inputs give the sets of plain data frames", {
  skip_if_not_installed("tibble")
  p <- panel_inputs()
  expect_identical(vlt_seq(tibble::as_tibble(p$df), id = "who", weights = "wt"), p$ref)
  expect_identical(vlt_seq_long(tibble::as_tibble(p$long)), p$lref)
})

test_that("the other bad inputs of the panel formats name the argument and the rows", {
  obs <- data.frame(id = c(1, 1, 2, 2), time = c(0, 1, 0, 1), state = c("a", "b", "a", "a"))
  sp <- data.frame(id = c(1, 1, 2), start = c(0, 1, 0), end = c(1, 3, 2), state = c("a", "b", "a"))
  wide <- data.frame(t1 = c("a", "b", "a"), t2 = c("b", "b", "a"))
  cases <- list(
    list(quote(vlt_seq_long(transform(obs, time = c(0, NA, 0, Inf)))), "'time' is missing or not finite in rows 2, 4"),
    list(quote(vlt_seq_long(obs, grid = 0)), "'grid' given as one number is the step between the points, and must be a positive number"),
    list(quote(vlt_seq_long(obs, grid = c(0, NA))), "'grid' must hold at least 2 finite time points"),
    list(quote(vlt_seq_long(obs, weights = c(1, 2, 3))), "'weights' must hold 2 non-negative numbers"),
    list(quote(vlt_seq_long(obs, weights = "state")), "'weights' names the column \"state\", which is not numeric"),
    list(quote(vlt_seq_long(obs, multiple = "mean")), "'multiple' must be one of \"last\", \"first\", \"error\""),
    list(quote(vlt_seq_long(obs, na_middle = "fill")), "'na_middle' must be one of"),
    list(quote(vlt_seq_long(obs, na_state = "")), "'na_state' must be a single non-empty string"),
    list(quote(vlt_seq_long(list(1, 2))), "'data' must be a data frame"),
    list(quote(vlt_seq_spells(transform(sp, state = c("a", NA, NA)))), "'state' is missing for rows 2, 3"),
    list(quote(vlt_seq_spells(transform(sp, id = c(1, NA, 2)))), "'id' is missing in row 2"),
    list(quote(vlt_seq_spells(transform(sp, start = c("0", "one", "0")))), "'start' must be numeric .*row 2 \\(\"one\"\\)"),
    list(quote(vlt_seq_spells(transform(sp, end = c(1, 3, 0)))), "'end' must be after 'start'; not so for row 3 \\(0 to 0\\)"),
    list(quote(vlt_seq_spells(sp, expand = TRUE, grid = c(2, 1))), "'grid' must hold at least 2 finite time points in increasing order"),
    list(quote(vlt_seq(wide, id = c("x", NA, "y"))), "'id' is missing for row 2"),
    list(quote(vlt_seq(cbind(wide, l = I(list(1, 2, 3))))), "'data' must hold factor, character or numeric states in every column; not so for column l"),
    list(quote(vlt_seq(wide, weights = "w")), "'weights' names the column \"w\""),
    list(quote(vlt_seq(wide, states = c("a", NA))), "'states' must be a vector of states without NA"),
    list(quote(vlt_seq(wide, durations = matrix(1, 2, 2))), "'durations' must be a numeric matrix of 3 rows and 2 columns"),
    list(quote(vlt_seq(wide, alphabet = c("a", "b"), states = c("a", "b"))), "'alphabet' is the former name of 'states'"),
    list(quote(vlt_seq(rbind(c(NA, "a")), durations = rbind(c(1, 1)), na_start = "state")), "'durations' goes with the default missing rules"),
    list(quote(c(vlt_seq(wide), wide)), "'...' must all be vlt_seq objects; not so for argument 2")
  )
  for (cs in cases) {
    e <- tryCatch(eval(cs[[1]]), error = identity)
    expect_s3_class(e, "error")
    expect_match(conditionMessage(e), cs[[2]], info = deparse(cs[[1]])[1])
  }
})

test_that("the missing state is a state like any other in every method and in the costs", {
  set.seed(7)
  m <- matrix(sample(c("a", "b", "c"), 12 * 6, TRUE), 12)
  m[cbind(c(1, 2, 2, 5, 7, 9, 11), c(3, 2, 4, 5, 2, 3, 4))] <- NA
  gapped <- vlt_seq(m, na_middle = "state")
  expect_identical(gapped$alphabet, c("a", "b", "c", "*"))
  # The same data with the gaps written as an ordinary last state "z".
  m2 <- m
  m2[is.na(m2)] <- "z"
  plain <- vlt_seq(m2, states = c("a", "b", "c", "z"))
  expect_identical(unname(gapped$codes), unname(plain$codes))
  for (method in vlt_methods()$method) {
    expect_identical(as.vector(vlt_dist(gapped, method)), as.vector(vlt_dist(plain, method)), info = method)
  }
  for (how in c("constant", "transition")) {
    expect_identical(unname(vlt_costs(gapped, how)), unname(vlt_costs(plain, how)), info = how)
    expect_identical(unname(vlt_costs(gapped, how, time_varying = TRUE)),
                     unname(vlt_costs(plain, how, time_varying = TRUE)), info = how)
  }
  # Its own, lower cost, set by name, changes only the pairs that hold it,
  # and lowers some of them.
  tr <- vlt_costs(gapped, "transition")
  expect_true(all(tr["*", c("a", "b", "c")] > 0.25))
  sm <- tr
  sm["*", ] <- sm[, "*"] <- 0.25
  sm["*", "*"] <- 0
  d1 <- as.matrix(vlt_dist(gapped, "om", sm = sm, indel = 2))
  d2 <- as.matrix(vlt_dist(gapped, "om", sm = tr, indel = 2))
  has <- rowSums(gapped$codes == 3L, na.rm = TRUE) > 0
  expect_identical(d1[!has, !has], d2[!has, !has])
  expect_true(all(d1 <= d2))
  expect_true(any(d1[has, ] < d2[has, ]))
})
