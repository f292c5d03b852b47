# vlt_dist() and vlt_refdist(): grouping of identical sequences, the dist
# object, the position-wise metrics against plain R oracles, and argument
# checks.

# Full matrix of a pairwise function over the sequences of a vlt_seq, in
# dist order.
oracle_dist <- function(s, f) {
  n <- length(s)
  brute_dist_vector(n, function(a, b) f(s[a], s[b]))
}
states_of <- function(s1) s1$codes[1, seq_len(s1$lengths)]

fixture <- function() {
  vlt_seq(rbind(p1 = c("a", "a", "b", "c", "c"),
                p2 = c("a", "b", "b", "c", NA),
                p3 = c("c", "c", "b", "a", "a"),
                p4 = c("a", "a", "b", "c", "c"),
                p5 = c("b", NA, NA, NA, NA),
                p6 = c(NA, NA, NA, NA, NA),
                p7 = c("a", "b", "b", "c", NA)))
}

test_that("grouping meets the contract of the native driver", {
  s <- fixture()
  pr <- veltris:::.vlt_prepare(s)
  N <- length(s)
  D <- nrow(pr$seq)
  expect_identical(D, 5L)
  expect_identical(length(pr$groupstart), D + 1L)
  expect_identical(pr$groupstart[c(1, D + 1)], c(0L, N))
  expect_identical(sort(pr$groupmembers), seq_len(N))
  for (g in seq_len(D)) {
    members <- pr$groupmembers[(pr$groupstart[g] + 1L):pr$groupstart[g + 1L]]
    for (m in members) {
      expect_identical(pr$len[g], s$lengths[m])
      expect_identical(pr$seq[g, seq_len(pr$len[g])], unname(s$codes[m, seq_len(s$lengths[m])]))
    }
  }
  # Filler after the end is a valid state code.
  expect_false(anyNA(pr$seq))
  # With durations, equal states with different durations are not grouped.
  sp <- vlt_seq(rbind(c("a", "b"), c("a", "b"), c("a", "b")), durations = rbind(c(1, 2), c(1, 2), c(1, 2 + 1e-12)))
  expect_identical(nrow(veltris:::.vlt_prepare(sp, spells = TRUE)$seq), 2L)
  expect_identical(nrow(veltris:::.vlt_prepare(sp, spells = FALSE)$seq), 1L)
})

test_that("a set with duplicates gives the ungrouped matrix with fewer distance calls", {
  s <- fixture()
  pr <- veltris:::.vlt_prepare(s)
  flat <- veltris:::.vlt_prepare(s, group = FALSE)
  params <- list(sign = 1L)
  grouped <- veltris:::.vlt_pairwise(pr, 0L, 2L, params)
  ungrouped <- veltris:::.vlt_pairwise(flat, 0L, 2L, params)
  expect_identical(grouped, ungrouped)
  expect_equal(as.vector(vlt_dist(s, "lcp")), ungrouped)
  count_calls <- function(p) {
    lines <- capture_trace(6, veltris:::.vlt_pairwise(p, 0L, 2L, params))
    sum(grepl("cmpres", lines))
  }
  expect_identical(count_calls(pr), 10L)
  expect_identical(count_calls(flat), 21L)
})

test_that("grouping 50,000 sequences is done by keys, not by pairs", {
  set.seed(11)
  n <- 50000L
  m <- matrix(sample(c("a", "b"), n * 6, replace = TRUE, prob = c(.9, .1)), n, 6)
  s <- vlt_seq(m)
  pr <- veltris:::.vlt_prepare(s)
  expect_identical(nrow(pr$seq), sum(!duplicated(m)))
  expect_identical(pr$groupstart[nrow(pr$seq) + 1L], n)
  # Every member of a group equals its distinct row.
  g <- rep(seq_len(nrow(pr$seq)), diff(pr$groupstart))
  expect_identical(unname(s$codes[pr$groupmembers, ]), pr$seq[g, ])
})

