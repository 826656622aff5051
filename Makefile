# make run   — install what is missing, build, start the application
# make test  — install what is missing, build, run every test (the back end also under sanitizers)
# make bench — the window benchmark against a bare WebKitGTK window (not part of make test)
# make fuzz  — run every fuzz target for FUZZ_SECONDS (default 600) each, three at a time
.PHONY: run test bench deps frontend build backend test-backend test-frontend sanitize test-sanitize fuzz clean

BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_SECONDS ?= 600
export ASAN_SYMBOLIZER_PATH ?= /usr/lib/llvm-19/bin/llvm-symbolizer

deps:
	@bash scripts/setup-deps.sh

frontend: deps
	@echo "==> building the front end"
	@cd frontend && npm run build || { echo "build failed: front end (npm run build)" >&2; exit 1; }

build: frontend
	@echo "==> building the back end"
	@cmake --preset default >/dev/null || { echo "build failed: cmake configure" >&2; exit 1; }
	@cmake --build $(BUILD) || { echo "build failed: C++ compilation" >&2; exit 1; }

run: build
	@./$(BUILD)/TidewellTool

test-frontend: frontend
	@echo "==> front-end tests"
	@cd frontend && npm test || { echo "tests failed: front end (vitest)" >&2; exit 1; }

test: build test-frontend
	@echo "==> back-end tests"
	@bash scripts/run-tests.sh $(BUILD) || { echo "tests failed: back end (ctest)" >&2; exit 1; }
	@$(MAKE) --no-print-directory test-sanitize

# The back end, its suites and the fuzz targets under AddressSanitizer + UndefinedBehaviorSanitizer.
sanitize: deps
	@echo "==> building the back end with sanitizers (clang)"
	@cmake --preset sanitize >/dev/null || { echo "build failed: cmake configure (sanitize)" >&2; exit 1; }
	@cmake --build $(SANITIZE_BUILD) || { echo "build failed: C++ compilation (sanitize)" >&2; exit 1; }

test-sanitize: sanitize
	@echo "==> back-end tests and short fuzz runs under sanitizers"
	@ASAN_OPTIONS=hard_rss_limit_mb=3072 bash scripts/run-tests.sh $(SANITIZE_BUILD) || { echo "tests failed: sanitizer build (ctest)" >&2; exit 1; }

fuzz: sanitize
	@bash scripts/fuzz.sh $(SANITIZE_BUILD) $(FUZZ_SECONDS)

# BENCH_ARGS: e.g. "--runs 5" or "--long 30" (memory over 30 minutes).
bench: build
	@node bench/window-bench.mjs --build $(BUILD) $(BENCH_ARGS)

# Back end only, without GTK or the front end (quick loop while working on commands).
backend:
	@cmake --preset backend >/dev/null && cmake --build build-backend

clean:
	rm -rf build build-backend build-sanitize frontend/dist
