#!/usr/bin/env bash
# Runs the whole test suite several times in a row while stress-ng keeps every core busy, to
# find tests that depend on timing. Usage: scripts/stress-test.sh [runs [ctest arguments...]]
# (default 10 runs of every test; e.g. `scripts/stress-test.sh 3 -R gateway` for some tests).
#
# Each run is the suite as ./test.sh runs it (private D-Bus session, every core for ctest),
# bounded by KESTOVA_STRESS_RUN_TIMEOUT seconds (default 1800). Every failed test is reported
# with its run and any seed its output printed, and a run cut short also names the tests it
# left unfinished; the logs stay in <build>/stress/. stress-ng
# (one CPU worker per core unless KESTOVA_STRESS_WORKERS says otherwise) is stopped on exit,
# and its own time-out ends it even if this script is killed.
# Exit status: 0 when every run passed, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-10}"
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [runs [ctest arguments...]]" >&2
  exit 2
fi
shift $(($# > 0 ? 1 : 0))
BUILD_DIR="${KESTOVA_BUILD_DIR:-build}"
run_timeout="${KESTOVA_STRESS_RUN_TIMEOUT:-1800}"
workers="${KESTOVA_STRESS_WORKERS:-$(nproc)}"

command -v stress-ng >/dev/null || ./scripts/setup.sh
./scripts/build.sh

logs="$BUILD_DIR/stress"
rm -rf "$logs"
mkdir -p "$logs"
# Absolute, for ctest, whether the build folder was given relative or absolute.
logs=$(cd "$logs" && pwd)

stress_pid=""
run_pid=""
stop_all() {
  # timeout passes the signal on to the whole run it bounds.
  if [ -n "$run_pid" ]; then
    kill "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
    run_pid=""
  fi
  if [ -n "$stress_pid" ]; then
    kill "$stress_pid" 2>/dev/null || true
    wait "$stress_pid" 2>/dev/null || true
    stress_pid=""
  fi
}
trap stop_all EXIT
trap 'echo "stress: interrupted"; exit 130' INT TERM

stress-ng --cpu "$workers" --timeout "$((runs * run_timeout + 60))s" --quiet &
stress_pid=$!
echo "stress: $runs runs of the suite, stress-ng --cpu $workers on $(nproc) cores, logs in $logs"

# The failed tests of one run, one line each: name, then any seed printed. The JUnit report has
# the most detail, but ctest writes it only when it reaches its end, and a report that is missing,
# cut short or unreadable still leaves ctest's own list ("The following tests FAILED") in the run's
# log and in LastTestsFailed.log. A run that never reached that list (killed at its time-out, or
# ctest itself gone) names the tests it started and never finished.
report_failures() {
  python3 - "$@" <<'PY'
import os, re, sys
import xml.etree.ElementTree as ET

report, log_path, last_failed, status = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[5]
run_started = float(sys.argv[4])
seed = re.compile(r"seed\D{0,40}?(\d+)", re.IGNORECASE)
fail_line = re.compile(r"^(FAIL!.*|\s+Loc: .*|SUMMARY: \w+Sanitizer: .*)$", re.MULTILINE)

def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return None

log = read(log_path) or ""
failed = {}  # name -> (reason, output), in the order found

def note(name, reason, output):
    known_reason, known_output = failed.get(name, ("", ""))
    failed[name] = (known_reason or reason, known_output or output)

# ctest's console log: each finished test's result line, with its output after it when it failed.
result_line = re.compile(r"^\s*\d+/\d+ Test\s+#(\d+): (\S+) \.*\s*(?:\*+)?(\S.*?)\s+[\d.]+ sec$", re.MULTILINE)
results = list(result_line.finditer(log))
def output_of(name):
    for i, match in enumerate(results):
        if match.group(2) == name:
            end = results[i + 1].start() if i + 1 < len(results) else len(log)
            return log[match.end():end]
    return ""

try:
    root = ET.parse(report).getroot()
    for case in root.iter("testcase"):
        if case.get("status") not in ("fail", "failed") and case.find("failure") is None:
            continue
        output = "".join(node.text or "" for node in case.iter() if node.tag in ("system-out", "failure"))
        note(case.get("name"), "", output)
except Exception as error:
    print(f"  (no usable test report {os.path.basename(report)}: {error}; names from ctest's log)")

listed = re.search(r"^The following tests FAILED:\n((?:\s+\d+ - .*\n?)+)", log, re.MULTILINE)
if listed:
    for name, reason in re.findall(r"^\s+\d+ - (\S+) \((.*)\)", listed.group(1), re.MULTILINE):
        note(name, reason, output_of(name))
# Every result line that is not a pass, also those a killed run printed before it ended.
for match in results:
    if not match.group(3).startswith("Passed"):
        note(match.group(2), match.group(3), output_of(match.group(2)))
try:
    # Only this run's: ctest leaves the previous failing run's file in place.
    if os.path.getmtime(last_failed) >= run_started:
        for name in re.findall(r"^\d+:(\S+)", read(last_failed) or "", re.MULTILINE):
            note(name, "", output_of(name))
except OSError:
    pass

for name, (reason, output) in failed.items():
    seeds = sorted(set(seed.findall(output)))
    line = f"  FAILED {name}"
    if reason:
        line += f" ({reason})"
    if seeds:
        line += " seed=" + ",".join(seeds)
    print(line)
    for text in fail_line.findall(output)[:4]:
        print("    " + text.strip())

if not re.search(r"tests passed, \d+ tests failed out of", log):
    started = re.findall(r"^\s*Start\s+\d+: (\S+)$", log, re.MULTILINE)
    finished = {match.group(2) for match in results}
    unfinished = [name for name in started if name not in finished]
    if unfinished:
        print("  UNFINISHED (started, no result when the run ended): " + " ".join(unfinished))
    else:
        print("  (the run ended before ctest started any test)")
elif not failed:
    print(f"  (no test failed by ctest's count: the run ended with status {status}, see {log_path})")
PY
}

failed_runs=0
started=$SECONDS
for run in $(seq 1 "$runs"); do
  run_started=$SECONDS
  run_started_at=$(date +%s)
  status=0
  # In the background, so that an interrupt is handled at once and not after the run.
  timeout --kill-after=30 "$run_timeout" ./scripts/test-session.sh ctest --test-dir "$BUILD_DIR" \
    --output-on-failure --parallel "$(nproc)" --output-junit "$logs/run-$run.xml" "$@" \
    >"$logs/run-$run.log" 2>&1 &
  run_pid=$!
  wait "$run_pid" || status=$?
  run_pid=""
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  summary=$(grep -E "tests passed, [0-9]+ tests failed" "$logs/run-$run.log" | tail -1 || true)
  if [ "$status" -eq 0 ]; then
    echo "run $run: passed in $((SECONDS - run_started)) s, load $load: ${summary:-no summary}"
    continue
  fi
  failed_runs=$((failed_runs + 1))
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "run $run: TIMED OUT after $run_timeout s, load $load"
  else
    echo "run $run: FAILED (status $status) in $((SECONDS - run_started)) s, load $load: ${summary:-no summary}"
  fi
  report_failures "$logs/run-$run.xml" "$logs/run-$run.log" \
    "$BUILD_DIR/Testing/Temporary/LastTestsFailed.log" "$run_started_at" "$status"
done

echo "stress: $runs runs, $failed_runs failed, $((SECONDS - started)) s in all, stress-ng --cpu $workers"
[ "$failed_runs" -eq 0 ]
