#!/bin/sh
# Fails when the shared object $1 carries or reaches any part of a C++
# runtime, or needs thread-local storage: a plug-in must unload cleanly and
# load on old Android loaders.
#   check_runtime.sh SO [READELF] [NM]
set -eu
so=$1
readelf=${2:-readelf}
nm=${3:-nm}
fail=0

# Every symbol of the object, defined or not (the static table when it has
# one, else the dynamic one).
syms=$("$nm" "$so" 2>/dev/null | awk '{print $NF}'; "$nm" -D "$so" | awk '{print $NF}')
syms=$(printf '%s\n' "$syms" | sed 's/@.*//' | sort -u)
# __cxa_finalize is the C start files' own (every shared object has it).
bad=$(printf '%s\n' "$syms" | grep -E '^(__cxa_|_Unwind_|__gxx_personality|_ZSt|_ZNSt|_Znw|_Zna|_ZdlPv|_ZdaPv|__aeabi_unwind_cpp)' \
  | grep -v '^__cxa_finalize$' || true)
if [ -n "$bad" ]; then
  echo "C++ runtime symbols in $so:" >&2
  printf '  %s\n' $bad >&2
  fail=1
fi
imports=$("$nm" -D --undefined-only "$so" | awk '{print $NF}' | sed 's/@.*//')
for s in __cxa_thread_atexit_impl _dl_find_object __tls_get_addr __pthread_key_create \
         __cxa_pure_virtual __cxa_atexit; do
  if printf '%s\n' "$imports" | grep -qx "$s"; then
    echo "$so imports $s" >&2
    fail=1
  fi
done
if "$readelf" -lW "$so" | grep -q '^ *TLS '; then
  echo "$so has a TLS program header" >&2
  fail=1
fi
[ "$fail" -eq 0 ] && echo "runtime ok: no C++ runtime, no thread-local storage"
exit "$fail"
