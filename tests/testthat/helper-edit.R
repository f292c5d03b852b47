# Plain R recurrences of the edit distances, written cell by cell over the
# full table (no prefix or suffix skipped), and builders for their calls.
# Sequences are integer vectors of state codes from 0; cost matrices are
# indexed by code + 1.

# The three-state cost matrix of the worked examples: 1 between neighbouring
# states, 2 between states 0 and 2.
scost3 <- matrix(c(0, 1, 2,
                   1, 0, 1,
                   2, 1, 0), 3, byrow = TRUE)

# The smaller of two doubles, keeping the first on a tie (strict test).
smin <- function(a, b) if (a > b) b else a

# indel added up 0, 1, ..., k times, one double addition after the other
# (cumsum would sum in extended precision).
indel_sums <- function(k, indel) c(0, if (k > 0) Reduce(`+`, rep(indel, k), accumulate = TRUE))

# Optimal matching over the full table; the border holds indel summed k
# times, as the library's table does.
om_r <- function(x, y, scost, indel) {
  m <- length(x); n <- length(y)
  F <- matrix(0, m + 1, n + 1)
  F[, 1] <- indel_sums(m, indel)
  F[1, ] <- indel_sums(n, indel)
  for (b in seq_len(n)) for (a in seq_len(m)) {
    t <- smin(F[a + 1, b], F[a, b + 1]) + indel
    s <- if (x[a] == y[b]) F[a, b] else F[a, b] + scost[x[a] + 1, y[b] + 1]
    F[a + 1, b + 1] <- smin(t, s)
  }
  F[m + 1, n + 1]
}

omv_r <- function(x, y, dx, dy, scost, indel, sublink) {
  m <- length(x); n <- length(y)
  F <- matrix(0, m + 1, n + 1)
  for (i in seq_len(m)) F[i + 1, 1] <- indel * dx[i] + F[i, 1]
  for (j in seq_len(n)) F[1, j + 1] <- indel * dy[j] + F[1, j]
  for (j in seq_len(n)) for (i in seq_len(m)) {
    G <- F[i + 1, j] + indel * dy[j]
    H <- F[i, j + 1] + indel * dx[i]
    w <- if (sublink == 1) dx[i] + dy[j] else if (sublink == 2) min(dx[i], dy[j]) else sqrt(dx[i] * dy[j])
    s <- F[i, j] + scost[x[i] + 1, y[j] + 1] * w
    F[i + 1, j + 1] <- smin(smin(G, H), s)
  }
  F[m + 1, n + 1]
}

omper_r <- function(x, y, dx, dy, scost, indel, timecost) {
  m <- length(x); n <- length(y)
  F <- matrix(0, m + 1, n + 1)
  for (i in seq_len(m)) F[i + 1, 1] <- timecost * dx[i] + indel + F[i, 1]
  for (j in seq_len(n)) F[1, j + 1] <- timecost * dy[j] + indel + F[1, j]
  for (j in seq_len(n)) for (i in seq_len(m)) {
    G <- F[i + 1, j] + indel + timecost * dy[j]
    H <- F[i, j + 1] + indel + timecost * dx[i]
    s <- if (x[i] == y[j]) F[i, j] + timecost * abs(dx[i] - dy[j])
         else F[i, j] + scost[x[i] + 1, y[j] + 1] + timecost * (dx[i] + dy[j])
    F[i + 1, j + 1] <- smin(smin(G, H), s)
  }
  F[m + 1, n + 1]
}

twed_r <- function(x, y, scost, indel, nu, lambda) {
  m <- length(x); n <- length(y)
  F <- matrix(0, m + 1, n + 1)
  F[, 1] <- (0:m) * indel
  F[1, ] <- (0:n) * indel
  s <- function(a, b) scost[a + 1, b + 1]
  for (i in seq_len(m)) for (j in seq_len(n)) {
    pA <- if (i == 1) 1 else x[i - 1]
    pB <- if (j == 1) 1 else y[j - 1]
    T1 <- F[i + 1, j] + s(y[j], pB) + nu + lambda
    T2 <- F[i, j + 1] + s(x[i], pA) + nu + lambda
    c <- if (x[i] == y[j] && pA == pB) 0 else s(x[i], y[j]) + s(pA, pB)
    T3 <- F[i, j] + c + 2 * nu * abs(i - j)
    F[i + 1, j + 1] <- smin(smin(T1, T2), T3)
  }
  F[m + 1, n + 1]
}

