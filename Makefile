# The two set-up commands of the README, `make demo` and `make test`; and
# `make package`, `make bench`, `make bench-large`, `make fuzz`, `make soak`.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
WIN_BUILD ?= build-win64
JOBS ?= 2
# Compiler-cache hits across clones of the project.
export CCACHE_BASEDIR := $(CURDIR)
# The engine's tests that run again under the sanitizers: all but the soak
# and the large reading, which the plain build runs.
ASAN_TESTS_EXCLUDE ?= soak|large

.PHONY: all deps build test test-plain test-asan test-fuzz demo package clean build-asan build-fuzz fuzz soak bench bench-large \
	deps-windows toolchain-windows build-windows windows test-windows run-test-windows \
	windows-toolchain-archive

all: build

deps:
	bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Every test of the plain build, then the engine's tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, then each fuzz target for a few seconds, then
# the Windows build's tests under Wine. Any finding fails the run.
#
# The Windows side (its toolchain, build and packages: `make windows`) is made
# beside the Linux builds and tests, at the lowest priority, with its output in
# $(WIN_LOG). On a new machine its toolchain is the longest step (most of an
# hour); the Linux side, mostly its three builds, takes about half an hour and
# leaves gaps (configuring, linking) that the toolchain fills. One after the
# other, the two did not fit in CI's 90 minutes on a slow machine; side by side
# a cold run took 74 minutes here. A Linux failure ends the Windows side too.
WIN_LOG ?= $(WIN_BUILD).log
test: deps deps-windows
	@echo "make test: the Windows toolchain, build and packages are made beside the Linux tests (log: $(WIN_LOG))"
	@rm -f $(WIN_LOG); \
	setsid -w nice -n 19 $(MAKE) --no-print-directory windows >$(WIN_LOG) 2>&1 </dev/null & side=$$!; \
	trap 'kill -TERM -'$$side' 2>/dev/null; exit 130' INT TERM; \
	rc=0; $(MAKE) --no-print-directory test-plain test-asan test-fuzz || rc=$$?; \
	if [ $$rc -ne 0 ]; then kill -TERM -$$side 2>/dev/null; wait $$side; exit $$rc; fi; \
	echo "make test: the Linux tests passed; waiting for the Windows build"; \
	wrc=0; wait $$side || wrc=$$?; \
	grep -E '^build-(toolchain|history-deps): ' $(WIN_LOG) || true; \
	if [ $$wrc -ne 0 ]; then \
	  echo "make test: the Windows build failed ($(WIN_LOG) ends:)"; tail -n 100 $(WIN_LOG); exit $$wrc; \
	fi; \
	$(MAKE) --no-print-directory run-test-windows

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE windows_e2e

# The Debian package, in $(BUILD)/: kessamont_<version>_<arch>.deb
package: build
	cmake --build $(BUILD) --target package

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKESSAMONT_SANITIZE=ON -DKESSAMONT_BUILD_GUI=OFF -DKESSAMONT_BUILD_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -LE '$(ASAN_TESTS_EXCLUDE)'

build-fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DKESSAMONT_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

test-fuzz: build-fuzz
	cd $(FUZZ_BUILD) && KESSAMONT_FUZZ_SECONDS=10 ctest --output-on-failure -j $(JOBS) -L fuzz

# Each fuzz target for a minute.
fuzz: build-fuzz
	cd $(FUZZ_BUILD) && KESSAMONT_FUZZ_SECONDS=60 ctest --output-on-failure -j $(JOBS) -L fuzz

# A long soak: a thousand checks of larger communities.
soak: build
	cd $(BUILD) && KESSAMONT_SOAK_CHECKS=1000 KESSAMONT_SOAK_MIN_MEMBERS=200 \
	  KESSAMONT_SOAK_MAX_MEMBERS=1500 ./tests/member_soak_test

demo: build
	@if [ -x scripts/run-demo ]; then bash scripts/run-demo $(BUILD); \
	else echo "The windows are not built yet: the demo comes with them."; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD)

# The Windows build, made here with MinGW-w64 against Qt, OpenSSL and wget
# built from Debian's source packages (scripts/win64/build-toolchain: most of
# an hour once, cached in ~/.cache/kessamont), and tested under Wine.
deps-windows:
	bash scripts/win64/install-deps

# SQLite first: it is small, and beside the Linux tests it is done before the
# long Qt build rather than after it.
toolchain-windows: deps-windows
	bash scripts/win64/build-history-deps
	bash scripts/win64/build-toolchain

# The Windows toolchain's prefixes of the current key, packed as prebuilt
# archives (scripts/win64/pack-prefix): $(WIN_BUILD)/toolchain/<prefix>.tar.xz
# with their SHA256SUMS. A folder of such archives named by
# KESSAMONT_WIN64_ARCHIVES is where toolchain-windows looks before building.
windows-toolchain-archive: toolchain-windows
	bash scripts/win64/pack-prefix "$$(bash scripts/win64/build-history-deps --print-prefix)" $(WIN_BUILD)/toolchain
	bash scripts/win64/pack-prefix "$$(bash scripts/win64/build-toolchain --print-prefix)" $(WIN_BUILD)/toolchain

build-windows: toolchain-windows
	. "$$(bash scripts/win64/build-toolchain --print-prefix)/env.sh" && \
	. "$$(bash scripts/win64/build-history-deps --print-prefix)/env.sh" && \
	cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE="$$QT_WIN64_TOOLCHAIN" \
	  -DQT_ADDITIONAL_PACKAGES_PREFIX_PATH="$$GTEST_WIN64_PREFIX" \
	  -DSQLite3_INCLUDE_DIR="$$SQLITE_WIN64_PREFIX/include" \
	  -DSQLite3_LIBRARY="$$SQLITE_WIN64_PREFIX/lib/libsqlite3.a" \
	  -DKESSAMONT_WGET_WIN64_DIR="$$WGET_WIN64_DIR" -DKESSAMONT_BUILD_BENCH=OFF \
	  -DKESSAMONT_LINUX_FAKE_SITE="$(CURDIR)/$(BUILD)/tools/fake_site/fake_site"
	cmake --build $(WIN_BUILD) -j $(JOBS)

# $(WIN_BUILD)/kessamont-<version>-win64.zip and kessamont-<version>-setup.exe
windows: build-windows
	cd $(WIN_BUILD) && cpack

# Every test of the Windows build under Wine (the Wine server goes at the
# end), then the packages end to end, driven from the Linux build. Not the
# soak, nor the large reading: under Wine a program that starts thousands
# of wget.exe one after another meets starts that fail ("Internal error").
test-windows: windows build
	$(MAKE) --no-print-directory run-test-windows

# The same, on builds made before.
run-test-windows:
	cd $(WIN_BUILD) && rc=0; ctest --output-on-failure -j $(JOBS) -LE 'soak|large|wine_open' || rc=$$?; \
	  WINEPREFIX=$$PWD/wine wineserver -k 2>/dev/null; exit $$rc
	cd $(BUILD) && ctest --output-on-failure -L windows_e2e

# The benchmarks' tables (README, "Large communities").
bench: build
	bash scripts/run-bench $(BUILD)

bench-large: build
	bash scripts/run-bench $(BUILD) --large
