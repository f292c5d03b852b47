# Every method of vlt_dist() against an oracle written in plain R (dynamic
# programs and brute-force enumeration of subsequences), so that the
# parameter lists built by the interface are checked end to end. Methods
# whose compiled metric is not built yet are skipped.

skip_if_unsupported <- function(code) {
  r <- raw_seqs(list(0L, 0L))
  res <- tryCatch(.Call("cstringdistanceOO", r$seq, r$dim, r$len, list(), 0L, 0:2, 1:2,
                        as.integer(code), PACKAGE = "veltris"),
                  error = function(e) conditionMessage(e))
  if (identical(res, "Unsupported distance type")) skip(sprintf("metric code %d is not built yet", code))
}

method_code <- function(method) vlt_methods()$code[vlt_methods()$method == method]

# Sequences without duplicates (so that the pairs keep the set order), of
# lengths 0 to 5, over three states.
metric_fixture <- function() {
  vlt_seq(rbind(s1 = c("a", "a", "b", "c", "c"),
                s2 = c("a", "b", "b", "c", NA),
                s3 = c("c", "c", "b", "a", "a"),
                s4 = c("b", NA, NA, NA, NA),
                s5 = c(NA, NA, NA, NA, NA),
                s6 = c("b", "a", "c", "a", NA),
                s7 = c("c", "c", NA, NA, NA)))
}
spell_fixture <- function() {
  vlt_seq(rbind(s1 = c("a", "b", "c"), s2 = c("a", "c", NA), s3 = c("b", "a", "b"),
                s4 = c("c", NA, NA), s5 = c("a", "b", "c")),
          durations = rbind(c(2, 1, 3), c(1, 4, NA), c(1, 1, 2), c(5, NA, NA), c(1, 2, 3)))
}

# Pieces of one sequence: state codes, durations (1 per position when none)
# and the code stored at its first position (0 for an empty sequence).
codes_of <- function(s, i) unname(s$codes[i, seq_len(s$lengths[i])])
durs_of <- function(s, i) {
  if (is.null(s$durations)) rep(1, s$lengths[i]) else unname(s$durations[i, seq_len(s$lengths[i])])
}
first_code <- function(x) if (length(x)) x[1] else 0L

all_pairs <- function(s, f) brute_dist_vector(length(s), f)

norm_fun <- list(
  none = function(d, D, m, n) d,
  maxlength = function(d, D, m, n) if (m > n) d / m else if (n > 0) d / n else 0,
  gmean = function(d, D, m, n) if (m * n != 0) 1 - (D - d) / (2 * sqrt(m) * sqrt(n)) else as.numeric(m != n),
  maxdist = function(d, D, m, n) if (D != 0) d / D else 1,
  yujianbo = function(d, D, m, n) if (D != 0) 2 * d / (d + D) else 1
)
normalize <- function(norm, d, D, m, n) if (d == 0) 0 else norm_fun[[norm]](d, D, m, n)

# The largest substitution cost of the upper triangle, capped at two indels.
max_scost <- function(sm, indel, norm) {
  if (norm == "yujianbo") return(2 * indel)
  up <- sm[upper.tri(sm)]
  min(max(c(0, up)), 2 * indel)
}

om_raw <- function(x, y, sm, indel) {
  m <- length(x); n <- length(y)
  F <- matrix(0, m + 1, n + 1)
  F[, 1] <- (0:m) * indel
  F[1, ] <- (0:n) * indel
  for (j in seq_len(n)) for (i in seq_len(m)) {
    sub <- F[i, j] + if (x[i] == y[j]) 0 else sm[x[i] + 1, y[j] + 1]
    F[i + 1, j + 1] <- min(F[i + 1, j] + indel, F[i, j + 1] + indel, sub)
  }
  F[m + 1, n + 1]
}

