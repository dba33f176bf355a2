# The two commands of the README: `make run` and `make test`. Each installs
# what is missing (scripts/install-deps), configures, builds, then runs.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
DIR        ?= bbs
LISTEN     ?= 127.0.0.1:2323
SSH        ?= 127.0.0.1:2222
SOAK_MINUTES ?= 3
# How the project's own builds are configured: warnings are errors.
BUILD_CONFIG = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTXPAGER_WERROR=ON
RUN_LOG      = $(BUILD)/make-run.log

.PHONY: all deps build build-asan run test test-plain test-asan format format-check bench clean

all: build

deps:
	@./scripts/install-deps

# A build folder configured by an older Makefile is configured again.
$(BUILD)/CMakeCache.txt: Makefile | deps
	cmake -S . -B $(BUILD) $(BUILD_CONFIG)

$(ASAN_BUILD)/CMakeCache.txt: Makefile | deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTXPAGER_SANITIZE=ON -DTXPAGER_BENCH=OFF \
	  -DTXPAGER_WERROR=ON

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The program and its module only, in the same folder as make build; the
# compiler's output goes to $(RUN_LOG), and is shown when the build fails.
run: deps
	@echo "make run: building txpager and TXPAGER2.so (compiler output in $(RUN_LOG))"
	@mkdir -p $(BUILD)
	@if { [ $(BUILD)/CMakeCache.txt -nt Makefile ] || cmake -S . -B $(BUILD) $(BUILD_CONFIG); } \
	    >$(RUN_LOG) 2>&1 && cmake --build $(BUILD) -j $(JOBS) --target txpager TXPAGER2 \
	    >>$(RUN_LOG) 2>&1; then :; else \
	  cat $(RUN_LOG); echo "make run: the build failed; its output is above and in $(RUN_LOG)" >&2; \
	  exit 1; fi
	@$(BUILD)/bin/txpager serve --dir $(DIR) --listen $(LISTEN) --ssh $(SSH)

test: test-plain test-asan

test-plain: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure --no-tests=error -j $(JOBS)

format:
	./scripts/check-format --fix

format-check:
	./scripts/check-format

# Every benchmark once, their figures in $(BUILD)/figures.md (bench/run-all).
bench: build
	./bench/run-all --build $(BUILD) --soak-minutes $(SOAK_MINUTES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# `make fuzz`: the fuzz targets built with clang and libFuzzer in their own
# folder, each run for FUZZ_SECONDS over its corpus (fuzz/run).
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: fuzz

$(FUZZ_BUILD)/CMakeCache.txt: Makefile | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DTXPAGER_FUZZ=ON -DTXPAGER_BENCH=OFF \
	  -DTXPAGER_WERROR=ON

fuzz: deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-all
	FUZZ_SECONDS=$(FUZZ_SECONDS) ./fuzz/run $(FUZZ_BUILD)
