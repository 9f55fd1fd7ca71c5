#!/bin/sh
# Installs a build into a temporary prefix and builds and runs the example
# host against it, once through the CMake package and once through pkg-config.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
inc=$prefix/include/brenvik-realdebrid
for h in mivo.h brenvik-io.h quor.h; do
  [ -f "$inc/$h" ] || { echo "missing installed header $h" >&2; exit 1; }
done
if find "$prefix" -name quor_internal.h | grep -q .; then
  echo "the internal header was installed" >&2
  exit 1
fi
pc=$(find "$prefix" -name brenvik-realdebrid.pc)
[ -n "$pc" ] || { echo "no pkg-config file installed" >&2; exit 1; }

echo "== CMake package"
cmake -S "$src/examples/c_host" -B "$tmp/host" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/host" >/dev/null
"$tmp/host/c_host"

echo "== pkg-config"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir brenvik-realdebrid)
# shellcheck disable=SC2046
${CC:-cc} -std=c11 -Wall -Wextra -pedantic -Werror -o "$tmp/c_host_pc" "$src/examples/c_host/main.c" \
  $(pkg-config --cflags --libs brenvik-realdebrid) -Wl,-rpath,"$libdir"
"$tmp/c_host_pc" | tail -n 1
