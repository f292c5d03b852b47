# Distinct sequences: the groups of identical sequences of a set.

#' Distinct sequences
#'
#' The distinct sequences of a set (in the order of their first
#' appearance, with the labels of their first occurrence), how many times
#' each occurs, their summed weights, and the map from every sequence to its
#' distinct one. Distances computed on the distinct set and expanded with
#' the map are those of the full set, for every method; clustering the
#' distinct set with the counts (or summed weights) as `members` is
#' clustering the full set.
#'
#' @section Weighted clustering:
#' With `u <- vlt_distinct(s)` and `du <- vlt_dist(u$seq, ...)`, clustering
#' the distinct sequences with their counts `u$count` (or summed case
#' weights `u$weight`) as the sizes of the items is clustering the whole
#' set, where each sequence counts as many times as it occurs (or with its
#' weight):
#' * [stats::hclust()] with `members = u$count` reads the distances as
#'   distances between groups of that many identical sequences. For the
#'   methods `"single"`, `"complete"`, `"average"`, `"mcquitty"`,
#'   `"centroid"` and `"median"` these are the distances themselves, so
#'   `hclust(du, method, members = u$count)` merges as `hclust()` of the
#'   whole set does (without the merges at height 0 of identical
#'   sequences). Ward's methods merge on the increase of the within-group
#'   sum of squares, which for two groups of `a` and `b` identical
#'   sequences at distance `d` is that of two single sequences at distance
#'   `d sqrt(2 a b / (a + b))` (`"ward.D2"`; `d * 2 a b / (a + b)` for
#'   `"ward.D"`), so scale the distances first (see the example).
#' * [cluster::pam()] takes no weights. With counts, give it the matrix of
#'   the whole set expanded from the distinct one,
#'   `as.dist(as.matrix(du)[u$map, u$map])`: only the distinct pairs were
#'   computed. With case weights that are not counts, cluster by a method
#'   that takes them (as above) and find each group's weighted medoid with
#'   `vlt_medoids(du, groups, weights = u$weight)`.
#'
#' `cutree(h, k)[u$map]` gives the group of every sequence of the set. The
#' same recipes weigh the sequences of any set by their case weights:
#' `members = weights(s)`.
#'
#' @param seq A [vlt_seq()] object.
#' @return A list with `seq` (the distinct sequences, a `vlt_seq` whose
#'   weights are the summed weights), `count` (integer, one per distinct
#'   sequence), `weight` (the summed weights) and `map` (integer, one per
#'   sequence of `seq`: the number of its distinct sequence).
#' @examples
#' s <- vlt_seq(rbind(a = c("x", "y"), b = c("y", "y"), c = c("x", "y")))
#' u <- vlt_distinct(s)
#' u$count
#' u$map
#' d <- vlt_dist(u$seq, "hamming")
#' full <- as.matrix(d)[u$map, u$map]
#' dimnames(full) <- list(names(s), names(s))
#' as.dist(full)
#' hclust(d, "average", members = u$count)
#' # Ward's method: distances scaled by the sizes of the two items.
#' w <- u$count
#' h <- hclust(as.dist(as.matrix(d) * sqrt(2 * outer(w, w) / outer(w, w, "+"))),
#'             "ward.D2", members = w)
#' cutree(h, 2)[u$map]
#' @export
vlt_distinct <- function(seq) {
  .vlt_check_seq(seq)
  groups <- .vlt_row_groups(seq$codes, seq$durations)
  first <- groups$first
  map <- groups$map
  weight <- .vlt_seq_group_sums_native(.vlt_seq_weights(seq), map, length(first))
  u <- seq[first]
  u$weights <- weight
  list(seq = u, count = tabulate(map, length(first)), weight = weight, map = map)
}

# One string per row that is equal for two rows exactly when their states
# (and durations, when given) are equal. Durations are written in
# hexadecimal, which keeps every bit.
.vlt_row_keys <- function(codes, durations = NULL) {
  n <- nrow(codes)
  L <- ncol(codes)
  if (L == 0L) return(rep("", n))
  key <- do.call(paste, c(lapply(seq_len(L), function(p) codes[, p]), sep = " "))
  if (!is.null(durations)) {
    dkey <- do.call(paste, c(lapply(seq_len(L), function(p) sprintf("%a", durations[, p])), sep = " "))
    key <- paste(key, dkey, sep = "|")
  }
  key
}

# The groups of identical rows of a code matrix (and of the durations, when
# given), as the keys above find them: list(map, first, missing), the number
# (from 1) of each row's group in order of first appearance, the first row of
# each group, and whether a code is NA. Hashed in compiled code, with every
# colliding pair of rows compared in full.
.vlt_row_groups <- function(codes, durations = NULL) {
  if (!is.integer(codes)) storage.mode(codes) <- "integer"
  if (!is.null(durations) && !is.double(durations)) storage.mode(durations) <- "double"
  .vlt_seq_groups_native(codes, c(nrow(codes), ncol(codes)), durations)
}
