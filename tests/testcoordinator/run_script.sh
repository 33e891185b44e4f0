#!/usr/bin/env bash
# scripts/run's own answers before Mirvo starts: --help prints its usage and builds nothing; Ctrl+C
# while it builds ends the whole build (cmake, ninja and what ninja started), not only the prompt.
# The build is a small project of its own whose targets take minutes.
#   run_script.sh REPO
set -euo pipefail
repo=$1
tmp=$(mktemp -d)
run=
cleanup() {
    [ -n "$run" ] && kill -KILL -- "-$run" 2>/dev/null
    [ -s "$tmp/step.pid" ] && kill -KILL "$(cat "$tmp/step.pid")" 2>/dev/null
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

# As a terminal starts it: a process group of its own, where Ctrl+C sends SIGINT to the whole group.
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
build=$(cat "$tmp"/build/.run-*.pid)
case "$build" in -[0-9]*) ;; *) fail "no build group in the run's pid file ($build)" ;; esac

kill -INT -- "-$run"
for _ in $(seq 300); do
    kill -0 "$run" 2>/dev/null || break
    sleep 0.1
done
! kill -0 "$run" 2>/dev/null || fail "scripts/run is still running after Ctrl+C"
run=
for _ in $(seq 100); do
    ! kill -0 -- "$build" 2>/dev/null && ! kill -0 "$step" 2>/dev/null && break
    sleep 0.1
done
! kill -0 -- "$build" 2>/dev/null || fail "cmake or ninja still runs after Ctrl+C"
! kill -0 "$step" 2>/dev/null || fail "the build's step still runs after Ctrl+C"
echo "run script: --help and Ctrl+C checked"
