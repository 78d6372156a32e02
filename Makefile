# Thin wrapper over CMake and CTest.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
CLANG_BUILD ?= build-clang
CMAKE_FLAGS ?=

.PHONY: all deps build test test-plain test-asan test-clang format-check demo bench fuzz install clean abi-baseline

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The format check, the whole suite, the same suite under ASan + UBSan
# (LeakSanitizer on), then the clang build.
test: format-check test-plain test-asan test-clang

format-check: deps
	@bash scripts/check-format.sh

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON \
	      -DOSTREL_BUILD_BENCH=OFF $(CMAKE_FLAGS)

test-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# Records the binary interface of this build as the new baseline: run after a
# change that means to alter it, and commit scripts/abi-baseline/ with it.
abi-baseline: build
	python3 scripts/check-abi.py --update . $(BUILD)

# clang with -Wshadow and every warning an error: g++ and clang warn about
# different things. Built, not run (the suite has run twice already and
# CI time is short); the benchmarks are left out, as qpdf's headers do not
# compile with clang 14 over libstdc++ 12.
$(CLANG_BUILD)/build.ninja:
	cmake -S . -B $(CLANG_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	      "-DCMAKE_C_FLAGS=-Wshadow -Werror" "-DCMAKE_CXX_FLAGS=-Wshadow -Werror" \
	      -DOSTREL_BUILD_BENCH=OFF $(CMAKE_FLAGS)

test-clang: deps $(CLANG_BUILD)/build.ninja
	cmake --build $(CLANG_BUILD) -j $(JOBS)

demo: build
	@bash examples/run-demo.sh $(BUILD)

bench: build
	@bash bench/run-bench.sh $(BUILD)

fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	      -DOSTREL_FUZZ=ON -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)
	@echo "fuzz targets are in build-fuzz/fuzz/"

install: build
	cmake --install $(BUILD) --prefix $(or $(PREFIX),/usr/local)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(CLANG_BUILD) build-fuzz
