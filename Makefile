# Thin driver over CMake: `make demo` runs the program on the examples, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build demo test sanitize bench clean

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

clean:
	rm -rf build build-asan build-bench
