# Builders and independent oracles for the subsequence-count metrics
# (codes 5, 6, 11, 12, 13).

subseq_params <- function(maxlen, kweights = rep(1, maxlen), distMethod = 2L,
                          distTransform = 0L, seqdur = NULL, softmatch = NULL,
                          alphasize = NULL) {
  p <- list(kweights = as.double(kweights), distMethod = as.integer(distMethod),
            distTransform = as.integer(distTransform))
  if (!is.null(seqdur)) p$seqdur <- seqdur
  if (!is.null(softmatch)) p$softmatch <- softmatch
  if (!is.null(alphasize)) p$alphasize <- as.integer(alphasize)
  p
}

# The per-length common values kvect of the pair (x, y), read back through
# the feature-distance method with one nonzero weight at a time and no
# normalization: with an empty sequence e in the set, d(x, e) = I_k,
# d(y, e) = J_k and d(x, y) = I_k + J_k - 2 A_k.
native_parts <- function(x, y, code, dx = NULL, dy = NULL, softmatch = NULL,
                         alphasize = NULL, maxlen = max(length(x), length(y))) {
  seqs <- list(x, y, integer(0))
  r <- raw_seqs(seqs, maxlen = maxlen)
  sd <- if (!is.null(dx)) dur_matrix(list(dx, dy, numeric(0)), maxlen) else NULL
  parts <- vapply(seq_len(maxlen), function(k) {
    w <- numeric(maxlen); w[k] <- 1
    p <- subseq_params(maxlen, w, seqdur = sd, softmatch = softmatch, alphasize = alphasize)
    toE <- .Call("cstringrefseqdistanceOO", r$seq, r$dim, r$len, p, 0L, as.integer(code),
                 3L, PACKAGE = "veltris")
    dxy <- .Call("cstringrefseqdistanceOO", r$seq, r$dim, r$len, p, 0L, as.integer(code),
                 2L, PACKAGE = "veltris")[1]
    c(toE[1], toE[2], dxy)
  }, numeric(3))
  list(I = parts[1, ], J = parts[2, ], d = parts[3, ])
}

# Per-length A_k recovered from the three parts; exact while the self values
# stay below 2^53.
native_kvect <- function(x, y, code, dx = NULL, dy = NULL, softmatch = NULL,
                         alphasize = NULL, maxlen = max(length(x), length(y))) {
  p <- native_parts(x, y, code, dx, dy, softmatch, alphasize, maxlen)
  (p$I + p$J - p$d) / 2
}

# Brute force over all pairs of occurrences (sets of positions) of equal
# length in two sequences: kvect[k] is the sum of `weight(x[ix], y[iy],
# dx[ix], dy[iy])` over the pairs (ix, iy) of length k.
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

# The weight of a pair of occurrences (states a and b, durations da and db)
# in each metric's per-length values:
#   "count":   1 for equal state strings (code 5)
#   "time":    sum of min(da, db) over the matched spells, equal strings (code 6)
#   "soft":    product of the similarities `softmatch`, any strings (code 12)
#   "durprod": (sum of da) * (sum of db), equal strings (code 13, 0/1 similarity)
kvect_weight <- function(type, softmatch = NULL) {
  switch(type,
    count = function(a, b, da, db) as.numeric(all(a == b)),
    time = function(a, b, da, db) if (all(a == b)) sum(pmin(da, db)) else 0,
    soft = function(a, b, da, db) prod(softmatch[cbind(a + 1, b + 1)]),
    durprod = function(a, b, da, db) if (all(a == b)) sum(da) * sum(db) else 0)
}

# Brute-force oracle of the per-length values of the pair (x, y) for
# metric `type` (see kvect_weight()); the soft-matched counts get one more
# at length 1.
enum_kvect <- function(x, y, type, dx = NULL, dy = NULL, softmatch = NULL, maxlen) {
  out <- kvect_brute(x, y, dx, dy, maxlen, kvect_weight(type, softmatch))
  if (type == "soft") out[1] <- out[1] + 1
  out
}

# The subsequence distance of a pair from its per-length common values A and
# the self values I (first sequence) and J (second), weighted by w. Method 1:
# one minus the weighted mean cosine over the lengths either sequence
# reaches (a length only one reaches has similarity 0; none reached gives
# 0). Method 2: the feature distance I + J - 2 A of the weighted totals,
# log1p of each with `transform`, normalized by `norm` (code or name) with
# D = I + J; the "yujianbo" form is taken on the square roots.
subseq_dist_r <- function(A, I, J, w, method, transform = FALSE, norm = 0L) {
  if (method == 1) {
    keep <- w != 0 & !(I == 0 & J == 0)
    if (!any(keep)) return(0)
    term <- ifelse(I[keep] == 0 | J[keep] == 0, 0, A[keep] / sqrt(I[keep] * J[keep]))
    return(1 - sum(w[keep] * term) / sum(w[keep]))
  }
  Iv <- sum(w * I); Jv <- sum(w * J); Aw <- sum(w * A)
  if (transform) { Iv <- log1p(Iv); Jv <- log1p(Jv); Aw <- log1p(Aw) }
  D <- Iv + Jv; d <- D - 2 * Aw
  if (d == 0) return(0)
  if (norm_code_r(norm) == 4) { d <- sqrt(d); D <- sqrt(D) }
  norm_r(d, D, Iv, Jv, norm)
}

# Strict suffix sum: S[i, j] = sum of M[i', j'] over i' > i, j' > j.
strict_suffix <- function(M) {
  m <- nrow(M); n <- ncol(M)
  S <- matrix(0, m, n)
  for (i in seq_len(m)) for (j in seq_len(n)) {
    if (i < m && j < n) S[i, j] <- sum(M[(i + 1):m, (j + 1):n])
  }
  S
}

