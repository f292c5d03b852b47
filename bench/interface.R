# Cost of the R side of vlt_dist(): building sequence objects, spells,
# transition-rate costs and the grouping of identical sequences, on 50,000
# sequences of length 20 on 5 states drawn from a sticky Markov chain (many
# duplicates, as in life-course data); then a whole vlt_dist() call on 5,000
# of them, split into R-side preparation and the native computation.
#
# Then, at scale (sequences of length 40 on 6 states, the same kind of
# chain, a tenth of them ending early): vlt_seq() on character matrices of
# 250,000, 500,000 and the largest N (default 1,000,000) sequences against
# base R's match() of the same matrix against its alphabet, from data frames
# of character and of factor columns, vlt_distinct(), vlt_spells() and the native
# arguments of the set, each against the plain R code it replaced (the
# oracle of the tests, run once per size: it is slow); and the whole way
# from a data frame to vlt_clara() clusters and an index plot, with the
# time spent inside the distance engine.
#
#   make install && R_LIBS=build/lib Rscript bench/interface.R [largest N] [threads] [--no-before]

suppressPackageStartupMessages(library(veltris))
set.seed(7)
n <- 50000L; len <- 20L; a <- 5L
P <- matrix(runif(a * a), a); diag(P) <- diag(P) + 12; P <- P / rowSums(P)
S <- matrix(0L, n, len)
S[, 1] <- sample.int(a, n, replace = TRUE)
for (t in 2:len) for (k in seq_len(a)) {
  w <- S[, t - 1] == k
  S[w, t] <- sample.int(a, sum(w), replace = TRUE, prob = P[k, ])
}
# Some shorter sequences (trailing NA).
cut <- sample.int(len, n, replace = TRUE, prob = c(rep(0.1, len - 1), 5))
S[col(S) > cut] <- NA
M <- matrix(letters[S], n, len)

time_of <- function(expr, runs = 3L) {
  e <- substitute(expr)
  pf <- parent.frame()
  median(replicate(runs, system.time(eval(e, pf))[["elapsed"]]))
}
cat(sprintf("%-48s %8s\n", "step (50,000 sequences of length <= 20)", "seconds"))
t_seq <- time_of(s <- vlt_seq(M))
cat(sprintf("%-48s %8.3f\n", "vlt_seq() from a character matrix", t_seq))
t_spell <- time_of(sp <- vlt_spells(s))
cat(sprintf("%-48s %8.3f\n", "vlt_spells()", t_spell))
t_cost <- time_of(vlt_costs(s, "transition", time_varying = TRUE))
cat(sprintf("%-48s %8.3f\n", "vlt_costs(transition, time_varying)", t_cost))
t_grp <- time_of(pr <- veltris:::.vlt_prepare(s))
cat(sprintf("%-48s %8.3f  (%d distinct)\n", "grouping identical sequences", t_grp, nrow(pr$seq)))
t_grp_sp <- time_of(prs <- veltris:::.vlt_prepare(sp, spells = TRUE))
cat(sprintf("%-48s %8.3f  (%d distinct)\n", "grouping spells (states and durations)", t_grp_sp, nrow(prs$seq)))

s5 <- s[seq_len(5000)]
t_all <- time_of(d <- vlt_dist(s5, "om", threads = 1, progress = FALSE))
pr5 <- veltris:::.vlt_prepare(s5)
t_prep <- time_of({
  pr5 <- veltris:::.vlt_prepare(s5)
  veltris:::.vlt_params("om", s5, pr5, list(), 0L)
})
cat(sprintf("\nvlt_dist(om) on 5,000 of them (%d distinct), 1 thread: %.3f s, of which R-side preparation %.3f s\n",
            nrow(pr5$seq), t_all, t_prep))

# ---- At scale ----------------------------------------------------------------

args <- commandArgs(trailingOnly = TRUE)
before <- !("--no-before" %in% args)
args <- setdiff(args, "--no-before")
Nmax <- if (length(args) >= 1) as.numeric(args[[1]]) else 1e6
threads <- if (length(args) >= 2) as.integer(args[[2]]) else 4L
oracle <- new.env()
sys.source(file.path("tests", "testthat", "helper-seq-oracle.R"), envir = oracle)

