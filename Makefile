# Varnix: `make run` builds and starts the program, `make test` builds and runs every test.
SHELL := /bin/bash
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build fuzz-build run test fuzz bench package clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Builds and starts Varnix (on a virtual display when there is none).
run: build
	scripts/run $(BUILD)

fuzz-build: deps
	CC=clang-19 CXX=clang++-19 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVARNIX_FUZZ=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Every test: unit, integration, window, printer and end-to-end tests (the end-to-end run uses a
# second build of the program with test settings), then each fuzz target for a short bounded
# time. Failing tests are shown with their output.
test: build fuzz-build
	tests/e2e/build $(BUILD)/e2e
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS)

# Longer fuzzing runs (five minutes per target by default), and the URL pattern differential test
# on more pairs.
FUZZ_SECONDS ?= 300
URL_PATTERN_PAIRS ?= 200000
fuzz: fuzz-build
	cmake -S . -B $(FUZZ_BUILD) -DVARNIX_FUZZ_SECONDS=$(FUZZ_SECONDS) -DVARNIX_URL_PATTERN_PAIRS=$(URL_PATTERN_PAIRS) >/dev/null
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS) --timeout $$(( $(FUZZ_SECONDS) + 120 ))
	cmake -S . -B $(FUZZ_BUILD) -DVARNIX_FUZZ_SECONDS=15 -DVARNIX_URL_PATTERN_PAIRS=3000 >/dev/null

# Benchmarks (not part of `make test`): one line per goal, measured in this run.
bench: build
	scripts/bench $(BUILD)

# The Debian package of the program, its desktop entry, icons and metainfo (under /usr):
# $(BUILD)/varnix_<version>_<architecture>.deb, for `apt install ./varnix_…deb`.
package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