test_that("optimal matching agrees with a plain recurrence and with stringdist", {
  skip_if_unsupported(1)
  s <- metric_fixture()
  sm <- matrix(c(0, 1, 2.5, 1, 0, 1, 2.5, 1, 0), 3)
  for (norm in names(norm_fun)) for (indel in c(1, 0.7)) {
    want <- all_pairs(s, function(a, b) {
      x <- codes_of(s, a); y <- codes_of(s, b); m <- length(x); n <- length(y)
      D <- indel * abs(n - m) + max_scost(sm, indel, norm) * min(m, n)
      normalize(norm, om_raw(x, y, sm, indel), D, m, n)
    })
    expect_equal(as.vector(vlt_dist(s, "om", norm = norm, sm = sm, indel = indel)), want,
                 info = paste(norm, indel))
  }
  # Defaults: constant substitution cost 2 and indel 1, which is the
  # weighted Levenshtein distance with substitutions at 2.
  txt <- vapply(seq_along(s), function(i) paste(letters[codes_of(s, i) + 1], collapse = ""), "")
  lev <- stringdist::stringdist(txt[rep(1:7, 7)], txt[rep(1:7, each = 7)], method = "lv",
                                weight = c(d = 0.5, i = 0.5, s = 1))
  expect_equal(as.vector(vlt_dist(s, "om")), 2 * as.vector(as.dist(matrix(lev, 7))))
  # indel defaults to half the largest cost.
  expect_equal(as.vector(vlt_dist(s, "om", sm = sm * 2)), as.vector(vlt_dist(s, "om", sm = sm * 2, indel = 2.5)))
  expect_equal(as.vector(vlt_dist(s, "om", sm = "transition")),
               as.vector(vlt_dist(s, "om", sm = vlt_costs(s, "transition"))))
})

test_that("time warp edit distance agrees with a plain recurrence", {
  skip_if_unsupported(14)
  s <- metric_fixture()
  sm <- matrix(c(0, 1, 2, 1, 0, 1, 2, 1, 0), 3)
  twed_raw <- function(x, y, indel, nu, lambda) {
    m <- length(x); n <- length(y)
    F <- matrix(0, m + 1, n + 1)
    F[, 1] <- (0:m) * indel
    F[1, ] <- (0:n) * indel
    sc <- function(p, q) sm[p + 1, q + 1]
    for (i in seq_len(m)) for (j in seq_len(n)) {
      pA <- if (i > 1) x[i - 1] else 1L
      pB <- if (j > 1) y[j - 1] else 1L
      t1 <- F[i + 1, j] + sc(y[j], pB) + nu + lambda
      t2 <- F[i, j + 1] + sc(x[i], pA) + nu + lambda
      cst <- if (x[i] == y[j] && pA == pB) 0 else sc(x[i], y[j]) + sc(pA, pB)
      t3 <- F[i, j] + cst + 2 * nu * abs(i - j)
      F[i + 1, j + 1] <- min(t1, t2, t3)
    }
    F[m + 1, n + 1]
  }
  for (cfg in list(list(nu = 0.5, lambda = 1, norm = "none"), list(nu = 0.1, lambda = 0, norm = "maxdist"),
                   list(nu = 1, lambda = 0.5, norm = "yujianbo"))) {
    want <- all_pairs(s, function(a, b) {
      x <- codes_of(s, a); y <- codes_of(s, b); m <- length(x); n <- length(y)
      D <- cfg$lambda * abs(n - m) + max_scost(sm, 1, cfg$norm) * min(m, n)
      normalize(cfg$norm, twed_raw(x, y, 1, cfg$nu, cfg$lambda), D, m, n)
    })
    got <- vlt_dist(s, "twed", norm = cfg$norm, sm = sm, nu = cfg$nu, lambda = cfg$lambda)
    expect_equal(as.vector(got), want, info = cfg$norm)
  }
  expect_equal(as.vector(vlt_dist(s, "twed", sm = sm)), as.vector(vlt_dist(s, "twed", sm = sm, indel = 1, nu = 0.5, lambda = 1)))
})

