#!/bin/sh
# source_date_test.sh SOURCE_DIR: the time that cpack stamps the packages
# with (packaging/source_date.cmake) is the caller's SOURCE_DATE_EPOCH;
# else, in a git checkout of the tree's own, its last commit's time (the
# committer's); else, outside git, in a checkout without commits, or in a
# tree that lies inside another checkout, the date of the newest entry in
# the tree's packaging/changelog; with none of them, no time at all.
set -eu
script=$1/packaging/source_date.cmake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset SOURCE_DATE_EPOCH

fail() { echo "source date test: $*" >&2; exit 1; }

# stamp TREE: the time chosen for TREE.
stamp() {
    cmake -D CPACK_ZT_SOURCE_TREE="$1" -P "$script" |
        sed -n 's/^-- SOURCE_DATE_EPOCH \([0-9]*\): .*/\1/p'
}

# tree DIR: a source tree whose newest changelog entry is of 2015-01-01
# 00:00 UTC (1420070400), written in another zone, above an entry of
# later date.
tree() {
    mkdir -p "$1/packaging"
    cat >"$1/packaging/changelog" <<'EOF'
ztdecompress (1.0.1) unstable; urgency=medium

  * The newest.

 -- A <a@example.invalid>  Thu, 01 Jan 2015 01:00:00 +0100

ztdecompress (1.0.0) unstable; urgency=medium

  * Dated later.

 -- A <a@example.invalid>  Fri, 01 Jan 2016 00:00:00 +0000
EOF
}

# commit TREE AUTHOR_TIME COMMITTER_TIME: commits all of TREE.
commit() {
    git -C "$1" add -A
    GIT_AUTHOR_DATE=@$2 GIT_COMMITTER_DATE=@$3 git -C "$1" -c user.name=A \
        -c user.email=a@example.invalid -c commit.gpgsign=false commit -q -m "at $3"
}

# expect TREE TIME WHAT
expect() {
    actual=$(stamp "$1")
    [ "$actual" = "$2" ] || fail "$3: $actual, not $2"
}

tree "$work/plain"
expect "$work/plain" 1420070400 "outside git"

git -c init.defaultBranch=main init -q "$work/checkout"
tree "$work/checkout"
expect "$work/checkout" 1420070400 "in a checkout without commits"
commit "$work/checkout" 1500000000 1700000000
echo later >"$work/checkout/file"
commit "$work/checkout" 1500000000 1600000000
expect "$work/checkout" 1600000000 "in a checkout"

tree "$work/checkout/unpacked"
expect "$work/checkout/unpacked" 1420070400 "inside another checkout"

actual=$(SOURCE_DATE_EPOCH=1234567890 stamp "$work/checkout")
[ "$actual" = 1234567890 ] || fail "the caller's value: $actual"

# No date at all fails, rather than leave cpack to take the time of day.
mkdir "$work/dateless"
if cmake -D CPACK_ZT_SOURCE_TREE="$work/dateless" -P "$script" >/dev/null 2>&1; then
    fail "a tree without git or changelog was given a time"
fi
