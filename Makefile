# The newcomer's entry points. Everything else is CMake.
BUILD ?= build
JOBS ?= 2

.PHONY: demo test build bench soak sanitize portable clean

build:
	scripts/bootstrap
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	node demo/demo.mjs $(BUILD)

test: build portable
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The portable core, the fakes and their unit tests as the shipping platform
# builds them, without the Linux backend and without pkg-config: with clang and
# libc++ (Apple's toolchain), and cross-compiled for arm64 with the tests run
# under qemu, so that the arm64 vector code is tested, not only compiled.
PORTABLE = -DORVANE_PORTABLE_ONLY=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DORVANE_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
portable:
	scripts/bootstrap
	CC=clang CXX=clang++ cmake -S . -B build-libcxx $(PORTABLE) -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
	  -DORVANE_GTEST_SOURCE=/usr/src/googletest >/dev/null
	cmake --build build-libcxx -j $(JOBS)
	cd build-libcxx && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B build-arm64 $(PORTABLE) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake >/dev/null
	cmake --build build-arm64 -j $(JOBS)
	cd build-arm64 && ctest --output-on-failure -j $(JOBS)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	scripts/bootstrap
	cmake -S . -B build-sanitize -DSANITIZE=ON -DORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && TEST_TIMEOUT_SCALE=4 ctest --output-on-failure -j $(JOBS)

bench: build
	scripts/bootstrap --bench
	bench/run $(BUILD)

# Every resident program at full rate for SOAK_MINUTES, its memory, descriptors
# and threads sampled as it goes; fails when one grows. Not part of CI.
SOAK_MINUTES ?= 30
soak: build
	python3 bench/soak.py $(BUILD) $(SOAK_MINUTES)

clean:
	rm -rf $(BUILD) build-sanitize build-libcxx build-arm64
