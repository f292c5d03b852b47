# k-medoids, clara, quality measures and cluster summaries: speed against
# cluster::pam in the same run, quality against the full-matrix optimum.
#
# Usage: R_LIBS=build/lib Rscript bench/clusters.R [part ...]
#   parts: pam (5,000; add pam20k for 20,000), clara, million, quality,
#   summary; default: pam clara quality summary
#
# pam:     vlt_pam on the full om matrix of 5,000 (and 20,000) Markov
#          sequences (L = 40, 6 states), k = 4, 6, 10, 5 seeds, against
#          cluster::pam(pamonce = 0) and (pamonce = 6): median seconds, the
#          ratio to the faster of the two, the largest objective excess, and
#          the memory vlt_pam adds to the process beyond the dist.
# clara:   vlt_clara (defaults) on 5,000 sequences of three kinds (planted
#          prototypes with 25 % noise, Markov, the transplant panel
#          resampled), k = 4 and 6, 5 seeds: the excess of its objective over
#          the better of vlt_pam and cluster::pam(pamonce = 6) on the full
#          matrix, worst case.
# million: 1,000,000 Markov sequences from a character matrix to clusters
#          and an index plot (vlt_seq, vlt_clara k = 6, plot sorted by
#          cluster): seconds of each step, in compiled code and outside it,
#          and the peak memory beyond the character matrix.
# plain:   the peer of "million": stringdist and cluster::pam on samples of
#          the same 1,000,000 (run it in its own process, after "million").
# quality: vlt_cluster_quality for k = 2..10 on 5,000 sequences, beyond the
#          clusterings.
# summary: vlt_medoids and vlt_cluster_summary against the time of the
#          distance matrix, at 20,000.
suppressPackageStartupMessages(library(veltris))
parts <- commandArgs(trailingOnly = TRUE)
if (!length(parts)) parts <- c("pam", "clara", "quality", "summary")
L <- 40L
A <- 6L

markov <- function(N, seed, chars = FALSE) {
  set.seed(seed)
  P <- matrix(runif(A * A), A, A)
  diag(P) <- diag(P) + 3 * A / 2
  P <- P / rowSums(P)
  cum <- t(apply(P, 1, cumsum))
  m <- matrix(0L, N, L)
  m[, 1] <- sample.int(A, N, replace = TRUE)
  for (t in 2:L) {
    u <- runif(N)
    m[, t] <- 1L + rowSums(u > cum[m[, t - 1], , drop = FALSE])
  }
  m[] <- pmin(m, A)
  if (chars) return(matrix(letters[m], N, L))
  vlt_seq(m, alphabet = 1:A)
}

# Four prototypes, each position replaced by a random state with
# probability 1/4.
planted <- function(N, seed) {
  set.seed(seed)
  protos <- lapply(1:4, function(i) rep(sample.int(A, 4), each = L / 4))
  which <- sample.int(4, N, replace = TRUE)
  m <- t(vapply(which, function(i) {
    x <- protos[[i]]
    flip <- runif(L) < 0.25
    x[flip] <- sample.int(A, sum(flip), replace = TRUE)
    x
  }, integer(L)))
  vlt_seq(m, alphabet = 1:A)
}

# The transplant panel, rows drawn with replacement.
panel <- function(N, seed) {
  data(transplant, package = "veltris", envir = environment())
  set.seed(seed)
  s <- vlt_seq(transplant[, paste0("y", 0:10)])
  s[sample.int(length(s$lengths), N, replace = TRUE)]
}

