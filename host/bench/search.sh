#!/bin/sh
# Workspace search speed against xargs grep -Fil over the same 5,000 files.
# Usage: host/bench/search.sh [build folder] [workspace folder]
#   (defaults: build, /tmp/zemro-search-bench, generated on the first run)
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
cmake --build "$build" --target zemro_search_bench >/dev/null
exec "$build/zemro_search_bench" ${2:+"$2"}
