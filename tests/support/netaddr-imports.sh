#!/bin/sh
# Fails when zembrik-netaddr or the netlink libraries it links (libmnl, libnftnl) import
# a libc call that reads the environment or opens a file by name. The helper's own open()
# (of /dev/null, for a standard descriptor the caller left closed) is the one allowed.
#   netaddr-imports.sh HELPER
set -eu
helper=$1
libs=$(ldd "$helper" | awk '/libmnl|libnftnl/ {print $3}')
[ "$(echo "$libs" | wc -w)" -eq 2 ] || { echo "libmnl and libnftnl not both linked: $libs"; exit 1; }
env='getenv|secure_getenv|__secure_getenv|__libc_secure_getenv|dlopen|fopen|fopen64|freopen|openat|openat64|__openat_2|opendir'
bad=0
check() {  # FILE PATTERN
  found=$(nm -D --undefined-only "$1" | awk '{print $NF}' | sed 's/@.*//' | grep -Ex "$2" || true)
  if [ -n "$found" ]; then echo "$1 imports:" $found; bad=1; fi
}
check "$helper" "$env"
for lib in $libs; do
  check "$lib" "$env|open|open64|__open_2|__open64_2"
done
exit $bad
