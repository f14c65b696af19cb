# The commands of the README: `make demo`, `make test` and `make package`.
BUILD ?= build
JOBS ?= 2

.PHONY: all deps build test demo package clean

all: build

deps:
	bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Debian package, in $(BUILD)/: kessamont_<version>_<arch>.deb
package: build
	cmake --build $(BUILD) --target package

demo: build
	@if [ -x scripts/run-demo ]; then bash scripts/run-demo $(BUILD); \
	else echo "The windows are not built yet: the demo comes with them."; fi

clean:
	rm -rf $(BUILD)
