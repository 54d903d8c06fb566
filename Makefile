# The two commands of the README, and packaging. Each installs what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# What the demo runs: the tool, its FFmpeg module and the reference host. The test
# programs are left to `make test`.
RUN_TARGETS = kestrum-media kestrum-media-av kestrum-host

.PHONY: run test build configure package deps clean

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)
	./scripts/demo $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# A Debian package of the installed tree, in $(BUILD)/.
package: build
	cd $(BUILD) && cpack -G DEB

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

deps:
	./scripts/install-deps

clean:
	rm -rf $(BUILD)
