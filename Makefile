# The two commands of the README, and packaging. Each installs what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# What the demo runs: the tool, its FFmpeg module and the reference host. The test
# programs are left to `make test`.
RUN_TARGETS = kestrum-media kestrum-media-av kestrum-host

.PHONY: run test test-sanitize test-tsan test-arm64 build configure package deps clean

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)
	./scripts/demo $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite again, built with AddressSanitizer, LeakSanitizer and UBSan, in
# its own build folder. Third-party leaks are named in tests/support/lsan.supp.
SANITIZE_BUILD ?= build-asan
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUM_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# The threaded test programs (the writer's and the reader's, encode's, edit's,
# the picture engine's with its pool of band threads) built with ThreadSanitizer
# in their own folder: a race in our code fails the run. Third-party races are
# named in tests/support/tsan.supp.
TSAN_BUILD ?= build-tsan
TSAN_AREAS = writer reader encode edit image
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUM_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(addprefix test_,$(TSAN_AREAS))
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -L '^($(shell echo $(TSAN_AREAS) | tr ' ' '|'))$$'

# The tool and the test programs of ARM64_AREAS cross-built for 64-bit Arm
# (cmake/aarch64-linux-gnu.cmake) in their own folder, and run under qemu-user.
# The outside programs the tests read outputs with (ffprobe, ffmpeg, GStreamer) are
# the host's own. Left to `make test`: the tests that play a movie in the browser,
# and the one that lists the program's libraries with the host's ldd, which reads
# only the host's own kind of program.
ARM64_BUILD ?= build-arm64
ARM64_AREAS = image convert isobmff probe asset encode edit
ARM64_LEFT_OUT = EditRun\.(SameSizeSDRKeepsItsPicturesAndCarriesTheAACOver|ALongEdgeLimitScalesAndTagsBT709|ATrimStartsAtThePictureOnScreenAndLastsItsLength)|EditHDR\.ToneMappedToSDRThatLooksLikeSDR/dolbyVision-hdr\.MOV|ProbeCommandTest\.BinaryDoesNotLinkTheFFmpegLibraries
test-arm64:
	./scripts/install-deps arm64
	cmake -S . -B $(ARM64_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake
	cmake --build $(ARM64_BUILD) -j $(JOBS) --target $(addprefix test_,$(ARM64_AREAS))
	ctest --test-dir $(ARM64_BUILD) --output-on-failure -j $(JOBS) -L '^($(shell echo $(ARM64_AREAS) | tr ' ' '|'))$$' -E '$(ARM64_LEFT_OUT)'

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