test_that("the result is a dist object that clustering and scaling accept", {
  s <- fixture()
  d <- vlt_dist(s, "lcp", norm = "maxlength")
  expect_s3_class(d, "dist")
  expect_identical(attr(d, "Size"), 7L)
  expect_identical(attr(d, "Labels"), paste0("p", 1:7))
  expect_false(attr(d, "Diag"))
  expect_false(attr(d, "Upper"))
  expect_identical(attr(d, "method"), "lcp")
  expect_true(is.call(attr(d, "call")))
  full <- as.matrix(d)
  expect_identical(dimnames(full), list(paste0("p", 1:7), paste0("p", 1:7)))
  h <- hclust(d, method = "average")
  expect_identical(length(h$order), 7L)
  expect_identical(h$labels, paste0("p", 1:7))
  mds <- cmdscale(d, k = 2)
  expect_identical(dim(mds), c(7L, 2L))
  # Sequences of one group are at distance 0 from each other.
  expect_identical(full["p1", "p4"], 0)
  expect_identical(full["p2", "p7"], 0)
  skip_if_not_installed("cluster")
  pm <- cluster::pam(d, k = 2, diss = TRUE)
  expect_identical(length(pm$clustering), 7L)
  expect_true(all(pm$medoids %in% paste0("p", 1:7)))
})

test_that("longest common prefix and suffix distances agree with a plain R count", {
  s <- fixture()
  lcp_len <- function(x, y) {
    k <- min(length(x), length(y))
    l <- 0L
    while (l < k && x[l + 1L] == y[l + 1L]) l <- l + 1L
    l
  }
  for (dir in c("prefix", "suffix")) for (nm in NORM_NAMES) {
    want <- oracle_dist(s, function(a, b) {
      x <- states_of(a); y <- states_of(b)
      if (dir == "suffix") { x <- rev(x); y <- rev(y) }
      m <- length(x); n <- length(y)
      d <- m + n - 2 * lcp_len(x, y)
      norm_r(d, m + n, m, n, nm)
    })
    expect_equal(as.vector(vlt_dist(s, "lcp", norm = nm, direction = dir)), want,
                 info = paste(dir, nm))
  }
})

test_that("Hamming and position-wise distances agree with plain R sums", {
  s <- fixture()
  a <- length(s$alphabet)
  L <- ncol(s$codes)
  for (cost in c(1, 2.5)) {
    want <- oracle_dist(s, function(x, y) {
      k <- min(x$lengths, y$lengths)
      cost * sum(states_of(x)[seq_len(k)] != states_of(y)[seq_len(k)])
    })
    expect_equal(as.vector(vlt_dist(s, "hamming", unequal = "common", cost = cost)), want)
    expect_equal(as.vector(vlt_dist(s, "hamming", unequal = "common", cost = cost, norm = "maxdist")), want / (cost * L))
  }
  # A position-dependent, asymmetric cost array: the first sequence's state
  # indexes the rows. Each pair is taken in the order in which the two
  # distinct sequences first appear in the set.
  arr <- array(seq_len(a * a * L) / 10, c(a, a, L))
  for (p in seq_len(L)) diag(arr[, , p]) <- 0
  cost_of <- function(x, y) {
    k <- min(x$lengths, y$lengths)
    sum(vapply(seq_len(k), function(p) arr[states_of(x)[p] + 1, states_of(y)[p] + 1, p], 0))
  }
  key <- format(s)
  first <- match(key, key)
  ordered_cost <- function(a, b) {
    ia <- first[match(rownames(a$codes), names(key))]
    ib <- first[match(rownames(b$codes), names(key))]
    if (ia <= ib) cost_of(a, b) else cost_of(b, a)
  }
  want <- oracle_dist(s, ordered_cost)
  expect_false(isTRUE(all.equal(want, oracle_dist(s, cost_of)))) # the order matters here
  # Costs that are not symmetric are computed one way, with a warning.
  expect_warning(got <- vlt_dist(s, "dhd", unequal = "common", sm = arr), "'sm' is not symmetric")
  expect_equal(as.vector(got), want)
  maxdist <- sum(apply(arr, 3, max))
  expect_equal(as.vector(suppressWarnings(vlt_dist(s, "dhd", unequal = "common", sm = arr, norm = "maxdist"))), want / maxdist)
  # A matrix is the same cost at every position.
  sm <- matrix(c(0, 1, 3, 1, 0, 1, 3, 1, 0), 3)
  expect_equal(as.vector(vlt_dist(s, "dhd", unequal = "common", sm = sm)), as.vector(vlt_dist(s, "dhd", unequal = "common", sm = array(sm, c(3, 3, L)))))
  # The default is the position-dependent transition-rate cost of the data.
  expect_equal(as.vector(vlt_dist(s, "dhd", unequal = "common")),
               as.vector(vlt_dist(s, "dhd", unequal = "common", sm = vlt_costs(s, "transition", time_varying = TRUE))))
})

