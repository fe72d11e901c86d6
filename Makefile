# The two commands of the README, `make run` and `make test`, plus formatting, benchmarks
# and fuzzing. Each installs the Debian packages it needs first (scripts/install-deps).
BUILD_DIR ?= build/release
ASAN_DIR ?= build/asan
BENCH_DIR ?= build/bench
FUZZ_DIR ?= build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = request_fuzz bundle_fuzz deck_file_fuzz text_input_fuzz
JOBS ?= $(shell nproc)
ARGS ?=
# ccache, where installed, makes rebuilds after a branch switch cheap; it is never required.
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CONFIGURE = cmake -S . -G Ninja -DFERUNA_WERROR=ON $(LAUNCHER)
RELEASE = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++
SANITIZED = -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DFERUNA_SANITIZE=ON
FORMATTED = git ls-files -z '*.cpp' '*.h'

.PHONY: run test format check-format deb bench fuzz

# Only what running needs: the run packages and the server executable.
run:
	scripts/install-deps run
	$(CONFIGURE) -B $(BUILD_DIR) $(RELEASE) -DFERUNA_TESTS=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS) --target feruna-sync-server
	$(BUILD_DIR)/feruna-sync-server $(ARGS)

# Format check, then a g++ build and a clang++ build with AddressSanitizer and
# UndefinedBehaviorSanitizer, each running every test. The g++ build also builds the
# benchmarks; the clang++ build the fuzz targets, whose tests run each briefly on its seeds.
test:
	scripts/install-deps test
	$(MAKE) --no-print-directory check-format
	$(CONFIGURE) -B $(BUILD_DIR) $(RELEASE) -DFERUNA_TESTS=ON -DFERUNA_BENCH=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	$(CONFIGURE) -B $(ASAN_DIR) $(SANITIZED) -DFERUNA_TESTS=ON -DFERUNA_FUZZ=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

format:
	$(FORMATTED) | xargs -0 clang-format -i

check-format:
	@$(FORMATTED) | xargs -0 clang-format --dry-run --Werror 2>/dev/null || \
	  { echo "error: code is not formatted; run 'make format'" >&2; exit 1; }

# A Debian package of the release server in build/deb (scripts/make-deb).
deb:
	scripts/install-deps deb
	$(CONFIGURE) -B $(BUILD_DIR) $(RELEASE) -DFERUNA_TESTS=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS) --target feruna-sync-server feruna-sync-admin
	scripts/make-deb $(BUILD_DIR)/feruna-sync-server $(BUILD_DIR)/feruna-sync-admin build/deb

# Benchmarks (bench/README.md): an optimised build with Google Benchmark, one run of the
# micro-benchmarks, then the server over loopback beside nginx, wrk and the floors.
bench:
	scripts/install-deps bench
	$(CONFIGURE) -B $(BENCH_DIR) $(RELEASE) -DFERUNA_TESTS=OFF -DFERUNA_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS) --target bundle_bench feruna-sync-server
	$(BENCH_DIR)/bench/bundle_bench
	python3 bench/postgres_bench.py --binary $(BENCH_DIR)/feruna-sync-server
	python3 bench/server_bench.py --binary $(BENCH_DIR)/feruna-sync-server

# Fuzzing (fuzz/README.md): clang++ with libFuzzer, ASan and UBSan, coverage feedback from
# every library; each target runs for FUZZ_SECONDS on a corpus kept in $(FUZZ_DIR)/corpus,
# starting from generated seeds.
fuzz:
	scripts/install-deps test
	$(CONFIGURE) -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DFERUNA_SANITIZE=ON -DFERUNA_FUZZ=ON -DFERUNA_FUZZ_COVERAGE=ON -DFERUNA_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(FUZZ_TARGETS)
	python3 fuzz/make_seeds.py $(FUZZ_DIR)/seeds
	for target in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$target && \
	  $(FUZZ_DIR)/fuzz/$$target -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
	    -artifact_prefix=$(FUZZ_DIR)/$$target- \
	    $(FUZZ_DIR)/corpus/$$target $(FUZZ_DIR)/seeds/$$target || exit 1; \
	done
