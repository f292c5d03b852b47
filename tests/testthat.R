library(testthat)
library(veltris)

test_check("veltris")
