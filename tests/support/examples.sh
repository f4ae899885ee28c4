# Sourced by install_test.sh and package_test.sh, which define fail().
# Builds the examples against an installed libzt found through pkg-config and
# runs them as a user would.

# loads_libzt PROGRAM LIBDIR: PROGRAM loads the libzt.so.1 in LIBDIR.
loads_libzt() {
    loaded=$(ldd "$1" | sed -n 's/^[[:space:]]*libzt\.so\.1 => \(.*\) (0x.*/\1/p')
    [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$2/libzt.so.1")" ]
}

# build_examples SOURCE_DIR OUT_DIR [CFLAGS]: builds examples/ztcat.c and the
# program in zt(3)'s EXAMPLES as OUT_DIR/ztcat and OUT_DIR/ztpack, with the
# flags that pkg-config gives for zt (PKG_CONFIG_* chooses the install).
build_examples() {
    zt_flags=$(pkg-config --cflags --libs zt) || fail "pkg-config does not find zt"
    # The page's first example, with groff's escapes undone.
    awk '/^\.SH EXAMPLES/ { page = 1 } page && /^\.EE/ { exit }
         page && code { print } page && /^\.EX/ { code = 1 }' "$1/man/zt.3" |
        sed -e 's/\\e/\\/g' -e 's/\\-/-/g' >"$2/ztpack.c"
    for example in "$1/examples/ztcat.c" "$2/ztpack.c"; do
        # shellcheck disable=SC2086 # the flags are words
        ${CC:-cc} -std=c99 -Wall -Wextra -Wpedantic -Werror ${3:-} "$example" $zt_flags \
            -o "$2/$(basename "$example" .c)" || fail "$example does not build"
    done
}

# check_examples SOURCE_DIR OUT_DIR LIBDIR: runs the examples built by
# build_examples with the libzt.so.1 in LIBDIR, which ldd must resolve.
check_examples() {
    for example in ztcat ztpack; do
        LD_LIBRARY_PATH=$3 loads_libzt "$2/$example" "$3" || fail "$example does not load $3/libzt.so.1"
    done
    LD_LIBRARY_PATH=$3 "$2/ztpack" <"$1/examples/sample.txt" >"$2/packed.zt" ||
        fail "ztpack failed"
    LD_LIBRARY_PATH=$3 "$2/ztcat" "$2/packed.zt" | cmp -s - "$1/examples/sample.txt" ||
        fail "ztcat does not give back what ztpack packed"
    LD_LIBRARY_PATH=$3 "$2/ztcat" "$1/examples/sample.zt" | cmp -s - "$1/examples/sample.txt" ||
        fail "ztcat decodes the sample wrongly"
    status=0
    message=$(LD_LIBRARY_PATH=$3 "$2/ztcat" "$1/examples/sample.txt" 2>&1 >/dev/null) || status=$?
    if [ $status -ne 2 ] || [ "$message" != "ztcat: $1/examples/sample.txt: not a ZT Compressed stream" ]; then
        fail "ztcat on a plain file: status $status, '$message'"
    fi
}
