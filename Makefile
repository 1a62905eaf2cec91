# Thin wrapper over the CMake presets; the real build is CMake.
.PHONY: all configure build test test-asan demo install package bench fuzz clean

all: build

# scripts/install-deps installs the libraries and tools a fresh machine lacks.
configure:
	scripts/install-deps
	cmake --preset default

build: configure
	cmake --build --preset default

test: build
	ctest --preset default

test-asan:
	scripts/install-deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

# The inspector and `tolva check` on the bundled examples, then `tolva check`
# on the published SigLIP base layout (a config.json that leaves the geometry
# to the defaults; its 400 MB of weights are a hole that costs no disk).
EXAMPLES = $(patsubst %/config.json,%,$(sort $(wildcard examples/*/config.json)))
demo: build
	TOLVA_LOG=info ./build/default/tolva-models/tolva-siglip-inspect examples/siglip-tiny
	./build/default/tolva-cli/tolva check examples/siglip-tiny
	./build/default/tolva-cli/tolva check --quiet $(EXAMPLES)
	TOLVA_MAKE_CHECKPOINT=build/default/tools/tolva-make-checkpoint examples/regenerate --published build/default/demo/siglip-base-published >/dev/null
	./build/default/tolva-cli/tolva check build/default/demo/siglip-base-published

# Into the preset's prefix (build/install), or PREFIX=/usr/local; DESTDIR is honoured.
install: build
	cmake --install build/default $(if $(PREFIX),--prefix $(PREFIX))

# The Debian package, in build/default/packages/.
package: build
	cmake --build --preset default --target package

# The benchmarks (Release build, the bench preset; the commands linked again
# with their hot-function lists written from that build), then the whole-process
# figures of bench/inspect.sh, the linking variants of bench/link_variants.sh,
# bench/check.sh, the value scan of bench/values.sh, and the HTTP source's
# start-up and streaming probes (bench/remote_startup.sh, bench/remote_stream.sh);
# bench/README.md explains them.
bench:
	scripts/install-deps bench
	cmake --preset bench
	cmake --build --preset bench
	bench/hot_functions.sh build/bench
	cmake --build --preset bench
	./build/bench/bench/tolva_tensor_index_bench
	if [ -x build/bench/bench/tolva_event_log_bench ]; then ./build/bench/bench/tolva_event_log_bench; fi
	bench/inspect.sh build/bench
	bench/link_variants.sh build/bench
	bench/check.sh build/bench
	bench/values.sh build/bench
	bench/remote_startup.sh
	bench/remote_stream.sh build/bench

# Every fuzz target for FUZZ_SECONDS seconds (clang 16 and libc++ are installed
# when missing); fuzz/run says where new inputs and failures go.
FUZZ_SECONDS ?= 60
fuzz:
	scripts/install-fuzz-deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run

clean:
	rm -rf build
