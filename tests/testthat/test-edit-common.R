# What the six edit distances share: the factory, copies, parameter checks,
# state-code checks and trace output.

# One parameter list per metric code, on the three states of scost3.
edit_codes <- list(
  "1" = list(scost = scost3, alphasize = 3L, indel = 1.5),
  "7" = list(scost = scost3, alphasize = 3L, indel = 1.5, indelmethod = 1L, timecost = 0.5, localcost = 1),
  "8" = list(scost = scost3, alphasize = 3L, indel = 1.5, timecost = 0.3),
  "9" = list(scost = scost3, alphasize = 3L, indel = 1.5, timecost = 0.1, localcost = 1, firststatemethod = 0L),
  "10" = list(scost = scost3, alphasize = 3L, indel = 1.5, sublink = 2L),
  "14" = list(scost = scost3, alphasize = 3L, indel = 1.5, nu = 0.5, lambda = 1)
)
spell_codes <- c("8", "10")

test_that("copies give the distances of their source after it is deleted", {
  set.seed(51)
  seqs <- c(rand_seqs(9, 3, 9), list(c(0L, 1L, 2L, 1L, 0L, 2L, 2L, 1L, 0L)))
  dur <- lapply(seqs, function(s) runif(length(s), 0.5, 3))
  for (code in names(edit_codes)) {
    for (nm in c(0L, 2L, 4L)) {
      d <- if (code %in% spell_codes) dur else NULL
      direct <- edit_matrix(seqs, edit_codes[[code]], as.integer(code), norm = nm, dur = d)
      expect_identical(copy_probe(seqs, edit_codes[[code]], as.integer(code), norm = nm, dur = d),
                       direct[lower.tri(direct)], info = paste("code", code, "norm", nm))
    }
  }
  # Each indel method keeps its calculator class through the copy.
  for (method in 0:2) {
    p <- edit_codes[["7"]]
    p$indelmethod <- as.integer(method)
    p$indels <- c(0.5, 2, 1)
    direct <- edit_matrix(seqs, p, 7L)
    expect_identical(copy_probe(seqs, p, 7L), direct[lower.tri(direct)], info = paste("method", method))
  }
})

test_that("every key is required, of its type and not empty; the message names it", {
  r <- raw_seqs(list(c(0L, 1L, 2L), c(2L, 2L), integer(0)))
  run <- function(p, code) .Call("cstringdistanceOO", r$seq, r$dim, r$len, p, 0L, 0:3, 1:3,
                                 as.integer(code), PACKAGE = "veltris")
  for (code in names(edit_codes)) {
    p0 <- edit_codes[[code]]
    if (code %in% spell_codes) p0$seqdur <- matrix(1, 3, 3)
    expect_length(run(p0, code), 3)
    for (key in names(p0)) {
      missing <- p0[setdiff(names(p0), key)]
      expect_error(run(missing, code), sprintf("\"%s\".*missing", key), info = paste(code, key))
      wrong <- p0
      wrong[[key]] <- if (is.integer(p0[[key]])) as.double(p0[[key]]) else as.character(p0[[key]])
      expect_error(run(wrong, code), sprintf("\"%s\"", key), info = paste(code, key))
      empty <- p0
      empty[[key]] <- p0[[key]][0]
      expect_error(run(empty, code), sprintf("\"%s\"", key), info = paste(code, key))
    }
    small <- p0
    small$scost <- scost3[1:2, 1:2]
    expect_error(run(small, code), "\"scost\" has 4 elements, but alphasize\\^2 = 9")
    neg <- p0
    neg$alphasize <- -1L
    expect_error(run(neg, code), "alphasize")
  }
})

test_that("state codes outside 0 .. alphasize-1 are refused by every code", {
  for (bad in list(c(0L, 3L), c(-1L, 1L), c(0L, NA))) {
    r <- raw_seqs(list(c(0L, 1L, 2L), bad))
    for (code in names(edit_codes)) {
      p <- edit_codes[[code]]
      if (code %in% spell_codes) p$seqdur <- matrix(1, 2, 3)
      expect_error(.Call("cstringdistanceOO", r$seq, r$dim, r$len, p, 0L, 0:2, 1:2,
                         as.integer(code), PACKAGE = "veltris"),
                   "sequence 2", info = paste(code, paste(bad, collapse = ",")))
    }
  }
})

