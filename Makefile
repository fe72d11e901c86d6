# The two commands of the README. Both install missing Debian packages first.
BUILD_DIR ?= build/release
ASAN_DIR ?= build/asan
BENCH_DIR ?= build/bench
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: run test deps build build-asan bench

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=g++ -DFERUNA_WERROR=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_COMPILER=clang++ -DFERUNA_WERROR=ON -DFERUNA_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/feruna-sync-server $(ARGS)

# g++ build, then a clang++ build with AddressSanitizer and UndefinedBehaviorSanitizer.
test: build build-asan
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# Benchmarks (bench/README.md): an optimised build (the flags of the release build) with
# Google Benchmark, then one run.
bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=g++ -DFERUNA_WERROR=ON -DFERUNA_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS) --target bundle_bench
	$(BENCH_DIR)/bench/bundle_bench
