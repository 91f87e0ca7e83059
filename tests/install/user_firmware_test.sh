#!/usr/bin/env bash
# A user's own firmware the way users make it: binaries through
# objcopy -O ihex, packed by vantor-fw (which refuses them the wrong way
# round), built into the programs by a configure and build of the project of
# its own (programs only, tests off), and downloaded into the emulated modem
# over TCP, whose flash must then hold the code binary byte for byte.  The
# progress bar fills its 50 cells, and vantor --version and vantor-fw info
# report the same firmware.
#
#   user_firmware_test.sh SOURCE_DIR SCRATCH_PARENT GENERATOR
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d "$2/user_firmware.XXXXXX")
generator=$3
modem_pid=""
cleanup() {
    if [ -n "$modem_pid" ]; then kill "$modem_pid" 2>/dev/null || true; wait "$modem_pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$scratch"

# 3,000 bytes of code at 0x80000, 700 of loader at 0xC0000; every value
# occurs, 0xFF included, so erased flash cannot pass for written.
LC_ALL=C awk 'BEGIN { for (i = 0; i < 3000; ++i) printf "%c", (i * 7 + int(i / 256)) % 256 }' >code.bin
LC_ALL=C awk 'BEGIN { for (i = 0; i < 700; ++i) printf "%c", (i * 253 + 255) % 256 }' >loader.bin
[ "$(stat -c %s code.bin)" -eq 3000 ] && [ "$(stat -c %s loader.bin)" -eq 700 ] || fail "could not write the binaries"
objcopy -I binary -O ihex --change-addresses 0x80000 code.bin code.hex
objcopy -I binary -O ihex --change-addresses 0xC0000 loader.bin loader.hex

cmake -S "$source_dir" -B build -G "$generator" -DCMAKE_BUILD_TYPE=Release -DVANTOR_TESTS=OFF \
      -DVANTOR_LOADER_HEX="$scratch/loader.hex" -DVANTOR_CODE_HEX="$scratch/code.hex" >configure.log ||
    fail "configure: $(tail -n 20 configure.log)"
cmake --build build -j2 >build.log 2>&1 || fail "build: $(tail -n 30 build.log)"
# The user's build (Release, as the user preset) warns of nothing.
if grep -q "warning:" build.log; then fail "the build warns: $(grep -m 5 "warning:" build.log)"; fi

# Given the wrong way round, pack refuses them.
if build/vantor-fw pack --loader code.hex --code loader.hex --out swapped.cpp 2>swapped.err; then
    fail "pack took the code as the loader"
fi
grep -q "wrong way round" swapped.err || fail "pack's refusal does not say why: $(cat swapped.err)"
[ ! -e swapped.cpp ] || fail "pack left swapped.cpp behind"

# The programs report the firmware they carry, alike.
version=$(build/vantor --version | grep -E '^  (loader|code) image:')
code_crc=$(build/vantor-fw info --code code.hex | sed -n 's/.*image CRC: \(0x[0-9A-F]\{4\}\).*/\1/p')
grep -q "code image: .*, CRC $code_crc (EXPECTED_IMAGE_CRC)," <<<"$version" || fail "vantor carries a code image of CRC other than $code_crc: $version"
for program in build/vantor build/VANTOR.EXE; do
    report=$(build/vantor-fw info --program "$program" | grep -E '^  (loader|code) image:')
    [ "$report" = "$version" ] || fail "$program: vantor-fw info reports '$report', vantor --version '$version'"
done

# The download, into vantor-modem over TCP.
build/vantor-modem --port 0 --port-file port.txt --once --flash-out flash.bin --erase-time 200ms \
    --log modem.log &
modem_pid=$!
for _ in $(seq 100); do [ -s port.txt ] && break; sleep 0.1; done
[ -s port.txt ] || fail "vantor-modem did not start"
set +e
VANTOR_LINE=tcp:127.0.0.1:$(cat port.txt) VANTOR_CP437=raw build/vantor /P </dev/null >run.txt 2>&1
status=$?
set -e
[ $status -eq 0 ] || fail "the download ended with $status: $(tail -c 400 run.txt)"
wait "$modem_pid" || fail "vantor-modem ended with an error: $(tail modem.log)"
modem_pid=""

cells=$(LC_ALL=C tr -cd '\333' <run.txt | wc -c)
[ "$cells" -eq 50 ] || fail "the progress bar drew $cells cells, not 50"
cmp -n 3000 code.bin flash.bin || fail "the flash at 0x80000 is not the code binary"
echo "3,000 code bytes downloaded from objcopy's HEX and found in the flash; the bar drew $cells cells"
