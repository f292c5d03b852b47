# Builders for the raw arguments of the native entry points.

# A list of integer vectors (state codes) as the sequence matrix, its
# dimensions and the lengths.
raw_seqs <- function(seqs, maxlen = NULL, fill = 0L) {
  lens <- vapply(seqs, length, integer(1))
  if (is.null(maxlen)) maxlen <- if (length(seqs)) max(c(0L, lens)) else 0L
  m <- matrix(as.integer(fill), length(seqs), maxlen)
  for (i in seq_along(seqs)) if (lens[i] > 0) m[i, seq_len(lens[i])] <- as.integer(seqs[[i]])
  list(seq = m, dim = c(length(seqs), as.integer(maxlen)), len = as.integer(lens))
}

# Groups of identical sequences: distinct sequences in order of first
# appearance, groupstart offsets from 0 and members counted from 1.
raw_groups <- function(seqs) {
  key <- vapply(seqs, function(s) paste(s, collapse = ","), "")
  ukey <- unique(key)
  members <- lapply(ukey, function(k) which(key == k))
  list(distinct = seqs[match(ukey, key)],
       start = as.integer(c(0, cumsum(lengths(members)))),
       members = as.integer(unlist(members)))
}

# Pairwise driver over a full set, grouping identical sequences first.
call_pairwise <- function(seqs, params, norm = 0L, code, maxlen = NULL,
                          entry = "cstringdistanceOO") {
  g <- raw_groups(seqs)
  r <- raw_seqs(g$distinct, maxlen = maxlen)
  .Call(entry, r$seq, r$dim, r$len, params, as.integer(norm),
        g$start, g$members, as.integer(code), PACKAGE = "veltris")
}

call_refseq <- function(seqs, params, norm = 0L, code, ref, maxlen = NULL) {
  r <- raw_seqs(seqs, maxlen = maxlen)
  .Call("cstringrefseqdistanceOO", r$seq, r$dim, r$len, params, as.integer(norm),
        as.integer(code), as.integer(ref), PACKAGE = "veltris")
}

set_trace <- function(level) invisible(.Call("setSDDebugLevel", as.integer(level), PACKAGE = "veltris"))
get_trace <- function() .Call("getSDDebugLevel", PACKAGE = "veltris")

# Runs `expr` with the trace level set, returning the text written to the
# error stream.
capture_trace <- function(level, expr) {
  old <- get_trace()
  set_trace(level)
  on.exit(set_trace(old))
  tf <- tempfile()
  con <- file(tf, open = "wt")
  sink(con, type = "message")
  ok <- tryCatch({ force(expr); TRUE }, finally = { sink(type = "message"); close(con) })
  readLines(tf)
}

# Full distance matrix from a pairwise distance function, lower triangle in
# `dist` order, by a plain double loop.
brute_dist_vector <- function(n, f) {
  out <- numeric(0)
  for (a in seq_len(max(n - 1, 0))) for (b in seq.int(a + 1, length.out = n - a)) out <- c(out, f(a, b))
  out
}

# Duration matrix laid out like the sequence matrix (rows = sequences), 1
# after the end of each sequence.
dur_matrix <- function(durs, maxlen) {
  m <- matrix(1, length(durs), maxlen)
  for (i in seq_along(durs)) if (length(durs[[i]])) m[i, seq_along(durs[[i]])] <- durs[[i]]
  m
}

# Normalization codes by name, written out here rather than read from the
# package.
NORM_NAMES <- c("none", "maxlength", "gmean", "maxdist", "yujianbo")
norm_code_r <- function(norm) if (is.character(norm)) match(norm, NORM_NAMES) - 1L else norm

# Normalization of raw distance d with largest value D for lengths m and n;
# `norm` is a code (other codes leave d as it is) or a name.
norm_r <- function(d, D, m, n, norm) {
  if (d == 0) return(0)
  switch(as.character(norm_code_r(norm)),
         "1" = if (m > n) d / m else if (n > 0) d / n else 0,
         "2" = if (m * n != 0) 1 - (D - d) / (2 * m^0.5 * n^0.5) else if (m != n) 1 else 0,
         "3" = if (D != 0) d / D else 1,
         "4" = if (D != 0) 2 * d / (d + D) else 1,
         d)
}

# Largest substitution cost entering the bound of an edit distance: the
# largest cost of the upper triangle, capped at two indels (two indels under
# "yujianbo").
maxscost_r <- function(scost, indel, norm) {
  if (norm_code_r(norm) == 4) return(2 * indel)
  up <- scost[upper.tri(scost)]
  min(max(c(0, up)), 2 * indel)
}