rss_kb <- function(field) {
  st <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep(paste0("^", field, ":"), st, value = TRUE)))
}
# Resets the peak resident size (Linux), so that the next peak is a call's.
reset_peak <- function() {
  ok <- tryCatch({
    writeLines("5", "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(e) FALSE)
  ok
}

cat(sprintf("veltris %s, %d threads, %s\n", as.character(packageVersion("veltris")),
            vlt_threads(), R.version.string))

pam_part <- function(N, seeds, with_pam) {
  cat(sprintf("\n## vlt_pam against cluster::pam, %s Markov sequences (om), %d seeds\n\n",
              format(N, big.mark = ","), length(seeds)))
  cat("| k | vlt_pam s | pam(pamonce = 0) s | pam(pamonce = 6) s | speed-up vs faster | worst objective excess | vlt_pam memory / dist |\n")
  cat("|---:|---:|---:|---:|---:|---:|---:|\n")
  res <- list()
  for (seed in seeds) {
    s <- markov(N, seed)
    d <- vlt_dist(s, "om", progress = FALSE)
    dist_mb <- length(d) * 8 / 2^20
    for (k in c(4L, 6L, 10L)) {
      gc()
      reset_peak()
      before <- rss_kb("VmRSS")
      t_v <- system.time(f <- vlt_pam(d, k))[["elapsed"]]
      extra <- (rss_kb("VmHWM") - before) / 1024
      t0 <- t6 <- NA
      o0 <- o6 <- NA
      if (with_pam) {
        t6 <- system.time(p6 <- cluster::pam(d, k, pamonce = 6))[["elapsed"]]
        o6 <- p6$objective[["swap"]]
        if (seed == seeds[1]) {
          t0 <- system.time(p0 <- cluster::pam(d, k, pamonce = 0))[["elapsed"]]
          o0 <- p0$objective[["swap"]]
        }
      }
      res[[length(res) + 1]] <- data.frame(seed = seed, k = k, tv = t_v, t0 = t0, t6 = t6,
                                           excess = f$objective[["swap"]] / min(o0, o6, na.rm = TRUE) - 1,
                                           mem = extra / dist_mb)
    }
    rm(d)
  }
  r <- do.call(rbind, res)
  for (k in c(4L, 6L, 10L)) {
    x <- r[r$k == k, ]
    faster <- min(median(x$t0, na.rm = TRUE), median(x$t6, na.rm = TRUE))
    cat(sprintf("| %d | %.3f | %s | %s | %s | %s | %.3f |\n", k, median(x$tv),
                if (with_pam) sprintf("%.2f", median(x$t0, na.rm = TRUE)) else "not run",
                if (with_pam) sprintf("%.2f", median(x$t6, na.rm = TRUE)) else "not run",
                if (with_pam) sprintf("%.1f x", faster / median(x$tv)) else "-",
                if (with_pam) sprintf("%+.4f %%", 100 * max(x$excess, na.rm = TRUE)) else "-",
                max(x$mem)))
  }
}

if ("pam" %in% parts) pam_part(5000L, 1:5, TRUE)
if ("pam20k" %in% parts) pam_part(20000L, 1:2, FALSE)

if ("clara" %in% parts) {
  cat("\n## vlt_clara (default samples) against the full-matrix optimum, 5,000 sequences, 5 seeds\n\n")
  cat("| data | k | worst excess | median excess | median clara s | median full pam s |\n")
  cat("|---|---:|---:|---:|---:|---:|\n")
  kinds <- list(planted = planted, markov = function(N, seed) markov(N, seed), panel = panel)
  for (kind in names(kinds)) {
    for (k in c(4L, 6L)) {
      ex <- tc <- tp <- numeric(0)
      for (seed in 1:5) {
        s <- kinds[[kind]](5000L, seed)
        d <- vlt_dist(s, "om", progress = FALSE)
        tp <- c(tp, system.time(f <- vlt_pam(d, k))[["elapsed"]])
        p6 <- cluster::pam(d, k, pamonce = 6)
        ref <- min(f$total, p6$objective[["swap"]] * 5000)
        set.seed(100 + seed)
        tc <- c(tc, system.time(cl <- vlt_clara(s, k, "om", progress = FALSE))[["elapsed"]])
        ex <- c(ex, cl$objective / ref - 1)
      }
      cat(sprintf("| %s | %d | %+.4f %% | %+.4f %% | %.2f | %.2f |\n", kind, k, 100 * max(ex),
                  100 * median(ex), median(tc), median(tp)))
    }
  }
}

if ("million" %in% parts) {
  # Every call into the compiled library is timed (each entry point's
  # wrapper in the namespace), so that the run splits into time in compiled
  # code and time outside it (R code, R's own allocations and collections).
  N <- 1e6
  cat(sprintf("\n## 1,000,000 Markov sequences from a character matrix to clusters and an index plot (k = 6, %d threads)\n\n",
              vlt_threads()))
  chars <- markov(N, 1, chars = TRUE)
  ns <- asNamespace("veltris")
  compiled <- new.env()
  compiled$t <- 0
  for (nm in ls(ns, all.names = TRUE, pattern = "_native$")) {
    local({
      f <- get(nm, ns)
      timed <- function(...) {
        t0 <- proc.time()[["elapsed"]]
        on.exit(compiled$t <- compiled$t + proc.time()[["elapsed"]] - t0)
        f(...)
      }
      unlockBinding(nm, ns)
      assign(nm, timed, envir = ns)
      lockBinding(nm, ns)
    })
  }
  png_file <- tempfile(fileext = ".png")
  gc()
  reset_peak()
  base <- rss_kb("VmRSS")
  step <- function(expr) {
    c0 <- compiled$t
    t <- system.time(expr)[["elapsed"]]
    c(t, compiled$t - c0)
  }
  t_seq <- step(s <- vlt_seq(chars))
  set.seed(2)
  t_clara <- step(cl <- vlt_clara(s, 6L, "om", progress = FALSE))
  t_plot <- step({
    grDevices::png(png_file, width = 1200, height = 900)
    plot(s, group = cl$clustering, sort = TRUE)
    grDevices::dev.off()
  })
  peak <- (rss_kb("VmHWM") - base) / 1024
  cat("| step | seconds | in compiled code | outside |\n|---|---:|---:|---:|\n")
  tab <- rbind(vlt_seq = t_seq, vlt_clara = t_clara, plot = t_plot)
  tab <- rbind(tab, total = colSums(tab))
  for (r in rownames(tab)) {
    cat(sprintf("| %s | %.2f | %.2f | %.2f (%.1f %%) |\n", r, tab[r, 1], tab[r, 2], tab[r, 1] - tab[r, 2],
                100 * (tab[r, 1] - tab[r, 2]) / tab[r, 1]))
  }
  cat(sprintf("\npeak memory beyond the character matrix: %.0f MB; objective %.10g, %d refinement rounds\n",
              peak, cl$objective, cl$refined))
}

if ("plain" %in% parts) {
  # The peer: a plain script of stringdist (lcs, the om distance with
  # substitution 2 and indel 1) and cluster::pam on 5 samples of 2,000, each
  # sample's medoids measured on the whole set, the best kept.
  N <- 1e6
  chars <- markov(N, 1, chars = TRUE)
  gc()
  reset_peak()
  base <- rss_kb("VmRSS")
  t_plain <- system.time({
    strs <- do.call(paste0, as.data.frame(chars))
    set.seed(2)
    best <- Inf
    for (i in 1:5) {
      idx <- sample.int(N, 2000)
      p <- cluster::pam(stringdist::stringdistmatrix(strs[idx], method = "lcs"), 6, diss = TRUE)
      dm <- stringdist::stringdistmatrix(strs, strs[idx[p$id.med]], method = "lcs", nthread = vlt_threads())
      obj <- sum(apply(dm, 1, min))
      if (obj < best) best <- obj
      rm(dm)
    }
  })[["elapsed"]]
  cat(sprintf("\n## the plain stringdist + cluster::pam script on the same 1,000,000: %.1f s, peak memory beyond the character matrix %.0f MB, objective %.6g\n",
              t_plain, (rss_kb("VmHWM") - base) / 1024, best))
}

if ("quality" %in% parts) {
  cat("\n## vlt_cluster_quality, k = 2..10, 5,000 Markov sequences (om), medians of 3\n\n")
  s <- markov(5000L, 1)
  d <- vlt_dist(s, "om", progress = FALSE)
  t_fit <- system.time(fits <- vlt_pam(d, 2:10))[["elapsed"]]
  t_q <- median(replicate(3, system.time(qres <<- vlt_cluster_quality(d, fits))[["elapsed"]]))
  cat(sprintf("| clusterings (vlt_pam, k = 2..10) s | vlt_cluster_quality s | pairs ranked |\n|---:|---:|---:|\n| %.2f | %.3f | %s |\n",
              t_fit, t_q, format(attr(qres, "pairs"), big.mark = ",")))
}

if ("summary" %in% parts) {
  cat("\n## vlt_medoids and vlt_cluster_summary against the distance matrix, 20,000 Markov sequences, medians of 3\n\n")
  s <- markov(20000L, 1)
  t_d <- system.time(d <- vlt_dist(s, "om", progress = FALSE))[["elapsed"]]
  g <- sample.int(6, 20000, replace = TRUE)
  t_m <- median(replicate(3, system.time(vlt_medoids(d, g))[["elapsed"]]))
  t_s <- median(replicate(3, system.time(vlt_cluster_summary(d, g))[["elapsed"]]))
  cat("| vlt_dist s | vlt_medoids s | ratio | vlt_cluster_summary s | ratio |\n|---:|---:|---:|---:|---:|\n")
  cat(sprintf("| %.2f | %.3f | %.3f | %.3f | %.3f |\n", t_d, t_m, t_m / t_d, t_s, t_s / t_d))
}
