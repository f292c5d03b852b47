# The integer and double lanes of every batched edit family at the lengths
# and pass sizes around the register widths of each instruction set (16
# int16 lanes on AVX2, 32 on AVX-512; 8 and 16 int32 lanes), against the
# per-pair code, bit for bit.
skip_on_cran()  # a few seconds per instruction set: make test and CI run it (NOT_CRAN=true)

width_sets <- function() .Call("vltSimdProbe", PACKAGE = "veltris")[-1]

# The batched distances of row `shared` to `others` (reversed: of `others`
# to it), the same pairs one at a time, and the pairs of each lane type.
width_batch <- function(r, params, code, shared, others, rev) {
  b <- .Call("vltBatchProbe", r$seq, r$dim, r$len, params, 0L, as.integer(code),
             as.integer(shared), as.integer(others), rev, PACKAGE = "veltris")
  counts <- c(int16 = attr(b, "int16"), int32 = attr(b, "int32"), lanes = attr(b, "lanes"))
  attributes(b) <- NULL
  pr <- if (rev) cbind(others, shared) else cbind(shared, others)
  p <- .Call("vltCopyProbe", r$seq, r$dim, r$len, params, 0L, as.integer(code),
             matrix(as.integer(pr), ncol = 2), PACKAGE = "veltris")
  list(batch = b, pair = p, counts = counts)
}

test_that("every lane width and pass size gives the per-pair bits, both sides shared", {
  set.seed(2027)
  k <- 6L
  lens <- c(0L, 1L, 2L, 31L, 32L, 33L, 63L, 64L, 65L)
  # Sequences of each length, some sharing a stem (common prefixes and
  # suffixes), more of random lengths; runs of 7, 33, 64 and 70 others fill
  # one register, a register and a bit, a full window of two and one more.
  stem <- sample.int(k, 65L, TRUE) - 1L
  seqs <- c(lapply(lens, function(n) sample.int(k, n, TRUE) - 1L),
            lapply(lens[-1], function(n) replace(stem[seq_len(n)], n %/% 2 + 1, k - 1L)),
            lapply(sample(0:65, 60, TRUE), function(n) sample.int(k, n, TRUE) - 1L))
  r <- raw_seqs(seqs, maxlen = 65L)
  n <- length(seqs)
  odd <- matrix(sample(c(1, 3, 5, 7), k * k, TRUE), k)
  diag(odd) <- 0
  inexact <- matrix(runif(k * k, 0.3, 2.7), k)
  diag(inexact) <- 0
  # Each family with costs the integer lanes take exactly (odd integers or
  # their quarters) and with inexact costs, which stay in doubles.
  families <- list(
    om = list(code = 1L, exact = list(scost = odd, alphasize = k, indel = 3),
              inexact = list(scost = inexact, alphasize = k, indel = 1 + 1 / 3)),
    om_context = list(code = 7L,
                      exact = list(scost = odd / 4, alphasize = k, indel = 0.75, indelmethod = 1L,
                                   timecost = 0.25, localcost = 1),
                      inexact = list(scost = inexact, alphasize = k, indel = 1.1, indelmethod = 1L,
                                     timecost = 0.3, localcost = 0.7)),
    om_path = list(code = 9L,
                   exact = list(scost = odd / 4, alphasize = k, indel = 0.75, timecost = 0.25,
                                localcost = 0.5, firststatemethod = 0L),
                   inexact = list(scost = inexact, alphasize = k, indel = 1.1, timecost = 0.3,
                                  localcost = 0.7, firststatemethod = 1L)),
    twed = list(code = 14L,
                exact = list(scost = odd + diag(k), alphasize = k, indel = 3, nu = 0.5, lambda = 0.25),
                inexact = list(scost = inexact, alphasize = k, indel = 1.1, nu = 0.3, lambda = 0.7))
  )
  sets <- width_sets()
  if (!("avx512" %in% sets)) message("this processor lacks AVX-512 F/BW: the AVX-512 cases are skipped")
  shared_rows <- c(1L, 2L, 5L, 8L, 9L)  # lengths 0, 1, 31, 64, 65
  for (fam in names(families)) for (costs in c("exact", "inexact")) {
    f <- families[[fam]]
    p <- f[[costs]]
    for (set in sets) for (lanes in c("auto", "int16", "int32", "double")) {
      old <- options(veltris.simd = set, veltris.lanes = lanes)
      used <- c(int16 = 0, int32 = 0, lanes = 0)
      for (sh in shared_rows) for (cnt in c(7L, 33L, 64L, 70L)) for (rev in c(FALSE, TRUE)) {
        others <- sample.int(n, cnt)
        got <- width_batch(r, p, f$code, sh, others, rev)
        used <- used + got$counts
        expect_identical(got$batch, got$pair,
                         info = sprintf("%s, %s costs, %s, %s lanes, shared %d, %d others, reversed %s",
                                        fam, costs, set, lanes, sh, cnt, rev))
      }
      options(old)
      # The kernels that ran: int16 lanes for the exact costs wherever the
      # set has them and the setting allows them, int32 on the portable set,
      # none for inexact costs or the double setting.
      info <- sprintf("%s, %s costs, %s, %s lanes", fam, costs, set, lanes)
      expect_gt(used[["lanes"]], 0, label = info)
      if (costs == "inexact" || lanes == "double") {
        expect_identical(used[["int16"]] + used[["int32"]], 0, info = info)
      } else if (set == "portable" || lanes == "int32") {
        expect_identical(c(used[["int16"]], used[["int32"]]), c(0, used[["lanes"]]), info = info)
      } else {
        expect_identical(c(used[["int16"]], used[["int32"]]), c(used[["lanes"]], 0), info = info)
      }
    }
  }
})

