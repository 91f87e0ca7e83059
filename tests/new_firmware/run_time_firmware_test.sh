#!/usr/bin/env bash
# vantor --firmware: a firmware of random bytes made with objcopy, flashed
# by the host vantor over a pseudo-terminal into vantor-modem on the wall
# clock; the flash must then hold the code binary byte for byte.
#
#   run_time_firmware_test.sh VANTOR VANTOR_MODEM SCRATCH_PARENT
set -euo pipefail
vantor=$1
modem=$2
here=$(dirname "$0")
scratch=$(mktemp -d "$3/run_time_firmware.XXXXXX")
modem_pid=""
cleanup() {
    if [ -n "$modem_pid" ]; then kill "$modem_pid" 2>/dev/null || true; wait "$modem_pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$here/random_firmware.sh"
cd "$scratch"
random_firmware . 24000 1500

"$modem" --pty --once --rate 115200 --erase-time 200ms --loader-restart 300ms --firmware-restart 300ms \
    --flash-out flash.bin --summary summary.json >pty.txt 2>modem.log &
modem_pid=$!
for _ in $(seq 100); do grep -q '^/dev/' pty.txt 2>/dev/null && break; sleep 0.1; done
pty=$(grep -m1 -o '^/dev/[^ ]*' pty.txt) || fail "vantor-modem did not make a pseudo-terminal: $(cat modem.log)"

set +e
VANTOR_CP437=raw "$vantor" --line="serial:$pty" --firmware=loader.hex,code.hex /B=115200 /P </dev/null >run.txt 2>run.err
status=$?
set -e
[ $status -eq 0 ] || fail "the download ended with $status: $(cat run.err) $(tail -c 400 run.txt)"
wait "$modem_pid" || fail "vantor-modem ended with an error: $(tail modem.log)"
modem_pid=""
grep -q "; flashing loader.hex (loader) and code.hex (code), given by --firmware: loader image: " run.err ||
    fail "the run's first line does not name the firmware: $(cat run.err)"
check_download run.txt flash.bin summary.json code.bin
echo "24,000 random code bytes flashed by vantor --firmware over $pty; the bar drew 50 cells"
