#!/usr/bin/env bash
# Runs one golden command-line case in a fresh temporary directory.
#
# A case folder holds:
#   cmd       shell commands run in the temporary directory; $LISTBUILD, $ADDRFIND, $CFGLIFT
#             name the built programs and $CASE the case folder. Its standard output is
#             compared; its exit status is that of its last command.
#   files/    copied into the temporary directory before the run (optional)
#   stdout    the expected standard output, byte for byte (every carriage return kept)
#   status    the expected exit status (optional, default 0)
#   expected/ files that must exist afterwards with exactly these bytes (optional)
# The build date and time after "Compiled: " are replaced by DATE and TIME before comparing.
set -u
CASE=$(cd "$1" && pwd)
LISTBUILD=${NODETOOLS_LISTBUILD:-}
ADDRFIND=${NODETOOLS_ADDRFIND:-}
CFGLIFT=${NODETOOLS_CFGLIFT:-}
export CASE LISTBUILD ADDRFIND CFGLIFT LC_ALL=C

work=$(mktemp -d "${TMPDIR:-/tmp}/nodetools-case.XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
[ -d "$CASE/files" ] && cp -R "$CASE/files/." "$work/"

( cd "$work" && bash "$CASE/cmd" ) > "$work/.stdout.raw" 2> "$work/.stderr"
actual_status=$?
sed -E 's/Compiled: [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} @ [0-9]{2}:[0-9]{2}:[0-9]{2}/Compiled: DATE @ TIME/' \
  "$work/.stdout.raw" > "$work/.stdout"

fail=0
expected_status=0
[ -f "$CASE/status" ] && expected_status=$(tr -d ' \n' < "$CASE/status")
if [ "$actual_status" != "$expected_status" ]; then
  echo "exit status: expected $expected_status, got $actual_status"
  fail=1
fi
if ! cmp -s "$CASE/stdout" "$work/.stdout"; then
  echo "standard output differs (expected, then actual, as od -c):"
  diff <(od -c "$CASE/stdout") <(od -c "$work/.stdout") | head -n 40
  fail=1
fi
if [ -d "$CASE/expected" ]; then
  while IFS= read -r -d '' f; do
    rel=${f#"$CASE/expected/"}
    if ! cmp -s "$f" "$work/$rel"; then
      echo "file $rel differs from the expected bytes"
      fail=1
    fi
  done < <(find "$CASE/expected" -type f -print0)
fi
if [ $fail -ne 0 ] && [ -s "$work/.stderr" ]; then
  echo "standard error:"; head -n 20 "$work/.stderr"
fi
exit $fail