# The set-up of each column reads the lanes' states with one load where a
# register's lanes hold consecutive rows of equal length, else lane by lane,
# and looks its costs up by permutations of one or two registers or by
# gathers, by the size of the alphabet (up to 4, 5, 7, 15 and more states);
# inexact costs take the double lanes, whose columns are built the same
# ways.
test_that("each way of setting up a column gives the per-pair bits, for alphabets of every size", {
  set.seed(2029)
  sets <- width_sets()
  for (k in c(2L, 3L, 4L, 5L, 7L, 9L, 12L, 17L)) {
    # 70 rows of length 33 in a block (consecutive lanes), 40 of random
    # lengths, shared rows among both.
    seqs <- c(lapply(1:70, function(i) sample.int(k, 33, TRUE) - 1L),
              lapply(sample(0:40, 40, TRUE), function(n) sample.int(k, n, TRUE) - 1L))
    r <- raw_seqs(seqs, maxlen = 40L)
    n <- length(seqs)
    grid <- matrix(sample(c(1, 2, 3), k * k, TRUE), k)
    diag(grid) <- 0
    families <- list(
      om_context = list(code = 7L, p = list(scost = grid / 2, alphasize = k, indel = 1.5, indelmethod = 1L,
                                            timecost = 0.5, localcost = 1)),
      om_state = list(code = 7L, p = list(scost = grid, alphasize = k, indel = 1, indelmethod = 0L,
                                          indels = sample(1:3, k, TRUE) / 2)),
      om_path = list(code = 9L, p = list(scost = grid / 2, alphasize = k, indel = 1.5, timecost = 0.25,
                                         localcost = 0.5, firststatemethod = 1L)),
      twed = list(code = 14L, p = list(scost = grid + diag(k), alphasize = k, indel = 2, nu = 0.5,
                                       lambda = 0.25))
    )
    inexact <- matrix(runif(k * k, 0.2, 2.2), k)
    for (fam in c("om_context", "om_path", "twed")) {
      f <- families[[fam]]
      f$p$scost <- if (fam == "twed") inexact else inexact - diag(diag(inexact))
      f$inexact <- TRUE
      families[[paste(fam, "inexact")]] <- f
    }
    for (fam in names(families)) for (set in sets) for (lanes in c("auto", "int32")) {
      f <- families[[fam]]
      if (isTRUE(f$inexact) && lanes == "int32") next
      old <- options(veltris.simd = set, veltris.lanes = lanes)
      used <- 0
      for (sh in c(1L, 75L, 101L)) for (rev in c(FALSE, TRUE)) {
        for (others in list(2:65, 2:70, sample.int(n, 64))) {
          got <- width_batch(r, f$p, f$code, sh, others, rev)
          used <- used + got$counts[["int16"]] + got$counts[["int32"]]
          expect_identical(got$batch, got$pair,
                           info = sprintf("%s, %d states, %s, %s lanes, shared %d, reversed %s",
                                          fam, k, set, lanes, sh, rev))
        }
      }
      options(old)
      # Integer lanes for the exact costs on alphabets below 16 (past them
      # the tables by pair of states do not fit: double lanes).
      info <- sprintf("integer pairs of %s, %d states, %s, %s lanes", fam, k, set, lanes)
      if (isTRUE(f$inexact)) expect_identical(used, 0, info = info)
      else if (k < 16) expect_gt(used, 0, label = info)
    }
  }
})

