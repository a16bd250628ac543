# Thin wrapper over CMake.
BUILD ?= build
ASAN_BUILD ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory
FUZZ_SECONDS ?= 60

.PHONY: all build test test-long test-sanitize demo bench fuzz clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The long loops, not part of test: 200 and more kills of a whole run against
# nginx, each followed by a run to completion (a few minutes).
test-long: build
	$(BUILD)/tests/long_kill_points

# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTESSERA_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

demo: build
	./tools/demo.sh $(BUILD)

# Packing against tar and the copy floor, exports against SQLite's insert
# floor and a byte copy, downloading against bare wget, also
# over a simulated link of 20 and 50 ms (the longest part, some 15 minutes);
# not part of test. Own build in $(BUILD)-bench; BENCH_ARGS go to the driver.
bench:
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSERA_BENCH=ON -DTESSERA_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS) --target tessera tessera-inspect bench_make_job bench_copy_floor bench_measure \
	  bench_export_job bench_export_floor
	python3 bench/run_bench.py --build $(BUILD)-bench $(BENCH_ARGS)

# Each libFuzzer target for FUZZ_SECONDS seconds (clang build in build-fuzz).
fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) bash fuzz/run.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
