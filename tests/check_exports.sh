#!/bin/sh
# Fails unless the defined dynamic symbols of $1 are exactly the globals of
# the version script $2.
set -eu
so=$1
map=$2
want=$(sed -n '/global:/,/local:/p' "$map" | grep -E '^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*;' \
  | tr -d ' \t;' | sort)
have=$(nm -D --defined-only "$so" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
if [ "$want" != "$have" ]; then
  echo "exported symbols differ from $map:" >&2
  printf '%s\n' "$want" > "${TMPDIR:-/tmp}/quor_want.$$"
  printf '%s\n' "$have" > "${TMPDIR:-/tmp}/quor_have.$$"
  diff "${TMPDIR:-/tmp}/quor_want.$$" "${TMPDIR:-/tmp}/quor_have.$$" >&2 || true
  rm -f "${TMPDIR:-/tmp}/quor_want.$$" "${TMPDIR:-/tmp}/quor_have.$$"
  exit 1
fi
echo "exports ok: $(printf '%s\n' "$have" | wc -l) symbols"
