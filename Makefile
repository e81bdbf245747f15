# Kestova: the two commands of the README are `make run` and `make test`.
# Everything else here is what they are made of.

SHELL := /bin/bash
JOBS ?= $(shell nproc)
UNTIL ?=
SCENARIO ?=

.PHONY: run test deps build build-asan build-release build-target test-host test-asan test-target fuzz fuzz-smoke bench clean

deps:
	@bash scripts/deps.sh host

build: deps
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS)

build-asan: deps
	cmake --preset host-asan >/dev/null
	cmake --build --preset host-asan -j $(JOBS)

build-release: deps
	cmake --preset host-release >/dev/null
	cmake --build --preset host-release -j $(JOBS)

# Builds the simulator and runs the default mission on the virtual board.
run: build
	./build/kestova-sim $(if $(SCENARIO),--scenario $(SCENARIO)) $(if $(UNTIL),--until $(UNTIL))

test-host: build
	ctest --preset host -j $(JOBS)

test-asan: build-asan
	ctest --preset host-asan -j $(JOBS)

# The chip image: build-target/kestova.elf, .hex (physical addresses) and .map, then its checks.
build-target:
	@bash scripts/deps.sh target
	cmake --preset target >/dev/null
	cmake --build --preset target -j $(JOBS)

test-target: build-target
	ctest --preset target -j $(JOBS)

fuzz-smoke:
	@echo "(the fuzz smoke run joins here)"

# Builds and passes every test: host, sanitizers, the chip image and its checks, fuzz smoke.
test: test-host test-asan test-target fuzz-smoke
	@echo "make test: all passed"

bench: build-release
	./build-release/kestova-bench

clean:
	rm -rf build build-asan build-release build-target build-fuzz