# Indel pricing of the context-dependent method: cost of `state` between the
# context states `prev` and `nxt`.
omvi_pricer <- function(method, scost, maxscost, timecost, localcost, indels) {
  tc <- timecost * maxscost
  if (method == 0) return(function(state, prev, nxt) indels[state + 1])
  if (method == 1) return(function(state, prev, nxt)
    ((scost[prev + 1, state + 1] + scost[nxt + 1, state + 1]) * localcost) * 0.5 + tc)
  function(state, prev, nxt) min(scost[prev + 1, state + 1], scost[nxt + 1, state + 1]) * localcost + tc
}

# `x0` and `y0` are the codes stored at position 0 of each row (the first
# state, or the filler of an empty sequence).
omvi_r <- function(x, y, scost, price, x0 = x[1], y0 = y[1]) {
  m <- length(x); n <- length(y)
  F <- matrix(0, m + 1, n + 1)
  for (a in seq_len(m)) F[a + 1, 1] <- F[a, 1] + price(x[a], y0, y0)
  for (b in seq_len(n)) F[1, b + 1] <- F[1, b] + price(y[b], x0, x0)
  for (b in seq_len(n)) {
    pj <- if (b == 1) y0 else y[b - 1]
    for (a in seq_len(m)) {
      pi <- if (a == 1) x0 else x[a - 1]
      del <- F[a, b + 1] + price(x[a], pj, y[b])
      ins <- F[a + 1, b] + price(y[b], pi, x[a])
      im <- smin(del, ins)
      s <- if (x[a] == y[b]) F[a, b] else F[a, b] + scost[x[a] + 1, y[b] + 1]
      F[a + 1, b + 1] <- smin(im, s)
    }
  }
  F[m + 1, n + 1]
}

omvi2_r <- function(x, y, scost, maxscost, timecost, localcost, fsm, x0 = x[1], y0 = y[1]) {
  tc <- timecost * maxscost
  lc <- localcost
  m <- length(x); n <- length(y)
  F <- matrix(0, m + 1, n + 1)
  C <- PI <- PJ <- matrix(0L, m + 1, n + 1)
  sc <- function(a, b) scost[a + 1, b + 1]
  ind <- function(s, p, q) if (p == q) lc * sc(p, s) + tc else min(sc(p, s), sc(q, s)) * lc + tc
  PJ[1, 1] <- y0; PI[1, 1] <- x0
  for (a in seq_len(m)) {
    s <- x[a]
    cost <- if (a == 1 && fsm == 0) lc * maxscost + tc else lc * sc(PJ[a, 1], s) + tc
    F[a + 1, 1] <- F[a, 1] + cost; C[a + 1, 1] <- 1L; PJ[a + 1, 1] <- PI[a + 1, 1] <- s
  }
  for (b in seq_len(n)) {
    s <- y[b]
    cost <- if (b == 1 && fsm == 0) lc * maxscost + tc else lc * sc(PI[1, b], s) + tc
    F[1, b + 1] <- F[1, b] + cost; C[1, b + 1] <- 2L; PJ[1, b + 1] <- PI[1, b + 1] <- s
  }
  for (b in seq_len(n)) for (a in seq_len(m)) {
    i <- x[a]; j <- y[b]
    D <- F[a, b + 1] + ind(i, PI[a, b + 1], PJ[a, b + 1])
    I <- F[a + 1, b] + ind(j, PI[a + 1, b], PJ[a + 1, b])
    if (abs(D - I) < 1e-7) {
      C[a + 1, b + 1] <- -2L; PI[a + 1, b + 1] <- i; PJ[a + 1, b + 1] <- j; mn <- D
    } else if (D > I) {
      C[a + 1, b + 1] <- 2L; PI[a + 1, b + 1] <- PJ[a + 1, b + 1] <- j; mn <- I
    } else {
      C[a + 1, b + 1] <- 1L; PI[a + 1, b + 1] <- PJ[a + 1, b + 1] <- i; mn <- D
    }
    S <- if (i == j) F[a, b]
         else if (C[a, b] < 0 && PI[a, b] == i && PJ[a, b] == j) F[a, b] + 2 * tc * sc(i, j)
         else F[a, b] + sc(i, j)
    if (S - mn < 1e-7) {
      F[a + 1, b + 1] <- S; C[a + 1, b + 1] <- -1L; PI[a + 1, b + 1] <- i; PJ[a + 1, b + 1] <- j
    } else {
      F[a + 1, b + 1] <- mn
    }
  }
  F[m + 1, n + 1]
}

