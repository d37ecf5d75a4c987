# The README's two commands, and the fuzzing one. Each sets up what is missing first.
#   make run   - build and start the desktop program `ardel`
#   make test  - build and run every test (plus the display-free ones under ASan and UBSan)
#   make fuzz  - build the fuzz targets with clang and libFuzzer, and run each a while (fuzz/README.md)

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
FUZZ_BUILD ?= build-fuzz
FUZZ_CC    ?= clang-16
FUZZ_CXX   ?= clang++-16
FUZZ_FLAGS ?= -max_total_time=60

.PHONY: all setup build build-asan run test test-unit test-asan fuzz package clean

all: build

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: setup
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DARDEL_SANITIZE=ON -DARDEL_BUILD_BENCH=OFF -DARDEL_STAGE_SIDECAR=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

# The installable package of this build: build/package/ardel-<version>-linux-<arch>.tar.gz.
package: build
	@cd $(BUILD) && cpack >/dev/null && ls package/*.tar.gz

run: build
	@scripts/run-ardel $(BUILD)

test: build build-asan
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@cd $(ASAN_BUILD) && LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan-suppressions.txt \
	    ctest --output-on-failure -j $(JOBS) -L unit

# Each target fuzzes from its committed corpus; what it finds goes to $(FUZZ_BUILD)/corpus/<target>,
# a crash to $(FUZZ_BUILD)/crash-*.
fuzz:
	@scripts/setup --fuzz
	@CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DARDEL_FUZZ=ON -DARDEL_BUILD_OCR=OFF -DARDEL_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target ardel_fuzz_targets
	@for seeds in fuzz/corpus/*/; do \
	    name=$$(basename $$seeds); mkdir -p $(FUZZ_BUILD)/corpus/$$name; \
	    echo "fuzzing $$name"; \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan-suppressions.txt \
	        $(FUZZ_BUILD)/fuzz/$${name}_fuzz -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_FLAGS) \
	        $(FUZZ_BUILD)/corpus/$$name $$seeds || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
