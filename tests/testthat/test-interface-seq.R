# Building sequence objects: coding over the alphabet, the NA rules, spells,
# subsetting and printing.

test_that("states of every input type are coded over the alphabet and round trip", {
  chr <- rbind(p = c("b", "a", "c"), q = c("a", "a", NA), r = c(NA, NA, NA))
  fac_df <- data.frame(t1 = factor(c("b", "a", NA), levels = c("c", "b", "a")),
                       t2 = factor(c("a", "a", NA), levels = c("c", "b", "a")),
                       t3 = factor(c("c", NA, NA), levels = c("c", "b", "a")),
                       row.names = c("p", "q", "r"))
  int <- rbind(c(20L, 10L, 30L), c(10L, 10L, NA), c(NA, NA, NA))
  cases <- list(
    list(data = chr, alphabet = NULL, want_alpha = c("a", "b", "c"), labels = c("p", "q", "r")),
    list(data = as.data.frame(chr, stringsAsFactors = FALSE), alphabet = NULL,
         want_alpha = c("a", "b", "c"), labels = c("p", "q", "r")),
    list(data = fac_df, alphabet = NULL, want_alpha = c("c", "b", "a"), labels = c("p", "q", "r")),
    list(data = int, alphabet = NULL, want_alpha = c("10", "20", "30"), labels = c("1", "2", "3")),
    list(data = chr, alphabet = c("c", "b", "a", "z"), want_alpha = c("c", "b", "a", "z"),
         labels = c("p", "q", "r"))
  )
  for (cs in cases) {
    s <- vlt_seq(cs$data, alphabet = cs$alphabet)
    expect_s3_class(s, "vlt_seq")
    expect_identical(s$alphabet, cs$want_alpha)
    expect_identical(s$lengths, c(3L, 2L, 0L))
    expect_identical(length(s), 3L)
    expect_identical(rownames(s$codes), cs$labels)
    # Decoding the codes gives back the input states, NA after each end.
    input <- as.matrix(cs$data)
    decoded <- matrix(s$alphabet[s$codes + 1L], 3)
    expect_identical(decoded, unname(matrix(as.character(trimws(input)), 3)))
    expect_true(all(s$codes >= 0L & s$codes < length(s$alphabet), na.rm = TRUE))
  }
  # Numbers sort as numbers, not as text.
  expect_identical(vlt_seq(rbind(c(9, 10, 2)))$alphabet, c("2", "9", "10"))
  # Mixed columns are taken as text, each number written as itself.
  mixed <- vlt_seq(data.frame(t1 = c(1, 10), t2 = c("a", "b"), t3 = c(10, NA)))
  expect_identical(mixed$alphabet, c("1", "10", "a", "b"))
  expect_identical(format(mixed), c(`1` = "1-a-10", `2` = "10-b"))
  # A vector is one sequence.
  v <- vlt_seq(c("u", "v", "u"))
  expect_identical(v$lengths, 3L)
  expect_identical(unname(v$codes[1, ]), c(0L, 1L, 0L))
})

test_that("trailing NAs end a sequence and inner gaps are errors naming the row", {
  s <- vlt_seq(rbind(c("a", NA, NA), c("a", "b", NA)))
  expect_identical(s$lengths, c(1L, 2L))
  expect_identical(ncol(s$codes), 2L) # columns after the longest sequence are dropped
  expect_error(vlt_seq(rbind(x = c("a", "b"), y = c(NA, "b"))), "row y .*position 1")
  expect_error(vlt_seq(rbind(c("a", "b", "c"), c("a", NA, "c"))), "row 2 .*position 2")
  expect_error(vlt_seq(rbind(c("a", "q")), alphabet = c("a", "b")), "row 1 .*\"q\".*position 2")
  expect_error(vlt_seq(rbind(c("a")), alphabet = c("a", "a")), "'alphabet'")
  expect_error(vlt_seq(list(1, 2)), "'data'")
})

test_that("durations are checked and kept for the used positions only", {
  d <- rbind(c(2, 1, 7), c(1, 3, NA))
  s <- vlt_seq(rbind(c("a", "b", NA), c("b", "a", "b")), durations = rbind(c(2, 1, 9), c(1, 3, 4)))
  expect_identical(s$durations[1, ], c(2, 1, NA))
  expect_error(vlt_seq(rbind(c("a", "b")), durations = rbind(c(1, 0))), "'durations'.*position 2")
  expect_error(vlt_seq(rbind(c("a", "b")), durations = rbind(c(1, NA))), "'durations'")
  expect_error(vlt_seq(rbind(c("a", "b")), durations = rbind(1)), "'durations'.*1 rows and 2 columns")
})