test_that("context-dependent indels agree with a plain recurrence for every indel method", {
  skip_if_unsupported(7)
  s <- metric_fixture()
  sm <- matrix(c(0, 1, 2, 1, 0, 1, 2, 1, 0), 3)
  ctx_raw <- function(x, y, indel_of) {
    m <- length(x); n <- length(y)
    x0 <- first_code(x); y0 <- first_code(y)
    F <- matrix(0, m + 1, n + 1)
    for (a in seq_len(m)) F[a + 1, 1] <- F[a, 1] + indel_of(x[a], y0, y0)
    for (b in seq_len(n)) F[1, b + 1] <- F[1, b] + indel_of(y[b], x0, x0)
    for (b in seq_len(n)) for (a in seq_len(m)) {
      js <- y[b]; pj <- if (b > 1) y[b - 1] else y0
      is <- x[a]; pi <- if (a > 1) x[a - 1] else x0
      del <- F[a, b + 1] + indel_of(is, pj, js)
      ins <- F[a + 1, b] + indel_of(js, pi, is)
      sub <- F[a, b] + if (is == js) 0 else sm[is + 1, js + 1]
      F[a + 1, b + 1] <- min(del, ins, sub)
    }
    F[m + 1, n + 1]
  }
  indel <- 1.5
  ms <- max_scost(sm, indel, "none")
  cases <- list(
    list(args = list(indel_method = "local", timecost = 0.5, localcost = 1),
         f = function(st, p, q) ((sm[p + 1, st + 1] + sm[q + 1, st + 1]) * 1) * 0.5 + 0.5 * ms),
    list(args = list(indel_method = "min", timecost = 0.25, localcost = 2),
         f = function(st, p, q) min(sm[p + 1, st + 1], sm[q + 1, st + 1]) * 2 + 0.25 * ms),
    list(args = list(indel_method = "state", indels = c(0.5, 1, 2)),
         f = function(st, p, q) c(0.5, 1, 2)[st + 1])
  )
  for (cs in cases) for (norm in c("none", "maxdist")) {
    want <- all_pairs(s, function(a, b) {
      x <- codes_of(s, a); y <- codes_of(s, b); m <- length(x); n <- length(y)
      D <- indel * abs(n - m) + ms * min(m, n)
      normalize(norm, ctx_raw(x, y, cs$f), D, m, n)
    })
    got <- do.call(vlt_dist, c(list(s, "om_context", norm = norm, sm = sm, indel = indel), cs$args))
    expect_equal(as.vector(got), want, info = paste(cs$args$indel_method, norm))
  }
  # The same indel for every state is plain optimal matching.
  expect_equal(as.vector(vlt_dist(s, "om_context", sm = sm, indel = 1, indel_method = "state")),
               as.vector(vlt_dist(s, "om", sm = sm, indel = 1)))
})

