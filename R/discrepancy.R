# Discrepancy analysis: the pseudo-ANOVA of a distance matrix by factors,
# with permutation p-values and a test of the within discrepancies.

#' Discrepancy analysis of distances by factors
#'
#' Tests whether a factor (a covariate, or a clustering) explains the
#' distances between sequences, by the analysis of variance read on the
#' distances themselves (a pseudo-ANOVA), weighted by case weights.
#'
#' For a set of sequences with weights `w_i` and total weight `W`, its
#' discrepancy is
#' \deqn{s^2 = \frac{1}{2W^2}\sum_i\sum_j w_i w_j d_{ij}}{s2 = 1/(2 W^2) sum_i sum_j w_i w_j d_ij}
#' (half the weighted mean distance between two of its members, drawn with
#' replacement), and its sum of squares `SS = W s^2`. With groups `g` of
#' weights `W_g`, the total sum of squares `SS_T` (of the whole set) splits
#' into the within sum `SS_W = sum_g SS_g` and the between sum
#' `SS_B = SS_T - SS_W`. The share of the discrepancy the factor explains is
#' the pseudo-R² `SS_B / SS_T`, and the pseudo-F is
#' `(SS_B / (G - 1)) / (SS_W / (W - G))` for `G` groups.
#'
#' The p-value is that of a permutation test: the labels are shuffled
#' `permutations` times among the sequences (the weights stay with the
#' sequences), and the p-value is `(1 + k) / (permutations + 1)` with `k`
#' the number of shuffles whose pseudo-F is at least the observed one (up to
#' a relative rounding of 1e-12). Shuffling uses R's random numbers, so
#' the result is reproducible under [set.seed()]. The shuffles read the
#' distance matrix once, all at a time, in compiled code on `threads`
#' threads (the same results for any number of threads).
#'
#' The Levene-style test asks whether the groups are equally spread: each
#' sequence's contribution to its group's discrepancy,
#' `c_i = (1 / W_g) sum_{j in g} w_j d_ij - s_g^2` (its squared distance to
#' the group's centre, when the distances are squared Euclidean ones;
#' their weighted mean in a group is `s_g^2`), goes into a weighted one-way
#' analysis of variance by group, whose F statistic (`levene_F`) is read on
#' the F distribution with `G - 1` and `W - G` degrees of freedom
#' (`levene_p`).
#'
#' Several factors in one call (a data frame or a list of them) are each
#' analysed alone, one after the other, on the same distances.
#'
#' @section A worked example:
#' Three sequences of weight 1 with distances `d12 = 2`, `d13 = 4`,
#' `d23 = 4` and groups `{1, 2}`, `{3}`: `W = 3`,
#' `s^2 = (2 + 4 + 4) / 9 = 1.111`, `SS_T = 3.333`; the group `{1, 2}` has
#' `s^2 = 2 / 4 = 0.5` and `SS = 1`, the group `{3}` has 0, so `SS_W = 1`,
#' `SS_B = 2.333`, the pseudo-R² is 0.7 and the pseudo-F
#' `(2.333 / 1) / (1 / 1) = 2.333`.
#'
#' @section Large sets:
#' Without a full distance matrix, give the sequences instead:
#' * a `vlt_clara` result as `d` with its set as `seq`: the analysis runs on
#'   the distances of the clustering's best sample (computed again with its
#'   method and normalization; give its cost arguments in `...`), by its
#'   clusters unless `group` says otherwise;
#' * a [vlt_seq()] set as `d`, with the arguments of [vlt_dist()] in `...`:
#'   the analysis runs on a random sample of `sample_size` sequences.
#' The result states the size of the sample and of the set.
#'
#' @param d A `dist` object (as [vlt_dist()] returns) or a square matrix of
#'   distances; or a `vlt_clara` result, or a `vlt_seq` set (see Large
#'   sets).
#' @param group A vector with one group per sequence (a factor, numbers or
#'   strings), or a data frame or list of such vectors, each analysed alone.
#'   With a `vlt_clara` result, one group per sequence of `seq` (by default
#'   the clusters).
#' @param permutations The number of shuffles of the labels (0 for none: no
#'   p-value).
#' @param weights Case weights, one per sequence: by default those of the
#'   set when there is one (`seq`, or `d` when it is a set), else 1 each.
#' @param seq With a `vlt_clara` result: the set it clusters.
#' @param sample_size With a `vlt_seq` set as `d`: the size of the sample
#'   (default 2000, or the whole set when it is smaller).
#' @param threads The number of threads of the shuffles (default
#'   [vlt_threads()]).
#' @param ... With a `vlt_seq` set or a `vlt_clara` result: the arguments of
#'   [vlt_dist()] (`method`, `norm`, costs).
#' @return An object of class `vlt_discrepancy`: a list with `table` (a
#'   data frame, one row per factor: `factor`, `groups`, `pseudo_F`,
#'   `pseudo_R2`, `p_value`, `levene_F`, `levene_p`), `anova` (per factor,
#'   the sums of squares, degrees of freedom and discrepancies of the
#'   between, within and total parts), `groups` (per factor, a data frame of
#'   each group's size, weight and discrepancy), `permutations`, `n` (the
#'   number of sequences analysed) and `N` (the size of the set they were
#'   drawn from), `sample` (their numbers in the set, or `NULL`).
#' @seealso [vlt_dist()], [vlt_clara()], [vlt_mds()]
#' @examples
#' data(transplant)
#' s <- vlt_seq(transplant[1:200, paste0("y", 0:10)])
#' d <- vlt_dist(s, "om")
#' set.seed(1)
#' vlt_discrepancy(d, transplant$sex[1:200], permutations = 200)
#' @export
vlt_discrepancy <- function(d, group, permutations = 1000, weights = NULL, seq = NULL,
                            sample_size = NULL, threads = NULL, ...) {
  permutations <- .vlt_number(permutations, "permutations", min = 0, integer = TRUE)
  threads <- .vlt_threads_arg(threads)
  src <- .vlt_discrepancy_source(d, if (missing(group)) NULL else group, weights, seq,
                                 sample_size, list(...))
  dv <- src$d
  n <- src$n
  w <- src$weights
  factors <- .vlt_discrepancy_factors(src$group, src$N, src$keep)
  W <- sum(w)
  if (!(W > 0)) .vlt_stop("weights", "must have a positive total")
  total <- .vlt_discrepancy_sums_native(dv, w, matrix(0L, 1L, n), 1L, threads)[1, 1]
  ss_total <- total / W
  table <- NULL
  anova <- list()
  groups <- list()
  for (name in names(factors)) {
    g <- factors[[name]]
    G <- nlevels(g)
    arg <- if (length(factors) > 1L) paste0("group$", name) else "group"
    if (G < 2L) .vlt_stop(arg, "has a single group: nothing to compare")
    if (G > 256L) .vlt_stop(arg, sprintf("has %d groups; at most 256", G))
    obs <- as.integer(g) - 1L
    labels <- matrix(obs, permutations + 1L, n, byrow = TRUE)
    for (p in seq_len(permutations)) labels[p + 1L, ] <- obs[sample.int(n)]
    sums <- .vlt_discrepancy_sums_native(dv, w, labels, G, threads)
    wg <- vapply(seq_len(G), function(k) as.vector((labels == k - 1L) %*% w), numeric(permutations + 1L))
    wg <- matrix(wg, permutations + 1L, G)
    ss_within <- rowSums(ifelse(wg > 0, sums / wg, 0))
    ss_between <- ss_total - ss_within
    Fstat <- (ss_between / (G - 1)) / (ss_within / (W - G))
    p_value <- if (permutations > 0) {
      (1 + sum(ss_within[-1] <= ss_within[1] + 1e-12 * abs(ss_within[1]))) / (permutations + 1)
    } else NA_real_
    # the within discrepancies, sequence by sequence
    wg1 <- wg[1, ]
    disc_g <- ifelse(wg1 > 0, sums[1, ] / wg1^2, 0)
    rows <- .vlt_discrepancy_rows_native(dv, w, obs)
    contrib <- ifelse(wg1[obs + 1L] > 0, rows / wg1[obs + 1L], 0) - disc_g[obs + 1L]
    cbar <- sum(w * contrib) / W
    lev_between <- sum(wg1 * (disc_g - cbar)^2)
    lev_within <- sum(w * (contrib - disc_g[obs + 1L])^2)
    levene_F <- (lev_between / (G - 1)) / (lev_within / (W - G))
    levene_p <- if (is.finite(levene_F) && W > G) {
      stats::pf(levene_F, G - 1, W - G, lower.tail = FALSE)
    } else NA_real_
    table <- rbind(table, data.frame(factor = name, groups = G, pseudo_F = Fstat[1],
                                     pseudo_R2 = ss_between[1] / ss_total, p_value = p_value,
                                     levene_F = levene_F, levene_p = levene_p))
    anova[[name]] <- data.frame(source = c("between", "within", "total"),
                                SS = c(ss_between[1], ss_within[1], ss_total),
                                df = c(G - 1, W - G, W - 1),
                                discrepancy = c(ss_between[1], ss_within[1], ss_total) / W)
    groups[[name]] <- data.frame(group = levels(g), n = tabulate(obs + 1L, G),
                                 weight = wg1, discrepancy = disc_g)
  }
  rownames(table) <- NULL
  structure(list(table = table, anova = anova, groups = groups, permutations = permutations,
                 n = n, N = src$N, sample = src$sample, sample_from = src$from),
            class = "vlt_discrepancy")
}

