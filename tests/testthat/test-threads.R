# Threaded drivers: every result must be bitwise the one of the serial
# drivers, whatever the number of threads; errors and interrupts must stop
# every worker and leave nothing behind.
skip_on_cran()  # minutes of work on two cores: make test and CI run it (NOT_CRAN=true)

threads_call <- function(entry, ...) .Call(entry, ..., PACKAGE = "veltris")
threads_probe <- function() .Call("vltThreadsProbe", PACKAGE = "veltris")

# A set of sequences on `alphabet` states, lengths 0 .. maxlen, with some
# sequences repeated so that the groups have several members.
threads_fixture <- function(n, maxlen, alphabet = 4, seed = 1, dup = 0.2) {
  set.seed(seed)
  seqs <- lapply(seq_len(n), function(i) sample.int(alphabet, sample(0:maxlen, 1), TRUE) - 1L)
  seqs[[2]] <- integer(0)
  k <- max(1, round(dup * n))
  seqs <- c(seqs, seqs[sample.int(n, k, TRUE)])
  seqs[sample.int(length(seqs))]
}

# One row per metric code: a builder of its parameter list for a set of
# distinct sequences (given as the raw_seqs() list) on `alphabet` states.
threads_metrics <- list(
  list(code = 2L, name = "LCP prefix", params = function(r, a) list(sign = 1L)),
  list(code = 2L, name = "LCP suffix", params = function(r, a) list(sign = -1L)),
  list(code = 4L, name = "DHD, asymmetric costs", params = function(r, a) {
    set.seed(7)
    sc <- array(round(runif(a * a * max(1, r$dim[2]), 0, 3), 2), c(a, a, max(1, r$dim[2])))
    list(scost = sc, alphasize = as.integer(a), maxdist = 10)
  })
)

test_that("threaded pairwise driver equals the serial one for every metric and thread count", {
  alphabet <- 4
  seqs <- threads_fixture(60, 9, alphabet)
  g <- raw_groups(seqs)
  r <- raw_seqs(g$distinct)
  expect_gt(length(g$members), length(g$distinct))  # duplicates present
  for (m in threads_metrics) {
    p <- m$params(r, alphabet)
    for (norm in c(0L, 1L, 2L)) {
      serial <- threads_call("cstringdistanceOO", r$seq, r$dim, r$len, p, norm,
                             g$start, g$members, m$code)
      for (t in c(1L, 2L, 3L, 8L, 300L)) {
        got <- threads_call("cstringdistancethreadsOO", r$seq, r$dim, r$len, p, norm,
                            g$start, g$members, m$code, t, FALSE)
        expect_identical(got, serial, info = sprintf("%s norm %d threads %d", m$name, norm, t))
      }
    }
  }
})

test_that("threaded drivers equal the serial ones on every metric code", {
  set.seed(21)
  st <- c("a", "b", "c")
  m <- matrix(NA_character_, 30, 7)
  for (i in 1:30) {
    len <- sample(1:7, 1)
    m[i, seq_len(len)] <- sample(st, len, TRUE, prob = c(0.5, 0.3, 0.2))
  }
  m <- rbind(m, m[c(1, 1, 5, 9), ])
  s <- vlt_seq(m)
  methods <- veltris:::.vlt_methods
  codes_seen <- integer(0)
  for (meth in names(methods)) {
    info <- methods[[meth]]
    codes_seen <- c(codes_seen, info$code)
    ss <- if (info$spells) vlt_spells(s) else s
    for (norm in c(0L, 2L)) {
      pr <- veltris:::.vlt_prepare(ss, spells = info$spells)
      expect_gt(pr$N, pr$dim[1])  # duplicates present
      p <- veltris:::.vlt_params(meth, ss, pr, list(), norm)
      serial <- threads_call("cstringdistanceOO", pr$seq, pr$dim, pr$len, p, norm,
                             pr$groupstart, pr$groupmembers, info$code)
      for (t in c(1L, 2L, 7L, 600L)) {
        got <- threads_call("cstringdistancethreadsOO", pr$seq, pr$dim, pr$len, p, norm,
                            pr$groupstart, pr$groupmembers, info$code, t, FALSE)
        expect_identical(got, serial, info = sprintf("%s norm %d threads %d", meth, norm, t))
      }
      fl <- veltris:::.vlt_prepare(ss, spells = info$spells, group = FALSE)
      pf <- veltris:::.vlt_params(meth, ss, fl, list(), norm)
      serial <- threads_call("cstringrefseqdistanceOO", fl$seq, fl$dim, fl$len, pf, norm,
                             info$code, 4L)
      got <- threads_call("cstringrefseqdistancethreadsOO", fl$seq, fl$dim, fl$len, pf, norm,
                          info$code, 4L, 5L, FALSE)
      expect_identical(got, serial, info = sprintf("%s refseq norm %d", meth, norm))
    }
  }
  # The methods cover every metric code.
  expect_setequal(codes_seen, c(1L, 2L, 4:14))
})

