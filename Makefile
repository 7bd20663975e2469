# SPDX-License-Identifier: MIT
# Convenience front end over CMake.
#   make demo     build and run the example program
#   make test     check the layout, build with AddressSanitizer + UndefinedBehaviorSanitizer
#                 and run every test
#   make bench    build and run the benchmarks
#   make bench-evicting  the evicting cache next to a classic list-and-map LRU
#   make install PREFIX=/usr/local
#   make memcheck the plain test programs under valgrind memcheck
#   make fuzz     run the libFuzzer target for FUZZ_TIME seconds (clang)
#   make soak     the differential tests with 10^6 operations per cache
#   make tsan     the threads test under ThreadSanitizer
#   make windows-test  cross-build for Windows with MinGW-w64 and run every test under Wine
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
FUZZ_TIME ?= 300
FUZZ_SMOKE_TIME ?= 30
FUZZ_DIR := build/fuzz
BENCH_REPETITIONS ?= 7
BENCH_MIN_TIME ?= 0.1
# A command put before the benchmark program, e.g. BENCH_PIN="taskset -c 3" on a shared machine.
BENCH_PIN ?=
RELEASE_DIR := build/release
ASAN_DIR := build/asan
WINDOWS_DIR := build/windows
TSAN_DIR := build/tsan

.PHONY: all demo test format-check unit-tests fuzz-smoke fuzz-smoke-run fuzz memcheck soak tsan bench \
        bench-evicting install format clean windows-test

# The release build runs without make's Entering/Leaving lines.
RELEASE_BUILD = MAKEFLAGS=--no-print-directory cmake --build $(RELEASE_DIR) -j $(JOBS)

all: $(RELEASE_DIR)/CMakeCache.txt
	$(RELEASE_BUILD)

# CMake's warnings and errors still reach the terminal; its status lines go to a log.
$(RELEASE_DIR)/CMakeCache.txt:
	@mkdir -p $(RELEASE_DIR)
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DCACHELIB_BUILD_TESTS=OFF \
	    > $(RELEASE_DIR)/configure.log || { cat $(RELEASE_DIR)/configure.log; exit 1; }

# What `make demo` shows is the demo's report: the build's lines go to a log, shown only when
# the build fails.
demo: $(RELEASE_DIR)/CMakeCache.txt
	@echo "building the demo in $(RELEASE_DIR) (log: $(RELEASE_DIR)/demo-build.log)"
	@$(RELEASE_BUILD) --target cache-demo > $(RELEASE_DIR)/demo-build.log 2>&1 || \
	    { cat $(RELEASE_DIR)/demo-build.log; exit 1; }
	@$(RELEASE_DIR)/examples/cache-demo $(ARGS)

test: format-check unit-tests fuzz-smoke

# Every tracked C++ file must stand as .clang-format lays it out (make format rewrites them).
# The layout is clang-format 14's, Debian 12's version; without clang-format, or outside a git
# checkout, the check is skipped with a note.
format-check:
	@files=$$(git ls-files '*.h' '*.cpp' 2>/dev/null); \
	if ! command -v clang-format >/dev/null; then \
	    echo "format check skipped: clang-format not found (Debian: clang-format)"; \
	elif [ -z "$$files" ]; then \
	    echo "format check skipped: not a git checkout"; \
	else \
	    clang-format --dry-run -Werror $$files && echo "format check: every file as laid out"; \
	fi

unit-tests:
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DCACHELIB_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS)
	@cmake -DBUILD_DIR=$(ASAN_DIR) -P tests/SkipReasons.cmake

# The fuzzing build is optimised (with the sanitizers): an unoptimised one runs six times slower.
$(FUZZ_DIR)/CMakeCache.txt:
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCACHELIB_BUILD_FUZZ=ON \
	    -DCACHELIB_BUILD_TESTS=OFF -DCACHELIB_BUILD_EXAMPLES=OFF

# The fuzzing smoke run needs clang and its libFuzzer runtime; without clang it is skipped
# with a note rather than failing the unit tests' result.
fuzz-smoke:
	@if ! command -v clang++ >/dev/null; then \
	    echo "fuzz smoke run skipped: clang++ not found (Debian: clang libclang-rt-14-dev)"; \
	else \
	    $(MAKE) --no-print-directory fuzz-smoke-run; \
	fi

