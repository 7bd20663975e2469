# Convenience front end over CMake.
#   make demo     build and run the example program
#   make test     build with AddressSanitizer + UndefinedBehaviorSanitizer and run every test
#   make bench    build and run the benchmarks
#   make install PREFIX=/usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
RELEASE_DIR := build/release
ASAN_DIR := build/asan

.PHONY: all demo test bench install format clean

all: $(RELEASE_DIR)/CMakeCache.txt
	cmake --build $(RELEASE_DIR) -j $(JOBS)

$(RELEASE_DIR)/CMakeCache.txt:
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DCACHELIB_BUILD_TESTS=OFF

demo: all
	$(RELEASE_DIR)/examples/cache-demo $(ARGS)

test:
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DCACHELIB_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS)

bench:
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCACHELIB_BUILD_TESTS=OFF \
	      -DCACHELIB_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	build/bench/bench/cachelib-bench

install: all
	cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

format:
	clang-format -i $$(git ls-files '*.h' '*.cpp')

clean:
	rm -rf build