test_that("threaded drivers handle more threads than pairs, one group, and tiny sets", {
  p <- list(sign = 1L)
  cases <- list(
    list(seqs = list(c(0L, 1L), c(1L, 1L), c(0L, 1L)), what = "two distinct, three in all"),
    list(seqs = list(c(2L, 1L), c(2L, 1L), c(2L, 1L)), what = "one group"),
    list(seqs = list(c(1L, 0L)), what = "a single sequence"),
    list(seqs = list(), what = "no sequence")
  )
  for (cs in cases) {
    g <- raw_groups(cs$seqs)
    r <- raw_seqs(g$distinct)
    serial <- threads_call("cstringdistanceOO", r$seq, r$dim, r$len, p, 0L,
                           g$start, g$members, 2L)
    for (t in c(1L, 4L, 64L)) {
      got <- threads_call("cstringdistancethreadsOO", r$seq, r$dim, r$len, p, 0L,
                          g$start, g$members, 2L, t, FALSE)
      expect_identical(got, serial, info = paste(cs$what, t))
    }
  }
  # (d, 0, d) for the pairs (1,2), (1,3), (2,3) of the first case
  g <- raw_groups(cases[[1]]$seqs); r <- raw_seqs(g$distinct)
  got <- threads_call("cstringdistancethreadsOO", r$seq, r$dim, r$len, p, 0L,
                      g$start, g$members, 2L, 16L, FALSE)
  expect_equal(got, c(4, 0, 4))
})

test_that("threaded reference driver equals the serial one", {
  alphabet <- 4
  seqs <- threads_fixture(40, 8, alphabet, seed = 3)
  r <- raw_seqs(seqs)
  for (m in threads_metrics) {
    p <- m$params(r, alphabet)
    for (ref in c(1L, 2L, 17L, r$dim[1])) {
      serial <- threads_call("cstringrefseqdistanceOO", r$seq, r$dim, r$len, p, 1L, m$code, ref)
      for (t in c(1L, 3L, 500L)) {
        got <- threads_call("cstringrefseqdistancethreadsOO", r$seq, r$dim, r$len, p, 1L,
                            m$code, ref, t, FALSE)
        expect_identical(got, serial, info = sprintf("%s ref %d threads %d", m$name, ref, t))
      }
    }
  }
})

