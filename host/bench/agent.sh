#!/bin/sh
# Agent run starts against posix_spawn, and output relayed to events against wc -l.
# Usage: host/bench/agent.sh [build folder]   (default: build)
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
cmake --build "$build" --target zemro_agent_bench >/dev/null
exec "$build/zemro_agent_bench"