#' @export
print.vlt_discrepancy <- function(x, digits = 4, ...) {
  what <- if (is.null(x$sample)) sprintf("%d sequences", x$n)
          else sprintf("a sample of %d of %d sequences (%s)", x$n, x$N, x$sample_from)
  cat(sprintf("Discrepancy analysis of %s, %d permutations\n", what, x$permutations))
  for (name in names(x$anova)) {
    cat(sprintf("\nFactor %s:\n", name))
    a <- x$anova[[name]]
    print(data.frame(source = a$source, SS = format(a$SS, digits = digits),
                     df = format(a$df, digits = digits), discrepancy = format(a$discrepancy, digits = digits)),
          row.names = FALSE)
    r <- x$table[x$table$factor == name, ]
    cat(sprintf("pseudo F = %s, pseudo R2 = %s, p = %s; Levene F = %s, p = %s\n",
                format(signif(r$pseudo_F, digits)), format(signif(r$pseudo_R2, digits)),
                format(signif(r$p_value, digits)), format(signif(r$levene_F, digits)),
                format(signif(r$levene_p, digits))))
    gr <- x$groups[[name]]
    gr$weight <- signif(gr$weight, digits)
    gr$discrepancy <- signif(gr$discrepancy, digits)
    print(gr, row.names = FALSE)
  }
  if (nrow(x$table) > 1L) {
    cat("\nEach factor alone:\n")
    tab <- x$table
    num <- vapply(tab, is.double, TRUE)
    tab[num] <- lapply(tab[num], signif, digits)
    print(tab, row.names = FALSE)
  }
  invisible(x)
}

