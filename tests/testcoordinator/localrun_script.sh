#!/usr/bin/env bash
# scripts/local-run as scripts/run starts it, on a profile of its own under a temporary folder: a second
# start on the same profile starts nothing, rewrites nothing and shows the running Mirvo; Mirvo runs on the
# processors the run was started on; Ctrl+C quits Mirvo first (said once), then the services; a start
# shows no warm-up steps; no service address of the run is the public host.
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

# Started on the last two processors it may use: Mirvo runs on those, not on quieter ones outside them.
given=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status | tr ',' '\n' |
    while IFS=- read -r from to; do seq "$from" "${to:-$from}"; done | tail -n 2 | paste -sd, -)
# As scripts/run starts it: in the terminal's process group, with SIGINT ignored (a background job of a
# script), so Ctrl+C reaches it as scripts/run's SIGTERM.
set -m
(trap '' INT; exec taskset -c "$given" "$repo/scripts/local-run" "$tmp") >"$tmp/first.log" 2>&1 &
first=$!
set +m
for _ in $(seq 600); do
    [ -s "$profile/coordinator.url" ] && grep -q "WorkerController.start" "$tmp/first.log" && break
    kill -0 "$first" 2>/dev/null || fail "the first run ended early"
    sleep 0.1
done
[ -s "$profile/coordinator.url" ] || fail "the first run gave no coordinator address"
grep -q "local run: Mirvo runs on processors $given\$" "$tmp/first.log" ||
    fail "Mirvo was not pinned to the processors it was started on ($given): $(grep "runs on processors" "$tmp/first.log")"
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

# Ctrl+C under scripts/run: the terminal's SIGINT goes to the run's whole process group, and scripts/run
# turns it into a SIGTERM to the run, a moment later (a quick quit of Mirvo must not lose the run's line).
mirvo=$(pgrep -f -- "--model-catalog $profile/catalog.json" | head -n 1)
[ -n "$mirvo" ] || fail "Mirvo's process was not found"
kill -INT -- "-$first"
# scripts/run's SIGTERM comes once every process of the group has taken the SIGINT (none holds it pending).
pending() {
    local p
    for p in $(pgrep -g "$first" || true); do
        awk '/^(SigPnd|ShdPnd):/ && $2 !~ /^0+$/ { found = 1 } END { exit !found }' "/proc/$p/status" 2>/dev/null &&
            return 0
    done
    return 1
}
for _ in $(seq 100); do pending || break; sleep 0.05; done
! pending || fail "the group still holds the terminal's SIGINT"
kill -TERM "$first" 2>/dev/null || true
wait "$first" || true
first=
grep -q "received SIG[A-Z]*; quitting" "$tmp/first.log" || fail "Mirvo was not asked to quit"
said=$(grep -n "local run: quitting Mirvo: " "$tmp/first.log" | head -n 1 | cut -d: -f1 || true)
heard=$(grep -n "received SIG[A-Z]*; quitting" "$tmp/first.log" | head -n 1 | cut -d: -f1)
[ -n "$said" ] && [ "$said" -lt "$heard" ] || fail "the run did not say it quits Mirvo before Mirvo quit"
# The start's and the quit's lines are ones a newcomer can place: the warm-up's steps are debug output.
! grep -E "restartModelCacheTask|buildAndStartWorkerIfPossible|payout prefs baseline|benchmark skipped" "$tmp/first.log" ||
    fail "a start showed the warm-up's own steps"
[ "$(grep -c "received SIG[A-Z]*; quitting" "$tmp/first.log")" = 1 ] || fail "the quit was said more than once"
# Mirvo's quit comes before the services stop, and nothing of the run is left.
quit=$(grep -n "received SIG[A-Z]*; quitting" "$tmp/first.log" | head -n 1 | cut -d: -f1)
stop=$(grep -n "Mirvo has quit; stopping" "$tmp/first.log" | head -n 1 | cut -d: -f1)
[ -n "$stop" ] && [ "$quit" -lt "$stop" ] || fail "the services stopped before Mirvo had quit"
! pgrep -f "mirvo-test-coordinator --local-run --catalog-out $profile/" >/dev/null || fail "the coordinator is still running"
! pgrep -f "dbus-daemon --session --nofork --nopidfile --address=unix:path=$profile/" >/dev/null || fail "the bus is still running"
flock -n "$profile.lock" true || fail "the profile is still locked"
! grep -q "mirvo\.computer" "$tmp/first.log" || fail "the run named the public host"
echo "local run script: hand-over, quit order and services checked"
