# Cost of the R side of vlt_dist(): building sequence objects, spells,
# transition-rate costs and the grouping of identical sequences, on 50,000
# sequences of length 20 on 5 states drawn from a sticky Markov chain (many
# duplicates, as in life-course data); then a whole vlt_dist() call on 5,000
# of them, split into R-side preparation and the native computation.
#
#   make install && R_LIBS=build/lib Rscript bench/interface.R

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