test_that("vlt_spells agrees with run-length encoding row by row", {
  set.seed(3)
  rows <- lapply(1:40, function(i) sample(c("a", "b", "c"), sample(0:9, 1), replace = TRUE, prob = c(.6, .3, .1)))
  L <- max(lengths(rows))
  m <- t(vapply(rows, function(r) c(r, rep(NA, L - length(r))), character(L)))
  sp <- vlt_spells(vlt_seq(m, alphabet = c("a", "b", "c")))
  for (i in seq_along(rows)) {
    r <- rle(rows[[i]])
    k <- length(r$values)
    expect_identical(sp$lengths[i], k)
    expect_identical(unname(sp$alphabet[sp$codes[i, seq_len(k)] + 1L]), r$values)
    expect_identical(unname(sp$durations[i, seq_len(k)]), as.double(r$lengths))
  }
  # A spell sequence is returned unchanged.
  expect_identical(vlt_spells(sp), sp)
})

test_that("subsetting, printing and the summary describe the selected sequences", {
  s <- vlt_seq(rbind(a = c("x", "y", "y"), b = c("y", NA, NA), c = c("x", "y", "y")))
  sub <- s[c("b", "c")]
  expect_identical(length(sub), 2L)
  expect_identical(rownames(sub$codes), c("b", "c"))
  expect_identical(format(s[2]), c(b = "y"))
  expect_identical(format(s[-2]), c(a = "x-y-y", c = "x-y-y"))
  expect_error(s[5], "'i'")
  out <- capture.output(print(s))
  expect_match(out[1], "3 state sequences over 2 states")
  expect_true("b  y" %in% out)
  sm <- summary(s)
  expect_identical(sm$distinct, 2L)
  expect_identical(sm$time, c(x = 2, y = 5))
  sp <- vlt_spells(s)
  expect_identical(format(sp)[["a"]], "x/1-y/2")
})

test_that("state distributions count positions, or durations for spells", {
  s <- vlt_seq(rbind(c("a", "b", "b"), c("c", NA, NA), c(NA, NA, NA)), alphabet = c("a", "b", "c"))
  expect_equal(unname(vlt_statedist(s)), rbind(c(1, 2, 0), c(0, 0, 1), c(0, 0, 0)))
  sp <- vlt_spells(s)
  expect_equal(vlt_statedist(sp), vlt_statedist(s))
  expect_equal(unname(vlt_statedist(s, prop = TRUE)[1, ]), c(1, 2, 0) / 3)
})

test_that("messages on states that are not in the alphabet, or not in the costs, say the truth", {
  long <- data.frame(id = c(1, 1, 2), t = c(1, 2, 1), st = c("a", "x", "a"))
  s2 <- vlt_seq(rbind(c("a", "b"), c("b", "a")))
  named_sm <- matrix(1, 3, 3, dimnames = list(c("a", "b", "c"), c("a", "b", "c")))
  diag(named_sm) <- 0
  cases <- list(
    list(quote(vlt_seq(rbind(c("a", "x")), states = c("a", "b"))),
         "not in the alphabet \\(a, b\\): row 1 \\(\"x\" at position 2\\)$"),
    list(quote(vlt_seq_long(long, id = "id", time = "t", state = "st", states = c("a", "b"))),
         "not in the alphabet \\(a, b\\): row 2 \\(\"x\"\\)$"),
    list(quote(vlt_seq(rbind(c("none", "mild")), states = c(none = 1, mild = 2))),
         paste0("not among the values of 'states' \\(1, 2, labelled none, mild\\): row 1 \\(\"none\" at position 1\\);",
                " the data hold the names of 'states' \\(the labels\\), not its values: give the labels as the states,",
                " states = c\\(\"none\", \"mild\"\\)")),
    list(quote(vlt_seq(rbind(c(1, 3)), states = c(none = 1, mild = 2))),
         "not among the values of 'states' \\(1, 2, labelled none, mild\\): row 1 \\(\"3\" at position 2\\)$"),
    list(quote(vlt_dist(s2, "om", sm = named_sm)), "not states: c")
  )
  for (case in cases) {
    warned <- character(0)
    err <- withCallingHandlers(tryCatch(eval(case[[1]]), error = conditionMessage),
                               warning = function(w) {
                                 warned <<- c(warned, conditionMessage(w))
                                 invokeRestart("muffleWarning")
                               })
    expect_match(err, case[[2]])
    expect_identical(warned, character(0), label = deparse(case[[1]]))
  }
})
