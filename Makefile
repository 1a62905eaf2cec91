# Thin wrapper over the CMake presets; the real build is CMake.
.PHONY: all configure build test test-asan demo install package bench fuzz clean

all: build

configure:
	cmake --preset default

build: configure
	cmake --build --preset default

test: build
	ctest --preset default

test-asan:
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

demo: build
	TOLVA_LOG=info ./build/default/tolva-models/tolva-siglip-inspect examples/siglip-tiny

# Into the preset's prefix (build/install), or PREFIX=/usr/local; DESTDIR is honoured.
install: build
	cmake --install build/default $(if $(PREFIX),--prefix $(PREFIX))

# The Debian package, in build/default/packages/.
package: build
	cmake --build --preset default --target package

# The benchmarks (Release build, the bench preset), then the whole-process
# figures of bench/inspect.sh and the linking variants of bench/link_variants.sh;
# bench/README.md explains them.
bench:
	cmake --preset bench
	cmake --build --preset bench
	./build/bench/bench/tolva_tensor_index_bench
	if [ -x build/bench/bench/tolva_event_log_bench ]; then ./build/bench/bench/tolva_event_log_bench; fi
	bench/inspect.sh build/bench
	bench/link_variants.sh build/bench

# Every fuzz target for FUZZ_SECONDS seconds (clang 16 and libc++ are installed
# when missing); fuzz/run says where new inputs and failures go.
FUZZ_SECONDS ?= 60
fuzz:
	scripts/install-fuzz-deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run

clean:
	rm -rf build
