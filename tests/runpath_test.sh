#!/bin/sh
# runpath_test.sh DIR...: no program or library under the directories has an
# empty or relative entry in its RPATH or RUNPATH, through which the loader
# would take libraries from the current directory; and every program starts
# from a directory that holds a junk libc.so.6 and libzt.so.1.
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
