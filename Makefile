# Top-level entry points. `make run` builds and starts a single-node server on
# a default home directory; `make test` builds and runs every test (a release
# build and a sanitizer build).
SHELL := /bin/bash
JOBS  ?= $(shell nproc)
BUILD ?= build/release
ASAN  ?= build/asan
HOME_DIR ?= $(CURDIR)/home

.PHONY: all deps build build-asan run test test-release test-asan bench clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(ASAN)/build.ninja:
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZP_SANITIZE=ON -DZP_BENCH=OFF

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)

run: build
	@bash scripts/run-server.sh $(BUILD) $(HOME_DIR)

test-release: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

test-asan: build-asan
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest -j $(JOBS) --output-on-failure

test: test-release test-asan

bench: build
	@for b in $(BUILD)/Server/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build
