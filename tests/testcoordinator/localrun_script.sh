#!/usr/bin/env bash
# scripts/local-run as scripts/run starts it, on a profile of its own under a temporary folder: a second
# start on the same profile starts nothing, rewrites nothing and shows the running Mirvo; SIGTERM quits
# Mirvo first, then the services; no service address of the run is the public host.
#   localrun_script.sh REPO BUILD
set -euo pipefail
repo=$1 build=$2
tmp=$(mktemp -d)
first=
cleanup() {
    [ -n "$first" ] && kill -TERM "$first" 2>/dev/null && wait "$first" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$tmp"/*.log; do echo "--- $f" >&2; tail -n 30 "$f" >&2; done; exit 1; }
# The run's files come from the build; its profile goes here.
ln -s "$build/src" "$tmp/src"
ln -s "$build/tools" "$tmp/tools"
export QT_QPA_PLATFORM=offscreen
profile=$tmp/local-run

"$repo/scripts/local-run" "$tmp" >"$tmp/first.log" 2>&1 &
first=$!
for _ in $(seq 600); do
    [ -s "$profile/coordinator.url" ] && grep -q "WorkerController.start" "$tmp/first.log" && break
    kill -0 "$first" 2>/dev/null || fail "the first run ended early"
    sleep 0.1
done
[ -s "$profile/coordinator.url" ] || fail "the first run gave no coordinator address"
# The enrolment the coordinator wrote (Mirvo itself keeps writing its settings meanwhile).
config=$(sha256sum "$profile/home/.mirvo/config.yaml")
coordinators=$(pgrep -fc "mirvo-test-coordinator --local-run --catalog-out $profile/" || true)

"$repo/scripts/local-run" "$tmp" >"$tmp/second.log" 2>&1 || fail "the second run failed"
grep -q "a run already serves $profile" "$tmp/second.log" || fail "the second run did not hand over"
for _ in $(seq 100); do
    grep -q "another launch asked to show this instance" "$tmp/first.log" && break
    sleep 0.1
done
grep -q "another launch asked to show this instance" "$tmp/first.log" || fail "the running Mirvo was not asked to show"
[ "$(sha256sum "$profile/home/.mirvo/config.yaml")" = "$config" ] ||
    fail "the second run rewrote the profile"
[ "$(pgrep -fc "mirvo-test-coordinator --local-run --catalog-out $profile/" || true)" = "$coordinators" ] ||
    fail "the second run started a coordinator"

kill -TERM "$first"
wait "$first" || true
first=
grep -q "received SIGTERM; quitting" "$tmp/first.log" || fail "Mirvo was not asked to quit"
# Mirvo's quit comes before the services stop, and nothing of the run is left.
quit=$(grep -n "received SIGTERM; quitting" "$tmp/first.log" | head -n 1 | cut -d: -f1)
stop=$(grep -n "Mirvo has quit; stopping" "$tmp/first.log" | head -n 1 | cut -d: -f1)
[ -n "$stop" ] && [ "$quit" -lt "$stop" ] || fail "the services stopped before Mirvo had quit"
! pgrep -f "mirvo-test-coordinator --local-run --catalog-out $profile/" >/dev/null || fail "the coordinator is still running"
! pgrep -f "dbus-daemon --session --nofork --nopidfile --address=unix:path=$profile/" >/dev/null || fail "the bus is still running"
flock -n "$profile.lock" true || fail "the profile is still locked"
! grep -q "mirvo\.computer" "$tmp/first.log" || fail "the run named the public host"
echo "local run script: hand-over, quit order and services checked"
