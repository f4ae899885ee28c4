#!/bin/sh
# man_lint.sh PAGE...: the pages render without a single groff warning.
set -eu
status=0
for page in "$@"; do
    warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "$page:" >&2
        echo "$warnings" >&2
        status=1
    fi
done
exit $status
