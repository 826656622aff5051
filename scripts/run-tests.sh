#!/usr/bin/env bash
# Runs ctest; the window tests need a display, so everything runs under a private Xvfb.
set -euo pipefail
build=${1:-build}
jobs=${TIDEWELL_TEST_JOBS:-$(nproc 2>/dev/null || echo 2)}
export TIDEWELL_TEST_ARTIFACTS=${TIDEWELL_TEST_ARTIFACTS:-$PWD/test-artifacts}
mkdir -p "$TIDEWELL_TEST_ARTIFACTS"
# The window suites fail, rather than skip, when they find no display.
export TIDEWELL_REQUIRE_DISPLAY=${TIDEWELL_REQUIRE_DISPLAY:-1}
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$build" --output-on-failure -j "$jobs"
fi
exec ctest --test-dir "$build" --output-on-failure -j "$jobs"
