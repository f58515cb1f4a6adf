# The newcomer's entry points. Everything else is CMake.
BUILD ?= build
JOBS ?= 2

.PHONY: demo test build bench sanitize portable clean

build:
	scripts/bootstrap
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	node demo/demo.mjs $(BUILD)

test: build portable
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The portable core, the fakes and their unit tests as a machine without the
# Linux backend builds them: no pkg-config modules, no X11, no libuv.
portable:
	scripts/bootstrap
	cmake -S . -B build-portable -DORVANE_PORTABLE_ONLY=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
	  -DORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build-portable -j $(JOBS)
	cd build-portable && ctest --output-on-failure -j $(JOBS)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	scripts/bootstrap
	cmake -S . -B build-sanitize -DSANITIZE=ON -DORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && TEST_TIMEOUT_SCALE=4 ctest --output-on-failure -j $(JOBS)

bench: build
	scripts/bootstrap --bench
	bench/run $(BUILD)

clean:
	rm -rf $(BUILD) build-sanitize build-portable
