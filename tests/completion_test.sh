#!/bin/bash
# completion_test.sh FILE: the bash completion in FILE offers ztcompress's
# options, every file, and only .zt files and folders where the run decodes:
# after -d, -t or -l (the last of -z, -d, -t, -l counts), and for ztcat and
# unzt.
set -eu
# shellcheck source=/dev/null
. "$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
touch notes.txt notes.zt data.tar.zt ./-odd
mkdir folder

# expect WANTED WORD...: completing the last word of the command line WORD...
# offers WANTED (sorted, each followed by a blank).
expect() {
    wanted=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _ztcompress
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
    [ "$got" = "$wanted" ] || {
        echo "completion test: '$*' offers '$got', not '$wanted'" >&2
        exit 1
    }
}
all="-odd data.tar.zt folder notes.txt notes.zt "
packed="data.tar.zt folder notes.zt "
expect "--decompress " ztcompress --decomp
expect "--recursive --rm " ztcompress --r
expect "-T " ztcompress -T
expect "--fast " ztcompress --fa
expect "--best " ztcompress --be
expect "--threads= " ztcompress --thr
expect "$all" ztcompress ""
expect "notes.txt notes.zt " ztcompress -v no
expect "$packed" ztcompress -d ""
expect "$packed" ztcompress --test ""
expect "$packed" ztcompress -9cl ""
expect "$packed" ztcompress -zd ""
expect "$all" ztcompress -dz ""
expect "$all" ztcompress -d --compress ""
expect "$packed" ztcat ""
expect "$packed" /usr/bin/unzt -c ""
expect "0 1 2 4 8 " ztcompress -d -T ""
expect "$packed" ztcompress -d -T 2 ""
expect "0 1 2 4 8 " ztcompress --threads ""
expect "2 " ztcompress --threads = 2
expect "$packed" ztcompress -d --threads = 2 ""
expect "$packed" ztcompress -d --threads 2 ""
expect "-odd " ztcompress -- -
[ "$(complete -p ztcompress ztcat unzt | wc -l)" = 3 ] || {
    echo "completion test: not every name completes" >&2
    exit 1
}