# The distances, weights and groups the analysis reads: from a distance
# matrix, from the best sample of a clustering of a large set, or from a
# random sample of a set.
.vlt_discrepancy_source <- function(d, group, weights, seq, sample_size, dots) {
  if (inherits(d, "vlt_clara")) {
    if (is.null(seq)) .vlt_stop("seq", "must be the set of sequences that 'd' clusters")
    .vlt_check_seq(seq)
    N <- length(seq$lengths)
    if (length(d$clustering) != N) {
      .vlt_stop("seq", sprintf("holds %d sequences, but 'd' clusters %d", N, length(d$clustering)))
    }
    idx <- d$sample
    args <- c(list(method = d$method, norm = d$norm), dots)
    if (is.null(group)) group <- list(cluster = unname(d$clustering))
    return(.vlt_discrepancy_sampled(seq, idx, group, weights, args, N,
                                    "the best sample of the clustering"))
  }
  if (inherits(d, "vlt_seq")) {
    if (!is.null(seq)) .vlt_stop("seq", "is used only with a 'vlt_clara' result as 'd'")
    N <- length(d$lengths)
    if (is.null(sample_size)) sample_size <- min(N, 2000)
    sample_size <- .vlt_number(sample_size, "sample_size", min = 2, integer = TRUE)
    if (sample_size > N) {
      .vlt_stop("sample_size", sprintf("is larger than the set (%d sequences)", N))
    }
    idx <- if (sample_size == N) seq_len(N) else sort(sample.int(N, sample_size))
    if (is.null(group)) .vlt_stop("group", "is missing")
    return(.vlt_discrepancy_sampled(d, idx, group, weights, dots, N,
                                    if (sample_size == N) "the whole set" else "drawn at random"))
  }
  if (!is.null(sample_size)) .vlt_stop("sample_size", "is used only with a set of sequences as 'd'")
  if (!is.null(seq)) .vlt_stop("seq", "is used only with a 'vlt_clara' result as 'd'")
  if (length(dots)) .vlt_stop("...", "is used only with a set of sequences or a 'vlt_clara' result as 'd'")
  dd <- .vlt_dist_input(d)
  n <- dd$N
  dv <- if (dd$is_dist) as.double(dd$v) else as.double(stats::as.dist(dd$m))
  if (anyNA(dv) || any(!is.finite(dv))) .vlt_stop("d", "must hold finite distances")
  if (is.null(group)) .vlt_stop("group", "is missing")
  w <- .vlt_discrepancy_weights(weights, n)
  list(d = dv, n = n, N = n, weights = w, group = group, keep = seq_len(n), sample = NULL,
       from = NULL)
}

