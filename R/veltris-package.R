#' veltris: fast dissimilarities between categorical state sequences
#'
#' @keywords internal
#' @useDynLib veltris
#' @importFrom utils head
"_PACKAGE"
