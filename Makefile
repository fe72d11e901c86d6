# The two commands of the README. Both install missing Debian packages first.
BUILD_DIR ?= build/release
ASAN_DIR ?= build/asan
BENCH_DIR ?= build/bench
FUZZ_DIR ?= build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = request_fuzz bundle_fuzz deck_file_fuzz text_input_fuzz
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: run test deps build build-asan bench fuzz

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

# Fuzzing (fuzz/README.md): clang++ with libFuzzer, ASan and UBSan; each target runs for
# FUZZ_SECONDS on a corpus kept in $(FUZZ_DIR)/corpus, starting from generated seeds.
fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DFERUNA_WERROR=ON -DFERUNA_SANITIZE=ON -DFERUNA_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(FUZZ_TARGETS)
	python3 fuzz/make_seeds.py $(FUZZ_DIR)/seeds
	for target in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$target && \
	  $(FUZZ_DIR)/fuzz/$$target -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
	    -artifact_prefix=$(FUZZ_DIR)/$$target- \
	    $(FUZZ_DIR)/corpus/$$target $(FUZZ_DIR)/seeds/$$target || exit 1; \
	done
