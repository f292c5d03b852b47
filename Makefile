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

# R CMD build and R CMD check --no-manual of the tarball, inside build/.
# Fails on any ERROR or WARNING (the NOTE about native routine registration
# is expected: the library registers none). Needs no network.
check:
	@mkdir -p build
	rm -rf build/veltris.Rcheck build/veltris_*.tar.gz
	cd build && $(R) CMD build --no-manual --no-build-vignettes $(CURDIR) > build.log 2>&1 || (cat build.log; exit 1)
	cd build && _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  $(R) CMD check --no-manual veltris_*.tar.gz > check.log 2>&1; status=$$?; cat check.log; \
	  if [ $$status -ne 0 ] || grep -q -E '^\* .*\.\.\. *(ERROR|WARNING)' check.log || grep -q -E '^Status: .*(ERROR|WARNING)' check.log; then \
	    echo "R CMD check found errors or warnings"; exit 1; fi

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
