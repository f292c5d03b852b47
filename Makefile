# veltris developer commands. Every target installs what it needs into a
# library inside the build tree, so nothing outside the checkout is touched.

R      ?= R
RSCRIPT?= Rscript
LIB    := $(CURDIR)/build/lib
export R_LIBS := $(LIB)
# The slowest test files skip on CRAN's machines only; every target here runs them.
export NOT_CRAN := true

.PHONY: install test demo doc doc-check bench check clean sanitize valgrind fuzz layers portable site site-check

install:
	@mkdir -p $(LIB)
	MAKEFLAGS=-j$$(nproc) $(R) CMD INSTALL --no-multiarch --preclean --library=$(LIB) . > build/install.log 2>&1 || (cat build/install.log; exit 1)

test: install
	$(RSCRIPT) tools/run-tests.R

demo: install
	$(RSCRIPT) -e 'library(veltris); demo("veltris", package = "veltris", ask = FALSE, echo = FALSE)'

# Regenerates man/ and NAMESPACE from the roxygen comments of R/. The code is
# loaded from the package installed in build/lib, so nothing is compiled in
# the source tree.
doc: install
	$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = "installed")'

# Fails when the committed man/ or NAMESPACE differ from what the roxygen
# comments generate: runs roxygen on a copy in build/doc-check and compares.
doc-check: install
	rm -rf build/doc-check && mkdir -p build/doc-check/veltris
	cp -R DESCRIPTION NAMESPACE R man build/doc-check/veltris/
	cd build/doc-check/veltris && $(RSCRIPT) -e 'roxygen2::roxygenise(load_code = "installed")' \
	  > ../roxygen.log 2>&1 || (cat ../roxygen.log; exit 1)
	@diff -r man build/doc-check/veltris/man && diff NAMESPACE build/doc-check/veltris/NAMESPACE \
	  || (echo "man/ or NAMESPACE differ from what the roxygen comments generate: run 'make doc' and commit the result"; exit 1)

# Lists every file of src/ by floor with its includes; fails on an include
# of a higher floor or a cycle (tools/layers.R).
layers:
	$(RSCRIPT) tools/layers.R

# Runs every benchmark script under bench/ with its default settings and
# prints its tables; `make bench BENCH=bench/om.R` runs one.
BENCH ?= $(sort $(wildcard bench/*.R))
bench: install
	@for f in $(BENCH); do \
	  echo "==== $$f"; \
	  $(RSCRIPT) $$f || { echo "$$f failed"; exit 1; }; \
	done

# The committed documentation must be what the roxygen comments generate
# (see doc-check); then R CMD build (which builds the vignettes) and
# R CMD check --as-cran of the tarball, inside build/, with CRAN's incoming
# checks of the DESCRIPTION (not their remote part, which asks CRAN's
# servers). The package installed by the check is stripped of its debug
# information (_R_SHLIB_STRIP_ with R_STRIP_SHARED_LIB = CHECK_STRIP): R's
# default -g makes the library several times larger, and its installed size a
# NOTE. R's own strip command (--strip-unneeded) would also drop the symbol
# table that the check reads to see how the library registers its entry
# points, so --strip-debug; set CHECK_STRIP to your platform's command. The
# system clock is checked against a time server only when
# _R_CHECK_SYSTEM_CLOCK_ is TRUE (off by default: a machine without network
# gets a NOTE that says nothing about the package). The PDF manual is built
# where pdflatex is found (without the inconsolata font, Rd2pdf's typewriter
# font, when it is not installed: R_RD4PDF), else skipped with a message.
# Fails on any ERROR or WARNING.
_R_CHECK_SYSTEM_CLOCK_ ?= FALSE
CHECK_STRIP ?= strip --strip-debug
check: doc-check
	@mkdir -p build
	rm -rf build/veltris.Rcheck build/veltris_*.tar.gz
	cd build && $(R) CMD build --no-manual $(CURDIR) > build.log 2>&1 || (cat build.log; exit 1)
	@manual=; if ! command -v pdflatex >/dev/null 2>&1; then manual=--no-manual; \
	  echo "check: no pdflatex, so no PDF manual (texlive-latex-base, texlive-latex-recommended, texlive-fonts-recommended)"; \
	elif [ -z "$${R_RD4PDF:-}" ] && [ -z "$$(kpsewhich inconsolata.sty 2>/dev/null)" ]; then \
	  export R_RD4PDF=times,hyper; echo "check: inconsolata.sty not found, the PDF manual uses the default typewriter font"; fi; \
	cd build && _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_=true _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  _R_CHECK_SYSTEM_CLOCK_=$(_R_CHECK_SYSTEM_CLOCK_) _R_SHLIB_STRIP_=true R_STRIP_SHARED_LIB="$(CHECK_STRIP)" \
	  $(R) CMD check --as-cran $$manual veltris_*.tar.gz > check.log 2>&1; status=$$?; cat check.log; \
	  if [ $$status -ne 0 ] || grep -q -E '^\* .*\.\.\. *(ERROR|WARNING)' check.log || grep -q -E '^Status: .*(ERROR|WARNING)' check.log; then \
	    echo "R CMD check found errors or warnings"; exit 1; fi

# The package with the portable kernels only (VELTRIS_PORTABLE=1, read by
# src/Makevars), as on a processor without x86 vector units: built from a copy
# of the tree into build/lib-portable, checked to hold no x86 kernel, then the
# whole test suite against it.
portable:
	rm -rf build/lib-portable build/portable-src
	mkdir -p build/lib-portable build/portable-src
	tar --exclude=./build --exclude=./.git --exclude='./src/*.o' --exclude='./src/*.so' -cf - . \
	  | tar -xf - -C build/portable-src
	VELTRIS_PORTABLE=1 MAKEFLAGS=-j$$(nproc) $(R) CMD INSTALL --no-multiarch --library=build/lib-portable \
	  build/portable-src > build/portable-install.log 2>&1 || (cat build/portable-install.log; exit 1)
	R_LIBS=$(CURDIR)/build/lib-portable $(RSCRIPT) -e 'library(veltris); k <- .Call("vltSimdProbe", PACKAGE = "veltris")[-1]; cat("portable build, kernels:", k, "\n"); if (!identical(k, "portable")) stop("the portable build has x86 kernels")'
	R_LIBS=$(CURDIR)/build/lib-portable $(RSCRIPT) tools/run-tests.R

# The reference site, from the package installed in build/lib, into
# build/site (_pkgdown.yml, tools/site-build.R); needs pkgdown, no network.
site: install
	$(RSCRIPT) tools/site-build.R

# Opens the built site in headless Chromium: the home page, one reference
# page and every article; fails on a broken link, a missing image, a console
# error or a request that leaves the machine (tools/site-check.js). Skips
# with a message when Chromium or Node.js is missing.
site-check: site
	@if ! command -v node >/dev/null 2>&1; then echo "site-check: skipped, Node.js is not installed"; \
	elif [ -z "$${CHROMIUM:-$$(command -v chromium || command -v chromium-browser || command -v google-chrome || true)}" ]; then \
	  echo "site-check: skipped, no Chromium found (set CHROMIUM to its path)"; \
	else node tools/site-check.js build/site; fi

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
