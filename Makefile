# The README's commands. Each target does its own set-up on a fresh Debian 12 machine.
BUILD ?= build
SANITIZE ?= OFF
WERROR ?= OFF
JOBS ?= $(shell nproc)

CMAKE_FLAGS = -DQUARRIX_SANITIZE=$(SANITIZE) -DQUARRIX_WERROR=$(WERROR)

.PHONY: deps configure build test run bench format clean

deps:
	@tools/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@tools/run-window.sh $(BUILD)/ui/quarrix

bench:
	@tools/deps.sh --bench
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@bench/run.sh build-bench

format:
	@git ls-files --cached --others --exclude-standard '*.cpp' '*.h' | xargs -r clang-format -i

clean:
	rm -rf build build-asan build-bench
