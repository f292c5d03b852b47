# Transitions, measures per sequence and per position: each against a plain
# R reading of its formula; phi against brute-force enumeration.

# Random sets of positions with ends, over `a` states, with weights.
describe_fixture <- function(n = 30, L = 7, a = 3, seed = 1) {
  set.seed(seed)
  st <- letters[seq_len(a)]
  m <- matrix(sample(st, n * L, replace = TRUE), n)
  # long runs, so that spells last
  for (r in seq_len(n)) for (p in 2:L) if (runif(1) < 0.5) m[r, p] <- m[r, p - 1]
  len <- sample(0:L, n, replace = TRUE)
  len[1:4] <- c(1L, L, 1L, L)
  for (r in seq_len(n)) if (len[r] < L) m[r, (len[r] + 1):L] <- NA
  m[2, ] <- "a"                      # one state throughout
  m[4, ] <- rep(st, length.out = L)  # every state, in turn
  vlt_seq(m, states = st, weights = round(runif(n, 0.2, 3), 2))
}

# Plain readings of the formulas, sequence by sequence.
plain_indicators <- function(states, a, dur = rep(1, length(states))) {
  l <- sum(dur)
  if (!length(states)) return(c(0, 0, 0, 0, NA, NA, NA, NA, NA))
  r <- rle(states)
  sp_dur <- vapply(split(dur, rep(seq_along(r$lengths), r$lengths)), sum, 0)
  n <- length(r$values)
  tt <- tapply(dur, states, sum)
  p <- tt / l
  h <- -sum(p * log(p))
  hn <- if (a > 1) h / log(a) else 0
  cx <- if (l > 1) sqrt((n - 1) / (l - 1) * hn) else 0
  phi <- brute_phi(r$values)
  tbar <- mean(sp_dur)
  s2 <- mean((sp_dur - tbar)^2)
  s2max <- (n - 1) * (1 - tbar)^2
  c(l, n, n - 1, length(unique(states)), h, hn, cx, log2(phi * (s2max + 1) / (s2 + 1)), phi)
}

# Every distinct subsequence, the empty one included, by enumeration of the
# subsets of positions.
brute_phi <- function(x) {
  k <- length(x)
  subs <- vapply(0:(2^k - 1), function(mask) {
    paste(x[bitwAnd(mask, 2^(seq_len(k) - 1)) > 0], collapse = "\r")
  }, "")
  length(unique(subs))
}

test_that("every measure of vlt_indicators() follows its formula", {
  s <- describe_fixture()
  tab <- veltris:::.vlt_indicator_table(s)
  a <- length(s$alphabet)
  for (i in seq_along(s$lengths)) {
    states <- s$codes[i, seq_len(s$lengths[i])]
    expect_equal(unname(tab[i, ]), plain_indicators(states, a), info = paste("sequence", i))
  }
  # the same on any number of threads, over many tasks of rows
  big <- describe_fixture(n = 9000, seed = 7)
  one <- veltris:::.vlt_indicator_table(big, 1L)
  expect_identical(veltris:::.vlt_indicator_table(big, 5L), one)
  expect_identical(unname(as.matrix(vlt_indicators(big, threads = 3))), unname(one[, 1:8]))
  # the same on the spells of the set, and by name through the exported function
  sp <- vlt_spells(s)
  expect_equal(veltris:::.vlt_indicator_table(sp), tab)
  out <- vlt_indicators(s, c("turbulence", "len"))
  expect_identical(names(out), c("length", "turbulence"))
  expect_identical(rownames(out), names(s))
  # one-state sequence, length 1, every state once
  expect_equal(unname(tab[2, c("entropy", "complexity", "turbulence", "phi")]), c(0, 0, 1, 2))
  expect_equal(unname(tab[1, c("length", "complexity")]), c(1, 0))
  expect_equal(unname(tab[4, "states"]), 3)
  # spells of unequal, non-whole durations
  sd <- vlt_seq(rbind(c("a", "b", "a", "c"), c("b", "b", NA, NA)), states = c("a", "b", "c"),
                durations = rbind(c(2.5, 1, 0.5, 3), c(1, 2, NA, NA)))
  td <- veltris:::.vlt_indicator_table(sd)
  expect_equal(unname(td[1, ]), plain_indicators(c(0, 1, 0, 2), 3, c(2.5, 1, 0.5, 3)))
  expect_equal(unname(td[2, ]), plain_indicators(c(1, 1), 3, c(1, 2)))
  # the worked example of the help
  ex <- vlt_indicators(vlt_seq(rbind(c("a", "a", "b", "b", "b", "a")), states = c("a", "b", "c")))
  expect_equal(round(unlist(ex[1, c("entropy", "entropy_norm", "complexity", "turbulence")]), 3),
               c(entropy = 0.693, entropy_norm = 0.631, complexity = 0.502, turbulence = 3.655))
  expect_error(vlt_indicators(s, "nope"), "'which' must be one of")
})

