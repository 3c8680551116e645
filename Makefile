# make run   builds the Windows program and starts it (under Wine on Linux)
# make test  builds everything and runs every test layer
# make dist  builds the installer and the portable zip into build/dist/
# make chaos SECONDS=n  runs the Windows tests of the host, shell, troubleshooting and self-test
#            under fresh stand-in seeds for n seconds (default 1800) and prints each failing seed
SHELL := /bin/bash
JOBS ?= $(shell nproc)
# BUILD=dir keeps a separate pair of trees (and its own Wine prefix), e.g. for parallel work.
BUILD ?= build
NATIVE := $(BUILD)/native
WIN := $(BUILD)/win
export QM_BUILD := $(BUILD)

.PHONY: all setup native windows dist test run bench fuzz chaos clean
all: native windows

setup:
	@scripts/setup

native: setup
	@cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(NATIVE) -j $(JOBS) -- --no-print-directory -s

windows: setup
	@cmake -S . -B $(WIN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
	@cmake --build $(WIN) -j $(JOBS) -- --no-print-directory -s

dist: windows
	@scripts/dist

test: native windows dist
	@scripts/test

run: windows
	@scripts/run

bench: native windows
	@scripts/bench

fuzz: setup
	@scripts/fuzz

chaos: windows
	@scripts/chaos $(SECONDS)

clean:
	rm -rf build
