# The two commands a newcomer needs: `make run` and `make test`.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build programs run demo test install deb asan tsan fuzz soak bench clean format format-check

all: build

deps:
	@scripts/deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Only the two programs, for a quick first run: `make test` builds the rest.
programs: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target vant zelbhost

# The gateway in the foreground, on the sample configuration in run/.
run: programs
	cd run && ../$(BUILD)/bin/vant $(ARGS)

# The gateway with the bundled host emulator joined to its hub: the hub's
# address is read from the Ipx element of run/vant.conf.xml (the first one,
# not the commented-out example after it), so that it is written in one
# place. `telnet localhost 2323` reaches a host line. The emulator's trace
# goes to run/zelbhost.out; it stops when the gateway does. Its own session
# keeps the console's Ctrl+C (ignored by vant) away from it.
DEMO_HUB = $(shell sed -n 's/^ *<Ipx [^>]*IP="\([^"]*\)" Port="\([0-9]*\)".*/\1:\2/p' run/vant.conf.xml | head -n 1)
demo: programs
	(cd run && exec setsid ../$(BUILD)/bin/zelbhost --hub $(DEMO_HUB) >zelbhost.out 2>&1) & \
	host=$$!; trap 'kill $$host 2>/dev/null; wait $$host' EXIT INT TERM; \
	cd run && ../$(BUILD)/bin/vant $(ARGS)

test: build
	@scripts/deps.sh --test
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 300

# The programs, manual pages, sample configurations and systemd unit under
# PREFIX (DESTDIR is honoured); the unit's ExecStart follows PREFIX.
PREFIX ?= /usr/local
install: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target installable
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package in $(BUILD)/, from the build that is there (only what
# it installs is built, so after `make test` nothing is built again).
deb: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target installable
	cd $(BUILD) && cpack -G DEB

# The same suite with AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DVANT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DVANT_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo"

# The fault and load tests at soak length: larger counts, and each repeating
# scenario going on for SOAK_SECONDS (CI runs the short forms in `make test`).
SOAK_SECONDS ?= 120
soak: build
	@scripts/deps.sh --test
	BUILD=$(BUILD) SOAK_SECONDS=$(SOAK_SECONDS) scripts/soak.sh

# Every parser under libFuzzer with ASan and UBSan, FUZZ_SECONDS each (CI
# runs `make fuzz FUZZ_SECONDS=5`); clang and its fuzzer runtime come from
# `scripts/deps.sh --fuzz`.
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/deps.sh --fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run.sh

# The benchmark harness on a Release build (-O2, no sanitizers) of its own:
# the table on standard output, the figures in bench/results.json. CI runs
# `make bench BENCH_ARGS=--quick`, which takes seconds and asserts nothing.
BENCH_BUILD ?= build-release
BENCH_ARGS ?=
bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVANT_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target vantbench
	$(BENCH_BUILD)/bin/vantbench $(BENCH_ARGS)

SOURCES = find src tests tools bench fuzz -name '*.cpp' -o -name '*.h'
format:
	$(SOURCES) | xargs clang-format -i

# Fails on any file that .clang-format would change (CI runs it).
format-check:
	$(SOURCES) | xargs clang-format --dry-run -Werror

clean:
	rm -rf build build-asan build-tsan build-fuzz build-release
