# Thin driver over CMake: `make demo` runs the program on the examples, `make test` runs every test.
# `make windows` cross-builds Tauschwerk.exe (x86-64 and x86), `make wintest` runs its tests under Wine.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build demo test sanitize bench windows wintest clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_EXTRA) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	./examples/demo.sh $(BUILD)/Tauschwerk

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_EXTRA="-DTW_SANITIZE=ON $(CMAKE_EXTRA)"

bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTW_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS) --target tw_bench Tauschwerk
	./build-bench/tw_bench

windows:
	cmake -S . -B build-win64 -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake $(CMAKE_EXTRA) >/dev/null
	cmake --build build-win64 -j $(JOBS)
	cmake -S . -B build-win32 -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake $(CMAKE_EXTRA) >/dev/null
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

clean:
	rm -rf build build-asan build-bench build-win64 build-win32 build-wineconsole