# Plain recurrence of the soft-matched duration-weighted metric (code 11):
# e_1 = g, t_1 = min(dx, dy) over every position pair;
# e_k = g * S(e_{k-1}), t_k = g * (S(t_{k-1}) + g * t1 * S(e_{k-1}));
# kvect[k] = sum(t_k), the recursion stopping at the first k with sum(e_k) = 0.
rec_kvect_11 <- function(x, y, dx, dy, softmatch, maxlen) {
  out <- numeric(maxlen)
  g <- softmatch[cbind(rep(x + 1, length(y)), rep(y + 1, each = length(x)))]
  g <- matrix(g, length(x), length(y))
  t1 <- outer(dx, dy, pmin)
  e <- g; t <- t1
  out[1] <- sum(t1)
  if (out[1] == 0) return(out)
  for (k in 2:maxlen) {
    if (k > maxlen) break
    V <- strict_suffix(e); U <- strict_suffix(t)
    e <- g * V
    t <- g * (U + g * t1 * V)
    if (sum(e) == 0) break
    out[k] <- sum(t)
  }
  out
}

# Plain recurrence of the duration-product metric (code 13):
# e_1 = g, ti_1 = g dx, tj_1 = g dy, tij_1 = g^2 dx dy; with V, Ti, Tj, Tij
# the strict suffix sums of the previous length, e_k = g V,
# tij_k = g (Tj dx + Tij + Ti dy + e_k dx dy), ti_k = g (e_k dx + Ti),
# tj_k = g (e_k dy + Tj); kvect[k] = sum(tij_k), stopping when sum(V) = 0.
rec_kvect_13 <- function(x, y, dx, dy, softmatch, maxlen) {
  out <- numeric(maxlen)
  g <- matrix(softmatch[cbind(rep(x + 1, length(y)), rep(y + 1, each = length(x)))],
              length(x), length(y))
  DX <- matrix(dx, length(x), length(y))
  DY <- matrix(dy, length(x), length(y), byrow = TRUE)
  e <- g; ti <- g * DX; tj <- g * DY; tij <- g^2 * DX * DY
  out[1] <- sum(tij)
  if (out[1] == 0) return(out)
  for (k in 2:maxlen) {
    V <- strict_suffix(e); Ti <- strict_suffix(ti); Tj <- strict_suffix(tj)
    Tij <- strict_suffix(tij)
    if (sum(V) == 0) break
    e <- g * V
    tij <- g * (Tj * DX + Tij + Ti * DY + e * DX * DY)
    ti <- g * (e * DX + Ti)
    tj <- g * (e * DY + Tj)
    out[k] <- sum(tij)
  }
  out
}

# Element (from 1) of the pair (a, b) in the dist vector of n items.
vltPair <- function(n, a, b) {
  lo <- min(a, b); hi <- max(a, b)
  n * (lo - 1) - lo * (lo - 1) / 2 + hi - lo
}

# Plain recurrence of the matching counts (code 5) over whole matrices:
# N_1 = [x_i = y_j], N_k = N_1 * S(N_{k-1}), kvect[k] = sum(N_k). The strict
# suffix sums are formed by cumulative sums, in another order than the
# library's, so compare with a relative tolerance when counts exceed 2^53.
rec_kvect_5 <- function(x, y, maxlen) {
  out <- numeric(maxlen)
  E <- outer(x, y, "==") * 1
  N <- E
  ssum <- function(M) {
    m <- nrow(M); n <- ncol(M)
    R <- t(apply(M, 1, function(r) rev(cumsum(rev(r)))))
    if (n == 1) R <- matrix(R, m, 1)
    C <- apply(R, 2, function(cc) rev(cumsum(rev(cc))))
    if (m == 1) C <- matrix(C, 1, n)
    S <- matrix(0, m, n)
    if (m > 1 && n > 1) S[1:(m - 1), 1:(n - 1)] <- C[2:m, 2:n]
    S
  }
  for (k in seq_len(min(length(x), length(y), maxlen))) {
    if (k > 1) N <- E * ssum(N)
    out[k] <- sum(N)
    if (out[k] == 0) break
  }
  out
}

# The message of a count past the double range.
overflow_msg <- " [!] Number of subsequences is getting too big"

# expr with the option veltris.subseq set to value ("exact", "passes", ...).
with_subseq <- function(value, expr) {
  old <- options(veltris.subseq = value)
  on.exit(options(old))
  force(expr)
}

# Every pair of the set (in dist order) through one calculator, with the
# durations durs when given; attribute "exactTotals": the pair and self
# totals the exact sweep gave.
exact_pairs <- function(seqs, p, norm, code, maxlen = max(lengths(seqs)), durs = NULL) {
  r <- raw_seqs(seqs, maxlen = maxlen)
  if (!is.null(durs)) p$seqdur <- dur_matrix(durs, maxlen)
  n <- length(seqs)
  pr <- which(lower.tri(diag(n)), arr.ind = TRUE)
  pr <- matrix(as.integer(pr[, 2:1]), ncol = 2)
  .Call("vltSubseqSweepProbe", r$seq, r$dim, r$len, p, as.integer(norm), as.integer(code), pr,
        PACKAGE = "veltris")
}

# The whole number z (a bigz, at least 0) rounded to the nearest double,
# ties to even, by integer division: Inf past the double range.
round_bigz <- function(z) {
  if (z == 0) return(0)
  bits <- nchar(as.character(z, b = 2))
  if (bits <= 53) return(as.double(z))
  shift <- bits - 53
  unit <- gmp::pow.bigz(2, shift)
  q <- z %/% unit
  r <- z - q * unit
  half <- unit %/% 2
  if (r > half || (r == half && q %% 2 == 1)) q <- q + 1
  as.double(q) * 2^shift
}
