#' Yearly CAV states of heart-transplant recipients
#'
#' The grade of cardiac allograft vasculopathy (CAV, a deterioration of the
#' arterial walls of the transplanted heart) of 622 heart-transplant
#' recipients of Papworth Hospital (U.K.), year by year from the transplant
#' (year 0) to ten years after it, with death as a final state.
#'
#' Derived from the panel data `cav` of the \pkg{msm} package, in which each
#' row is an approximately yearly angiographic examination or the date of
#' death. The state at year k is the last one observed at or before year k
#' after the transplant (the rule `grid_rule = "last"` of [vlt_seq_long()]):
#' an examination counts for the first whole year at or after it (the latest
#' of them when several do), and a year without an examination of its own
#' keeps the state of the year before. A sequence ends at the year of the
#' patient's last examination within ten years, so sequences have different
#' lengths and the columns after the end are `NA`. No state is moved back in
#' time: a patient who died four months after the transplant is `"none"` at
#' year 0 (the examination at the transplant) and `"dead"` at year 1. The
#' examinations themselves, one row each, are in [transplant_long];
#' `vlt_seq_long(transplant_long, time = "years", grid = 0:10)` gives the
#' same sequences. The script that derives the data, `tools/make-data.R`, is
#' in the source repository of veltris.
#'
#' @format A data frame with 622 rows (patients) and 16 columns:
#' \describe{
#'   \item{id}{patient identification number}
#'   \item{sex}{recipient's sex, a factor (`male`, `female`)}
#'   \item{age}{recipient's age at the transplant, in years}
#'   \item{donor_age}{age of the heart donor, in years}
#'   \item{diagnosis}{primary diagnosis (reason for the transplant), a
#'     factor; IHD is ischaemic heart disease, IDC idiopathic dilated
#'     cardiomyopathy}
#'   \item{y0}{state at the transplant (year 0), a factor with levels
#'     `none` (no CAV), `mild` (mild or moderate CAV), `severe` (severe
#'     CAV) and `dead`}
#'   \item{y1}{state 1 year after the transplant, the same factor}
#'   \item{y2}{state 2 years after the transplant, the same factor}
#'   \item{y3}{state 3 years after the transplant, the same factor}
#'   \item{y4}{state 4 years after the transplant, the same factor}
#'   \item{y5}{state 5 years after the transplant, the same factor}
#'   \item{y6}{state 6 years after the transplant, the same factor}
#'   \item{y7}{state 7 years after the transplant, the same factor}
#'   \item{y8}{state 8 years after the transplant, the same factor}
#'   \item{y9}{state 9 years after the transplant, the same factor}
#'   \item{y10}{state 10 years after the transplant, the same factor}
#' }
#' @source Papworth Hospital, U.K., through the data set `cav` of the R
#'   package \pkg{msm} by Christopher Jackson (licence GPL (>= 2); Debian
#'   package r-cran-msm). This derived data set is distributed under the
#'   same licence, GPL (>= 2).
#' @references Sharples, L.D., Jackson, C.H., Parameshwar, J., Wallwork, J.
#'   and Large, S.R. (2003). Diagnostic accuracy of coronary angiopathy and
#'   risk factors for post-heart-transplant cardiac allograft vasculopathy.
#'   Transplantation 76(4), 679-682.
#' @examples
#' s <- vlt_seq(transplant[, paste0("y", 0:10)])
#' summary(s)
"transplant"

#' CAV examinations of heart-transplant recipients, one row per examination
#'
#' The panel behind [transplant] in its long form, as it was recorded: one
#' row per angiographic examination of the 622 heart-transplant recipients
#' of Papworth Hospital (U.K.), and one row for the death of those who died,
#' with the time in years since the transplant. The examinations were
#' planned yearly but happened at irregular times, and many patients missed
#' years: nothing is placed on a grid or filled in here, so the years
#' without an examination are absent. [vlt_seq_long()] builds sequences
#' from it (see the example).
#'
#' @format A data frame with 2846 rows (examinations) and 3 columns, sorted
#'   by patient (in the order of [transplant]) and time:
#' \describe{
#'   \item{id}{patient identification number, as in [transplant]}
#'   \item{years}{time of the examination (or of the death) in years since
#'     the transplant}
#'   \item{state}{the grade of CAV found, a factor with levels `none`,
#'     `mild` (mild or moderate), `severe`, and `dead`}
#' }
#' @source Papworth Hospital, U.K., through the data set `cav` of the R
#'   package \pkg{msm} by Christopher Jackson (licence GPL (>= 2); Debian
#'   package r-cran-msm): its columns `PTNUM`, `years` and `state` (coded 1
#'   to 4), with the state named. Distributed under the same licence, GPL
#'   (>= 2). The script that derives it, `tools/make-data.R`, is in the
#'   source repository of veltris.
#' @references Sharples, L.D., Jackson, C.H., Parameshwar, J., Wallwork, J.
#'   and Large, S.R. (2003). Diagnostic accuracy of coronary angiopathy and
#'   risk factors for post-heart-transplant cardiac allograft vasculopathy.
#'   Transplantation 76(4), 679-682.
#' @examples
#' # The state last observed at or before each year (the data `transplant`):
#' s <- suppressWarnings(vlt_seq_long(transplant_long, time = "years", grid = 0:10))
#' s
#' # A state known for more than two years is missing, kept as the state "*":
#' vlt_seq_long(transplant_long, time = "years", grid = 0:10, max_gap = 2,
#'              na_middle = "state")
"transplant_long"
