# veltris developer commands. Every target installs what it needs into a
# library inside the build tree, so nothing outside the checkout is touched.

R      ?= R
RSCRIPT?= Rscript
LIB    := $(CURDIR)/build/lib
export R_LIBS := $(LIB)

.PHONY: install test demo check clean sanitize valgrind fuzz

install:
	@mkdir -p $(LIB)
	MAKEFLAGS=-j$$(nproc) $(R) CMD INSTALL --no-multiarch --preclean --library=$(LIB) . > build/install.log 2>&1 || (cat build/install.log; exit 1)

test: install
	$(RSCRIPT) tools/run-tests.R

demo: install
	$(RSCRIPT) -e 'library(veltris); demo("veltris", package = "veltris", ask = FALSE, echo = FALSE)'

# The test suite and the fuzz script under AddressSanitizer and UBSan, from a
# separate build in build/lib-asan.
sanitize:
	bash tools/sanitize.sh

# A memcheck run over every entry point and metric; see tools/valgrind.R.
valgrind: install
	$(RSCRIPT) tools/valgrind.R

# Random malformed calls for FUZZ_SECONDS; a memory limit turns the scratch
# that some mutations ask for into allocation errors.
FUZZ_SECONDS ?= 60
fuzz: install
	ulimit -v 8388608 && $(RSCRIPT) tools/fuzz.R $(FUZZ_SECONDS)

clean:
	rm -rf build veltris.Rcheck veltris_*.tar.gz src/*.o src/*.so
