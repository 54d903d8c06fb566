# Cross build for 64-bit Arm Linux with Debian's cross compiler and the arm64
# development packages installed beside the native ones through multiarch
# (`scripts/install-deps arm64`). Headers are shared; libraries, pkg-config files
# and CMake package files come from /usr/lib/aarch64-linux-gnu. The test programs
# run under qemu-user (`make test-arm64`).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Only the arm64 libraries and package files, never the host's x86-64 ones that
# sit beside them in the same prefix: the host's folder is left out of every search.
set(CMAKE_IGNORE_PREFIX_PATH /usr/lib/x86_64-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
# pkg-config reads the arm64 .pc files (FFmpeg's) and the architecture-free ones.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs (and gtest's discovery of their tests) run through the emulator;
# the programs they start in turn reach it through binfmt_misc.
find_program(KESTRUM_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTRUM_QEMU_AARCH64})
