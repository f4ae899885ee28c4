#!/bin/sh
# install_test.sh BUILD_DIR SOURCE_DIR: installs into a staging directory
# and checks what lands there.
set -eu
build=$1 source=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/usr" >/dev/null

fail() { echo "install test: $*" >&2; exit 1; }
for program in ztdecompress euidexit ztcompress; do
    [ -x "$stage/usr/bin/$program" ] || fail "bin/$program missing"
    [ -f "$stage/usr/share/man/man1/$program.1" ] || fail "man page of $program missing"
done
[ -f "$stage/usr/share/doc/ztdecompress/copyright" ] || fail "copyright missing"
expected="usr/bin/euidexit
usr/bin/ztcompress
usr/bin/ztdecompress
usr/share/doc/ztdecompress/copyright
usr/share/man/man1/euidexit.1
usr/share/man/man1/ztcompress.1
usr/share/man/man1/ztdecompress.1"
actual=$(cd "$stage" && find . -type f | sed 's|^\./||' | sort)
[ "$actual" = "$expected" ] || fail "unexpected files: $actual"

"$stage/usr/bin/ztdecompress" "$source/examples/sample.zt" "$stage/sample.txt"
cmp "$stage/sample.txt" "$source/examples/sample.txt" || fail "installed ztdecompress decodes wrongly"
