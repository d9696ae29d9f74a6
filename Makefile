# Thin driver over CMake: `make demo` builds the program alone and runs it on the examples,
# `make test` builds everything and runs every test.
# `make windows` cross-builds Tauschwerk.exe (x86-64 and x86), `make wintest` runs its tests under Wine.
# `make package` builds the Debian package, `make package-windows` the zip for Windows.
BUILD ?= build
JOBS ?= $(shell nproc)

# $(call configure-win,FOLDER,ARCH): the MinGW-w64 cross build for ARCH.
configure-win = cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-$(2).cmake $(CMAKE_EXTRA) >/dev/null

.PHONY: all build demo test sanitize tsan bench windows wintest package package-windows clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_EXTRA) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_EXTRA) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target Tauschwerk
	./examples/demo.sh $(BUILD)/Tauschwerk

test: build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_EXTRA="-DTW_SANITIZE=ON $(CMAKE_EXTRA)"

# The tests whose runs use threads, under ThreadSanitizer (clang); the soaks
# and the runs at once, minutes long there, stay with the other builds.
TSAN_TESTS ?= RunAhead|FileQueue|Walk\.|Faults|WalkFolders|RunSafety|WriteBehind
TSAN_SKIP ?= RunsAtOnce|SignalSoak
tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DTW_TSAN=ON $(CMAKE_EXTRA) >/dev/null
	cmake --build build-tsan -j $(JOBS) --target tw_tests tw_portable_tests Tauschwerk
	TSAN_OPTIONS="halt_on_error=1 $(TSAN_OPTIONS)" \
	  ctest --test-dir build-tsan --output-on-failure --no-tests=error -j $(JOBS) -R '$(TSAN_TESTS)' -E '$(TSAN_SKIP)'

bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTW_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS) --target tw_bench Tauschwerk
	./build-bench/tw_bench

windows:
	$(call configure-win,build-win64,x86_64)
	cmake --build build-win64 -j $(JOBS)
	$(call configure-win,build-win32,i686)
	cmake --build build-win32 -j $(JOBS)

# Then the console tests of Tauschwerk.exe on a pseudo-terminal, from a Linux
# build of their own. Wine's server is ended afterwards whatever the tests gave.
wintest: windows
	ctest --test-dir build-win64 --output-on-failure -j $(JOBS); rc=$$?; \
	  { cmake -S . -B build-wineconsole -DCMAKE_BUILD_TYPE=Release \
	      -DTW_WINE_EXE=$(CURDIR)/build-win64/Tauschwerk.exe $(CMAKE_EXTRA) >/dev/null && \
	    cmake --build build-wineconsole -j $(JOBS) --target tw_wine_console_tests && \
	    ctest --test-dir build-wineconsole -R WineConsole --output-on-failure; } || rc=1; \
	  cmake/wine-run.sh $(CURDIR)/build-win64 --stop; exit $$rc

# build-deb/tauschwerk_<version>_<arch>.deb: the program alone, installed
# under /usr with the documentation folder named like the package, built with
# Debian's hardening flags where dpkg-buildflags is at hand.
deb-flags = $(shell DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get $(1) 2>/dev/null)
package:
	cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=OFF \
	  -DCMAKE_INSTALL_DOCDIR=share/doc/tauschwerk \
	  -DCMAKE_CXX_FLAGS="$(call deb-flags,CPPFLAGS) $(call deb-flags,CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(call deb-flags,LDFLAGS)" $(CMAKE_EXTRA) >/dev/null
	cmake --build build-deb -j $(JOBS)
	cd build-deb && cpack -G DEB

# build-winzip/Tauschwerk-<version>-windows.zip: both executables, from the
# folders of `make windows`, with an example list and the instructions.
package-windows:
	$(call configure-win,build-win64,x86_64)
	cmake --build build-win64 -j $(JOBS) --target Tauschwerk
	$(call configure-win,build-win32,i686)
	cmake --build build-win32 -j $(JOBS) --target Tauschwerk
	cmake -DEXE64=$(CURDIR)/build-win64/Tauschwerk.exe -DEXE32=$(CURDIR)/build-win32/Tauschwerk.exe \
	  -DOUT=$(CURDIR)/build-winzip -P cmake/WindowsZip.cmake

clean:
	rm -rf build build-asan build-tsan build-bench build-win64 build-win32 build-wineconsole build-deb build-winzip
