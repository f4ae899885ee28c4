#!/bin/sh
# package_test.sh PACKAGE_DIR SOURCE_DIR VERSION: unpacks the four Debian
# packages into a throwaway root and checks their contents and control
# files; then runs the programs from there and builds the examples against
# the unpacked development files through pkg-config.
set -eu
packages=$1 source=$2 version=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

fail() { echo "package test: $*" >&2; exit 1; }
. "$source/tests/support/examples.sh"

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=usr/lib/$multiarch

# deb_check PACKAGE DEPENDS FILES...: the package's Depends field holds an
# entry that matches the pattern DEPENDS, and it holds exactly FILES
# (besides directories).
deb_check() {
    deb=$packages/${1}_${version}_$arch.deb
    [ -f "$deb" ] || fail "$deb missing"
    depends=$(dpkg-deb -f "$deb" Depends)
    # shellcheck disable=SC2254 # DEPENDS is a pattern
    case ", $depends," in *", "$2","*) ;; *) fail "$1 depends on '$depends', not on $2" ;; esac
    actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort)
    shift 2
    expected=$(printf '%s\n' "$@" | sort)
    [ "$actual" = "$expected" ] || fail "unexpected files in $deb: $actual"
    dpkg-deb -x "$deb" "$root"
}
docs() { echo "usr/share/doc/$1/changelog.gz" "usr/share/doc/$1/copyright"; }

# shellcheck disable=SC2046 # docs gives words
deb_check ztdecompress "libc6 (>= *)" \
    usr/bin/euidexit usr/bin/ztcompress usr/bin/ztdecompress usr/bin/ztcat usr/bin/unzt \
    usr/share/man/man1/euidexit.1.gz usr/share/man/man1/ztcompress.1.gz \
    usr/share/man/man1/ztdecompress.1.gz usr/share/man/man1/ztcat.1.gz \
    usr/share/man/man1/unzt.1.gz usr/share/bash-completion/completions/ztcompress \
    usr/share/bash-completion/completions/ztcat usr/share/bash-completion/completions/unzt \
    $(docs ztdecompress)
# shellcheck disable=SC2046
deb_check libzt1 "libc6 (>= $(getconf GNU_LIBC_VERSION | sed 's/^glibc //'))" \
    "$libdir/libzt.so.1" "$libdir/libzt.so.$version" $(docs libzt1)
# shellcheck disable=SC2046
deb_check libzt-dev "libzt1 (= $version)" \
    usr/include/zt.h "$libdir/libzt.a" "$libdir/libzt.so" "$libdir/pkgconfig/zt.pc" \
    "$libdir/cmake/zt/ztConfig.cmake" "$libdir/cmake/zt/ztConfigVersion.cmake" \
    "$libdir/cmake/zt/ztTargets.cmake" "$libdir/cmake/zt/ztTargets-release.cmake" \
    usr/share/man/man3/zt.3.gz usr/share/doc/libzt-dev/examples/ztcat.c \
    usr/share/doc/libzt-dev/examples/CMakeLists.txt $(docs libzt-dev)
python_dir=usr/lib/python3/dist-packages
extension=$python_dir/zt/_zt$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
# shellcheck disable=SC2046
deb_check python3-zt "libzt1 (>= $version)" \
    "$python_dir/zt/__init__.py" "$python_dir/zt/__main__.py" "$python_dir/zt/_file.py" \
    "$extension" "$python_dir/zt/_zt.pyi" "$python_dir/zt/py.typed" \
    "$python_dir/zt-$version.dist-info/METADATA" \
    $(docs python3-zt)

