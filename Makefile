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
#   make clean  remove build/

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake
CTEST ?= ctest

.PHONY: all setup run test test-default test-asan test-mingw \
        build-default build-asan build-mingw bench fuzz dist clean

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
test: build-mingw build-default build-asan
	@failed=; \
	for preset in default asan mingw; do \
	  echo "==== ctest --preset $$preset"; \
	  $(CTEST) --preset $$preset --parallel $(JOBS) || failed="$$failed $$preset"; \
	done; \
	if [ -n "$$failed" ]; then echo "==== FAILED test suites:$$failed"; exit 1; fi; \
	echo "==== all test suites passed (default, asan, mingw)"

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

# Fuzzing: builds the fuzz targets (fuzz/) with clang in build/fuzz. How
# long and on what they run is theirs to say; until they exist this builds
# the rest only.
fuzz: setup
	$(CMAKE) --preset fuzz
	$(CMAKE) --build --preset fuzz --parallel $(JOBS)

dist: setup
	scripts/dist

clean:
	rm -rf build
