# Two entry points for a fresh machine:
#   make run   builds the server, sets up build/example and runs it as a service
#   make test  builds the sanitizer build and runs every unit and black-box test
#   make fuzz  builds the fuzz targets (clang, libFuzzer) and runs each for
#              FUZZ_SECONDS (default 60); fails on the first finding
# and the Debian package:
#   make deb   release build in $(DEB_BUILD) (without tests), then cpack: the
#              package lands in $(DEB_BUILD); GUI=OFF makes one without Qt
.PHONY: run test deb fuzz

DEB_BUILD ?= build/deb
GUI ?= ON
DEB_CXXFLAGS := -O2 -g -fstack-protector-strong -D_FORTIFY_SOURCE=2 -fstack-clash-protection
DEB_LDFLAGS := -Wl,-z,relro,-z,now

run:
	@scripts/deps.sh run
	@cmake --preset release >/dev/null
	@cmake --build --preset release
	@scripts/run_example.sh build/release

test:
	@scripts/deps.sh test
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@ctest --preset asan

fuzz:
	@scripts/deps.sh fuzz
	@scripts/run_fuzz.sh

deb:
	@scripts/deps.sh deb
	@cmake -S . -B $(DEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(DEB_CXXFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(DEB_LDFLAGS)" \
	  -DORVEL_TESTS=OFF -DORVEL_GUI=$(GUI) -DCMAKE_INSTALL_PREFIX=/usr \
	  -DORVEL_INSTALL_BASE=/var/lib/orvel/ >/dev/null
	@cmake --build $(DEB_BUILD) -j2
	@cd $(DEB_BUILD) && cpack -G DEB
