#!/usr/bin/env bash
# The main job: runs the programs the project has so far against each other.
set -euo pipefail
bin=${1:-build/release}
echo "Brevonix: nothing to demonstrate yet beyond the test suite."