states6 <- c("school", "work", "unemployed", "inactive", "retired", "other")
markov_states <- function(N, L = 40L, seed = 1) {
  set.seed(seed)
  A <- length(states6)
  P <- matrix(runif(A * A), A, A)
  diag(P) <- diag(P) + 3 * A / 2
  P <- P / rowSums(P)
  cum <- t(apply(P, 1, cumsum))
  m <- matrix(0L, N, L)
  m[, 1] <- sample.int(A, N, replace = TRUE)
  for (t in 2:L) m[, t] <- pmin(A, 1L + rowSums(runif(N) > cum[m[, t - 1], , drop = FALSE]))
  early <- which(runif(N) < 0.1)
  cut <- sample.int(L - 1L, length(early), replace = TRUE)
  for (t in seq_len(L)) m[early[cut < t], t] <- NA
  matrix(states6[m], N, L, dimnames = list(NULL, paste0("y", seq_len(L))))
}
once <- function(expr) {
  e <- substitute(expr)
  pf <- parent.frame()
  system.time(eval(e, pf))[["elapsed"]]
}
row_of <- function(step, N, new, old = NA, peer = NA) {
  cat(sprintf("%-34s %9s %8.3f %9s %8s %9s %8.2f\n", step, formatC(N, format = "d", big.mark = ","), new,
              if (is.na(old)) "-" else sprintf("%.2f", old), if (is.na(old)) "-" else sprintf("%.0f", old / new),
              if (is.na(peer)) "-" else sprintf("%.3f", peer), 1e6 * new / N))
}

sizes <- sort(unique(c(Nmax / 4, Nmax / 2, Nmax)))
cat(sprintf("\n%-34s %9s %8s %9s %8s %9s %8s\n", "step (length 40, 6 states)", "N", "seconds",
            "before", "speedup", "match()", "us/seq"))
big <- NULL
for (N in sizes) {
  M <- markov_states(N)
  t_match <- time_of(match(M, states6))
  t_new <- time_of(s <- vlt_seq(M))
  t_old <- NA
  if (before) {
    t_old <- once(s_old <- oracle$oracle_vlt_seq(M))
    stopifnot(identical(s, s_old))
    rm(s_old)
  }
  row_of("vlt_seq(), character matrix", N, t_new, t_old, t_match)
  cat(sprintf("%-34s %9s %8.2f x match()\n", "", "", t_new / t_match))
  if (N == Nmax) big <- list(M = M, s = s)
  rm(M, s)
  invisible(gc())
}

M <- big$M
s <- big$s
df <- as.data.frame(M, stringsAsFactors = FALSE)
t_new <- time_of(s_df <- vlt_seq(df))
t_old <- if (before) once(s_df_old <- oracle$oracle_vlt_seq(df)) else NA
if (before) stopifnot(identical(s_df, s_df_old))
row_of("vlt_seq(), data frame of text", Nmax, t_new, t_old)
dff <- as.data.frame(M, stringsAsFactors = TRUE)
t_new <- time_of(s_dff <- vlt_seq(dff))
t_old <- if (before) once(s_dff_old <- oracle$oracle_vlt_seq(dff)) else NA
if (before) stopifnot(identical(s_dff, s_dff_old))
row_of("vlt_seq(), data frame of factors", Nmax, t_new, t_old)
rm(dff, s_df, s_dff)
if (before) rm(s_df_old, s_dff_old)
s$weights <- runif(length(s$lengths))
t_new <- time_of(u <- vlt_distinct(s))
t_old <- if (before) once(u_old <- oracle$oracle_vlt_distinct(s)) else NA
if (before) stopifnot(identical(u, u_old))
row_of(sprintf("vlt_distinct() (%s distinct)", formatC(length(u$count), format = "d", big.mark = ",")), Nmax, t_new, t_old)
t_new <- time_of(sp <- vlt_spells(s))
t_old <- if (before) once(sp_old <- oracle$oracle_vlt_spells(s)) else NA
if (before) stopifnot(identical(sp, sp_old))
row_of("vlt_spells()", Nmax, t_new, t_old)
rm(sp)
if (before) rm(sp_old)
t_new <- time_of(pr <- veltris:::.vlt_prepare(s))
t_old <- if (before) once(pr_old <- oracle$oracle_vlt_prepare(s)) else NA
if (before) stopifnot(identical(pr, pr_old))
row_of("native arguments of the set", Nmax, t_new, t_old)
rm(u, pr)
if (before) rm(u_old, pr_old)
invisible(gc())

