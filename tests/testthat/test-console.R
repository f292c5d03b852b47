# print() of sets and of distance matrices fits a console: a few sequences,
# each cut to the width, and the first rows of a large matrix.

test_that("print() of a large distance matrix shows the first block, the same as as.matrix()", {
  s <- vlt_seq(transplant[1:30, paste0("y", 0:10)])
  d <- vlt_dist(s, "om", norm = "maxdist")
  out <- capture.output(print(d, n = 5))
  block <- stats::as.dist(as.matrix(d)[1:5, 1:5])
  expect_identical(out[2:6], capture.output(print(block)))
  expect_match(out[length(out)], "the first 5 of 30 sequences", fixed = TRUE)
  # A set of at most n sequences is printed whole, as a plain dist.
  small <- vlt_dist(s[1:4], "lcp")
  expect_identical(capture.output(print(small))[-1],
                   capture.output(print(stats::as.dist(as.matrix(small)))))
  expect_identical(print(d), d)
})

test_that("print() of a set cuts each sequence to the console width", {
  s <- vlt_seq(rbind(long = rep(c("a", "b"), 60), short = c("a", "b", rep(NA, 118))))
  old <- options(width = 40)
  on.exit(options(old))
  out <- capture.output(print(s))
  expect_true(all(nchar(out[-1]) <= 40))
  expect_match(out[2], "^long   a-b-a-b.*\\.\\.\\.$")
  expect_identical(out[3], "short  a-b")
})
