# Morvelta: `make run` and `make test` are the two set-up commands of a fresh Debian 12 machine.
JOBS        ?= $(shell nproc)
BUILD_DIR   ?= build
TEST_DIR    ?= build-test
RUN_ARGS    ?= --demo

.PHONY: all deps build run test lint bench format clean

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
	rm -rf $(BUILD_DIR) $(TEST_DIR) build-bench
