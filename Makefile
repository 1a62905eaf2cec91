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

clean:
	rm -rf build