.vlt_discrepancy_sampled <- function(seq, idx, group, weights, args, N, from) {
  w <- if (is.null(weights)) .vlt_seq_weights(seq) else .vlt_discrepancy_weights(weights, N)
  sub <- seq[idx]
  if (is.null(args$method)) args$method <- "om"
  req <- .vlt_request(seq, args$method, if (is.null(args$norm)) "none" else args$norm,
                      args[setdiff(names(args), c("method", "norm"))])
  # Costs derived from the data are those of the whole set.
  extra <- .vlt_costs_from_set(req$method, req$args, seq, ncol(seq$codes))
  args[names(extra)] <- extra
  dv <- as.double(do.call(vlt_dist, c(list(sub), args, list(progress = FALSE))))
  list(d = dv, n = length(idx), N = N, weights = w[idx], group = group, keep = idx,
       sample = if (length(idx) == N) NULL else idx, from = from)
}

.vlt_discrepancy_weights <- function(weights, n) {
  if (is.null(weights)) return(rep(1, n))
  if (!is.numeric(weights) || length(weights) != n || any(!is.finite(weights)) || any(weights < 0)) {
    .vlt_stop("weights", sprintf("must hold %d non-negative finite weights, one per sequence", n))
  }
  as.double(weights)
}

# The factors, named, each as a factor over the analysed sequences: every
# grouping vector has one element per sequence of the set (N), of which
# `keep` are analysed.
.vlt_discrepancy_factors <- function(group, N, keep) {
  if (is.data.frame(group) || (is.list(group) && !is.object(group))) {
    if (!length(group)) .vlt_stop("group", "holds no factor")
    nm <- names(group)
    if (is.null(nm)) nm <- rep("", length(group))
    nm[!nzchar(nm)] <- paste0("group", which(!nzchar(nm)))
    out <- lapply(seq_along(group), function(k) group[[k]])
    names(out) <- nm
  } else {
    out <- list(group = group)
  }
  several <- length(out) > 1L || is.list(group)
  out[] <- lapply(seq_along(out), function(k) {
    g <- out[[k]]
    arg <- if (several) paste0("group$", names(out)[k]) else "group"
    if (!is.atomic(g) || length(g) != N) {
      .vlt_stop(arg, sprintf("must have one element per sequence (%d)", N))
    }
    g <- g[keep]
    if (anyNA(g)) {
      .vlt_stop(arg, sprintf("must not hold NA (%d sequences): leave those sequences out, or give them a group of their own",
                             sum(is.na(g))))
    }
    if (is.factor(g)) droplevels(g) else factor(g)
  })
  out
}