# Whatever the builder's umask: the members of each package have the mode
# that dpkg-deb gives them, its folders rwxr-xr-x and its control files
# rw-r--r--.
for deb in "$packages"/*.deb; do
    odd=$(ar tv "$deb" | grep -v '^rw-r--r-- 0/0 ' || true)
    odd=$odd$(dpkg-deb -c "$deb" | awk '/^d/ && $1 != "drwxr-xr-x"')
    odd=$odd$(dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - | awk '!/^d/ && $1 != "-rw-r--r--"')
    [ -z "$odd" ] || fail "$deb has these modes from the umask: $odd"
done

# The programs carry libzt in themselves.
case $(dpkg-deb -f "$packages/ztdecompress_${version}_$arch.deb" Depends) in
*libzt*) fail "the programs' package depends on libzt" ;;
esac

# libzt1's Depends is written by hand: it holds only while the library needs
# nothing but the C library.
lib=$root/$libdir/libzt.so.$version
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ "$needed" = libc.so.6 ] || fail "libzt.so.1 needs more than libc.so.6: $needed"

# Dependants get their dependency from the shlibs and symbols files, and
# ldconfig runs through the trigger, not through maintainer scripts.
control=$root/control
dpkg-deb -e "$packages/libzt1_${version}_$arch.deb" "$control"
[ "$(cat "$control/shlibs")" = "libzt 1 libzt1 (>= $version)" ] || fail "wrong shlibs file"
[ "$(cat "$control/triggers")" = "activate-noawait ldconfig" ] || fail "no ldconfig trigger"
for script in preinst postinst prerm postrm; do
    [ ! -e "$control/$script" ] || fail "libzt1 has a $script"
done
exported=$(nm -D --defined-only "$lib" | awk '{ sub(/@@/, "@", $3); print $3 }' |
    sed 's/^\(ZT_[0-9.]*\)$/\1@\1/' | sort)
listed=$(awk '/^ / { print $1 }' "$control/symbols" | sort)
[ "$exported" = "$listed" ] || fail "the symbols file does not list the exports: $exported"

# The programs run from the unpacked root without libzt.so.1, also with real
# and effective user IDs apart.
sh "$source/tests/runpath_test.sh" "$root/usr/bin" ||
    fail "the programs need libzt.so.1 or do not start as set-user-ID programs"
export LD_LIBRARY_PATH="$root/$libdir"
# The Python package, on the unpacked libzt.so.1, decodes the sample.
loads_libzt "$root/$extension" "$root/$libdir" || fail "the zt extension does not load the unpacked libzt.so.1"
PYTHONPATH="$root/$python_dir" /usr/bin/python3 -P -c '
import importlib.metadata, sys, zt
assert zt.__file__.startswith(sys.argv[1]), zt.__file__
assert zt.__version__ == zt.LIBRARY_VERSION == importlib.metadata.version("zt") == sys.argv[2]
with zt.open(sys.argv[3]) as packed, open(sys.argv[4], "rb") as plain:
    assert packed.read() == plain.read()
' "$root" "$version" "$source/examples/sample.zt" "$source/examples/sample.txt" ||
    fail "python3-zt does not decode the sample"
/usr/bin/python3 -m pip list --path "$root/$python_dir" 2>/dev/null | grep -qx "zt  *$version" ||
    fail "pip list does not see python3-zt"
"$root/usr/bin/ztdecompress" "$source/examples/sample.zt" "$root/sample.txt"
cmp -s "$root/sample.txt" "$source/examples/sample.txt" || fail "ztdecompress decodes wrongly"
"$root/usr/bin/ztcat" "$source/examples/sample.zt" | cmp -s - "$source/examples/sample.txt" ||
    fail "ztcat decodes wrongly"
status=0
"$root/usr/bin/euidexit" || status=$?
[ $status -eq $(($(id -u) % 256)) ] || fail "euidexit exits with $status"
unset LD_LIBRARY_PATH

# The examples build against the unpacked development files.
export PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$root/$libdir/pkgconfig" PKG_CONFIG_PATH=
[ "$(pkg-config --modversion zt)" = "$version" ] || fail "zt.pc has the wrong version"
mkdir "$root/examples"
build_examples "$source" "$root/examples"
check_examples "$source" "$root/examples" "$root/$libdir"
echo "package test: $(cd "$packages" && echo ./*_"$version"_"$arch".deb) checked"
