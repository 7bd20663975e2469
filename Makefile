# SPDX-License-Identifier: MIT
# Convenience front end over CMake.
#   make demo     build and run the example program
#   make test     check the layout, build with AddressSanitizer + UndefinedBehaviorSanitizer,
#                 run every test and a fuzzing smoke run, and end with one summary
#   make bench    build and run the benchmarks
#   make bench-evicting  the evicting cache next to a classic list-and-map LRU
#   make hitratio the eviction policies' hit ratios over seeded traces
#   make bench-layer     the std-like layer next to the core and the word counter next to std
#   make bench-threads   threads sharing one cache, next to a mutex around the classic LRU
#   make install PREFIX=/usr/local
#   make memcheck the plain test programs under valgrind memcheck
#   make fuzz     run the libFuzzer target for FUZZ_TIME seconds (clang)
#   make soak     the differential tests with 10^6 operations per cache
#   make tsan     the threads tests under ThreadSanitizer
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

.PHONY: all demo test format-check unit-tests unit-tests-run fuzz-smoke fuzz-smoke-run fuzz memcheck \
        soak tsan bench bench-evicting hitratio bench-layer bench-threads install format clean \
        windows-test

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

# make test runs its three steps even when one fails, then prints one summary: each step leaves
# its outcome in $(SUMMARY_DIR) for tests/TestSummary.cmake. Builds and CTest write their lines
# to logs (shown when they fail); what reaches the terminal is a line per phase, the lines of
# whatever failed, and the summary.
SUMMARY_DIR := build/summary
SUMMARY = cmake -DSUMMARY_DIR=$(SUMMARY_DIR) -DBUILD_DIR=$(ASAN_DIR) -DFUZZ_DIR=$(FUZZ_DIR)
# $(call logged,command,log): runs the command with its output in the log; on failure, shows
# the log's end and fails.
logged = { $(1); } > $(2) 2>&1 || { tail -n 60 $(2); echo "(the whole log: $(2))"; exit 1; }

test:
	@rm -rf $(SUMMARY_DIR); mkdir -p $(SUMMARY_DIR); status=0; \
	for step in format-check unit-tests-run fuzz-smoke; do \
	    $(MAKE) --no-print-directory -j1 $$step || status=1; \
	done; \
	$(SUMMARY) "-DPARTS=format;tests;fuzz" "-DTITLE=make test: summary" -P tests/TestSummary.cmake; \
	exit $$status

# Every tracked C++ file must stand as .clang-format lays it out (make format rewrites them).
# The layout is clang-format 14's, Debian 12's version; without clang-format, or outside a git
# checkout, the check is skipped with a note.
format-check:
	@mkdir -p $(SUMMARY_DIR); files=$$(git ls-files '*.h' '*.cpp' 2>/dev/null); \
	if ! command -v clang-format >/dev/null; then \
	    line="skipped: clang-format not found (Debian: clang-format)"; \
	elif [ -z "$$files" ]; then \
	    line="skipped: not a git checkout (or git not found)"; \
	elif clang-format --dry-run -Werror $$files; then \
	    line="passed: every tracked C++ file as clang-format lays it out"; \
	else \
	    echo "$$(git ls-files '*.h' '*.cpp' | wc -l) files checked: run make format to lay them out"; \
	    echo "FAILED: files not as clang-format lays them out (make format)" > $(SUMMARY_DIR)/format; \
	    exit 1; \
	fi; \
	echo "format check $$line"; echo "$$line" > $(SUMMARY_DIR)/format

unit-tests:
	@status=0; $(MAKE) --no-print-directory unit-tests-run || status=1; \
	$(SUMMARY) -DPARTS=tests "-DTITLE=make unit-tests: summary" -P tests/TestSummary.cmake; \
	exit $$status

