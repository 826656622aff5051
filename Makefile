# make run   — install what is missing, build, start the application
# make test  — install what is missing, build, run every test
# make bench — the window benchmark against a bare WebKitGTK window (not part of make test)
.PHONY: run test bench deps frontend build backend test-backend test-frontend clean

BUILD ?= build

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

# BENCH_ARGS: e.g. "--runs 5" or "--long 30" (memory over 30 minutes).
bench: build
	@node bench/window-bench.mjs --build $(BUILD) $(BENCH_ARGS)

# Back end only, without GTK or the front end (quick loop while working on commands).
backend:
	@cmake --preset backend >/dev/null && cmake --build build-backend

clean:
	rm -rf build build-backend frontend/dist
