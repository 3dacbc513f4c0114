# The two commands a new user types are `make run` and `make test`; see README.md.
BUILD      ?= build
BENCH_BUILD ?= build-bench
DIST       ?= dist
JOBS       ?= $(shell nproc)
SANITIZE   ?= ON

.PHONY: all dist deps configure build run test bench clean

all: dist

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVIK_SANITIZE=$(SANITIZE) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

dist: build
	@bash scripts/layout-dist.sh $(BUILD) $(DIST)

run: dist
	cd $(DIST) && ./MorvikBakupengine_tandri

test: dist
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

bench: deps
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DMORVIK_SANITIZE=OFF -DMORVIK_BUILD_TESTS=OFF -DMORVIK_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@bash scripts/run-bench.sh $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(DIST)