# The ASan + UBSan build and every test through CTest. The release build's demo is built too:
# the demo's memory cases measure it (a sanitized program spends far more memory).
unit-tests-run:
	@mkdir -p $(SUMMARY_DIR) $(ASAN_DIR) $(RELEASE_DIR); rm -f $(SUMMARY_DIR)/tests $(ASAN_DIR)/ctest.log
	@echo "tests: building the release demo in $(RELEASE_DIR) (log: $(RELEASE_DIR)/build.log)"
	@$(call logged,$(MAKE) --no-print-directory $(RELEASE_DIR)/CMakeCache.txt && \
	    $(RELEASE_BUILD) --target cache-demo,$(RELEASE_DIR)/build.log) || \
	    { echo "FAILED: the release build (log: $(RELEASE_DIR)/build.log)" > $(SUMMARY_DIR)/tests; exit 1; }
	@echo "tests: building with ASan + UBSan in $(ASAN_DIR) (log: $(ASAN_DIR)/build.log)"
	@$(call logged,cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DCACHELIB_SANITIZE=ON \
	    -DCACHELIB_RELEASE_DEMO=$(CURDIR)/$(RELEASE_DIR)/examples/cache-demo && \
	    MAKEFLAGS=--no-print-directory cmake --build $(ASAN_DIR) -j $(JOBS),$(ASAN_DIR)/build.log) || \
	    { echo "FAILED: the ASan + UBSan build (log: $(ASAN_DIR)/build.log)" > $(SUMMARY_DIR)/tests; exit 1; }
	@echo "tests: running every test through CTest, $(JOBS) at a time (log: $(ASAN_DIR)/ctest.log)"
	@cd $(ASAN_DIR) && ctest -j $(JOBS) > ctest.log 2>&1

# The fuzzing build is optimised (with the sanitizers): an unoptimised one runs six times slower.
$(FUZZ_DIR)/CMakeCache.txt:
	@mkdir -p $(FUZZ_DIR)
	@$(call logged,CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCACHELIB_BUILD_FUZZ=ON -DCACHELIB_BUILD_TESTS=OFF -DCACHELIB_BUILD_EXAMPLES=OFF,$(FUZZ_DIR)/configure.log)

# The fuzzing smoke run needs clang and its libFuzzer runtime; without clang it is skipped
# with a note rather than failing the unit tests' result.
fuzz-smoke:
	@mkdir -p $(SUMMARY_DIR); rm -f $(SUMMARY_DIR)/fuzz; \
	if ! command -v clang++ >/dev/null; then \
	    line="skipped: clang++ not found (Debian: clang libclang-rt-14-dev)"; \
	    echo "fuzz smoke run $$line"; echo "$$line" > $(SUMMARY_DIR)/fuzz; \
	else \
	    $(MAKE) --no-print-directory fuzz-smoke-run; \
	fi

fuzz-smoke-run: $(FUZZ_DIR)/CMakeCache.txt
	@echo "fuzz smoke: building in $(FUZZ_DIR) (log: $(FUZZ_DIR)/build.log)"
	@$(call logged,cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCACHELIB_FUZZ_SECONDS=$(FUZZ_SMOKE_TIME) && \
	    MAKEFLAGS=--no-print-directory cmake --build $(FUZZ_DIR) -j $(JOBS),$(FUZZ_DIR)/build.log) || \
	    { mkdir -p $(SUMMARY_DIR); echo "FAILED: the fuzzing build (log: $(FUZZ_DIR)/build.log)" > $(SUMMARY_DIR)/fuzz; exit 1; }
	@echo "fuzz smoke: running for $(FUZZ_SMOKE_TIME) s over fuzz/corpus (log: $(FUZZ_DIR)/ctest.log)"
	@cd $(FUZZ_DIR) && ctest --output-on-failure > ctest.log 2>&1 || { tail -n 40 ctest.log; exit 1; }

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
	# The thread-safe caches: every test, the stress run and the stampedes among them.
	cmake --build $(TSAN_DIR) -j $(JOBS) --target concurrent_test
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_DIR)/tests/concurrent_test

soak: unit-tests
	CACHELIB_DIFFERENTIAL_STEPS=1000000 $(ASAN_DIR)/tests/differential_test

# The same sources and tests built for Windows x86-64 by MinGW-w64 and run under Wine through
# CTest. The Linux release build's demo is the reference the Windows demo is compared with.
# Sanitizers, valgrind and the fuzzer stay on Linux. On a loaded machine Wine now and then fails
# to start a test program at all (no output, 0.00 s, a different test each time, and passing
# when run again), so each test gets up to three tries there; a test that fails on its merits
# fails all three.
windows-test: all
	cmake -S . -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	      -DCMAKE_BUILD_TYPE=Debug -DCACHELIB_HOST_DEMO=$(CURDIR)/$(RELEASE_DIR)/examples/cache-demo
	MAKEFLAGS=--no-print-directory cmake --build $(WINDOWS_DIR) -j $(JOBS)
	@echo "windows-test: sanitizers, valgrind and the fuzzer run on Linux only (make test, make memcheck)"
	@cd $(WINDOWS_DIR) && ctest -j $(JOBS) --repeat until-pass:3 > ctest.log 2>&1; status=$$?; \
	cd $(CURDIR); \
	cmake -DSUMMARY_DIR=$(WINDOWS_DIR)/summary -DBUILD_DIR=$(WINDOWS_DIR) -DPARTS=tests \
	    "-DTITLE=make windows-test: summary" -P tests/TestSummary.cmake; exit $$status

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

