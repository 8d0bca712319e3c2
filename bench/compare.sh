#!/usr/bin/env bash
# One command for the comparison benchmark: sets up .venv-bench (idempotent),
# then runs bench/compare.py (default: the small graph, a few minutes).
# Extra arguments go to compare.py, e.g. `bench/compare.sh --size large`.
set -euo pipefail
cd "$(dirname "$0")/.."
bench/setup
exec .venv-bench/bin/python bench/compare.py "$@"
