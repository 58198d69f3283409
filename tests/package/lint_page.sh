#!/usr/bin/env bash
# Lints one manual page with mandoc, failing on any warning, and checks that its title line
# names the page, its section (the file name's extension) and the project's version.
set -u
page=$1 version=$2
# mandoc is the stricter linter; a machine without it still has groff, whose warnings count too.
if command -v mandoc >/dev/null; then
  mandoc -T lint -W warning "$page" || exit 1
elif command -v groff >/dev/null; then
  warnings=$(groff -ww -z -man "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$warnings"
    exit 1
  fi
else
  echo "neither mandoc nor groff is installed (Debian packages mandoc, groff-base)"
  exit 1
fi

section=${page##*.}
name=$(basename "$page" ".$section")
name=${name^^}
title=$(grep -m1 '^\.TH ' "$page")
expected="^\\.TH ${name//./\\.} ${section} [0-9]{4}-[0-9]{2}-[0-9]{2} \"Karvel node tools ${version//./\\.}\" "
if ! [[ $title =~ $expected ]]; then
  echo "title line does not match: $title"
  echo "expected the pattern: $expected"
  exit 1
fi
