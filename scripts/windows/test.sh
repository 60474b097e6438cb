#!/usr/bin/env bash
# The Windows build's tests under Wine (make test-windows):
#   scripts/windows/test.sh <Windows test build> <Windows release build> [Linux morvelta]
# 1. every *_tests.exe of the test build, several at a time, each with a time limit;
# 2. the release morvelta.exe in demo mode (scripts/windows/smoke.sh), its workbooks compared
#    part by part with the Linux program's for the same clock;
# 3. the installer: a silent install, a silent update over it, the installed program's --version.
# Ends with "N passed, N failed, N skipped" (test cases of step 1 plus the checks of 2 and 3)
# and a non-zero exit when anything failed.
#
# MORVELTA_WIN_TEST_JOBS: binaries at a time (default 3); MORVELTA_WIN_TEST_LIMIT: seconds per
# binary (default 300); MORVELTA_WIN_TEST_FILTER: only binaries whose name matches this regex.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tests="$(cd "${1:?usage: test.sh <test build> <release build> [linux morvelta]}" && pwd)"
release="$(cd "${2:?usage: test.sh <test build> <release build> [linux morvelta]}" && pwd)"
linux_exe="${3:-}"
if [ -n "$linux_exe" ]; then linux_exe="$(realpath "$linux_exe")"; fi
jobs="${MORVELTA_WIN_TEST_JOBS:-3}"
limit="${MORVELTA_WIN_TEST_LIMIT:-300}"
filter="${MORVELTA_WIN_TEST_FILTER:-.}"

# shellcheck source=wine-env.sh
. "$here/wine-env.sh"

out="$tests/wine-results"
rm -rf "$out"
mkdir -p "$out"
# One Wine server for every binary, started here so that what it prints goes to a log of its own.
wineserver -p10 >>"$out/wineserver.log" 2>&1
started=$(date +%s)

# --- 1. the test binaries ----------------------------------------------------------------------
mapfile -t bins < <(find "$tests" -name '*_tests.exe' -type f | sort | grep -E "$filter")
if [ "${#bins[@]}" -eq 0 ]; then
  echo "nenhum binário de teste (*_tests.exe) em $tests" >&2
  exit 1
fi
echo "Testes sob o Wine: ${#bins[@]} binários, $jobs de cada vez, até ${limit} s cada"

run_one() {
  local bin="$1" out="$2" limit="$3" name t0 rc
  name="$(basename "$bin" .exe)"
  t0=$(date +%s)
  # CTest runs each binary in its module's build folder; so do we.
  (cd "$(dirname "$bin")" &&
    timeout --kill-after=15 "$limit" wine "$bin" --gtest_output="xml:$(winepath -w "$out/$name.xml")" \
      >"$out/$name.log" 2>&1)
  rc=$?
  echo "$rc $(($(date +%s) - t0))" >"$out/$name.rc"
  case "$rc" in
    0) echo "  $name: ok ($(($(date +%s) - t0)) s)" ;;
    124 | 137) echo "  $name: PASSOU DO LIMITE de $limit s" ;;
    *) echo "  $name: FALHOU (saída $rc, $(($(date +%s) - t0)) s)" ;;
  esac
}
export -f run_one
printf '%s\n' "${bins[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$out" "$limit"
# A test's detached child may outlive its binary; a little time to end, not more.
timeout 20 wineserver -w
unit_seconds=$(($(date +%s) - started))

# --- 2 and 3. the release program and the installer --------------------------------------------
checks="$out/checks.txt" # one line per check: "ok <name>" or "falhou <name>"
: >"$checks"
smoke_started=$(date +%s)
"$here/smoke.sh" "$release" "$linux_exe" "$checks"
smoke_seconds=$(($(date +%s) - smoke_started))
inst_started=$(date +%s)
xvfb-run -a "$here/installer-test.sh" "$release" "$checks"
inst_seconds=$(($(date +%s) - inst_started))

# --- the count ---------------------------------------------------------------------------------
python3 - "$out" "$checks" "$unit_seconds" "$smoke_seconds" "$inst_seconds" <<'EOF'
import glob, os, sys
import xml.etree.ElementTree as ET

out, checks, unit_s, smoke_s, inst_s = sys.argv[1:6]
passed = failed = skipped = 0
failed_names, skipped_names = [], []
for rc_file in sorted(glob.glob(os.path.join(out, "*.rc"))):
    name = os.path.basename(rc_file)[:-3]
    rc = int(open(rc_file).read().split()[0])
    xml = os.path.join(out, name + ".xml")
    cases = []
    if os.path.exists(xml):
        try:
            for case in ET.parse(xml).getroot().iter("testcase"):
                full = f"{case.get('classname')}.{case.get('name')}"
                if case.find("failure") is not None:
                    cases.append((full, "failed"))
                elif case.get("result") == "skipped" or case.find("skipped") is not None:
                    cases.append((full, "skipped"))
                elif case.get("status") == "notrun":
                    continue  # DISABLED_ tests
                else:
                    cases.append((full, "passed"))
        except ET.ParseError:
            cases = []
    for full, state in cases:
        if state == "passed":
            passed += 1
        elif state == "failed":
            failed += 1
            failed_names.append(f"{name}: {full}")
        else:
            skipped += 1
            skipped_names.append(f"{name}: {full}")
    # A binary that crashed, hung or failed outside any test case counts as one failed case of
    # its own: a non-zero exit without a failed case, or no report at all (under Wine a crash
    # may end with 0 once its debugger has printed the trace).
    if not any(s == "failed" for _, s in cases) and (rc != 0 or not os.path.exists(xml)):
        failed += 1
        if rc in (124, 137):
            why = "passou do limite de tempo"
        elif rc != 0:
            why = f"saiu com {rc}"
        else:
            why = "terminou sem relatório (travou?)"
        failed_names.append(f"{name}: o binário {why} (veja {name}.log)")

for line in open(checks, encoding="utf-8"):
    state, _, what = line.rstrip("\n").partition(" ")
    if state == "ok":
        passed += 1
    elif state == "pulado":
        skipped += 1
        skipped_names.append(f"execução: {what}")
    else:
        failed += 1
        failed_names.append(f"execução: {what}")

print()
print(f"Tempos: binários de teste {unit_s} s, programa em modo demo {smoke_s} s, instalador {inst_s} s")
if skipped_names:
    print("Pulados:")
    for n in skipped_names:
        print("  " + n)
if failed_names:
    print("Falharam:")
    for n in failed_names:
        print("  " + n)
    print(f"Registros em {out}")
line = f"{passed} passed, {failed} failed"
if skipped:
    line += f", {skipped} skipped"
print(line)
sys.exit(1 if failed else 0)
EOF
