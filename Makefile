# The two commands of the README. Everything else is CMake and CTest.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

FUZZ_TARGETS := $(basename $(notdir $(wildcard fuzz/fuzz_*.cpp)))

.PHONY: run test build deps bench fuzz tsan clean package

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ] && [ -z "$$QT_QPA_PLATFORM" ]; then \
		echo "tolvane: no display available (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session."; \
		exit 1; \
	fi
	$(BUILD_DIR)/tolvane

# The suite runs twice: on the release build, then on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, where any report fails the test that caused it.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_SANITIZE=address,undefined
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)

# The benchmarks run on the messages bench/gen_hl7.py writes (deterministic, about 400 MB), made once.
BENCH_DATA ?= /tmp/tolvane-bench/data

# A Debian package of the programs, in $(BUILD_DIR): tolvane_<version>_<architecture>.deb
package: build
	cmake --build $(BUILD_DIR) --target package

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build build-bench -j $(JOBS)
	@if [ ! -d $(BENCH_DATA) ]; then python3 bench/gen_hl7.py --out $(BENCH_DATA); fi

# libFuzzer targets with AddressSanitizer and UndefinedBehaviorSanitizer; run e.g.
#   build-fuzz/fuzz_parser -timeout=5 -rss_limit_mb=1024 fuzz/corpus/fuzz_parser
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DTOLVANE_BUILD_FUZZ=ON -DTOLVANE_SANITIZE=address,undefined -DBUILD_TESTING=OFF
	cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)

# The worker paths under ThreadSanitizer: conversions, a batch and saves at the same time, on request (not
# part of `make test`). Qt's own libraries are not instrumented; tests/tsan_suppressions.txt names what of
# theirs the sanitizer cannot see into.
TSAN_DIR ?= build-tsan
TSAN_TESTS := $(basename $(notdir $(wildcard tests/core/tst_engine_threads.cpp tests/ui/tst_tab_faults.cpp)))
TSAN_ENV := TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan_suppressions.txt"

tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_SANITIZE=thread
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TESTS)
	cd $(TSAN_DIR) && $(TSAN_ENV) ctest --output-on-failure -R '^($(subst $(eval) ,|,$(TSAN_TESTS)))$$'

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) build-bench build-fuzz
