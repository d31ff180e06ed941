#!/usr/bin/env bash
# Checks the Debian package that `cmake --build --preset release --target
# package` builds: its control fields, that it holds exactly the installed
# files (no test, fixture or build-tree file), that its binaries are
# stripped and name no build path, and that lintian finds no error.
#   scripts/check-package.sh [DEB]          (default build/release/varomby_*.deb)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -ge 1 ]; then
  deb="$1"
else
  debs=("$root"/build/release/varomby_*.deb)
  deb="${debs[-1]}"
fi
[ -f "$deb" ] || { echo "check-package: no package at $deb" >&2; exit 2; }

failed=0
fail() {
  echo "check-package: $*" >&2
  failed=1
}

# Control fields.
version="$(sed -nE 's/^project\([A-Za-z]+ VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = varomby ] || fail "Package is '$(field Package)', not varomby"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version from CMakeLists.txt"
[ "$(field Section)" = devel ] || fail "Section is '$(field Section)', not devel"
[[ "$(field Maintainer)" == "Varomby developers <"*">" ]] || fail "Maintainer is '$(field Maintainer)'"
[ -n "$(field Description)" ] || fail "no Description"
field Suggests | grep -qwF bash-completion || fail "Suggests does not name bash-completion: $(field Suggests)"
for library in libqt6widgets6 libunicorn2 libzydis4.0 libssl3 libc6 qt6-translations-l10n; do
  field Depends | grep -qwF "$library" || fail "Depends does not name $library: $(field Depends)"
done

# Exactly these files; directories are not listed.
expected="./usr/bin/varomby
./usr/bin/varomby-cli
./usr/share/applications/varomby.desktop
./usr/share/bash-completion/completions/varomby-cli
./usr/share/doc/varomby/changelog.gz
./usr/share/doc/varomby/copyright
./usr/share/icons/hicolor/scalable/apps/varomby.svg
./usr/share/man/man1/varomby-cli.1.gz
./usr/share/man/man1/varomby.1.gz"
found="$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)"
if [ "$found" != "$expected" ]; then
  fail "the package holds other files than the installed ones:"
  diff <(echo "$expected") <(echo "$found") >&2 || true
fi

unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$deb" "$unpacked"
for program in varomby varomby-cli; do
  binary="$unpacked/usr/bin/$program"
  [ -x "$binary" ] || { fail "usr/bin/$program is missing or not executable"; continue; }
  file -b "$binary" | grep -q ', stripped' || fail "usr/bin/$program is not stripped: $(file -b "$binary")"
  ! grep -qaF "$root" "$binary" || fail "usr/bin/$program names the source tree $root"
done
"$unpacked/usr/bin/varomby-cli" --version | grep -qx "varomby-cli $version" || fail "varomby-cli --version is not $version"

echo "check-package: $(basename "$deb"): $(du -k "$deb" | cut -f1) KiB, Depends: $(field Depends)"
lintian --fail-on error --display-info "$deb" || fail "lintian reports errors"
exit $failed
