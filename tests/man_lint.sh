#!/bin/sh
# man_lint.sh VERSION PAGE...: the pages render without a single groff
# warning, and each page's footer names its own program (libzt for the
# library's page) and VERSION.
set -eu
version=$1
shift
status=0
for page in "$@"; do
    warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "$page:" >&2
        echo "$warnings" >&2
        status=1
    fi
    name=$(basename "$page")
    case $name in *.3) source="libzt" ;; *) source=${name%.*} ;; esac
    footer=$(sed -n '1s/^\.TH [^ ]* [0-9] "[^"]*" "\([^"]*\)".*/\1/p' "$page")
    if [ "$footer" != "$source $version" ]; then
        echo "$page: the footer reads '$footer', not '$source $version'" >&2
        status=1
    fi
done
exit $status
