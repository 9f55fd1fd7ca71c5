#!/bin/sh
# Fails when $1 needs anything at run time beyond the C library, the loader
# and yyjson (in particular libstdc++ or libgcc_s).
set -eu
needed=$(objdump -p "$1" | awk '$1 == "NEEDED" {print $2}')
echo "NEEDED: $needed"
for lib in $needed; do
  case "$lib" in
    libc.so.*|ld-linux*.so.*|libyyjson.so.*) ;;
    *) echo "unexpected run-time dependency: $lib" >&2; exit 1 ;;
  esac
done