test_that("path-dependent indels agree with a plain recurrence", {
  skip_if_unsupported(9)
  s <- metric_fixture()
  sm <- matrix(c(0, 1, 2, 1, 0, 1, 2, 1, 0), 3)
  path_raw <- function(x, y, indel, timecost, localcost, fsm) {
    m <- length(x); n <- length(y)
    ms <- max_scost(sm, indel, "none")
    tc <- timecost * ms
    sc <- function(p, q) sm[p + 1, q + 1]
    ind <- function(st, p, q) if (p == q) localcost * sc(p, st) + tc else min(sc(p, st), sc(q, st)) * localcost + tc
    F <- matrix(0, m + 1, n + 1); C <- PI <- PJ <- matrix(0L, m + 1, n + 1)
    PJ[1, 1] <- first_code(y); PI[1, 1] <- first_code(x); C[1, 1] <- 0L
    for (a in seq_len(m)) {
      st <- x[a]
      cost <- if (a == 1 && fsm == 0) localcost * ms + tc else localcost * sc(PJ[a, 1], st) + tc
      F[a + 1, 1] <- F[a, 1] + cost; C[a + 1, 1] <- 1L; PJ[a + 1, 1] <- PI[a + 1, 1] <- st
    }
    for (b in seq_len(n)) {
      st <- y[b]
      cost <- if (b == 1 && fsm == 0) localcost * ms + tc else localcost * sc(PI[1, b], st) + tc
      F[1, b + 1] <- F[1, b] + cost; C[1, b + 1] <- 2L; PJ[1, b + 1] <- PI[1, b + 1] <- st
    }
    for (b in seq_len(n)) for (a in seq_len(m)) {
      is <- x[a]; js <- y[b]
      D <- F[a, b + 1] + ind(is, PI[a, b + 1], PJ[a, b + 1])
      I <- F[a + 1, b] + ind(js, PI[a + 1, b], PJ[a + 1, b])
      if (abs(D - I) < 1e-7) {
        C[a + 1, b + 1] <- -2L; PI[a + 1, b + 1] <- is; PJ[a + 1, b + 1] <- js; mn <- D
      } else if (D > I) {
        C[a + 1, b + 1] <- 2L; PI[a + 1, b + 1] <- PJ[a + 1, b + 1] <- js; mn <- I
      } else {
        C[a + 1, b + 1] <- 1L; PI[a + 1, b + 1] <- PJ[a + 1, b + 1] <- is; mn <- D
      }
      S <- if (is == js) {
        F[a, b]
      } else if (C[a, b] < 0 && PI[a, b] == is && PJ[a, b] == js) {
        F[a, b] + 2 * tc * sc(is, js)
      } else {
        F[a, b] + sc(is, js)
      }
      if (S - mn < 1e-7) {
        F[a + 1, b + 1] <- S; C[a + 1, b + 1] <- -1L; PI[a + 1, b + 1] <- is; PJ[a + 1, b + 1] <- js
      } else {
        F[a + 1, b + 1] <- mn
      }
    }
    F[m + 1, n + 1]
  }
  cases <- list(list(timecost = 0.5, localcost = 0.5, first_state = "max", norm = "none"),
                list(timecost = 0.2, localcost = 1, first_state = "context", norm = "none"),
                list(timecost = 1, localcost = 0, first_state = "max", norm = "maxdist"))
  for (cs in cases) {
    want <- all_pairs(s, function(a, b) {
      x <- codes_of(s, a); y <- codes_of(s, b); m <- length(x); n <- length(y)
      D <- 1 * abs(n - m) + max_scost(sm, 1, "none") * min(m, n)
      normalize(cs$norm, path_raw(x, y, 1, cs$timecost, cs$localcost, if (cs$first_state == "max") 0 else 1),
                D, m, n)
    })
    got <- vlt_dist(s, "om_path", norm = cs$norm, sm = sm, indel = 1, timecost = cs$timecost,
                    localcost = cs$localcost, first_state = cs$first_state)
    expect_equal(as.vector(got), want, info = paste(cs$first_state, cs$norm))
  }
})

