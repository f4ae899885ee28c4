#!/bin/sh
# runpath_test.sh PATH...: no program or library under the paths has an
# empty or relative entry in its RPATH or RUNPATH, through which the loader
# would take libraries from the current directory; every program starts
# from a directory that holds a junk libc.so.6 and libzt.so.1; and
# ztdecompress and ztcompress carry libzt in themselves, with no RUNPATH,
# so that they also run with a real user other than the effective one, as
# set-user-ID programs, where the loader ignores what a RUNPATH relative to
# the program would find.
set -eu
fail() { echo "runpath test: $*" >&2; exit 1; }
junk=$(mktemp -d)
trap 'rm -rf "$junk"' EXIT
echo junk >"$junk/libc.so.6"
echo junk >"$junk/libzt.so.1"

elves=$(find "$@" -type f \( -perm -u+x -o -name '*.so*' \) ! -name '*.sh' |
    while read -r file; do
        if [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ]; then
            realpath "$file"
        fi
    done)
[ -n "$elves" ] || fail "no programs under $*"
for elf in $elves; do
    paths=$(readelf -d "$elf" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\2/p')
    [ -n "$paths" ] || continue
    # The entries, each on a line of its own; a leading, trailing or double
    # colon is an empty entry.
    echo "$paths" | tr ':' '\n' | while IFS= read -r entry; do
        # shellcheck disable=SC2016 # $ORIGIN is meant literally
        case $entry in
        /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
        *) fail "$elf: RUNPATH entry '$entry' in [$paths] is empty or relative" ;;
        esac
    done
done

# From the junk directory, the loader resolves each program's libraries (as
# ldd shows them) and the program runs, here to print its help or usage.
cd "$junk"
for elf in $elves; do
    case $elf in *.so*) continue ;; esac
    out=$(LD_TRACE_LOADED_OBJECTS=1 "$elf" 2>&1) || fail "$elf does not load from $junk: $out"
    case $out in *"$junk"* | *"not found"*) fail "$elf loads from $junk: $out" ;; esac
    out=$("$elf" --help </dev/null 2>&1) || true
    case $out in *"error while loading shared libraries"*) fail "$elf: $out" ;; esac
done

# The two programs on libzt: no RUNPATH, no libzt.so.1, and a round trip
# with real and effective user IDs apart (as root, who can set them).
for elf in $elves; do
    case ${elf##*/} in
    ztdecompress) ztdecompress=$elf ;;
    ztcompress) ztcompress=$elf ;;
    *) continue ;;
    esac
    if readelf -d "$elf" | grep -q -e '(RPATH)' -e '(RUNPATH)' -e 'NEEDED.*libzt'; then
        fail "$elf has a RUNPATH or needs libzt.so.1: $(readelf -d "$elf" | grep -e PATH -e NEEDED)"
    fi
done
[ -n "${ztdecompress:-}" ] && [ -n "${ztcompress:-}" ] || fail "no ztdecompress and ztcompress under $*"
[ "$(id -u)" -eq 0 ] || exit 0
chmod 755 "$junk"
mkdir -m 1777 "$junk/runs"
cd "$junk/runs"
printf 'set-user-ID runs\n' >plain
# As a set-user-ID root program (the effective root also lets the sanitizer
# builds' leak checker trace the process).
for ids in "--ruid=65534 --euid=0"; do
    rm -f packed unpacked
    # shellcheck disable=SC2086 # the IDs are words
    setpriv $ids "$ztcompress" plain packed || fail "ztcompress does not run with $ids"
    # shellcheck disable=SC2086
    setpriv $ids "$ztdecompress" packed unpacked && cmp -s plain unpacked ||
        fail "ztdecompress does not run with $ids"
done
