# The door's everyday commands; see README.md.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE   := cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build test install demo demo-telnet bench fuzz fuzz-long clean

all: build

deps:
	@scripts/install-deps

build: deps
	@$(CMAKE) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# The binary and its manual page: make install [PREFIX=/usr/local] [DESTDIR=staging root]
PREFIX  ?= /usr/local
BINDIR  := $(PREFIX)/bin
MANDIR  := $(PREFIX)/share/man/man1

install: build
	install -d "$(DESTDIR)$(BINDIR)" "$(DESTDIR)$(MANDIR)"
	install -m 755 $(BUILD)/vantrel "$(DESTDIR)$(BINDIR)/vantrel"
	install -m 644 doc/vantrel.1 "$(DESTDIR)$(MANDIR)/vantrel.1"

demo: build
	cd demo && ../$(BUILD)/vantrel vantrel.cfg /L

# A telnet caller: run this, then `telnet 127.0.0.1 2323` in another terminal.
demo-telnet: build
	cd demo && ../$(BUILD)/vantrel --line=listen:127.0.0.1:2323 telnet.cfg

bench: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=ON >/dev/null
	@cmake --build build-bench -j$(JOBS)
	@bench/run build-bench

# Longer fuzzing runs: make fuzz FUZZ_SECONDS=600
FUZZ_SECONDS ?= 60
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF >/dev/null
	@cmake --build build-fuzz -j$(JOBS)
	@fuzz/run build-fuzz $(FUZZ_SECONDS)

# Every target at once, 10 million runs each (FUZZ_RUNS=...): under an hour on a 15-core machine.
FUZZ_RUNS ?= 10000000
fuzz-long: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF >/dev/null
	@cmake --build build-fuzz -j$(JOBS)
	@fuzz/long build-fuzz $(FUZZ_RUNS)

clean:
	rm -rf build build-bench build-fuzz build-asan
