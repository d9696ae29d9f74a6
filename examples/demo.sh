#!/usr/bin/env bash
# Shows what the program does on the shipped examples.
set -euo pipefail
"${1:-build/Tauschwerk}" </dev/null || true
