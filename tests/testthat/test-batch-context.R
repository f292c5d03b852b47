# The batched kernels of optimal matching with context-dependent indels
# (code 7) and with path-dependent indels (code 9) against the per-pair code,
# under every instruction set this machine runs, and against the plain R
# recurrences of helper-edit.R.
skip_on_cran()  # minutes of work on two cores: make test and CI run it (NOT_CRAN=true)

context_sets <- function() .Call("vltSimdProbe", PACKAGE = "veltris")[-1]

with_context_simd <- function(set, expr) {
  old <- options(veltris.simd = set)
  on.exit(options(old))
  force(expr)
}

# Distances of row `shared` to the rows `others` (reversed: of the rows
# `others` to it) through the batched method, the same pairs one by one
# through distance(), and the number of pairs the kernels computed.
context_batch <- function(r, params, code, norm, shared, others, reversed) {
  b <- .Call("vltBatchProbe", r$seq, r$dim, r$len, params, as.integer(norm), as.integer(code),
             as.integer(shared), as.integer(others), reversed, PACKAGE = "veltris")
  lanes <- attr(b, "lanes")
  attributes(b) <- NULL
  pr <- if (reversed) cbind(others, shared) else cbind(shared, others)
  p <- .Call("vltCopyProbe", r$seq, r$dim, r$len, params, as.integer(norm), as.integer(code),
             matrix(as.integer(pr), ncol = 2), PACKAGE = "veltris")
  list(batch = b, pair = p, lanes = lanes)
}

# Costs of each kind the kernels must follow exactly: inexact reals; a grid
# of halves, where deletion, insertion and substitution often tie exactly;
# the grid moved by less than 1e-7, where the path-dependent form's
# tolerances decide; negative costs (the full table is computed either way).
context_costs <- function(k) {
  inexact <- rand_cost(k)
  grid <- rand_cost(k, grid = TRUE)
  near <- grid + matrix(runif(k * k, 0, 9e-8), k)
  negative <- grid - 1
  costs <- list(inexact = inexact, grid = grid, near = near, negative = negative)
  lapply(costs, function(m) { diag(m) <- 0; m })
}

context_params <- function(sc, k) {
  base <- list(scost = sc, alphasize = k, indel = 1.5)
  list(
    state = list(code = 7L, p = c(base, list(indelmethod = 0L, indels = runif(k, 0.5, 2)))),
    local = list(code = 7L, p = c(base, list(indelmethod = 1L, timecost = 0.5, localcost = 0.75))),
    min   = list(code = 7L, p = c(base, list(indelmethod = 2L, timecost = 0.25, localcost = 1))),
    path_max = list(code = 9L, p = c(base, list(timecost = 0.5, localcost = 0.5, firststatemethod = 0L))),
    path_context = list(code = 9L, p = c(base, list(timecost = 0.1, localcost = 1, firststatemethod = 1L)))
  )
}

# Sequences of lengths 0 .. maxlen, with repeated states (the path-dependent
# form prices repeats apart) and an empty sequence whose stored code serves
# as context.
context_fixture <- function(n, k, maxlen) {
  seqs <- c(list(integer(0), 1L, c(1L, 1L, k - 1L)), rand_seqs(n - 4, k, maxlen),
            list(rep(sample.int(k, maxlen, replace = TRUE) - 1L, each = 2)[seq_len(maxlen)]))
  list(seqs = seqs, r = raw_seqs(seqs, maxlen = maxlen, fill = k - 1L))
}

test_that("batched context- and path-dependent indels equal the per-pair code bit for bit", {
  set.seed(81)
  k <- 5L
  fx <- context_fixture(48, k, 14)
  n <- length(fx$seqs)
  others <- c(sample.int(n), 3L, 3L, 1L)
  costs <- context_costs(k)
  shared <- c(1L, 2L, n, 9L)
  for (set in context_sets()) with_context_simd(set, {
    for (cn in names(costs)) {
      sc <- costs[[cn]]
      metrics <- context_params(sc, k)
      for (nm in names(metrics)) {
        lanes <- 0
        for (norm in 0:4) for (sh in shared) for (rev in c(FALSE, TRUE)) {
          m <- metrics[[nm]]
          got <- context_batch(fx$r, m$p, m$code, norm, sh, others, rev)
          expect_identical(got$batch, got$pair,
                           info = sprintf("%s, %s costs, %s, norm %d, shared %d, reversed %s",
                                          set, cn, nm, norm, sh, rev))
          lanes <- lanes + got$lanes
        }
        # An empty shared sequence goes to the per-pair code; the others send
        # nearly every pass of the window to the kernels.
        expect_gte(lanes, 5 * 2 * sum(fx$r$len[shared] > 0) * length(others) * 0.9)
      }
    }
  })
})

