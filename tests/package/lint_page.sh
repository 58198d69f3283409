#!/usr/bin/env bash
# Lints one manual page with mandoc, failing on any warning, and checks that its title line
# names the page and the project's version.
set -u
page=$1 version=$2
if ! command -v mandoc >/dev/null; then
  echo "mandoc is not installed (Debian package mandoc)"
  exit 1
fi
mandoc -T lint -W warning "$page" || exit 1

name=$(basename "$page" .1)
title=$(grep -m1 '^\.TH ' "$page")
expected="^\\.TH ${name^^} 1 [0-9]{4}-[0-9]{2}-[0-9]{2} \"Karvel node tools ${version//./\\.}\" "
if ! [[ $title =~ $expected ]]; then
  echo "title line does not match: $title"
  echo "expected the pattern: $expected"
  exit 1
fi