# All pairwise distances of `seqs` (a list of code vectors) with metric
# `code`, every sequence its own group, as a full symmetric matrix.
# `dur` (a list of duration vectors) becomes "seqdur"; `fill` is the code
# stored after the end of each sequence.
edit_matrix <- function(seqs, params, code, norm = 0L, dur = NULL, fill = 0L, maxlen = NULL) {
  r <- raw_seqs(seqs, maxlen = maxlen, fill = fill)
  if (!is.null(dur)) params$seqdur <- dur_matrix(dur, r$dim[2])
  N <- length(seqs)
  v <- .Call("cstringdistanceOO", r$seq, r$dim, r$len, params, as.integer(norm),
             as.integer(0:N), as.integer(seq_len(N)), as.integer(code), PACKAGE = "veltris")
  M <- matrix(0, N, N)
  M[lower.tri(M)] <- v
  M + t(M)
}

# Distance of x to y alone.
edit_pair <- function(x, y, params, code, norm = 0L, dx = NULL, dy = NULL, fill = 0L) {
  dur <- if (is.null(dx)) NULL else list(dx, dy)
  edit_matrix(list(x, y), params, code, norm, dur = dur, fill = fill)[2, 1]
}

# The copies' distances for every pair (a, b), a < b, in `dist` order.
copy_probe <- function(seqs, params, code, norm = 0L, dur = NULL) {
  r <- raw_seqs(seqs)
  if (!is.null(dur)) params$seqdur <- dur_matrix(dur, r$dim[2])
  N <- length(seqs)
  pr <- which(lower.tri(matrix(0, N, N)), arr.ind = TRUE)
  pairs <- matrix(as.integer(c(pr[, 2], pr[, 1])), ncol = 2)
  .Call("vltCopyProbe", r$seq, r$dim, r$len, params, as.integer(norm), as.integer(code),
        pairs, PACKAGE = "veltris")
}

# Random sequences of random lengths 0 .. maxlen over states 0 .. k-1, built
# from a few stems so that common prefixes and suffixes are frequent.
rand_seqs <- function(n, k, maxlen) {
  stems <- replicate(3, sample.int(k, maxlen, replace = TRUE) - 1L, simplify = FALSE)
  lapply(seq_len(n), function(i) {
    s <- stems[[sample.int(3, 1)]][seq_len(sample.int(maxlen + 1, 1) - 1)]
    if (length(s) && runif(1) < 0.6) {
      p <- sample.int(length(s), 1)
      s[p] <- sample.int(k, 1) - 1L
    }
    s
  })
}

rand_cost <- function(k, grid = FALSE) {
  v <- if (grid) sample(c(0, 0.5, 1, 1.5, 2, 3), k * k, replace = TRUE) else runif(k * k, 0, 3)
  matrix(v, k, k)
}

# Reference matrix of a pairwise R distance function over `seqs`.
ref_matrix <- function(seqs, f) {
  N <- length(seqs)
  M <- matrix(0, N, N)
  for (a in seq_len(N)) for (b in seq_len(N)) if (a > b) M[a, b] <- M[b, a] <- f(b, a)
  M
}
