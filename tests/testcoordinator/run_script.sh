#!/usr/bin/env bash
# scripts/run's own answers before Mirvo starts: --help prints its usage and builds nothing; Ctrl+C
# while it builds ends the whole build (cmake, ninja and what ninja started), not only the prompt.
# The build is a small project of its own whose targets take minutes.
#   run_script.sh REPO
set -euo pipefail
repo=$1
tmp=$(mktemp -d)
run=
building=
cleanup() {
    [ -z "$run" ] || kill -KILL -- "-$run" 2>/dev/null || true
    [ ! -s "$tmp/step.pid" ] || kill -KILL "$(cat "$tmp/step.pid")" 2>/dev/null || true
    for pid in $building; do kill -KILL "$pid" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$tmp/run.log" ] && tail -n 30 "$tmp/run.log" >&2; exit 1; }

MIRVO_BUILD_DIR=$tmp/help "$repo/scripts/run" --help >"$tmp/help.log" 2>&1 || fail "--help failed"
grep -q "^  scripts/run " "$tmp/help.log" || fail "--help printed no usage"
[ ! -e "$tmp/help/build.ninja" ] || fail "--help configured a build"

# Targets named as scripts/run builds them, each a step that records itself and waits.
mkdir "$tmp/project"
cat >"$tmp/step.sh" <<STEP
echo \$\$ >"$tmp/step.pid"
sleep 600
STEP
cat >"$tmp/project/CMakeLists.txt" <<PROJECT
cmake_minimum_required(VERSION 3.20)
project(slow NONE)
add_custom_target(mirvo COMMAND bash "$tmp/step.sh")
add_custom_target(mirvo-test-coordinator)
add_custom_target(mirvo_test_models)
PROJECT
cmake -S "$tmp/project" -B "$tmp/build" -G Ninja >/dev/null || fail "the small project did not configure"

# As a terminal starts it: a job of its own, which hears SIGINT (a background job of a script ignores it).
set -m
MIRVO_BUILD_DIR=$tmp/build MIRVO_JOBS=1 "$repo/scripts/run" >"$tmp/run.log" 2>&1 &
run=$!
set +m
for _ in $(seq 300); do
    [ -s "$tmp/step.pid" ] && break
    kill -0 "$run" 2>/dev/null || fail "scripts/run ended before its build step ran"
    sleep 0.1
done
[ -s "$tmp/step.pid" ] || fail "the build step never started"
step=$(cat "$tmp/step.pid")
# What builds: every process that names the build folder or works in it (cmake --build, ninja, the step).
builders() {
    local p
    for p in /proc/[0-9]*; do
        if [ "$(readlink "$p/cwd" 2>/dev/null)" = "$tmp/build" ] ||
            { tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null | grep -q -- "--build $tmp/build"; then
            echo "${p#/proc/}"
        fi
    done
}
building=$(builders)
[ -n "$building" ] || fail "no build process found"

# Ctrl+C as scripts/run hears it; what runs in the build root need not share its process group.
kill -INT "$run"
for _ in $(seq 300); do
    kill -0 "$run" 2>/dev/null || break
    sleep 0.1
done
! kill -0 "$run" 2>/dev/null || fail "scripts/run is still running after Ctrl+C"
run=
left() { for pid in $building $step; do kill -0 "$pid" 2>/dev/null && echo "$pid"; done; true; }
for _ in $(seq 100); do
    [ -z "$(left)" ] && break
    sleep 0.1
done
[ -z "$(left)" ] || fail "the build still runs after Ctrl+C: $(for pid in $(left); do { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null; echo; done)"
echo "run script: --help and Ctrl+C checked"
