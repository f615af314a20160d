#!/bin/sh
# Spell-check speed against Debian's hunspell on 300,000 bytes of English.
# Usage: host/bench/spell.sh [build folder]   (default: build)
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
cmake --build "$build" --target zemro_spell_bench >/dev/null
exec "$build/zemro_spell_bench"
