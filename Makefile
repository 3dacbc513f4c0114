# The two commands a new user types are `make run` and `make test`; see README.md.
# `make`/`make run` build an optimised release into $(RELEASE_BUILD) and lay it out in $(DIST);
# `make test` builds the sanitizer tree in $(BUILD) and runs every test there. Neither builds the
# other's tree.
BUILD         ?= build
RELEASE_BUILD ?= build-release
BENCH_BUILD   ?= build-bench
DIST          ?= dist
FUZZ_BUILD    ?= build-fuzz
FUZZ_SECONDS  ?= 60
JOBS          ?= $(shell nproc)

.PHONY: all dist deps release run test bench fuzz clean

all: dist

deps:
	@bash scripts/install-deps.sh

release: deps
	@cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DMORVIK_SANITIZE=OFF -DMORVIK_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE_BUILD) -j $(JOBS)

dist: release
	@bash scripts/layout-dist.sh $(RELEASE_BUILD) $(DIST)

run: dist
	cd $(DIST) && ./MorvikBakupengine_tandri

test: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVIK_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

bench: deps
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DMORVIK_SANITIZE=OFF -DMORVIK_BUILD_TESTS=OFF -DMORVIK_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@bash scripts/run-bench.sh $(BENCH_BUILD)

# The fuzz targets in a clang tree of their own (only what they link is built), each run for
# FUZZ_SECONDS; FUZZ_TARGETS picks some. `make test` replays their corpora in the normal tree.
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVIK_FUZZ=ON -DMORVIK_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target morvik_fuzzers
	@bash fuzz/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(DIST)