test_that("distances to a reference match the pairwise matrix and keep the sequence first", {
  s <- fixture()
  full <- as.matrix(vlt_dist(s, "lcp"))
  for (r in c(1L, 3L, 7L)) {
    expect_equal(vlt_refdist(s, r, "lcp"), full[, r])
  }
  expect_equal(vlt_refdist(s, "p3", "lcp"), full[, "p3"])
  # A reference outside the set.
  out <- vlt_refdist(s, c("a", "a", "b"), "lcp")
  expect_named(out, paste0("p", 1:7))
  expect_equal(unname(out), c(2, 5, 8, 2, 4, 3, 5))
  expect_equal(vlt_refdist(s, vlt_seq(c("a", "a", "b")), "lcp"), out)
  # Asymmetric costs: element i is the distance from sequence i to the reference.
  L <- ncol(s$codes)
  arr <- array(0, c(3, 3, L)); arr[1, 2, ] <- 5; arr[2, 1, ] <- 1
  ref_d <- vlt_refdist(s, "p5", "dhd", unequal = "common", sm = arr)
  expect_identical(ref_d[["p1"]], 5) # p1 starts with a, p5 is b: cost of a against b
  expect_identical(ref_d[["p5"]], 0)
  # Costs derived from the data come from the set, not from the reference:
  # a copy of a sequence of the set, given from outside, is at the same
  # distances as that sequence.
  for (cfg in list(list(method = "dhd", args = list(unequal = "common")), list(method = "hamming", args = list(unequal = "common")),
                   list(method = "lcp", args = list()))) {
    inside <- do.call(vlt_refdist, c(list(s, 3L, cfg$method), cfg$args))
    outside <- do.call(vlt_refdist, c(list(s, unlist(strsplit(format(s[3]), "-")), cfg$method), cfg$args))
    expect_equal(outside[-3], inside[-3], info = cfg$method)
  }
  # A reference longer than every sequence of the set.
  long <- vlt_refdist(s, c("a", "a", "b", "c", "c", "c"), "hamming", unequal = "common")
  expect_equal(long[["p1"]], 0)
})