test_that("spell metrics agree with plain recurrences over the spells' durations", {
  s <- spell_fixture()
  sm <- matrix(c(0, 1, 2, 1, 0, 1, 2, 1, 0), 3)
  spell_raw <- function(x, y, dx, dy, indel, tc) {
    m <- length(x); n <- length(y)
    F <- matrix(0, m + 1, n + 1)
    for (i in seq_len(m)) F[i + 1, 1] <- F[i, 1] + tc * dx[i] + indel
    for (j in seq_len(n)) F[1, j + 1] <- F[1, j] + tc * dy[j] + indel
    for (j in seq_len(n)) for (i in seq_len(m)) {
      sub <- if (x[i] == y[j]) tc * abs(dx[i] - dy[j]) else sm[x[i] + 1, y[j] + 1] + tc * (dx[i] + dy[j])
      F[i + 1, j + 1] <- min(F[i + 1, j] + indel + tc * dy[j], F[i, j + 1] + indel + tc * dx[i], F[i, j] + sub)
    }
    F[m + 1, n + 1]
  }
  scaled_raw <- function(x, y, dx, dy, indel, link) {
    m <- length(x); n <- length(y)
    F <- matrix(0, m + 1, n + 1)
    for (i in seq_len(m)) F[i + 1, 1] <- F[i, 1] + indel * dx[i]
    for (j in seq_len(n)) F[1, j + 1] <- F[1, j] + indel * dy[j]
    for (j in seq_len(n)) for (i in seq_len(m)) {
      w <- switch(link, sum = dx[i] + dy[j], min = min(dx[i], dy[j]), gmean = sqrt(dx[i] * dy[j]))
      F[i + 1, j + 1] <- min(F[i + 1, j] + indel * dy[j], F[i, j + 1] + indel * dx[i],
                             F[i, j] + sm[x[i] + 1, y[j] + 1] * w)
    }
    F[m + 1, n + 1]
  }
  pair_parts <- function(a, b) list(x = codes_of(s, a), y = codes_of(s, b), dx = durs_of(s, a), dy = durs_of(s, b))
  skip_if_unsupported(8)
  for (cfg in list(list(tc = 0.5, norm = "none"), list(tc = 2, norm = "maxdist"))) {
    want <- all_pairs(s, function(a, b) {
      p <- pair_parts(a, b); m <- length(p$x); n <- length(p$y)
      D <- 1 * abs(n - m) + max_scost(sm, 1, cfg$norm) * min(m, n)
      normalize(cfg$norm, spell_raw(p$x, p$y, p$dx, p$dy, 1, cfg$tc), D, m, n)
    })
    expect_equal(as.vector(vlt_dist(s, "om_spell", norm = cfg$norm, sm = sm, indel = 1, timecost = cfg$tc)),
                 want, info = cfg$norm)
  }
  skip_if_unsupported(10)
  for (link in c("sum", "min", "gmean")) {
    want <- all_pairs(s, function(a, b) {
      p <- pair_parts(a, b)
      scaled_raw(p$x, p$y, p$dx, p$dy, 1, link)
    })
    expect_equal(as.vector(vlt_dist(s, "om_scaled", sm = sm, indel = 1, sublink = link)), want, info = link)
  }
})

test_that("spell metrics turn a sequence of positions into spells first", {
  skip_if_unsupported(8)
  pos <- vlt_seq(rbind(c("a", "a", "b", "b", "b"), c("a", "b", "b", NA, NA), c("b", "b", "b", "a", "a")))
  expect_equal(as.vector(vlt_dist(pos, "om_spell", timecost = 0.3)), as.vector(vlt_dist(vlt_spells(pos), "om_spell", timecost = 0.3)))
  # Without a time cost, only the spells' states count.
  states_only <- vlt_seq(rbind(c("a", "b"), c("a", "b"), c("b", "a")))
  expect_equal(as.vector(vlt_dist(pos, "om_spell", timecost = 0)), as.vector(vlt_dist(states_only, "om")))
  # Grouping keeps sequences apart that differ in durations only.
  sp <- vlt_seq(rbind(c("a", "b"), c("a", "b")), durations = rbind(c(1, 2), c(2, 1)))
  expect_gt(vlt_dist(sp, "om_spell", timecost = 1)[1], 0)
})

# Brute force over all pairs of occurrences (sets of positions) of equal
# length in two sequences: kvect[k] is the sum of `weight(ix, iy)` over
# the pairs of length k.
kvect_brute <- function(x, y, dx, dy, maxlen, weight) {
  out <- numeric(maxlen)
  if (!length(x) || !length(y)) return(out)
  for (k in seq_len(min(length(x), length(y), maxlen))) {
    sx <- combn(length(x), k, simplify = FALSE)
    sy <- combn(length(y), k, simplify = FALSE)
    for (ix in sx) for (iy in sy) out[k] <- out[k] + weight(x[ix], y[iy], dx[ix], dy[iy])
  }
  out
}

