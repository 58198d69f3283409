#!/usr/bin/env bash
# Compiles the sample nodelist and point list into a fresh node database in the work folder,
# then asks AddrFind for an address, a name that three nodes share, a macro, a node's whole
# entry and the nodes that take binkp.
# Usage: demo.sh <ListBuild> <AddrFind> <work folder>
set -uo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 <ListBuild> <AddrFind> <work folder>" >&2
  exit 2
fi
listbuild=$(realpath "$1")
addrfind=$(realpath "$2")
examples=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$3" && cd "$3" || exit 1

show() {
  echo
  echo "\$ $*"
  "$@"
}

show "$listbuild" "$examples/sample.nodelist" 1 250 664 || exit 1
show "$listbuild" "$examples/sample.points" 1 250 664 -a || exit 1
show "$addrfind" 1 250 664
show "$addrfind" 1 250 664 3
show "$addrfind" nell_ashby
show "$addrfind" '!SYSOP'
show "$addrfind" -v 1:250/200
show "$addrfind" -f IBN
exit 0
