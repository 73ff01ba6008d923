# Entry points for a new user and for CI. Every target first makes sure the
# Debian packages are there (scripts/setup), then drives CMake presets
# (CMakePresets.json): default = native RelWithDebInfo, asan = native with
# AddressSanitizer + UBSan, mingw = 32-bit Windows build whose test programs
# run under wine.
#
#   make run    build (default) and run the tool on samples/sample.gif
#   make test   build default, asan and mingw; run all three test suites
#   make bench  build with ZEROV_BUILD_BENCH=ON (build/bench), run every zerov_bench_* program
#   make fuzz   build the fuzz targets with clang (ZEROV_BUILD_FUZZ=ON, build/fuzz)
#   make dist   dist/zerov-windows.zip and dist/zerov-linux.tar.gz, ready to ship
#   make install  the tool, module, manual page, completion and copyright under
#                 $(DESTDIR)$(PREFIX), the programs stripped (install-strip: the same)
#   make deb    dist/zerov_VERSION_ARCH.deb (CPack; dependencies from dpkg-shlibdeps)
#   make clean  remove build/

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake
CTEST ?= ctest

.PHONY: all setup run test test-default test-asan test-mingw \
        build-default build-asan build-mingw build-fuzz build-tsan bench fuzz fuzz-targets dist clean \
        install install-strip deb

all: build-default

setup:
	@scripts/setup

build-default build-asan build-mingw: build-%: setup
	$(CMAKE) --preset $*
	$(CMAKE) --build --preset $* --parallel $(JOBS)

run: build-default
	scripts/run-sample build/default

# The mingw build comes first: the native module test inspects the Windows
# module it produces. Every suite runs even when an earlier one failed, and
# the target fails if any did.
test: build-mingw build-default build-asan build-fuzz build-tsan
	@failed=; \
	for preset in default asan mingw; do \
	  echo "==== ctest --preset $$preset"; \
	  $(CTEST) --preset $$preset --parallel $(JOBS) || failed="$$failed $$preset"; \
	done; \
	echo "==== ThreadSanitizer: documents on eight threads"; \
	TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/threads/zerov_threads_tests || failed="$$failed tsan"; \
	echo "==== ThreadSanitizer: a PNG deflated in strips on several threads"; \
	TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/cli/zerov_png_deflate_test || failed="$$failed tsan"; \
	echo "==== fuzz smoke: every target for $(FUZZ_SMOKE_SECONDS) s, then the regression files"; \
	$(MAKE) --no-print-directory fuzz-targets FUZZ_SECONDS=$(FUZZ_SMOKE_SECONDS) || failed="$$failed fuzz"; \
	scripts/fuzz-run --replay || failed="$$failed fuzz-replay"; \
	if [ -n "$$failed" ]; then echo "==== FAILED test suites:$$failed"; exit 1; fi; \
	echo "==== all test suites passed (default, asan, mingw, tsan, fuzz smoke)"

test-default test-asan test-mingw: test-%: build-%
	$(CTEST) --preset $* --parallel $(JOBS)

# Benchmarks: every target named zerov_bench_*, each printing its ratios
# against the peer codecs it measures in the same run.
bench: setup
	$(CMAKE) --preset bench
	$(CMAKE) --build --preset bench --parallel $(JOBS)
	@benches=$$(find build/bench -type f -name 'zerov_bench_*' -perm -u+x 2>/dev/null | sort); \
	if [ -z "$$benches" ]; then echo "make bench: no zerov_bench_* programs are built yet"; exit 1; fi; \
	for b in $$benches; do echo "==== $$b"; $$b || exit 1; done

# Fuzzing: the clang build of the four libFuzzer targets (fuzz/) in
# build/fuzz; `make fuzz` runs each for FUZZ_SECONDS (all four at once),
# `make test` for FUZZ_SMOKE_SECONDS as a smoke check.
FUZZ_TARGETS := open codec roundtrip host
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 60

build-fuzz: setup
	$(CMAKE) --preset fuzz
	$(CMAKE) --build --preset fuzz --parallel $(JOBS) --target $(addprefix zerov_fuzz_,$(FUZZ_TARGETS)) zerov_fuzz_seeds

fuzz: build-fuzz
	$(MAKE) --no-print-directory fuzz-targets
	scripts/fuzz-run --replay

fuzz-targets:
	@pids=; for t in $(FUZZ_TARGETS); do \
	  scripts/fuzz-run $$t $(FUZZ_SECONDS) -close_fd_mask=3 & pids="$$pids $$!"; \
	done; \
	status=0; for p in $$pids; do wait $$p || status=1; done; exit $$status

# ThreadSanitizer build of the thread-safety tests only (tsan cannot share a
# build with the other sanitizers).
build-tsan: setup
	$(CMAKE) --preset tsan
	$(CMAKE) --build --preset tsan --parallel $(JOBS) --target zerov_threads_tests zerov_png_deflate_test

dist: setup
	scripts/dist

# PREFIX is where the files go on the target system, DESTDIR a staging root
# put before it (for packaging). What a user runs carries no debug
# information: the installed programs are stripped (the build keeps it).
# INSTALL_FROM names another build folder to install (the package test's).
PREFIX ?= /usr/local
DESTDIR ?=
INSTALL_FROM ?= build/default
install install-strip: build-default
	DESTDIR="$(DESTDIR)" $(CMAKE) --install "$(INSTALL_FROM)" --prefix "$(PREFIX)" --strip

deb: build-default
	mkdir -p dist
	cd build/default && cpack -G DEB -B "$(CURDIR)/dist/deb"
	mv dist/deb/*.deb dist/
	rm -rf dist/deb

clean:
	rm -rf build
