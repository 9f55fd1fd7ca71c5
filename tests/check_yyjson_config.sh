#!/bin/sh
# A yyjson source tree that is missing or of another version fails the
# configuration with a message naming QUOR_YYJSON_SOURCE_DIR and scripts/setup.
#   check_yyjson_config.sh CMAKE SOURCE_DIR
set -eu
cmake=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/old/src"
printf '#define YYJSON_VERSION_STRING "0.9.0"\n' > "$tmp/old/src/yyjson.h"
: > "$tmp/old/src/yyjson.c"
fail=0
for dir in "$tmp/missing" "$tmp/old"; do
  if "$cmake" -S "$src" -B "$tmp/build" -DQUOR_TESTS=OFF -DQUOR_TOOLS=OFF \
       -DQUOR_YYJSON=source -DQUOR_YYJSON_SOURCE_DIR="$dir" >"$tmp/log" 2>&1; then
    echo "configured with $dir" >&2
    fail=1
  elif ! grep -q 'QUOR_YYJSON_SOURCE_DIR' "$tmp/log" || ! grep -q 'scripts/setup' "$tmp/log"; then
    echo "unclear message for $dir:" >&2
    cat "$tmp/log" >&2
    fail=1
  fi
  rm -rf "$tmp/build"
done
[ "$fail" -eq 0 ] && echo "yyjson source errors ok"
exit "$fail"
