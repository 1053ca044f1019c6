# Front door: every target sets itself up, so each works on a fresh machine.
JOBS ?= 2
CMAKE_FLAGS ?=

.PHONY: all deps build test asan tsan libcxx repeat demo bench soak fuzz lint clean

ASAN_ENV = ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

all: build

deps:
	@tools/install-deps.sh

# Phony on purpose: always reconfigure and rebuild into build/: the library,
# its tools and what the tests need. The demo and the benchmarks are built by
# their own targets.
build: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

asan: deps
	cmake -S . -B build-asan -DHOSTCALL_SANITIZE=address,undefined $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	$(ASAN_ENV) ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The C++ suite under ThreadSanitizer (the JVM cannot host it).
tsan: deps
	cmake -S . -B build-tsan -DHOSTCALL_SANITIZE=thread $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	$(TSAN_ENV) ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L cxx

# The whole suite (C++ and JVM) built by clang against LLVM's libc++, the
# platform's C++ library (build-libcxx/).
libcxx: deps
	cmake -S . -B build-libcxx -DHOSTCALL_LIBCXX=ON -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
	cmake --build build-libcxx -j $(JOBS)
	ctest --test-dir build-libcxx --output-on-failure -j $(JOBS)

# Each test of a suite built before (REPEAT_OF: test, asan, tsan or libcxx)
# REPEAT times in a row, stopping at the first failure, while stress-ng keeps
# both cores busy. Not part of .ci/run.
REPEAT ?= 20
REPEAT_OF ?= test
SUITE_test = build
SUITE_asan = build-asan
SUITE_tsan = build-tsan -L cxx
SUITE_libcxx = build-libcxx
repeat: deps
	$(if $(filter asan,$(REPEAT_OF)),$(ASAN_ENV)) $(if $(filter tsan,$(REPEAT_OF)),$(TSAN_ENV)) \
	  tools/repeat-under-load.sh $(REPEAT) $(SUITE_$(REPEAT_OF))

demo: build
	cmake --build build -j $(JOBS) --target hostcall_demo
	demo/run-demo.sh build

# Figures only: nothing here passes or fails on time.
bench: build
	cmake --build build -j $(JOBS) --target hostcall_bench
	bench/run-bench.sh build

# The service bridge's soak at full size (make test runs it short);
# SOAK_EVENTS=10000000 is the long run.
SOAK_EVENTS ?= 400000
soak: build
	HOSTCALL_SOAK_EVENTS=$(SOAK_EVENTS) ctest --test-dir build --output-on-failure -L soak

# Each fuzz target for FUZZ_SECONDS on its corpus (clang's libFuzzer); CI runs
# `make fuzz FUZZ_SECONDS=20`.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake -S . -B build-fuzz -DHOSTCALL_FUZZ=ON -DHOSTCALL_SANITIZE=address,undefined \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target hostcall_fuzz
	fuzz/run-fuzz.sh build-fuzz $(FUZZ_SECONDS)

# The platform build file parses, is formatted and lists, module for target,
# the sources CMake builds; clang's thread-safety analysis and clang-tidy run
# clean over the library.
lint: deps
	cmake -S . -B build -DCMAKE_EXPORT_COMPILE_COMMANDS=ON $(CMAKE_FLAGS)
	tools/lint/check-android-bp.sh . build
	tools/lint/check-thread-safety.sh
	tools/lint/run-clang-tidy.sh build $(JOBS)

clean:
	rm -rf build build-asan build-tsan build-libcxx build-fuzz
