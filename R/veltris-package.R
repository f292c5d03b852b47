#' veltris: fast dissimilarities between categorical state sequences
#'
#' @keywords internal
#' @useDynLib veltris, .registration = FALSE
"_PACKAGE"