subseq_oracle <- function(s, weight, kweights, kmethod = "feature", logtransform = FALSE, norm = "none",
                          first_plus = 0) {
  maxlen <- ncol(s$codes)
  kv <- function(a, b) {
    v <- kvect_brute(codes_of(s, a), codes_of(s, b), durs_of(s, a), durs_of(s, b), maxlen, weight)
    if (s$lengths[a] && s$lengths[b]) v[1] <- v[1] + first_plus
    v
  }
  w <- c(kweights, rep(0, maxlen))[seq_len(maxlen)]
  use <- w != 0
  all_pairs(s, function(a, b) {
    A <- kv(a, b); I <- kv(a, a); J <- kv(b, b)
    if (kmethod == "cosine") {
      return(1 - sum(w[use] * ((A[use] / sqrt(I[use])) / sqrt(J[use]))) / sum(w[use]))
    }
    Iv <- sum(w[use] * I[use]); Jv <- sum(w[use] * J[use]); Av <- sum(w[use] * A[use])
    if (logtransform) { Iv <- log1p(Iv); Jv <- log1p(Jv); Av <- log1p(Av) }
    D <- Iv + Jv; d <- D - 2 * Av
    if (norm == "yujianbo") {
      d <- sqrt(d); D <- sqrt(D)
      return(if (d == 0) 0 else if (D == 0) 1 else 2 * d / (d + D))
    }
    normalize(norm, d, D, Jv, Iv)
  })
}

exact <- function(x, y, dx, dy) as.numeric(all(x == y))

test_that("subsequence counts agree with enumeration of all common subsequences", {
  skip_if_unsupported(5)
  s <- metric_fixture()
  for (cfg in list(list(kw = rep(1, 5), km = "feature", lt = FALSE, norm = "none"),
                   list(kw = c(1, 0.5, 2), km = "feature", lt = TRUE, norm = "maxdist"),
                   list(kw = c(0, 1), km = "feature", lt = FALSE, norm = "yujianbo"),
                   list(kw = c(1, 1, 1), km = "feature", lt = FALSE, norm = "maxlength"))) {
    want <- subseq_oracle(s, exact, cfg$kw, cfg$km, cfg$lt, cfg$norm)
    got <- vlt_dist(s, "subseq", norm = cfg$norm, kweights = cfg$kw, kmethod = cfg$km, logtransform = cfg$lt)
    expect_equal(as.vector(got), want, info = paste(cfg$norm, cfg$lt))
  }
  # Cosine form over the lengths every non-empty sequence has.
  ne <- s[c(1, 2, 3, 6, 7)]
  expect_equal(as.vector(vlt_dist(ne, "subseq", kweights = c(1, 2), kmethod = "cosine")),
               subseq_oracle(ne, exact, c(1, 2), "cosine"))
  # Default weights: 1 for every length.
  expect_equal(as.vector(vlt_dist(s, "subseq")), as.vector(vlt_dist(s, "subseq", kweights = rep(1, 5))))
})

test_that("duration-weighted subsequence metrics agree with enumeration", {
  s <- spell_fixture()
  skip_if_unsupported(6)
  shared_time <- function(x, y, dx, dy) if (all(x == y)) sum(pmin(dx, dy)) else 0
  expect_equal(as.vector(vlt_dist(s, "subseq_time")), subseq_oracle(s, shared_time, rep(1, 3)))
  expect_equal(as.vector(vlt_dist(s, "subseq_time", kweights = c(2, 1), norm = "maxdist")),
               subseq_oracle(s, shared_time, c(2, 1), norm = "maxdist"))
  skip_if_unsupported(13)
  dur_products <- function(x, y, dx, dy) if (all(x == y)) sum(dx) * sum(dy) else 0
  expect_equal(as.vector(vlt_dist(s, "subseq_dur_soft")), subseq_oracle(s, dur_products, rep(1, 3)))
})

test_that("soft-matched subsequence counts agree with enumeration", {
  skip_if_unsupported(12)
  s <- metric_fixture()
  G <- matrix(c(1, 0.5, 0, 0.5, 1, 0.25, 0, 0.25, 1), 3)
  soft <- function(x, y, dx, dy) prod(G[cbind(x + 1, y + 1)])
  expect_equal(as.vector(vlt_dist(s, "subseq_soft", softmatch = G, kweights = c(1, 1, 1))),
               subseq_oracle(s, soft, c(1, 1, 1), first_plus = 1))
  # The identity matches exactly.
  expect_equal(as.vector(vlt_dist(s, "subseq_soft")), subseq_oracle(s, exact, rep(1, 5), first_plus = 1))
  expect_equal(as.vector(vlt_dist(s, "subseq_soft", softmatch = "transition")),
               as.vector(vlt_dist(s, "subseq_soft", softmatch = 1 - vlt_costs(s, "transition") / 2)))
})