# Optimal matching's integer lanes look a column's costs up by permutations
# of one or two registers of per-class rows, or lane by lane, by the width of
# the cost table (the states and one slot past the end): up to 32 and 64 in
# int16 lanes, 16 and 32 in int32 lanes on AVX-512. Their columns go down two
# at a time, the second a row behind, unless a lane's distance lies in the
# first: shared sequences of one to five positions and others that end at
# every column take each branch.
test_that("optimal matching's integer lanes give the per-pair bits at the edges of their tables", {
  set.seed(2030)
  sets <- width_sets()
  for (k in c(14L, 15L, 16L, 30L, 31L, 32L, 62L, 63L, 64L)) {
    # A shared row holding every state, short shared rows, a block of 40
    # consecutive rows of one length, and rows of every length up to 9.
    every <- sample.int(k) - 1L
    seqs <- c(list(every), lapply(1:5, function(n) sample.int(k, n, TRUE) - 1L),
              lapply(1:40, function(i) sample.int(k, 9, TRUE) - 1L),
              lapply(rep(0:9, 3), function(n) sample.int(k, n, TRUE) - 1L))
    r <- raw_seqs(seqs, maxlen = max(lengths(seqs)))
    n <- length(seqs)
    costs <- matrix(sample(1:7, k * k, TRUE), k)
    diag(costs) <- 0
    p <- list(scost = costs, alphasize = k, indel = 3)
    for (set in sets) for (lanes in c("int16", "int32")) {
      old <- options(veltris.simd = set, veltris.lanes = lanes)
      used <- 0
      for (sh in 1:6) for (rev in c(FALSE, TRUE)) {
        for (others in list(7:46, 47:n, c(1:6, sample.int(n, 58)))) {
          got <- width_batch(r, p, 1L, sh, others, rev)
          used <- used + got$counts[[lanes]]
          expect_identical(got$batch, got$pair,
                           info = sprintf("%d states, %s, %s lanes, shared %d, reversed %s",
                                          k, set, lanes, sh, rev))
        }
      }
      options(old)
      if (set != "portable") expect_gt(used, 0, label = sprintf("%s pairs, %d states, %s", lanes, k, set))
    }
  }
})

test_that("the AVX-512 integer lanes agree with the AVX2 ones on a whole matrix", {
  sets <- width_sets()
  skip_if_not("avx512" %in% sets, "this processor lacks AVX-512 F/BW")
  set.seed(2028)
  seqs <- lapply(sample(30:45, 150, TRUE), function(n) sample.int(4L, n, TRUE) - 1L)
  s <- vlt_seq(t(vapply(seqs, function(x) c(x, rep(NA, 45 - length(x))) + 1L, numeric(45))),
               states = 1:4)
  calls <- list(om = list("om", sm = vlt_costs(s, "constant", cost = 2), indel = 1),
                twed = list("twed", sm = vlt_costs(s, "constant", cost = 3)))
  for (nm in names(calls)) {
    # (The int16 setting keeps the integer lanes where bit-parallel
    # kernels would take these costs.)
    by_set <- lapply(c("avx2", "avx512"), function(set) {
      old <- options(veltris.simd = set, veltris.lanes = "int16")
      on.exit(options(old))
      as.vector(do.call(vlt_dist, c(list(s), calls[[nm]], list(threads = 1L, progress = FALSE))))
    })
    expect_identical(by_set[[1]], by_set[[2]], info = nm)
    expect_gt(sd(by_set[[1]]), 0)
  }
})
