# Longest-common-prefix distances between five small sequences, computed by
# the native pairwise driver.
seqs <- list(c(0L, 1L, 1L, 2L), c(0L, 1L, 2L), c(0L, 1L, 1L, 2L), c(2L, 2L), integer(0))
lens <- lengths(seqs)
m <- matrix(0L, length(seqs), max(lens))
for (i in seq_along(seqs)) if (lens[i]) m[i, seq_len(lens[i])] <- seqs[[i]]
key <- vapply(seqs, paste, "", collapse = ",")
first <- !duplicated(key)
members <- lapply(key[first], function(k) which(key == k))
d <- .Call("cstringdistanceOO", m[first, , drop = FALSE], c(sum(first), ncol(m)),
           lens[first], list(sign = 1L), 0L, as.integer(c(0, cumsum(lengths(members)))),
           as.integer(unlist(members)), 2L, PACKAGE = "veltris")
attributes(d) <- list(Size = length(seqs), Labels = key, Diag = FALSE, Upper = FALSE,
                      class = "dist")
print(d)
