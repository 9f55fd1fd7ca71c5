#!/bin/sh
# Fails when $1 needs anything at run time beyond the C library, libm and the
# loader (in particular libstdc++, libgcc_s or a shared yyjson, unless $2 is
# "system": a packager's build against the distribution's yyjson).
set -eu
yyjson=${2:-source}
needed=$(objdump -p "$1" | awk '$1 == "NEEDED" {print $2}')
echo "NEEDED: $needed"
for lib in $needed; do
  case "$lib" in
    libc.so|libc.so.*|libm.so|libm.so.*|libdl.so|ld-linux*.so.*|ld-android.so) ;;
    libyyjson.so.*) [ "$yyjson" = system ] || { echo "yyjson is not compiled in: $lib" >&2; exit 1; } ;;
    *) echo "unexpected run-time dependency: $lib" >&2; exit 1 ;;
  esac
done
