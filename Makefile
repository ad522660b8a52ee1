# make build: everything into build/ (the package lands in build/python/kestro_cli/)
# make test:  install dependencies, build, run every test (also under ASan/UBSan)
# make run:   draw the embedded example (ROOT=dir draws another tree)

PYTHON ?= /usr/bin/python3
ROOT ?= examples/shop
JOBS ?= $(shell nproc)

.PHONY: all deps build build-asan test test-cpp test-asan test-python run bench clean

all: build

deps:
	@scripts/bootstrap

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=$(PYTHON)
	cmake --build build -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRO_SANITIZE=ON -DKESTRO_PYTHON=OFF -DKESTRO_BENCH=OFF
	cmake --build build-asan -j $(JOBS) --target kestro_tests

test-cpp: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure -j $(JOBS)

test-python: build
	cd tests/python && PYTHONPATH=$(CURDIR)/build/python KESTRO_SOURCE_DIR=$(CURDIR) $(PYTHON) -m pytest -q -p no:cacheprovider --timeout 900 .

test: test-cpp test-asan test-python

run: build
	PYTHONPATH=build/python $(PYTHON) -c 'import sys, kestro_cli._core as k; print(k.class_diagram_from_dir(sys.argv[1]), end="")' $(ROOT)

clean:
	rm -rf build build-asan