# The whole way, timing every call into the distance engine.
ns <- asNamespace("veltris")
engine <- new.env()
engine$t <- 0
for (nm in c(".vlt_pairwise", ".vlt_pairwise_native", ".vlt_refdist_native", ".vlt_refdist_threads_native",
             ".vlt_block_native", ".vlt_slice_native", ".vlt_cross_native")) {
  local({
    f <- get(nm, ns)
    timed <- function(...) {
      t0 <- proc.time()[["elapsed"]]
      on.exit(engine$t <- engine$t + proc.time()[["elapsed"]] - t0)
      f(...)
    }
    unlockBinding(nm, ns)
    assign(nm, timed, envir = ns)
    lockBinding(nm, ns)
  })
}
png_file <- tempfile(fileext = ".png")
stage <- c(seq = 0, clara = 0, plot = 0)
t_all <- once({
  stage[["seq"]] <- once(s <- vlt_seq(df))
  stage[["clara"]] <- once(fit <- vlt_clara(s, k = 6, threads = threads, progress = FALSE))
  stage[["plot"]] <- once({
    grDevices::png(png_file, width = 1200, height = 900)
    plot(s, group = fit$clustering, sort = TRUE)
    grDevices::dev.off()
  })
})
cat(sprintf("\nFrom a data frame of %s sequences to vlt_clara(k = 6, %d threads) and an index plot: %.2f s\n",
            formatC(Nmax, format = "d", big.mark = ","), threads, t_all))
cat(sprintf("  vlt_seq() %.2f s, vlt_clara() %.2f s (of which %.2f s in the distance engine), plot %.2f s\n",
            stage[["seq"]], stage[["clara"]], engine$t, stage[["plot"]]))
cat(sprintf("  outside the distance engine: %.2f s, %.1f %% of the whole\n", t_all - engine$t,
            100 * (t_all - engine$t) / t_all))

# ---- The long reader: vlt_seq_long() on up to 2,000,000 rows ------------------
# Panels of 10 visits per id at irregular times (about a year apart, the
# first at 0), numeric ids, four states as text; yearly grids under both
# rules, dates on calendar years from each id's first visit, and the
# distinct times without a grid on a panel of whole-month times. The peer is
# base R's order() of the same rows by id and time, the least a reader of
# unsorted long data does; "x order" is the ratio in the same run. Medians of
# 3 runs, seconds, one thread.
long_panel <- function(rows, per = 10L) {
  ids <- rows %/% per
  id <- rep(sample(ids) + 100000, each = per)
  gap <- runif(rows, 0.5, 1.5)
  gap[seq(1L, rows, by = per)] <- 0
  t <- ave(gap, id, FUN = cumsum)
  data.frame(id = id, time = t, state = sample(c("none", "mild", "severe", "dead"), rows, TRUE),
             stringsAsFactors = FALSE)
}
cat(sprintf("\n%-52s %10s %8s %8s\n", "vlt_seq_long()", "rows", "seconds", "x order"))
for (rows in c(500000L, 1000000L, 2000000L)) {
  set.seed(11)
  df <- long_panel(rows)
  t_order <- time_of(order(df$id, df$time))
  show <- function(what, t) cat(sprintf("%-52s %10s %8.3f %8.2f\n", what, format(rows, big.mark = ","), t, t / t_order))
  show("base R order(id, time), the peer", t_order)
  show("grid = 0:10, grid_rule = \"last\"", time_of(suppressWarnings(vlt_seq_long(df, grid = 0:10))))
  show("grid = 0:10, grid_rule = \"nearest\"",
       time_of(suppressWarnings(vlt_seq_long(df, grid = 0:10, grid_rule = "nearest", na_middle = "carry"))))
  if (rows == 2000000L) {
    df$date <- as.Date("2000-01-01") + round(df$time * 365.25)
    show("dates, grid = \"1 year\", origin = \"id\"",
         time_of(suppressWarnings(vlt_seq_long(df, time = "date", grid = "1 year", origin = "id"))))
    df$time <- round(df$time * 12)
    show("whole months, no grid (the distinct times)",
         time_of(suppressWarnings(vlt_seq_long(df, na_middle = "carry"))))
  }
}
