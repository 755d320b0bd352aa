# Two commands on a fresh machine: `make run ARGS="…"` and `make test`.
SHELL := /bin/bash
ROOT := $(abspath .)
BUILD ?= $(ROOT)/build
ASAN_BUILD ?= $(ROOT)/build-asan
TSAN_BUILD ?= $(ROOT)/build-tsan
BENCH_BUILD ?= $(ROOT)/build-bench
JOBS ?= $(shell nproc)
export CCACHE_BASEDIR := $(ROOT)
export CCACHE_NOHASHDIR := 1
# Units built with a precompiled header are cached only with these two allowances.
export CCACHE_SLOPPINESS := pch_defines,time_macros

CONFIGURE = cmake -S $(ROOT) -G Ninja -Wno-dev --log-level=WARNING

.PHONY: bootstrap build run test test-normal test-asan test-tsan check-headers bench fuzz clean

bootstrap:
	@bash scripts/bootstrap

# Every configuration compiles with clang 14 by default. For the program and the normal tests it
# takes about 60 % of GCC's CPU time (about 1,400 against 2,300 CPU-s for the normal build, 900
# against 1,200 for the program alone); for the sanitized ones about 55 % (ASan/UBSan) and 60 %
# (TSan) with the same checks. PROGRAM_CC=gcc builds the program, the normal tests and the
# benchmarks with GCC, SANITIZER_CC=gcc the sanitized configurations: the code compiles with both.
PROGRAM_CC ?= clang
SANITIZER_CC ?= clang
compilers_for = $(if $(filter clang,$(1)),-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++,-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)
PROGRAM_COMPILERS = $(call compilers_for,$(PROGRAM_CC))
SANITIZER_COMPILERS = $(call compilers_for,$(SANITIZER_CC))

build: bootstrap
	@$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(PROGRAM_COMPILERS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target vantrel | grep -v '^\[' || true
	@test -x $(BUILD)/vantrel

run: build
	@$(BUILD)/vantrel $(ARGS)

# Each configuration prints its build's and its tests' time (scripts/timed), and `make test` ends
# with all of them.
TIMED = TIMINGS=$(TIMINGS) bash $(ROOT)/scripts/timed
TIMINGS ?= $(ROOT)/build/.timings

test: bootstrap
	@mkdir -p $(dir $(TIMINGS)) && rm -f $(TIMINGS)
	@$(MAKE) --no-print-directory test-normal test-asan test-tsan
	@echo "== make test: time per configuration"; cat $(TIMINGS)

# Each configuration bootstraps first, so that it also works on its own in a fresh clone.
test-normal: bootstrap
	@$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(PROGRAM_COMPILERS)
	@$(TIMED) "normal: build" cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && $(TIMED) "normal: tests" ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# AddressSanitizer and UndefinedBehaviorSanitizer. The leak check does not follow __tls_get_addr:
# when clang 14's runtime cannot place a dynamically loaded library's thread-local block, it reads
# its bounds from the 16 bytes before it (an old glibc's layout; not this glibc's), and its exit
# scan then reads a wild range and dies (about one run in ten of a test that loads libcurl). Our
# own thread-locals live in the static block, which is still scanned.
test-asan: bootstrap
	@$(CONFIGURE) -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON $(SANITIZER_COMPILERS)
	@$(TIMED) "asan: build" cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  $(TIMED) "asan: tests" ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# ThreadSanitizer: any report fails its test (no suppressions for the program's own code). It
# builds and runs every test that starts a thread, an asynchronous runtime, a child process or a
# server (the executables marked NO_CONCURRENCY in tests/CMakeLists.txt start none, and are left out).
test-tsan: bootstrap
	@$(CONFIGURE) -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TSAN=ON $(SANITIZER_COMPILERS)
	@$(TIMED) "tsan: build" cmake --build $(TSAN_BUILD) -j $(JOBS)
	@cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  $(TIMED) "tsan: tests" ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# Every header compiled on its own (the tests check the changed ones and an eighth of the rest).
check-headers: build
	@python3 $(ROOT)/tests/architecture/check_headers.py $(ROOT) $(BUILD)/compile_commands.json $(JOBS) --all

bench: bootstrap
	@$(CONFIGURE) -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release $(PROGRAM_COMPILERS) -DVANTREL_BENCH=ON -DVANTREL_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bash bench/run $(BENCH_BUILD)

fuzz: bootstrap
	@$(CONFIGURE) -B $(ROOT)/build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF
	cmake --build $(ROOT)/build-fuzz -j $(JOBS)
	bash fuzz/run $(ROOT)/build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(ROOT)/build-fuzz
