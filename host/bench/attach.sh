#!/bin/sh
# Attaching one large file against cp of the same file.
# Usage: host/bench/attach.sh [build folder] [size in MiB, default 1024]
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
cmake --build "$build" --target zemro_attach_bench >/dev/null
exec "$build/zemro_attach_bench" ${2:+"$2"}
