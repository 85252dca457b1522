# Single front for the three build trees (host, win32, efi): the host tree
# configures and builds the two cross trees itself.
BUILD ?= build
CMAKE_FLAGS ?= -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
JOBS ?= 2

.PHONY: all build test check setup demo demo-update clean bench-pack bench-http bench-latency sim-probes

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

setup:
	scripts/bootstrap

# Everything from a fresh machine: install, build, run every test.
check: setup
	$(MAKE) test

# The main job: build Stub.exe, run it under Wine and show its trace.
demo: setup
	$(MAKE) build
	python3 tools/demo.py $(BUILD)

# The second main job: a signed update under Wine (examples/update-demo):
# version 1 installed, version 2 published with "brelok-pack release" to a
# local HTTP server and installed by the agent, a tampered version 3 refused.
demo-update: setup
	$(MAKE) build
	python3 tools/demo_update.py $(BUILD)

# Packager throughput against plain zlib on the same data (prints figures).
bench-pack:
	cmake -S . -B $(BUILD)-bench $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DBRELOK_SANITIZE=OFF
	cmake --build $(BUILD)-bench --target pack_bench
	$(BUILD)-bench/tools/pack_bench $(BUILD)-bench/pack-bench 200

# Extraction of ~200 MB under Wine, packed as a deflate and as a zstd setup:
# Stub.exe against a minimal decode-and-write program on the same packages,
# every side timed from outside too (prints figures). BENCH_PAYLOAD=mixed
# takes the mixed payload of bench-size (programs and text of this machine).
BENCH_PAYLOAD ?= 200
.PHONY: bench-setup bench-size
bench-setup: build
	python3 tools/bench_setup.py $(BUILD) $(BENCH_PAYLOAD)

# Setup sizes of the demo payload and a larger mixed one, deflate and zstd,
# beside xz -9 and zstd -19 --long of a tar of the same files (prints a table).
bench-size: build
	python3 tools/bench_size.py $(BUILD)

# An update through a patch against the full setup: version 2 of a ~60 MB app
# with one program rebuilt (a few lines added to one function) or one text
# line changed; patch bytes against the full zstd setup and the program's own
# zstd size, and the agent's apply-and-verify time against extracting the
# full setup under Wine (prints a table).
.PHONY: bench-delta
bench-delta: build
	python3 tools/bench_delta.py $(BUILD)

clean:
	rm -rf $(BUILD)

# 100,000 agents with the agent's probe schedule, started together after an
# outage, over two days: requests per second at the update site (prints figures).
sim-probes: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target probe_sim
	$(BUILD)/tools/probe_sim 100000

# HTTP client download of 100 MB under Wine against curl, same server, same run.
bench-http: build
	python3 tests/bench/bench_http.py $(BUILD) 100

# Start-up and end latency of a tiny setup under Wine (shown and /hide)
# against a minimal program that starts the same engine and waits for it.
bench-latency: build
	python3 tests/bench/bench_latency.py $(BUILD) 5