fuzz-smoke-run: $(FUZZ_DIR)/CMakeCache.txt
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCACHELIB_FUZZ_SECONDS=$(FUZZ_SMOKE_TIME)
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	cd $(FUZZ_DIR) && ctest --output-on-failure

fuzz: $(FUZZ_DIR)/CMakeCache.txt
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	mkdir -p $(FUZZ_DIR)/found
	$(FUZZ_DIR)/fuzz/cache_fuzz -max_total_time=$(FUZZ_TIME) -max_len=4096 -rss_limit_mb=256 \
	    -print_final_stats=1 $(FUZZ_DIR)/found fuzz/corpus

# The test programs replace operator new to inject failures; valgrind is told to leave those
# replacements in place (its own malloc still sees every block). The programs run side by side,
# each report printed whole once its program ends. The steady-eviction comparison walks whole
# tables tens of thousands of times, minutes under valgrind; make test runs it under ASan.
MEMCHECK_FILTER ?= --gtest_filter=-*SteadyEvictionAnswersAsTheFullWalk*
memcheck:
	cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=Debug
	cmake --build build/plain -j $(JOBS)
	ls build/plain/tests/*_test | xargs -P $(JOBS) -I{} sh -c \
	    'valgrind -q --error-exitcode=1 --leak-check=full \
	        --soname-synonyms=somalloc=nouserintercepts {} --gtest_brief=1 $(MEMCHECK_FILTER) \
	        > {}.memcheck.log 2>&1; status=$$?; echo "== {}"; cat {}.memcheck.log; exit $$status'

# Any report of ThreadSanitizer fails the run.
tsan:
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DCACHELIB_SANITIZE_THREAD=ON \
	      -DCACHELIB_BUILD_EXAMPLES=OFF
	cmake --build $(TSAN_DIR) -j $(JOBS) --target threads_test
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_DIR)/tests/threads_test

soak: unit-tests
	CACHELIB_DIFFERENTIAL_STEPS=1000000 $(ASAN_DIR)/tests/differential_test

# The same sources and tests built for Windows x86-64 by MinGW-w64 and run under Wine through
# CTest. The Linux release build's demo is the reference the Windows demo is compared with.
# Sanitizers, valgrind and the fuzzer stay on Linux.
windows-test: all
	cmake -S . -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	      -DCMAKE_BUILD_TYPE=Debug -DCACHELIB_HOST_DEMO=$(CURDIR)/$(RELEASE_DIR)/examples/cache-demo
	cmake --build $(WINDOWS_DIR) -j $(JOBS)
	@echo "windows-test: sanitizers, valgrind and the fuzzer run on Linux only (make test, make memcheck)"
	cd $(WINDOWS_DIR) && ctest --output-on-failure -j $(JOBS)
	@cmake -DBUILD_DIR=$(WINDOWS_DIR) -P tests/SkipReasons.cmake

# The benchmark, then the plain loops that cross-check it (PLAIN_ARGS, e.g. --filter=FindHit/1000<),
# then the report of both: docs/benchmarks.md lists every ratio beside the plain loops' and the
# rows where the two differ by more than 10 %.
PLAIN_ARGS ?=
bench:
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCACHELIB_BUILD_TESTS=OFF \
	      -DCACHELIB_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target cachelib-bench cachelib-plain-loops
	$(BENCH_PIN) build/bench/bench/cachelib-bench --benchmark_repetitions=$(BENCH_REPETITIONS) \
	    --benchmark_enable_random_interleaving=true \
	    --benchmark_report_aggregates_only=true --benchmark_min_time=$(BENCH_MIN_TIME) \
	    --benchmark_out=build/bench/results.json --benchmark_out_format=json $(BENCH_ARGS)
	$(BENCH_PIN) build/bench/bench/cachelib-plain-loops --out=build/bench/plain-loops.json $(PLAIN_ARGS)
	python3 bench/report.py build/bench/results.json docs build/bench/plain-loops.json

bench-evicting:
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCACHELIB_BUILD_TESTS=OFF \
	      -DCACHELIB_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target cachelib-evicting-bench
	$(BENCH_PIN) build/bench/bench/cachelib-evicting-bench \
	    --benchmark_repetitions=$(BENCH_REPETITIONS) --benchmark_enable_random_interleaving=true \
	    --benchmark_report_aggregates_only=true --benchmark_min_time=$(BENCH_MIN_TIME) $(BENCH_ARGS)

install: all
	cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

format:
	clang-format -i $$(git ls-files '*.h' '*.cpp')

clean:
	rm -rf build