# The evicting caches beside the classic LRU (Google Benchmark), then the plain loop that times
# the same work, and docs/eviction.md's speed section from both; it fails when the benchmark's
# ratio and the plain loop's differ by more than 10 % beyond the row's noise. The
# integer and the string rows run in processes of their own: after the string rows have freed
# their millions of small blocks, the classic LRU's allocations in the integer rows meet a
# fragmented heap and slow down by 20 % (10^3) to 2 times (10^5).
EVICTING_BENCH = $(BENCH_PIN) build/bench/bench/cachelib-evicting-bench \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_min_time=$(BENCH_MIN_TIME) --benchmark_out_format=json
bench-evicting:
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCACHELIB_BUILD_TESTS=OFF \
	      -DCACHELIB_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target cachelib-evicting-bench cachelib-evicting-loop
	$(EVICTING_BENCH) --benchmark_filter=Int64 --benchmark_out=build/bench/evicting-int64.json \
	    $(BENCH_ARGS)
	$(EVICTING_BENCH) --benchmark_filter=String --benchmark_out=build/bench/evicting-string.json \
	    $(BENCH_ARGS)
	$(BENCH_PIN) build/bench/bench/cachelib-evicting-loop > build/bench/evicting-loop.tsv
	python3 bench/eviction_report.py speed build/bench/evicting-loop.tsv docs \
	    build/bench/evicting-int64.json build/bench/evicting-string.json

# Hit ratios of the eviction policies over seeded traces (exact counts): docs/eviction.md's
# hit-ratio section and docs/eviction.svg.
hitratio:
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCACHELIB_BUILD_TESTS=OFF \
	      -DCACHELIB_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target cachelib-hitratio
	build/bench/bench/cachelib-hitratio > build/bench/hitratio.tsv
	python3 bench/eviction_report.py hitratio build/bench/hitratio.tsv docs

# The std-like layer's rows, pinned to one core (LAYER_PIN); then the two word-counter
# programs themselves over the same 50 MB, as the plain loop the rows must agree with.
LAYER_PIN ?= taskset -c 11
LAYER_TEXT := build/bench/words-50MB.txt
bench-layer:
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCACHELIB_BUILD_TESTS=OFF \
	      -DCACHELIB_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target cachelib-layer-bench wordfreq wordfreq_std
	$(LAYER_PIN) build/bench/bench/cachelib-layer-bench --benchmark_repetitions=$(BENCH_REPETITIONS) \
	    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
	    --benchmark_min_time=$(BENCH_MIN_TIME) $(BENCH_ARGS)
	build/bench/bench/cachelib-layer-bench --write-text=$(LAYER_TEXT)
	@for program in bench/wordfreq_std examples/wordfreq bench/wordfreq_std examples/wordfreq; do \
	    start=$$(date +%s%N); $(LAYER_PIN) build/bench/$$program $(LAYER_TEXT) > /dev/null; \
	    echo "$$program: $$(( ($$(date +%s%N) - start) / 1000000 )) ms"; done
# Rounds and requests per thread; pin it to cores of its own on a shared machine, e.g.
# BENCH_THREADS_PIN="taskset -c 3-10".
BENCH_THREADS_ROUNDS ?= 5
BENCH_THREADS_REQUESTS ?= 400000
BENCH_THREADS_PIN ?= taskset -c 3-10
bench-threads:
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCACHELIB_BUILD_TESTS=OFF \
	      -DCACHELIB_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target cachelib-threads-bench
	$(BENCH_THREADS_PIN) build/bench/bench/cachelib-threads-bench $(BENCH_THREADS_ROUNDS) \
	    $(BENCH_THREADS_REQUESTS)

install: all
	cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

format:
	clang-format -i $$(git ls-files '*.h' '*.cpp')

clean:
	rm -rf build
