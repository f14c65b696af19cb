# The two commands of the README: `make demo` and `make test`.
BUILD ?= build
JOBS ?= 2

.PHONY: all deps build test demo clean

all: build

deps:
	bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@if [ -x scripts/run-demo ]; then bash scripts/run-demo $(BUILD); \
	else echo "The windows are not built yet: the demo comes with them."; fi

clean:
	rm -rf $(BUILD)
