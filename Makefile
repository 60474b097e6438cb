# Morvelta: `make run` and `make test` are the two set-up commands of a fresh Debian 12 machine.
JOBS        ?= $(shell nproc)
BUILD_DIR   ?= build
TEST_DIR    ?= build-test
RUN_ARGS    ?= --demo
WIN_DIR     ?= build-win
WIN_TEST_DIR ?= build-win-test
TSAN_DIR    ?= build-tsan
RELEASE_CHECK_DIR ?= build-release-check
# ccache, when the machine has it, for the extra builds of the checks.
LAUNCHER    := $(if $(shell command -v ccache 2>/dev/null),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# The Windows builds use as many compile jobs as the Linux one.
WIN_JOBS    ?= $(JOBS)

.PHONY: all deps build run test lint bench format clean windows windows-deps test-windows \
        check-threads check-release

all: build

deps:
	@scripts/deps.sh

# Optimised build of the program: build/morvelta
build: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVELTA_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/morvelta $(RUN_ARGS)

# Every test, in a build with AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors;
# the lint first, so the tree stays formatted.
test: deps
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVELTA_SANITIZE=ON \
	    -DMORVELTA_WERROR=ON -DMORVELTA_TESTS=ON >/dev/null
	@scripts/lint.sh $(TEST_DIR)
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

# The tests of the modules whose threads share state (jobs, net, server, store) under
# ThreadSanitizer, in a build of their own; any race reported fails the run.
# scripts/tsan.supp silences reports inside third-party libraries only.
check-threads: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVELTA_TSAN=ON \
	    -DMORVELTA_WERROR=ON -DMORVELTA_TESTS=ON $(LAUNCHER) >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target jobs_tests net_tests server_tests store_tests
	@cd $(TSAN_DIR) && TSAN_OPTIONS="suppressions=$(CURDIR)/scripts/tsan.supp second_deadlock_stack=1" \
	    ctest --output-on-failure -j $(JOBS) -R '^(jobs|net|server|store)$$'

# The optimised build with warnings as errors (-O2 warns of what -O0 does not see), its tests
# included, and those tests run.
check-release: deps
	@cmake -S . -B $(RELEASE_CHECK_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVELTA_WERROR=ON \
	    -DMORVELTA_TESTS=ON $(LAUNCHER) >/dev/null
	@cmake --build $(RELEASE_CHECK_DIR) -j $(JOBS)
	@cd $(RELEASE_CHECK_DIR) && ctest --output-on-failure -j $(JOBS) -E '^(browser|janela)'

# The Windows release, cross-built with mingw-w64 from the libraries that scripts/windows/deps.sh
# builds once from Debian's source packages: build-win/morvelta.exe (no console; output goes to
# morvelta_erro.log beside it), build-win/static/ and the installer build-win/MorveltaSetup-<version>.exe.
windows-deps:
	@scripts/windows/deps.sh

windows: deps windows-deps
	@cmake -S . -B $(WIN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVELTA_TESTS=OFF \
	    -DMORVELTA_PACKAGED=ON -DMORVELTA_WERROR=ON -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	    -DMORVELTA_WIN_PREFIX="$$(scripts/windows/deps.sh --prefix)" >/dev/null
	@cmake --build $(WIN_DIR) -j $(WIN_JOBS)
	@scripts/windows/installer.sh $(WIN_DIR)

# Every test binary of a Windows build under Wine, then the release program and its installer
# under Wine (scripts/windows/test.sh).
test-windows: windows
	@cmake -S . -B $(WIN_TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVELTA_TESTS=ON \
	    -DMORVELTA_WERROR=ON -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	    -DMORVELTA_WIN_PREFIX="$$(scripts/windows/deps.sh --prefix)" >/dev/null
	@cmake --build $(WIN_TEST_DIR) -j $(WIN_JOBS)
	@# The Linux program whose documents the Windows ones must equal: the test build's when there
	@# is one (brought up to date), else the optimised build.
	@if [ -f $(TEST_DIR)/build.ninja ]; then cmake --build $(TEST_DIR) -j $(JOBS) --target morvelta; \
	  else $(MAKE) --no-print-directory build; fi
	@scripts/windows/test.sh $(WIN_TEST_DIR) $(WIN_DIR) \
	    "$$(if [ -f $(TEST_DIR)/build.ninja ]; then echo $(TEST_DIR); else echo $(BUILD_DIR); fi)/morvelta"

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVELTA_TESTS=OFF \
	    -DMORVELTA_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)

# clang-format check over the tree and clang-tidy's checks (.clang-tidy) over the test build.
lint: deps
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVELTA_SANITIZE=ON \
	    -DMORVELTA_WERROR=ON -DMORVELTA_TESTS=ON >/dev/null
	@scripts/lint.sh $(TEST_DIR)

format:
	@find src bench \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(TEST_DIR) build-bench $(WIN_DIR) $(WIN_TEST_DIR) $(TSAN_DIR) $(RELEASE_CHECK_DIR)
