#!/usr/bin/env bash
# The programs load no shared library but the C library's at start: the C++ runtime is linked
# in and the archive library is opened only for a packed list, so a one-query run starts about
# as fast as the system's smallest program.
set -u
objdump=$1
shift
status=0
for program in "$@"; do
  needed=$("$objdump" -p "$program" | awk '$1 == "NEEDED" { print $2 }')
  [ -n "$needed" ] || { echo "$program: objdump gave no NEEDED entry"; status=1; }
  for library in $needed; do
    case $library in
      libc.so.*|libm.so.*|ld-linux*.so.*) ;;
      *) echo "$program needs $library at start"; status=1 ;;
    esac
  done
done
exit $status
