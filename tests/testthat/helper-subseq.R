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

# Duration matrix laid out like the sequence matrix (rows = sequences).
dur_matrix <- function(durs, maxlen) {
  m <- matrix(1, length(durs), maxlen)
  for (i in seq_along(durs)) if (length(durs[[i]])) m[i, seq_along(durs[[i]])] <- durs[[i]]
  m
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

# Every occurrence (increasing position set) of length k in a sequence of
# length m, one column each.
occurrences <- function(m, k) {
  if (k > m) return(matrix(integer(0), k, 0))
  if (m == 1) return(matrix(1L, 1, 1))
  combn(m, k)
}

# Brute-force oracle: enumerates every pair (occurrence in x, occurrence in
# y) of each length k and adds its weight.
#   "count":  1 for equal state strings (code 5)
#   "time":   sum of min(dx, dy) over the matched spells, equal strings (code 6)
#   "soft":   product of the similarities, any strings, plus one at k = 1 (code 12)
#   "durprod": (sum of dx) * (sum of dy), equal strings (code 13, 0/1 similarity)
enum_kvect <- function(x, y, type, dx = NULL, dy = NULL, softmatch = NULL, maxlen) {
  out <- numeric(maxlen)
  for (k in seq_len(min(length(x), length(y), maxlen))) {
    ox <- occurrences(length(x), k)
    oy <- occurrences(length(y), k)
    tot <- 0
    for (a in seq_len(ncol(ox))) {
      ix <- ox[, a]
      for (b in seq_len(ncol(oy))) {
        iy <- oy[, b]
        same <- all(x[ix] == y[iy])
        tot <- tot + switch(type,
          count = if (same) 1 else 0,
          time = if (same) sum(pmin(dx[ix], dy[iy])) else 0,
          soft = prod(softmatch[cbind(x[ix] + 1, y[iy] + 1)]),
          durprod = if (same) sum(dx[ix]) * sum(dy[iy]) else 0)
      }
    }
    out[k] <- tot
  }
  if (type == "soft") out[1] <- out[1] + 1
  out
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