test_that("large alphabets, whose tables by pairs of states do not fit, give the same results", {
  set.seed(82)
  # 2 states: the smallest alphabet; 70 states with sequences of 30: the
  # tables by class and pair of lane states are left out and the column
  # costs come from the calculator one by one.
  for (k in c(2L, 70L)) {
    fx <- context_fixture(30, k, if (k > 2) 30 else 12)
    sc <- context_costs(k)$inexact
    metrics <- context_params(sc, k)
    for (set in context_sets()) with_context_simd(set, {
      for (nm in names(metrics)) for (rev in c(FALSE, TRUE)) {
        m <- metrics[[nm]]
        got <- context_batch(fx$r, m$p, m$code, 3L, 30L, seq_len(30), rev)
        expect_identical(got$batch, got$pair, info = sprintf("%s, %d states, %s, reversed %s", set, k, nm, rev))
        expect_gt(got$lanes, 20)
      }
    })
  }
})

test_that("the batched kernels agree with the plain R recurrences", {
  set.seed(83)
  k <- 4L
  seqs <- c(list(c(0L, 0L), c(1L, 1L)), rand_seqs(14, k, 9))
  r <- raw_seqs(seqs, maxlen = 9)
  sc <- context_costs(k)$grid
  ms <- maxscost_r(sc, 1.5, 0)
  n <- length(seqs)
  # The code stored at position 0 of a row: the context of an empty sequence.
  first <- function(x) if (length(x)) x[1] else 0L
  omvi_ref <- function(x, y, price) omvi_r(x, y, sc, price, first(x), first(y))
  omvi2_ref <- function(x, y, fsm) omvi2_r(x, y, sc, ms, 0.5, 0.5, fsm, first(x), first(y))
  for (set in context_sets()) with_context_simd(set, {
    for (rev in c(FALSE, TRUE)) {
      for (im in 1:2) {
        p <- list(scost = sc, alphasize = k, indel = 1.5, indelmethod = im, timecost = 0.5, localcost = 1)
        price <- omvi_pricer(im, sc, ms, 0.5, 1, NULL)
        got <- context_batch(r, p, 7L, 0L, 3L, seq_len(n), rev)
        ref <- vapply(seq_len(n), function(j) {
          if (rev) omvi_ref(seqs[[j]], seqs[[3]], price) else omvi_ref(seqs[[3]], seqs[[j]], price)
        }, 0)
        expect_gt(got$lanes, 0)
        expect_identical(got$batch, ref, info = sprintf("%s, indelmethod %d, reversed %s", set, im, rev))
      }
      for (fsm in 0:1) {
        p <- list(scost = sc, alphasize = k, indel = 1.5, timecost = 0.5, localcost = 0.5,
                  firststatemethod = fsm)
        got <- context_batch(r, p, 9L, 0L, 3L, seq_len(n), rev)
        ref <- vapply(seq_len(n), function(j) {
          if (rev) omvi2_ref(seqs[[j]], seqs[[3]], fsm) else omvi2_ref(seqs[[3]], seqs[[j]], fsm)
        }, 0)
        expect_gt(got$lanes, 0)
        expect_identical(got$batch, ref, info = sprintf("%s, firststatemethod %d, reversed %s", set, fsm, rev))
      }
    }
  })
  # The worked example of the repeated substitution: 0 0 against 1 1 is 1.4
  # (a substitution of cost 1, then the same pair again at 2 * 0.2 * 1), in
  # every lane of a pass.
  p <- list(scost = scost3, alphasize = 3L, indel = 1.5, timecost = 0.1, localcost = 1,
            firststatemethod = 0L)
  ex <- raw_seqs(c(list(c(0L, 0L)), rep(list(c(1L, 1L)), 12)))
  for (set in context_sets()) with_context_simd(set, {
    got <- context_batch(ex, p, 9L, 0L, 1L, 2:13, FALSE)
    expect_identical(got$batch, rep(1.4, 12), info = set)
    expect_identical(got$lanes, 12)
  })
})

