# Builds the reference site into build/site from the package installed in
# build/lib (make site). A help page that _pkgdown.yml does not place yet is
# listed under "Other" with a message, instead of stopping the build: the
# groups are edited by hand, the pages come with every new function.
# Needs no network.
suppressPackageStartupMessages(library(pkgdown))
# pkgdown would otherwise ask CRAN and Bioconductor whether the package is there.
options(pkgdown.internet = FALSE)
meta <- yaml::read_yaml("_pkgdown.yml")
placed <- unlist(lapply(meta$reference, `[[`, "contents"), use.names = FALSE)
rd <- sub("\\.Rd$", "", list.files("man", pattern = "\\.Rd$"))
internal <- vapply(file.path("man", paste0(rd, ".Rd")), function(f) {
  any(grepl("\\\\keyword\\{internal\\}", readLines(f, warn = FALSE)))
}, logical(1))
names_of <- function(f) {
  lines <- readLines(f, warn = FALSE)
  sub("^\\\\(name|alias)\\{(.*)\\}$", "\\2", grep("^\\\\(name|alias)\\{", lines, value = TRUE))
}
unplaced <- rd[!internal & !vapply(file.path("man", paste0(rd, ".Rd")), function(f) {
  any(names_of(f) %in% placed)
}, logical(1))]
override <- list()
if (length(unplaced)) {
  message("Not yet in a group of _pkgdown.yml (listed under \"Other\"): ",
          paste(unplaced, collapse = ", "))
  override$reference <- c(meta$reference, list(list(title = "Other", contents = as.list(unplaced))))
}
pkgdown::build_site(".", examples = TRUE, preview = FALSE, install = FALSE,
                    new_process = FALSE, override = override)
