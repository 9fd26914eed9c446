# Top-level entry points: make | make run | make test | make bench | make fuzz
SHELL := /bin/bash
BUILD ?= build
BUILD_RELEASE ?= build-release
JOBS ?= $(shell nproc)
# Let ccache hit across checkouts in other folders (CI clones afresh).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

WEB_SOURCES := $(shell find web/src web/public appshell/js -type f 2>/dev/null) web/index.html \
  web/vite.config.ts web/tsconfig.json web/package-lock.json

.PHONY: all bootstrap native web run run-two run-fleet run-phone test test-native test-web test-e2e bench fuzz clean

all: web native

bootstrap:
	@scripts/bootstrap.sh

web: web/dist/index.html

web/dist/index.html: $(WEB_SOURCES)
	cd web && npm run --silent build
	@touch $@

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug

native: $(BUILD)/build.ninja web
	cmake --build $(BUILD) -j $(JOBS)

# INSTALL_DEMO=1: a fresh HOME where the client installs its daemon (scripts/release-demo.sh).
run: bootstrap all
	@INSTALL_DEMO=$(INSTALL_DEMO) scripts/release-demo.sh scripts/run-client.sh $(BUILD)/shell/tarvo

# The phone layout in Chromium, as the Android app draws it, on the same development daemon.
run-phone: bootstrap web
	@scripts/run-client.sh scripts/run-phone.sh

# The client with a second development daemon paired beside the first.
run-two: bootstrap all
	@scripts/run-two.sh $(BUILD)/shell/tarvo

run-fleet: bootstrap all
	@scripts/run-fleet.sh $(BUILD)/shell/tarvo

# Every suite runs even when an earlier one fails; the exit code says whether all passed.
test: bootstrap all
	@scripts/run-tests.sh $(BUILD)

bench: bootstrap web
	cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_TESTS=OFF
	cmake --build $(BUILD_RELEASE) -j $(JOBS)
	@scripts/run-bench.sh $(BUILD_RELEASE)

fuzz: bootstrap
	@scripts/run-fuzz.sh

clean:
	rm -rf $(BUILD) $(BUILD_RELEASE) build-fuzz web/dist