test_that("the threaded drivers reach the batched kernels and return the serial results", {
  set.seed(84)
  k <- 6L
  fx <- context_fixture(70, k, 20)
  r <- fx$r
  n <- length(fx$seqs)
  sc <- context_costs(k)$inexact
  metrics <- context_params(sc, k)[c("local", "path_max")]
  for (set in context_sets()) with_context_simd(set, {
    for (nm in names(metrics)) {
      m <- metrics[[nm]]
      serial <- .Call("cstringdistanceOO", r$seq, r$dim, r$len, m$p, 3L, as.integer(0:n),
                      seq_len(n), m$code, PACKAGE = "veltris")
      ref <- .Call("cstringrefseqdistanceOO", r$seq, r$dim, r$len, m$p, 3L, m$code, 40L,
                   PACKAGE = "veltris")
      for (threads in c(1L, 3L)) {
        info <- sprintf("%s, %s, %d threads", set, nm, threads)
        expect_identical(.Call("cstringdistancethreadsOO", r$seq, r$dim, r$len, m$p, 3L,
                               as.integer(0:n), seq_len(n), m$code, threads, FALSE,
                               PACKAGE = "veltris"), serial, info = info)
        expect_identical(.Call("cstringrefseqdistancethreadsOO", r$seq, r$dim, r$len, m$p, 3L,
                               m$code, 40L, threads, FALSE, PACKAGE = "veltris"), ref, info = info)
      }
    }
  })
})

test_that("integer lanes: the per-pair bits, and the costs that send a pass there", {
  set.seed(85)
  k <- 5L
  fx <- context_fixture(40, k, 16)
  n <- length(fx$seqs)
  grid <- context_costs(k)$grid
  # The kind of lanes each cost matrix may use (for "om_context", then
  # "om_path"): whole multiples of a power of two go to int16 lanes while
  # the sums of a pass fit, else to int32 ones; costs off every such grid,
  # negative ones or a negative zero stay in doubles, and so does "om_path"
  # when the unit is below its tolerance of 1e-7.
  cases <- list(
    list(sc = grid, lanes = c("int16", "int16")),
    # (The repeated substitution of "om_path" costs 2 * timecost * maxscost
    # times the cost: a product of two small costs, on a finer grid.)
    list(sc = grid / 1024, lanes = c("int16", "int32")),
    list(sc = grid + 2^-10, lanes = c("int32", "int32")),
    list(sc = grid / 2^24, lanes = c("int16", "double")),
    list(sc = grid + 1 / 3, lanes = c("double", "double")),
    list(sc = context_costs(k)$near, lanes = c("double", "double")),
    list(sc = grid - 1, lanes = c("double", "double")),
    list(sc = replace(grid, 2, -0), lanes = c("double", "double"))
  )
  for (case in cases) {
    sc <- case$sc
    diag(sc) <- 0
    metrics <- context_params(sc, k)
    metrics$state$p$indels <- sc[1, ] * 0.5 + max(sc) / 4
    # A time cost of 0.1 puts every indel of "om_path" off the grid.
    metrics$path_offgrid <- metrics$path_context
    metrics$path_context$p$timecost <- 0.25
    for (set in context_sets()) for (setting in c("auto", "int32", "double")) {
      old <- options(veltris.simd = set, veltris.lanes = setting)
      for (nm in names(metrics)) {
        m <- metrics[[nm]]
        p16 <- p32 <- lanes <- 0
        for (norm in c(0L, 3L)) for (sh in c(2L, n, 9L)) for (rev in c(FALSE, TRUE)) {
          b <- .Call("vltBatchProbe", fx$r$seq, fx$r$dim, fx$r$len, m$p, norm, m$code, sh,
                     seq_len(n), rev, PACKAGE = "veltris")
          p16 <- p16 + attr(b, "int16")
          p32 <- p32 + attr(b, "int32")
          lanes <- lanes + attr(b, "lanes")
          attributes(b) <- NULL
          pr <- if (rev) cbind(seq_len(n), sh) else cbind(sh, seq_len(n))
          pp <- .Call("vltCopyProbe", fx$r$seq, fx$r$dim, fx$r$len, m$p, norm, m$code,
                      matrix(as.integer(pr), ncol = 2), PACKAGE = "veltris")
          expect_identical(b, pp, info = sprintf("%s, %s lanes, %s, %s, norm %d, shared %d, reversed %s",
                                                 set, setting, case$lanes[1], nm, norm, sh, rev))
        }
        want <- case$lanes[if (m$code == 9L) 2 else 1]
        if (nm == "path_offgrid") want <- "double"
        if (want == "int16" && (setting == "int32" || set == "portable")) want <- "int32"
        if (setting == "double") want <- "double"
        info <- sprintf("%s, %s lanes, %s costs, %s", set, setting, want, nm)
        expect_gt(lanes, 0)
        if (want == "double") expect_identical(c(p16, p32), c(0, 0), info = info)
        if (want == "int16") expect_identical(c(p16, p32), c(lanes, 0), info = info)
        if (want == "int32") {
          # The passes of a short shared sequence may still fit int16.
          expect_gt(p32, 0, label = info)
          expect_identical(p16 + p32, lanes, info = info)
          if (setting == "int32" || set == "portable") expect_identical(p16, 0, info = info)
        }
      }
      options(old)
    }
  }
})
