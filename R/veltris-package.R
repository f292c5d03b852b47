#' veltris: fast dissimilarities between categorical state sequences
#'
#' @keywords internal
#' @useDynLib veltris
"_PACKAGE"
