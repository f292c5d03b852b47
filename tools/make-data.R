# Derives the data set `transplant` from the heart-transplant panel `cav` of
# the msm package (Debian: r-cran-msm) and saves it to data/transplant.rda.
# Run once from the package root: Rscript tools/make-data.R
#
# Each patient's examinations (approximately yearly angiograms, and the date
# of death when it happened) are read on a grid of whole years after the
# transplant, year 0 to year 10: the state at year k is the last one observed
# at or before year k (an examination counts for the first whole year at or
# after it, the latest of them when several do), and a year without an
# examination of its own keeps the state of the year before. A sequence ends
# at the year of the patient's last examination within ten years (the first
# whole year at or after it), so that no state, death included, is moved
# back to a time before it was observed.
suppressPackageStartupMessages(library(msm))
cav <- msm::cav
states <- c("none", "mild", "severe", "dead")
years <- 0:10
ids <- unique(cav$PTNUM)
seqs <- matrix(NA_character_, length(ids), length(years),
               dimnames = list(NULL, paste0("y", years)))
info <- data.frame(id = ids, sex = NA_character_, age = NA_real_, donor_age = NA_real_,
                   diagnosis = NA_character_, stringsAsFactors = FALSE)
for (k in seq_along(ids)) {
  rows <- cav[cav$PTNUM == ids[k], ]
  rows <- rows[order(rows$years), ]
  # The first whole year at or after each examination.
  yr <- ceiling(rows$years)
  keep <- yr <= max(years)
  yr <- yr[keep]
  st <- rows$state[keep]
  # The last examination of each year stands for that year.
  last <- !duplicated(yr, fromLast = TRUE)
  yr <- yr[last]
  st <- st[last]
  out <- rep(NA_integer_, length(years))
  out[yr + 1L] <- st
  end <- max(yr) + 1L
  for (p in seq_len(end)) if (is.na(out[p])) out[p] <- out[p - 1L]
  seqs[k, seq_len(end)] <- states[out[seq_len(end)]]
  info$sex[k] <- if (rows$sex[1] == 1) "female" else "male"
  info$age[k] <- round(rows$age[1], 1)
  info$donor_age[k] <- rows$dage[1]
  info$diagnosis[k] <- as.character(rows$pdiag[1])
}
info$sex <- factor(info$sex, levels = c("male", "female"))
info$diagnosis <- factor(info$diagnosis)
seqdf <- as.data.frame(lapply(as.data.frame(seqs, stringsAsFactors = FALSE), factor, levels = states))
transplant <- cbind(info, seqdf)
row.names(transplant) <- as.character(transplant$id)
stopifnot(nrow(transplant) == 622L)
save(transplant, file = "data/transplant.rda", compress = "xz", version = 2)
cat(sprintf("transplant: %d patients, %d yearly positions\n", nrow(transplant), length(years)))

# The same panel in its long form, as it was recorded: one row per
# examination (and one for the death), with the time in years since the
# transplant. Nothing is placed on a grid or filled in, so the years without
# an examination are simply absent.
transplant_long <- data.frame(id = cav$PTNUM, years = cav$years,
                              state = factor(states[cav$state], levels = states))
transplant_long <- transplant_long[order(match(transplant_long$id, ids), transplant_long$years), ]
row.names(transplant_long) <- NULL
stopifnot(nrow(transplant_long) == nrow(cav), !anyDuplicated(transplant_long[c("id", "years")]))
save(transplant_long, file = "data/transplant_long.rda", compress = "xz", version = 2)
cat(sprintf("transplant_long: %d examinations of %d patients\n", nrow(transplant_long),
            length(unique(transplant_long$id))))
