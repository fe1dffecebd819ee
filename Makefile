# The README's commands. Build trees live under build/ (one per configuration).
JOBS ?= $(shell nproc)
CMAKE_COMMON = -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
# Unity builds (cmake/Project.cmake) compile each target's sources in
# batches, about half the compile time of a clean build. UNITY chooses it for
# every tree that allows it (the test, lock-analysis, benchmark, tsan and fuzz
# trees); UNITY=OFF builds them file by file. build/debug and build/coverage
# always compile file by file: that keeps every file compiling on its own
# includes, and the coverage report reads its counters per source file. The
# choice is made when a tree is configured: remove the tree to change it.
UNITY ?= ON

.PHONY: deps test run install pictures bench tsan coverage fuzz fuzz-run format clean

deps:
	@bash scripts/install-deps.sh

build/asan/build.ninja:
	cmake -S . -B build/asan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DWT_SANITIZE=ON -DWT_UNITY_BUILD=$(UNITY)

# Clang's lock analysis (platform/foundation/ThreadSafety.h) over every
# library and program, as errors; `make test` builds it beside the suites.
# Front end only (WT_CHECK_ONLY): the analysis needs no code or links.
build/locks/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B build/locks $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DWT_TESTS=OFF -DWT_UNITY_BUILD=$(UNITY) -DWT_CHECK_ONLY=ON

# Without sanitizers, the web view suite alone: its page process rows run as
# people build the program (`make test` runs them, label page_process).
build/plain/build.ninja:
	cmake -S . -B build/plain $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DWT_UNITY_BUILD=$(UNITY)

build/debug/build.ninja:
	cmake -S . -B build/debug $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWT_TESTS=OFF

build/release/build.ninja:
	cmake -S . -B build/release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DWT_TESTS=OFF -DWT_BENCH=ON -DWT_UNITY_BUILD=$(UNITY)

build/tsan/build.ninja:
	cmake -S . -B build/tsan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DWT_TSAN=ON -DWT_UNITY_BUILD=$(UNITY)

build/coverage/build.ninja:
	cmake -S . -B build/coverage $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DWT_COVERAGE=ON

build/fuzz/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DWT_FUZZ=ON -DWT_UNITY_BUILD=$(UNITY) -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"

# Build with AddressSanitizer and UndefinedBehaviorSanitizer, then run every
# suite; and the page process's rows in a build without them.
test: deps build/asan/build.ninja build/locks/build.ninja build/plain/build.ninja
	cmake --build build/locks -j $(JOBS)
	cmake --build build/plain -j $(JOBS) --target test_platform_ui walkie-page-process walkie-page-process-faults
	cd build/plain && ctest --output-on-failure -L page_process --timeout 900
	cmake --build build/asan -j $(JOBS)
	ln -sf build/asan/compile_commands.json compile_commands.json
	cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# The application's main job.
run: deps build/debug/build.ninja
	cmake --build build/debug -j $(JOBS)
	bash scripts/run-demo.sh build/debug

# Installs the libraries, their headers, the CMake package and walkie-ctl into
# PREFIX, from the tree `make run` builds: a program in a folder of its own
# then builds against them (docs/write-a-screen.md).
PREFIX ?= $(HOME)/walkie-talkie
install: deps build/debug/build.ninja
	cmake --build build/debug -j $(JOBS)
	cmake --install build/debug --prefix $(PREFIX)

# Renders the application's screens into docs/. The renderer reaches the
# local storage and web servers it starts on 127.0.0.1 from a network
# namespace of its own, whose loopback carries the default route: the screens
# then see a network to send on, and nothing leaves the machine.
pictures: deps build/asan/build.ninja
	cmake --build build/asan -j $(JOBS) --target app-snapshots
	unshare -rn sh -c 'ip link set lo up && ip route add default dev lo && exec build/asan/tools/app-snapshots/app-snapshots docs'

bench: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS)
	bash scripts/run-benchmarks.sh build/release

# ThreadSanitizer run of the concurrency-heavy suites.
tsan: deps build/tsan/build.ninja
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -L tsan

# Runs every suite in a counting build (no sanitizers), then prints line and
# branch coverage per library and the least covered files of each; the report
# is printed even when a suite fails, and the suite's failure is the exit status.
COVERAGE_LEAST ?= 3
coverage: deps build/coverage/build.ninja
	cmake --build build/coverage -j $(JOBS)
	find build/coverage -name '*.gcda' -delete
	cd build/coverage && ctest --output-on-failure -j $(JOBS) --timeout 600; echo $$? > ctest.status
	JOBS=$(JOBS) python3 scripts/coverage-report.py build/coverage $(COVERAGE_LEAST) | tee build/coverage/coverage.txt
	@exit $$(cat build/coverage/ctest.status)

# Builds only the libFuzzer targets (build/fuzz/tests/.../fuzz_*).
fuzz: deps build/fuzz/build.ninja
	cmake --build build/fuzz -j $(JOBS) --target fuzzers

# Runs every fuzz target for FUZZ_SECONDS from its committed seed corpus,
# FUZZ_PARALLEL at a time (FUZZ_TARGETS narrows the set by name pattern).
FUZZ_SECONDS ?= 600
FUZZ_PARALLEL ?= 3
FUZZ_TARGETS ?= .
fuzz-run: fuzz
	FUZZ_PARALLEL=$(FUZZ_PARALLEL) bash scripts/fuzz-run.sh build/fuzz $(FUZZ_SECONDS) '$(FUZZ_TARGETS)'

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build compile_commands.json
