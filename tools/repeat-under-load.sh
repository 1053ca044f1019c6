#!/usr/bin/env bash
# Usage: tools/repeat-under-load.sh N BUILD_DIR [CTEST_ARGS...]
# Runs each test of BUILD_DIR's suite N times in a row, stopping at the first
# failure, while stress-ng keeps every core busy: a test that passes here does
# not lean on a quiet machine.
set -euo pipefail
runs=$1 build=$2
shift 2
cores=$(nproc)
stress-ng --cpu "$cores" --cpu-method loop --quiet &
load=$!
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null || true' EXIT
echo "== $build: each test until it fails, at most $runs times, $cores cores kept busy by stress-ng"
ctest --test-dir "$build" --output-on-failure -j "$cores" --repeat until-fail:"$runs" "$@"