test_that("soft-matched duration-weighted subsequences: the first length sums shared times", {
  skip_if_unsupported(11)
  # With one weighted length, kvect is the sum of min(dx, dy) over all
  # position pairs, whatever the states.
  s <- spell_fixture()
  first_len <- function(x, y, dx, dy) sum(pmin(dx, dy))
  expect_equal(as.vector(vlt_dist(s, "subseq_time_soft", kweights = 1)), subseq_oracle(s, first_len, 1))
})

for (m in vlt_methods()$method) local({
  method <- m
  test_that(sprintf("method \"%s\" runs with its defaults under every normalization", method), {
    skip_if_unsupported(method_code(method))
    s <- metric_fixture()
    d <- vlt_dist(s, method)
    expect_s3_class(d, "dist")
    expect_identical(attr(d, "Size"), 7L)
    expect_identical(attr(d, "method"), method)
    expect_true(all(is.finite(d)))
    for (norm in names(vlt_norms())) {
      dn <- vlt_dist(s, method, norm = norm)
      expect_true(all(is.finite(dn)), info = norm)
    }
    # Identical sequences are at distance 0, grouped or not.
    twin <- s[c(1, 2, 1)]
    expect_identical(as.matrix(vlt_dist(twin, method))[1, 3], 0)
    # Distances to a reference: 0 for the reference itself, and for the
    # sequences before it the same value as the pairwise matrix (where the
    # earlier sequence is the first of the pair).
    full <- as.matrix(d)
    for (r in c(4L, 7L)) {
      rd <- vlt_refdist(s, r, method)
      expect_identical(rd[[r]], 0)
      before <- seq_len(r - 1L)
      expect_equal(unname(rd[before]), unname(full[before, r]), info = r)
    }
    # Costs taken from the data are those of the set: a copy of one of its
    # sequences, given from outside, is at the same distances.
    ref_states <- s$alphabet[codes_of(s, 6) + 1L]
    extra <- switch(method, om = , om_context = , om_spell = , om_path = , om_scaled = , twed = list(sm = "transition"),
                    subseq_soft = , subseq_time_soft = , subseq_dur_soft = list(softmatch = "transition"), list())
    inside <- do.call(vlt_refdist, c(list(s, 6L, method), extra))
    outside <- do.call(vlt_refdist, c(list(s, ref_states, method), extra))
    expect_equal(outside[-6], inside[-6], info = "reference from outside")
    # The dist object feeds the usual clustering tools.
    expect_length(hclust(d, "ward.D2")$order, 7L)
    expect_length(cluster::pam(d, 2, diss = TRUE)$clustering, 7L)
  })
})

test_that("degenerate sets give empty or zero matrices under every method", {
  sets <- list(all_empty = vlt_seq(matrix(NA_character_, 3, 2), alphabet = c("a", "b")),
               one_seq = vlt_seq(rbind(c("a", "b"))),
               no_seq = vlt_seq(matrix(character(0), 0, 3), alphabet = c("a", "b")))
  want_len <- c(all_empty = 3L, one_seq = 0L, no_seq = 0L)
  for (method in vlt_methods()$method) {
    code <- method_code(method)
    supported <- tryCatch({ skip_if_unsupported(code); TRUE }, skip = function(e) FALSE)
    if (!supported) next
    for (nm in names(sets)) for (norm in names(vlt_norms())) {
      d <- vlt_dist(sets[[nm]], method, norm = norm)
      expect_identical(length(d), want_len[[nm]], info = paste(method, nm, norm))
      expect_true(all(d == 0), info = paste(method, nm, norm))
    }
  }
  # Without any state at all, a position-wise cost array is still built.
  expect_identical(as.vector(vlt_dist(vlt_seq(matrix(NA_character_, 2, 1)), "hamming")), 0)
  expect_error(vlt_dist(vlt_seq(rbind(c("a", "a"), "a")), "twed"),
               "'seq' has an alphabet of 1 state; method \"twed\" needs at least 2", fixed = TRUE)
})