test_that("the factory serves every edit code without further set-up", {
  seqs <- list(c(0L, 1L, 2L), c(0L, 2L, 2L), integer(0), c(1L))
  dur <- lapply(seqs, function(s) rep(2, length(s)))
  for (code in names(edit_codes)) {
    d <- edit_matrix(seqs, edit_codes[[code]], as.integer(code), dur = if (code %in% spell_codes) dur)
    expect_true(all(is.finite(d)) && all(d[lower.tri(d)] > 0), info = code)
    expect_equal(d, t(d))
  }
})

test_that("trace messages appear at their levels", {
  seqs <- list(c(0L, 1L, 2L), c(0L, 2L, 2L))
  p <- edit_codes[["1"]]
  # A message is written when the level exceeds its threshold.
  at6 <- capture_trace(6, edit_matrix(seqs, p, 1L))
  at7 <- capture_trace(7, edit_matrix(seqs, p, 1L))
  expect_true(any(grepl("m =3, n=3, mSuf=3, nSuf=3 i=2, j=2, prefix=1, fmatsize=4", at6, fixed = TRUE)))
  expect_false(any(grepl("Skipping|End of dist compute", at6)))
  expect_true(any(grepl("^OMdistance [0-9]+: Skipping common prefix", at7)))
  expect_equal(sum(grepl("Skipping common suffix", at7)), 2)
  expect_true(any(grepl("End of dist compute index 5 val 1", at7, fixed = TRUE)))
  at11 <- capture_trace(11, edit_matrix(seqs, p, 1L))
  expect_true(any(grepl("Row: 3, Col:3", at11, fixed = TRUE)))  # the cost matrix
  expect_true(any(grepl("Row: 1, Col:1", at11, fixed = TRUE)))  # the table left to fill
  expect_length(capture_trace(2, edit_matrix(seqs, edit_codes[["9"]], 9L)), 0)
  at3 <- capture_trace(3, edit_matrix(seqs, edit_codes[["9"]], 9L))
  expect_false(any(grepl("fmatsize =", at3)))
  expect_true(any(grepl("^OMVI2distance [0-9]+: fmatsize =4", capture_trace(4, edit_matrix(seqs, edit_codes[["9"]], 9L)))))
  expect_true(any(grepl("End of dist compute index 15 val", at3, fixed = TRUE)))
  expect_equal(sum(grepl("Row: 4, Col:4", at3, fixed = TRUE)), 4)
  at8 <- capture_trace(8, edit_matrix(seqs, edit_codes[["9"]], 9L))
  expect_true(any(grepl("timecost=0.2, localcost=1", at8, fixed = TRUE)))
  expect_true(any(grepl("^OMVI2distance [0-9]+: state =", at8)))
  at11 <- capture_trace(11, edit_matrix(seqs, edit_codes[["7"]], 7L))
  expect_true(any(grepl("^OMVIdistance [0-9]+: SCostP", at11)))
  expect_true(any(grepl("Fmat initialized", at11)))
  for (code in c("8", "10")) {
    tr <- capture_trace(7, edit_matrix(seqs, edit_codes[[code]], as.integer(code), dur = list(c(1, 1, 1), c(2, 2, 2))))
    unit <- if (code == "8") "OMPerdistance" else "OMvdistance"
    expect_true(any(grepl(paste0("^", unit, " [0-9]+: End of dist compute index 15"), tr)), info = code)
  }
})

test_that("the threaded driver, whose workers use copies, gives the serial distances", {
  set.seed(52)
  seqs <- rand_seqs(40, 3, 12)
  g <- raw_groups(seqs)
  r <- raw_seqs(g$distinct)
  nd <- length(g$distinct)
  for (code in names(edit_codes)) {
    p <- edit_codes[[code]]
    if (code %in% spell_codes) p$seqdur <- matrix(runif(nd * r$dim[2], 0.5, 2), nd, r$dim[2])
    serial <- .Call("cstringdistanceOO", r$seq, r$dim, r$len, p, 2L, g$start, g$members,
                    as.integer(code), PACKAGE = "veltris")
    for (t in c(2L, 7L)) {
      got <- .Call("cstringdistancethreadsOO", r$seq, r$dim, r$len, p, 2L, g$start, g$members,
                   as.integer(code), t, FALSE, PACKAGE = "veltris")
      expect_identical(got, serial, info = paste("code", code, "threads", t))
    }
  }
})
