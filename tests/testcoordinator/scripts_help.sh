#!/usr/bin/env bash
# Every script of scripts/ answers --help alike: its header on stdout (naming how it is called), nothing
# on stderr, exit 0, and nothing built or started.
#   scripts_help.sh REPO
set -euo pipefail
repo=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
for script in "$repo"/scripts/*; do
    [ -x "$script" ] && [ -f "$script" ] || continue
    name=$(basename "$script")
    status=0
    MIRVO_BUILD_DIR=$tmp/build timeout 30 "$script" --help >"$tmp/out" 2>"$tmp/err" || status=$?
    if [ "$status" != 0 ] || [ -s "$tmp/err" ] || ! grep -q "scripts/$name" "$tmp/out"; then
        echo "FAIL: scripts/$name --help: exit $status, stderr: $(head -c 300 "$tmp/err")" >&2
        failed=1
    fi
done
[ ! -e "$tmp/build" ] || { echo "FAIL: a --help made a build folder" >&2; failed=1; }
[ $failed = 0 ] && echo "scripts: every --help printed its header"
exit $failed