test_that("bad arguments are refused with a message naming them", {
  s <- fixture()
  cases <- list(
    list(quote(vlt_dist(1:3)), "'seq' must be a state sequence object"),
    list(quote(vlt_dist(s, "nope")), "'method' must be one of"),
    list(quote(vlt_dist(s, "lcp", norm = "max")), "'norm' must be one of"),
    list(quote(vlt_dist(s, c("lcp", "om"))), "'method' must be one of"),
    list(quote(vlt_dist(s, "lcp", direction = "forward")), "'direction' must be one of"),
    list(quote(vlt_dist(s, "lcp", indel = 1)), "'indel' is not a parameter of method \"lcp\""),
    list(quote(vlt_dist(s, "lcp", "none", 1)), "must be given by name"),
    list(quote(vlt_dist(s, "hamming", cost = -1)), "'cost' must be greater than 0"),
    list(quote(vlt_dist(s, "hamming", cost = NA)), "'cost' must be a single finite number"),
    list(quote(vlt_dist(s, "dhd", sm = matrix(0, 2, 2))), "'sm' must be a numeric 3 x 3 matrix"),
    list(quote(vlt_dist(s, "dhd", sm = array(0, c(3, 3, 2)))), "'sm' must be a numeric array of 3 x 3 x 5"),
    list(quote(vlt_dist(s, "dhd", sm = array(-1, c(3, 3, 5)))), "'sm' must hold non-negative"),
    list(quote(vlt_dist(s, "dhd", sm = "costly")), "'sm' must be one of"),
    list(quote(vlt_dist(s, "om", sm = matrix(0, 2, 2))), "'sm' must be a numeric 3 x 3 matrix"),
    list(quote(vlt_dist(s, "om", sm = matrix(1, 3, 3, dimnames = list(c("a", "b", "z"), NULL)))),
         "'sm' has state names that differ"),
    list(quote(vlt_dist(s, "om", indel = -2)), "'indel' must be at least 0"),
    list(quote(vlt_dist(s, "om_context", indel_method = "state", indels = c(1, 2))), "'indels' must hold 3"),
    list(quote(vlt_dist(s, "om_context", indel_method = "state", timecost = 1)), "'timecost' is not used"),
    list(quote(vlt_dist(s, "om_context", indels = c(1, 1, 1))), "'indels' is used only"),
    list(quote(vlt_dist(s, "om_path", first_state = "first")), "'first_state' must be one of"),
    list(quote(vlt_dist(s, "om_scaled", sublink = "mean")), "'sublink' must be one of"),
    list(quote(vlt_dist(s, "om_spell", timecost = "1")), "'timecost' must be a single finite number"),
    list(quote(vlt_dist(s, "twed", nu = -1)), "'nu' must be at least 0"),
    list(quote(vlt_dist(s, "twed", lambda = Inf)), "'lambda' must be a single finite number"),
    list(quote(vlt_dist(s, "subseq", kweights = c(1, NA))), "'kweights' must be a non-empty vector"),
    list(quote(vlt_dist(s, "subseq", kmethod = "euclid")), "'kmethod' must be one of"),
    list(quote(vlt_dist(s, "subseq", logtransform = "yes")), "'logtransform' must be TRUE or FALSE"),
    list(quote(vlt_dist(s, "subseq_soft", softmatch = diag(2))), "'softmatch' must be a numeric 3 x 3"),
    list(quote(vlt_dist(s, "subseq_soft", softmatch = "nearby")), "'softmatch' must be one of"),
    list(quote(vlt_refdist(s, 9, "lcp")), "'ref' must be a sequence number from 1 to 7"),
    list(quote(vlt_refdist(s, c("a", "q"), "lcp")), "'ref' holds the state \"q\""),
    list(quote(vlt_refdist(s, "lcp")), "'ref' holds the state \"lcp\""),
    list(quote(vlt_costs(s, "rates")), "'method' must be one of"),
    list(quote(vlt_costs(s, cost = 0)), "'cost' must be greater than 0"),
    list(quote(vlt_costs(s, time_varying = NA)), "'time_varying' must be TRUE or FALSE"),
    list(quote(vlt_chisq(s, weights = c(1, 2))), "'weights' must hold 3 positive"),
    list(quote(vlt_chisq(matrix(c(0, 0, 1, 1), 2, byrow = TRUE))), "'x' row 1 sums to 0"),
    list(quote(vlt_chisq("a")), "'x' must be a numeric matrix"),
    list(quote(vlt_trace(1.5)), "'level' must be a whole number"),
    list(quote(vlt_statedist(s, prop = 1)), "'prop' must be TRUE or FALSE"),
    list(quote(plot(s, group = 1:2)), "'group' must have one element per sequence"),
    list(quote(plot(s, col = "red")), "'col' must give 3 colours")
  )
  for (cs in cases) {
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  }
})


