#!/usr/bin/env bash
# Makes the Debian package of a built tree in a temporary folder, then checks its file list
# (dpkg-deb -c), its control fields (dpkg-deb -I) and that what it unpacks is what was built:
# programs that run, pages, README, copyright and changelog equal to the sources. Where
# lintian is installed, the package must draw no error from it.
set -u
cpack=$1 build=$2 source=$3 version=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/nodetools-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "$*"; fail=1; }

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  exit 1
fi
arch=$(dpkg --print-architecture)
deb=$work/out/karvel-node-tools_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
  echo "no package named $(basename "$deb"); cpack made:"
  ls "$work/out"
  exit 1
fi

dpkg-deb -c "$deb" > "$work/contents"
has() { # mode pattern, path
  grep -Eq "^$1 [^ ]+ +[0-9]+ [0-9-]+ [0-9:]+ \./$2\$" "$work/contents" || bad "package lacks $2 ($1)"
}
for program in ListBuild AddrFind CfgLift ListPatch NodeWeb; do
  has '-rwxr-xr-x' "usr/bin/$program"
  has '-rw-r--r--' "usr/share/man/man1/$program.1.gz"
done
has '-rw-r--r--' "usr/share/man/man5/nodelists.conf.5.gz"
has '-rw-r--r--' "usr/lib/systemd/system/nodeweb.service"
for doc in README.md copyright changelog.gz; do
  has '-rw-r--r--' "usr/share/doc/karvel-node-tools/$doc"
done

dpkg-deb -I "$deb" > "$work/info"
field() { sed -n "s/^ $1: //p" "$work/info"; }
expect() { # field, expected value
  [ "$(field "$1")" = "$2" ] || bad "control field $1 is '$(field "$1")', expected '$2'"
}
expect Package karvel-node-tools
expect Version "$version"
expect Architecture "$arch"
expect Maintainer 'Karvel node tools developers <devel@nodetools.invalid>'
[[ $(field Section) =~ ^(comm|utils)$ ]] || bad "control field Section is '$(field Section)'"
[[ $(field Depends) == *libc6* ]] || bad "control field Depends lacks libc6: '$(field Depends)'"
# The archive library is opened at run time, where the package tools cannot see it.
[[ $(field Depends) == *libarchive* ]] || bad "control field Depends lacks libarchive: '$(field Depends)'"
[ -n "$(field Description)" ] || bad "control field Description has no summary"
# The long description is the Description's continuation lines, indented once more.
long=$(sed -n '/^ Description: /,$p' "$work/info" | sed -n '2,$p' | grep -c '^  [^ ]')
[ "$long" -ge 2 ] || bad "control field Description has no long description"

dpkg-deb -x "$deb" "$work/root"
for program in ListBuild AddrFind CfgLift ListPatch NodeWeb; do
  banner=$("$work/root/usr/bin/$program" --version 2>&1)
  [[ $banner == "$program v$version"* ]] || bad "packaged $program --version printed '$banner'"
  gzip -dc "$work/root/usr/share/man/man1/$program.1.gz" | cmp -s - "$source/man/$program.1" ||
    bad "packaged page $program.1 differs from man/$program.1"
done
gzip -dc "$work/root/usr/share/man/man5/nodelists.conf.5.gz" | cmp -s - "$source/man/nodelists.conf.5" ||
  bad "packaged page nodelists.conf.5 differs from man/nodelists.conf.5"
doc=$work/root/usr/share/doc/karvel-node-tools
cmp -s "$doc/README.md" "$source/README.md" || bad "packaged README.md differs from the source"
cmp -s "$doc/copyright" "$source/LICENSE" || bad "packaged copyright differs from LICENSE"
gzip -dc "$doc/changelog.gz" | cmp -s - "$source/ChangeLog" ||
  bad "packaged changelog.gz differs from ChangeLog"
# A release bumps the project's version and adds its ChangeLog entry together.
top=$(head -n 1 "$source/ChangeLog")
[[ $top == "karvel-node-tools ($version) "* ]] ||
  bad "ChangeLog's newest entry is '$top', not version $version"

if command -v lintian >/dev/null; then
  lintian --no-cfg --fail-on error "$deb" > "$work/lintian.log" 2>&1 ||
    { bad "lintian reports errors:"; cat "$work/lintian.log"; }
else
  echo "lintian is not installed (Debian package lintian): the package is not linted"
fi

[ $fail -eq 0 ] || { echo "package contents:"; cat "$work/contents"; echo "control:"; cat "$work/info"; }
exit $fail