test_that("blocks and slices are the rows of the full matrix", {
  alphabet <- 3
  seqs <- unique(threads_fixture(35, 7, alphabet, seed = 5, dup = 0))
  r <- raw_seqs(seqs)
  n <- r$dim[1]
  for (m in threads_metrics) {
    p <- m$params(r, alphabet)
    full <- threads_call("cstringdistanceOO", r$seq, r$dim, r$len, p, 0L,
                         0:n, seq_len(n), m$code)
    fm <- as.matrix(structure(full, Size = n, class = "dist"))
    dimnames(fm) <- NULL
    for (rows in list(1L, c(n, 1L, 5L), c(3L, 3L), seq_len(n), integer(0))) {
      for (t in c(1L, 4L)) {
        blk <- threads_call("cstringblockdistancethreadsOO", r$seq, r$dim, r$len, p, 0L,
                            m$code, rows, t, FALSE)
        expect_identical(blk, fm[rows, , drop = FALSE],
                         info = paste(m$name, paste(rows, collapse = ",")))
      }
    }
    # Slice of rows from .. to: a contiguous piece of the dist vector.
    start <- function(i) (i - 1) * n - (i - 1) * i / 2  # elements before row i's column
    for (ft in list(c(1L, 1L), c(1L, n), c(4L, 9L), c(n, n), c(n - 1L, n), c(6L, 5L))) {
      want <- full[seq_len(start(ft[2] + 1) - start(ft[1])) + start(ft[1])]
      got <- threads_call("cstringslicedistancethreadsOO", r$seq, r$dim, r$len, p, 0L,
                          m$code, ft[1], ft[2], 3L, FALSE)
      expect_identical(got, want, info = paste(m$name, ft[1], ft[2]))
    }
  }
})

test_that("expanding distinct distances gives the pairwise driver's full result", {
  seqs <- threads_fixture(50, 6, 3, seed = 11, dup = 0.5)
  g <- raw_groups(seqs)
  r <- raw_seqs(g$distinct)
  p <- list(sign = -1L)
  d <- r$dim[1]
  distinct <- threads_call("cstringdistanceOO", r$seq, r$dim, r$len, p, 0L,
                           0:d, seq_len(d), 2L)
  full <- threads_call("cstringdistanceOO", r$seq, r$dim, r$len, p, 0L,
                       g$start, g$members, 2L)
  expect_identical(threads_call("vltExpandDist", distinct, g$start, g$members), full)
  expect_error(threads_call("vltExpandDist", distinct[-1], g$start, g$members),
               "distinct sequences")
  expect_error(threads_call("vltExpandDist", distinct, g$start, rev(g$members)[-1]),
               "groupstart")
})

test_that("threaded drivers check their own arguments", {
  r <- raw_seqs(list(c(0L, 1L), c(1L, 1L), c(1L, 0L)))
  p <- list(sign = 1L)
  pw <- function(threads, progress = FALSE)
    threads_call("cstringdistancethreadsOO", r$seq, r$dim, r$len, p, 0L, 0:3, 1:3, 2L,
                 threads, progress)
  bad_threads <- list(0L, -2L, NA_integer_, NaN, 1:2, "2", 2000L)
  for (b in bad_threads) expect_error(pw(b), "'threads'", info = deparse(b))
  for (b in list(NA, c(TRUE, FALSE), "yes")) expect_error(pw(1L, b), "'progress'")
  expect_error(threads_call("cstringdistancethreadsOO", r$seq, r$dim, r$len, p, 0L,
                            0:3, c(1L, 1L, 3L), 2L, 2L, FALSE), "more than once")
  blk <- function(rows) threads_call("cstringblockdistancethreadsOO", r$seq, r$dim, r$len,
                                     p, 0L, 2L, rows, 2L, FALSE)
  for (b in list(0L, 4L, NA_integer_, 1.5)) expect_error(blk(b), "'rows'")
  slc <- function(from, to) threads_call("cstringslicedistancethreadsOO", r$seq, r$dim,
                                         r$len, p, 0L, 2L, from, to, 2L, FALSE)
  expect_error(slc(0L, 2L), "'from'")
  expect_error(slc(1L, 4L), "'from'")
  expect_error(slc(3L, 1L), "'from'")
  expect_error(threads_call("cstringrefseqdistancethreadsOO", r$seq, r$dim, r$len, p, 0L,
                            2L, 4L, 2L, FALSE), "'refseq'")
  expect_error(threads_call("cstringdistancethreadsOO", r$seq, r$dim, r$len, p, 0L,
                            0:3, 1:3, 3L, 2L, FALSE), "Unsupported distance type")
  gc()
  expect_identical(threads_probe(), c(0L, 0L, 0L))
})

