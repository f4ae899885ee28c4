#!/bin/sh
# install_test.sh BUILD_DIR SOURCE_DIR LIBDIR VERSION [CFLAGS]: installs into a
# staging prefix and checks what lands there; then builds the examples
# against the installed library, through pkg-config and through
# find_package(zt), and runs them.  CFLAGS go to every example build.
set -eu
build=$1 source=$2 libdir=$3 version=$4 cflags=${5:-}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=$stage/usr
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install test: $*" >&2; exit 1; }
. "$source/tests/support/examples.sh"

expected="usr/bin/euidexit
usr/bin/unzt
usr/bin/ztcat
usr/bin/ztcompress
usr/bin/ztdecompress
usr/include/zt.h
usr/$libdir/cmake/zt/ztConfig.cmake
usr/$libdir/cmake/zt/ztConfigVersion.cmake
usr/$libdir/cmake/zt/ztTargets-CONFIG.cmake
usr/$libdir/cmake/zt/ztTargets.cmake
usr/$libdir/libzt.a
usr/$libdir/libzt.so
usr/$libdir/libzt.so.1
usr/$libdir/libzt.so.$version
usr/$libdir/pkgconfig/zt.pc
usr/share/bash-completion/completions/unzt
usr/share/bash-completion/completions/ztcat
usr/share/bash-completion/completions/ztcompress
usr/share/doc/ztdecompress/changelog.gz
usr/share/doc/ztdecompress/copyright
usr/share/man/man1/euidexit.1.gz
usr/share/man/man1/unzt.1.gz
usr/share/man/man1/ztcat.1.gz
usr/share/man/man1/ztcompress.1.gz
usr/share/man/man1/ztdecompress.1.gz
usr/share/man/man3/zt.3.gz"
actual=$(cd "$stage" && find . ! -type d | sed -e 's|^\./||' -e 's|ztTargets-.*\.cmake|ztTargets-CONFIG.cmake|' | sort)
[ "$actual" = "$expected" ] || fail "unexpected files: $actual"
[ "$(readlink "$prefix/$libdir/libzt.so")" = libzt.so.1 ] || fail "libzt.so does not name the SONAME"
for page in "$prefix"/share/man/man*/*.gz; do
    gzip -t "$page" || fail "$page is not gzip"
done

# Stripped by default, .comment too; the library shows only zt_* and needs
# only the C library (and the sanitizers' run-times in such builds).
lib=$prefix/$libdir/libzt.so.$version
for elf in "$prefix"/bin/* "$lib"; do
    sections=$(readelf -SW "$elf")
    case $sections in *" .symtab "* | *" .comment "*) fail "$elf is not stripped" ;; esac
done
readelf -d "$lib" | grep -q 'Library soname: \[libzt\.so\.1\]' || fail "SONAME is not libzt.so.1"
others=$(nm -D --defined-only "$lib" | awk '$3 !~ /^zt_/ && $3 !~ /^ZT_[0-9.]+$/')
[ -z "$others" ] || fail "exported beyond zt_*: $others"
if readelf -d "$lib" | grep NEEDED | grep -q -e libstdc++ -e libgcc_s; then
    fail "libzt.so.1 needs the C++ run-time"
fi

# The programs carry libzt in themselves: no RUNPATH, no libzt.so.1, and
# they run with real and effective user IDs apart, wherever the prefix is.
sh "$source/tests/runpath_test.sh" "$prefix" ||
    fail "an installed program may load libraries from the current directory, or needs libzt.so.1"
"$prefix/bin/ztdecompress" "$source/examples/sample.zt" "$stage/sample.txt"
cmp "$stage/sample.txt" "$source/examples/sample.txt" || fail "installed ztdecompress decodes wrongly"
"$prefix/bin/ztcat" "$source/examples/sample.zt" | cmp -s - "$source/examples/sample.txt" ||
    fail "installed ztcat decodes wrongly"

# zt.pc names the prefix given to cmake --install.
export PKG_CONFIG_LIBDIR="$prefix/$libdir/pkgconfig" PKG_CONFIG_PATH=
[ "$(pkg-config --modversion zt)" = "$version" ] || fail "zt.pc has the wrong version"
mkdir "$stage/pc"
build_examples "$source" "$stage/pc" "$cflags"
check_examples "$source" "$stage/pc" "$prefix/$libdir"

cmake -S "$source/examples" -B "$stage/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="${CC:-cc}" -DCMAKE_C_FLAGS="$cflags" >/dev/null ||
    fail "find_package(zt) fails"
cmake --build "$stage/cmake" >/dev/null || fail "ztcat does not build with find_package(zt)"
"$stage/cmake/ztcat" "$source/examples/sample.zt" | cmp -s - "$source/examples/sample.txt" ||
    fail "ztcat built with find_package(zt) decodes wrongly"

# zt::zt_static alone: the package finds the threads library it needs, and
# the program needs no libzt.so.1.
mkdir "$stage/static"
cat >"$stage/static/CMakeLists.txt" <<END
cmake_minimum_required(VERSION 3.25)
project(static_consumer LANGUAGES C)
find_package(zt 1.2 REQUIRED)
add_executable(ztcat $source/examples/ztcat.c)
target_link_libraries(ztcat PRIVATE zt::zt_static)
END
cmake -S "$stage/static" -B "$stage/static/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="${CC:-cc}" -DCMAKE_C_FLAGS="$cflags" >/dev/null ||
    fail "find_package(zt) fails for zt::zt_static"
cmake --build "$stage/static/build" >/dev/null || fail "ztcat does not build with zt::zt_static"
if readelf -d "$stage/static/build/ztcat" | grep -q 'NEEDED.*libzt'; then
    fail "ztcat built with zt::zt_static needs libzt.so.1"
fi
"$stage/static/build/ztcat" "$source/examples/sample.zt" | cmp -s - "$source/examples/sample.txt" ||
    fail "ztcat built with zt::zt_static decodes wrongly"
pkg-config --static --libs zt | grep -q -e '-pthread' || fail "zt.pc has no Libs.private: -pthread"
