#!/usr/bin/env bash
# The performance goals, each measured side by side with its peer in one interleaved run:
# the start of a run against /bin/true; a real list against crashlist (Debian package
# crashmail); generated lists of 10k, 100k and 1M lines against the sqlite3 import with a unique
# address index and a name index (journal and sync off), with ListBuild's peak memory and cost
# per line; AddrFind's one-node queries on the 1M database against /bin/true, and its queries
# with many answers, -f and -s against grep -c of the same text over Nodes.Ent.
#
#     bench/goals.sh [--timer COMMAND] [--runs N] [--list FILE] [--scan-list FILE]
#                    [--sizes N,N,...] [BUILD_DIR]
#
# BUILD_DIR is a Release build with the benchmarks (cmake --preset bench: build-bench). The
# timer is called as `COMMAND -n RUNS --vs 'B COMMAND' -- A COMMAND ARG...` and prints its own
# table; the default is the build's pair_bench. --list names a real nodelist for the crashlist
# row and, unless --scan-list names another, the -f and -s rows; without either, those rows use
# the 100k generated list.
set -euo pipefail

runs=21
timer=
list=
scan_list=
sizes=10000,100000,1000000
build=build-bench
while [ $# -gt 0 ]; do
  case $1 in
    --timer) timer=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --list) list=$(realpath "$2"); shift 2 ;;
    --scan-list) scan_list=$(realpath "$2"); shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
build=$(realpath "$build")
listbuild=$build/listbuild/ListBuild
addrfind=$build/addrfind/AddrFind
writer=$build/bench/listbuild_bench
timer=${timer:-$build/bench/pair_bench}
for program in "$listbuild" "$addrfind" "$writer"; do
  [ -x "$program" ] || { echo "goals.sh: $program is not built (cmake --build --preset bench)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# label, B (one string, split at blanks), then A and its arguments
pair() {
  local label=$1 other=$2
  shift 2
  echo
  echo "== $label"
  $timer -n "$runs" --vs "$other" -- "$@"
}

# The database of a list in a folder of its own, with the own address given after the folder.
compile() { # list folder zone net node
  mkdir -p "$2"
  "$listbuild" "$1" "$3" "$4" "$5" -q -d "$2"
}

pair "start: ListBuild --version / /bin/true" /bin/true "$listbuild" --version
pair "start: AddrFind --version / /bin/true" /bin/true "$addrfind" --version

if [ -n "$list" ] && command -v crashlist >/dev/null; then
  mkdir -p "$work/peer" "$work/real"
  cp "$list" "$work/peer/nodelist.lst"
  echo nodelist.lst >"$work/peer/cmnodelist.prefs"
  compile "$list" "$work/real" 2 5020 1
  pair "$(basename "$list"), $(wc -l <"$list") lines: ListBuild / crashlist" \
    "crashlist $work/peer" "$listbuild" "$list" 2 5020 1 -q -d "$work/real"
fi

# sqlite3 starts from no file each time, as ListBuild writes a new database.
cat >"$work/import.sh" <<EOF
rm -f "$work/records.sqlite"
exec sqlite3 "$work/records.sqlite" ".read $work/import.sql"
EOF
"$writer" --import-script "$work/records.tsv" >"$work/import.sql"
IFS=, read -ra counts <<<"$sizes"
for lines in "${counts[@]}"; do
  generated=$work/generated.$lines
  "$writer" --write "$lines" >"$generated"
  compile "$generated" "$work/db.$lines" 1 250 664
  sed 's/\r$//; s/ /\t/' "$work/db.$lines/Nodes.Dat" >"$work/records.tsv"
  pair "generated, $lines lines: ListBuild / sqlite3 import + 2 indexes" \
    "sh $work/import.sh" "$listbuild" "$generated" 1 250 664 -q -d "$work/db.$lines" |
    awk -v lines="$lines" '{ print } /^A wall s/ { printf "cost per line %.2f us\n", $4 / lines * 1e6 }'
  rm -f "$generated"
done

# One node on the largest database: an address in each form (the net/node form in the own
# zone, 1), a name held once, -v.
largest=$work/db.${counts[${#counts[@]}-1]}
record=$(grep -a -m1000 '^1,[0-9]*,[0-9]*,0 ' "$largest/Nodes.Dat" | sed -n '1000p' | tr -d '\r')
IFS=, read -r zone net node point <<<"${record%% *}"
point=${point%% *}
once=$(cut -d' ' -f2- "$largest/Nodes.Dat" | tr -d '\r' | sort | uniq -u | awk 'NR == 1' | tr ' ' _)
for query in "$zone $net $node" "$zone:$net/$node" "$net/$node" "$once" "-v $zone:$net/$node"; do
  # shellcheck disable=SC2086 # the query is its words
  pair "AddrFind -q $query (one node, largest database) / /bin/true" /bin/true \
    "$addrfind" -q -d "$largest" $query
done
macro=$(grep -m1 -a '^!' "$largest/Nodes.Dat" | cut -d' ' -f1 || true)
if [ -n "$macro" ]; then
  pair "AddrFind -q $macro / /bin/true" /bin/true "$addrfind" -q -d "$largest" "$macro"
fi

# Many answers: the name held most often and a prefix, against grep -c of the same text.
most=$(cut -d' ' -f2- "$largest/Nodes.Dat" | tr -d '\r' | sort | uniq -c | sort -rn | awk 'NR == 1')
name=$(echo "$most" | sed 's/^ *[0-9]* //' | tr ' ' _)
prefix=${name:0:4}
pair "AddrFind -q $name ($(echo "$most" | awk '{ print $1 }') records) / grep -c" \
  "grep -c $name $largest/Nodes.Ent" "$addrfind" -q -d "$largest" "$name"
pair "AddrFind -q $prefix* ($(grep -a -c "^[^ ]* ${prefix//_/ }" "$largest/Nodes.Dat" || true) records) / grep -c" \
  "grep -c $prefix $largest/Nodes.Ent" "$addrfind" -q -d "$largest" "$prefix*"

# The flag and word searches, on the real list where one is given.
scanned=$work/real
if [ -n "$scan_list" ]; then
  scanned=$work/scan
  compile "$scan_list" "$scanned" 2 5020 1
elif [ -z "$list" ]; then
  scanned=$work/db.${counts[0]}
  [ -d "$work/db.100000" ] && scanned=$work/db.100000
fi
for flag in IBN CM; do
  pair "AddrFind -q -f $flag / grep -c $flag" "grep -c $flag $scanned/Nodes.Ent" \
    "$addrfind" -q -d "$scanned" -f "$flag"
done
word=$(sed -n '200p' "$scanned/Nodes.Dat" | tr -d '\r' | cut -d' ' -f2 | tr -d -c 'A-Za-z')
pair "AddrFind -q -s $word / grep -c -i $word" "grep -c -i $word $scanned/Nodes.Ent" \
  "$addrfind" -q -d "$scanned" -s "$word"