test_that("above trace level 2 the threaded drivers run serially with the serial trace", {
  seqs <- list(c(0L, 1L, 1L), c(1L, 1L), c(0L, 1L, 1L), c(2L))
  g <- raw_groups(seqs)
  r <- raw_seqs(g$distinct)
  p <- list(sign = 1L)
  strip <- function(lines) sub("^[A-Za-z]+ [0-9]+: ", "", lines)
  serial <- capture_trace(6, threads_call("cstringdistanceOO", r$seq, r$dim, r$len, p, 0L,
                                          g$start, g$members, 2L))
  threaded <- capture_trace(6, threads_call("cstringdistancethreadsOO", r$seq, r$dim, r$len,
                                            p, 0L, g$start, g$members, 2L, 4L, FALSE))
  expect_identical(strip(threaded), strip(serial))
  expect_true(any(grepl("cmpres = 1 2 => 5", threaded)))
  rs <- raw_seqs(seqs)
  serial <- capture_trace(6, threads_call("cstringrefseqdistanceOO", rs$seq, rs$dim, rs$len,
                                          p, 0L, 2L, 2L))
  threaded <- capture_trace(6, threads_call("cstringrefseqdistancethreadsOO", rs$seq, rs$dim,
                                            rs$len, p, 0L, 2L, 2L, 3L, FALSE))
  expect_identical(strip(threaded), strip(serial))
  # Blocks trace one line per pair, in order, with rows counted from 1.
  tr <- capture_trace(6, blk <- threads_call("cstringblockdistancethreadsOO", r$seq, r$dim,
                                              r$len, p, 0L, 2L, c(3L, 1L), 4L, FALSE))
  expect_identical(strip(grep("cmpres", tr, value = TRUE)),
                   sprintf("cmpres = %d %d => %f ", rep(c(3L, 1L), each = 3), rep(1:3, 2),
                           c(t(blk))))
  # Nothing is written at level 2.
  expect_length(capture_trace(2, threads_call("cstringdistancethreadsOO", r$seq, r$dim, r$len,
                                              p, 0L, g$start, g$members, 2L, 4L, FALSE)), 0)
})

# A long run: LCP over sequences sharing a long prefix, so that each pair
# walks every position. On two threads the whole matrix takes far longer than
# the bound checked below.
long_lcp <- function(n = 1000L, len = 20000L) {
  m <- matrix(0L, n, len)
  m[, len] <- rep_len(0:50, n)
  list(seq = m, dim = c(n, len), len = rep(len, n))
}

test_that("a time limit stops a long threaded run promptly and leaves nothing behind", {
  r <- long_lcp()
  p <- list(sign = 1L)
  n <- r$dim[1]
  # The first ten rows hold a fiftieth of the pairs: the whole matrix costs
  # about fifty times what they cost, so the bound below means something.
  t_part <- system.time(threads_call("cstringslicedistancethreadsOO", r$seq, r$dim, r$len, p,
                                     0L, 2L, 1L, 10L, 2L, FALSE))[["elapsed"]]
  calls <- list(
    pairwise = function() threads_call("cstringdistancethreadsOO", r$seq, r$dim, r$len, p, 0L,
                                       0:n, seq_len(n), 2L, 2L, FALSE),
    block = function() threads_call("cstringblockdistancethreadsOO", r$seq, r$dim, r$len, p,
                                    0L, 2L, seq_len(n), 2L, FALSE)
  )
  for (nm in names(calls)) {
    t0 <- proc.time()[["elapsed"]]
    err <- tryCatch({
      setTimeLimit(elapsed = 0.3, transient = TRUE)
      calls[[nm]]()
      NULL
    }, error = function(e) e, finally = setTimeLimit())
    took <- proc.time()[["elapsed"]] - t0
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), "time limit", info = nm)
    # Stopped well before the run could have ended.
    expect_lt(took, max(1.5, t_part * 10), label = nm)
    # The workers were joined before the error went through.
    expect_identical(threads_probe()[3], 0L)
  }
  gc()
  expect_identical(threads_probe(), c(0L, 0L, 0L))
  # The next call works and agrees with the serial driver.
  small <- raw_seqs(list(c(0L, 1L), c(0L, 2L, 1L), c(1L)))
  expect_identical(
    threads_call("cstringdistancethreadsOO", small$seq, small$dim, small$len, p, 0L,
                 0:3, 1:3, 2L, 2L, FALSE),
    threads_call("cstringdistanceOO", small$seq, small$dim, small$len, p, 0L, 0:3, 1:3, 2L))
})

