#!/bin/sh
# Fails unless the shared object $1 is linked hardened and Android-ready:
# BIND_NOW with a GNU_RELRO segment, a DT_HASH table beside DT_GNU_HASH,
# every LOAD segment aligned to at least 16 KiB, and the stack protector.
#   check_hardening.sh SO [READELF] [NM] [SONAME]
set -eu
so=$1
readelf=${2:-readelf}
nm=${3:-nm}
soname=${4:-}
fail=0
dyn=$("$readelf" -dW "$so")
prog=$("$readelf" -lW "$so")
no() { echo "$so: $1" >&2; fail=1; }

printf '%s\n' "$dyn" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || no "not linked with -z now"
printf '%s\n' "$prog" | grep -q '^ *GNU_RELRO ' || no "no GNU_RELRO segment"
printf '%s\n' "$dyn" | grep -q '(HASH)' || no "no DT_HASH table"
printf '%s\n' "$dyn" | grep -q '(GNU_HASH)' || no "no DT_GNU_HASH table"
small=""
for a in $(printf '%s\n' "$prog" | awk '$1 == "LOAD" { print $NF }'); do
  [ "$((a))" -ge 16384 ] || small="$small $a"
done
[ -z "$small" ] || no "LOAD segments aligned below 16 KiB:$small"
"$nm" -D --undefined-only "$so" | grep -q ' __stack_chk_fail' || no "__stack_chk_fail not imported"
if [ -n "$soname" ]; then
  have=$(printf '%s\n' "$dyn" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$have" = "$soname" ] || no "SONAME is '$have', not '$soname'"
fi
[ "$fail" -eq 0 ] && echo "hardening ok"
exit "$fail"