test_that("phi counts the distinct subsequences of long alternations as a double", {
  cases <- list(c(1, 2, 1, 2, 1, 2, 1, 2, 1, 2), c(1, 2, 3, 1, 2, 3, 1, 2, 3),
                c(4, 1, 3, 1, 2, 4, 2, 3), 1:12)
  for (x in cases) {
    s <- vlt_seq(rbind(x), states = 1:12)
    expect_identical(unname(veltris:::.vlt_indicator_table(s)[1, "phi"]), as.double(brute_phi(x)),
                     info = paste(x, collapse = ""))
  }
  # 2^60 distinct subsequences, beyond the integers: a finite double
  big <- vlt_seq(rbind(1:60), states = 1:60)
  expect_identical(unname(veltris:::.vlt_indicator_table(big)[1, "phi"]), 2^60)
})

test_that("transition counts are weighted, per position, per group and per unit of time", {
  s <- describe_fixture()
  a <- length(s$alphabet)
  w <- weights(s)
  plain <- function(rows, steps) {
    m <- matrix(0, a, a)
    for (i in rows) for (t in steps) if (s$lengths[i] > t) {
      f <- s$codes[i, t] + 1
      m[f, s$codes[i, t + 1] + 1] <- m[f, s$codes[i, t + 1] + 1] + w[i]
    }
    m
  }
  L <- ncol(s$codes)
  all <- plain(seq_along(w), 1:(L - 1))
  tr <- vlt_transitions(s)
  expect_equal(unname(attr(tr, "counts")), all)
  expect_equal(unname(unclass(tr)[, ]), all / rowSums(all))
  expect_equal(dimnames(tr), list(from = s$alphabet, to = s$alphabet))
  pos <- vlt_transitions(s, "position", prop = FALSE)
  for (t in 1:(L - 1)) expect_equal(unname(pos[, , t]), plain(seq_along(w), t))
  expect_identical(dimnames(pos)$step[1], "1->2")
  g <- rep(c("x", "y"), length.out = length(w))
  byg <- vlt_transitions(s, by = g)
  expect_equal(unname(attr(byg, "counts")[, , "y"]), plain(which(g == "y"), 1:(L - 1)))
  # per unit of time on the spells: the same counts as on the positions
  expect_equal(attr(vlt_transitions(vlt_spells(s)), "counts"), attr(tr, "counts"))
  # weights as copies
  k <- c(2, 3, 1)
  s3 <- vlt_seq(rbind(c("a", "b", "b"), c("b", "a", "a"), c("a", "a", "c")), weights = k)
  copies <- vlt_seq(rbind(c("a", "b", "b"), c("a", "b", "b"), c("b", "a", "a"), c("b", "a", "a"),
                          c("b", "a", "a"), c("a", "a", "c")))
  expect_equal(vlt_transitions(s3), vlt_transitions(copies))
  # a state that is never left has a row of NA; the costs read 0 there
  one <- vlt_seq(rbind(c("a", "a", "b")), states = c("a", "b"))
  expect_true(all(is.na(vlt_transitions(one)["b", ])))
  expect_error(vlt_transitions(vlt_spells(s), "position"), "'by' = \"position\" needs a set of positions")
  expect_error(vlt_transitions(s, by = 1:3), "'by' must have one element per sequence")
  frac <- vlt_seq(rbind(c("a", "b")), durations = rbind(c(0.5, 2)))
  expect_error(vlt_transitions(frac), "durations are not whole numbers")
})

test_that("transition-rate costs keep their values: 2 - p(a->b) - p(b->a) from the same counts", {
  s <- describe_fixture(seed = 3)
  r <- vlt_transitions(s)
  r[is.na(r)] <- 0
  want <- 2 - r - t(r)
  diag(want) <- 0
  want <- matrix(want, 3, 3, dimnames = list(s$alphabet, s$alphabet))
  expect_equal(vlt_costs(s, "transition"), want)
})

test_that("the entropy at each position is the weighted entropy of the states observed there", {
  s <- describe_fixture(seed = 4)
  w <- weights(s)
  e <- vlt_entropy(s)
  for (t in seq_len(ncol(s$codes))) {
    obs <- !is.na(s$codes[, t])
    p <- tapply(w[obs], s$codes[obs, t], sum) / sum(w[obs])
    expect_equal(e$weight[t], sum(w[obs]))
    expect_equal(e$entropy[t], -sum(p * log(p)))
    expect_equal(e$normalized[t], -sum(p * log(p)) / log(3))
  }
  # one state: 0; every state equally often: 1 when normalized
  flat <- vlt_seq(rbind(c("a", "a"), c("b", "a"), c("c", "a")))
  expect_equal(vlt_entropy(flat)$normalized, c(1, 0))
  # spells of whole durations: per unit of time, as the positions they stand for
  sp <- vlt_entropy(vlt_spells(s))
  expect_equal(sp[, -1], e[, -1])
  expect_identical(sp$time, seq_len(ncol(s$codes)) - 1L)
  frac <- vlt_seq(rbind(c("a", "b")), durations = rbind(c(0.5, 2)))
  expect_error(vlt_entropy(frac), "durations are not whole numbers")
})