test_that("a user interrupt (SIGINT from another process) stops a threaded run", {
  skip_on_os("windows")
  r <- long_lcp()
  p <- list(sign = 1L)
  n <- r$dim[1]
  # system() puts the child in the background itself and returns at once.
  system(sprintf("(sleep 0.4; kill -INT %d)", Sys.getpid()), wait = FALSE)
  t0 <- proc.time()[["elapsed"]]
  got <- tryCatch(threads_call("cstringdistancethreadsOO", r$seq, r$dim, r$len, p, 0L,
                               0:n, seq_len(n), 2L, 2L, FALSE),
                  interrupt = function(e) "interrupted")
  took <- proc.time()[["elapsed"]] - t0
  expect_identical(got, "interrupted")
  expect_lt(took, 5)
  expect_identical(threads_probe()[3], 0L)
  gc()
  expect_identical(threads_probe(), c(0L, 0L, 0L))
})

test_that("an overflow inside a worker is raised on R's thread once all workers stopped", {
  msg <- " [!] Number of subsequences is getting too big"
  # Runs of state 0 and runs of state 1: each sequence's own counts are
  # small, but the similarity of 1e300 between the two states makes the
  # counts of a pair of a 0-run and a 1-run overflow, inside distance().
  seqs <- c(lapply(3:12, function(k) rep(0L, k)), lapply(3:12, function(k) rep(1L, k)))
  r <- raw_seqs(seqs)
  n <- r$dim[1]
  p <- list(kweights = rep(1, r$dim[2]), distMethod = 2L, distTransform = 0L,
            softmatch = matrix(c(1, 1e300, 1e300, 1), 2), alphasize = 2L)
  expect_error(threads_call("cstringdistanceOO", r$seq, r$dim, r$len, p, 0L, 0:n, seq_len(n),
                            12L), msg, fixed = TRUE)
  calls <- list(
    pairwise = function(t) threads_call("cstringdistancethreadsOO", r$seq, r$dim, r$len, p,
                                        0L, 0:n, seq_len(n), 12L, t, FALSE),
    refseq = function(t) threads_call("cstringrefseqdistancethreadsOO", r$seq, r$dim, r$len, p,
                                      0L, 12L, 1L, t, FALSE),
    block = function(t) threads_call("cstringblockdistancethreadsOO", r$seq, r$dim, r$len, p,
                                     0L, 12L, 1:3, t, FALSE),
    slice = function(t) threads_call("cstringslicedistancethreadsOO", r$seq, r$dim, r$len, p,
                                     0L, 12L, 1L, 3L, t, FALSE)
  )
  for (nm in names(calls)) {
    for (t in c(1L, 4L, 64L)) {
      expect_error(calls[[nm]](t), msg, fixed = TRUE, info = paste(nm, t))
      expect_identical(threads_probe()[3], 0L)
    }
  }
  gc()
  expect_identical(threads_probe(), c(0L, 0L, 0L))
  # The pairs that do not overflow still agree with the serial driver, and
  # the metric works again after the error.
  zeros <- raw_seqs(seqs[1:10])
  pz <- p
  pz$kweights <- rep(1, zeros$dim[2])
  m <- zeros$dim[1]
  expect_identical(
    threads_call("cstringdistancethreadsOO", zeros$seq, zeros$dim, zeros$len, pz, 0L,
                 0:m, seq_len(m), 12L, 4L, FALSE),
    threads_call("cstringdistanceOO", zeros$seq, zeros$dim, zeros$len, pz, 0L,
                 0:m, seq_len(m), 12L))
})
