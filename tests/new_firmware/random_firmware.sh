# A firmware made the way users make one: binaries through
# objcopy -O ihex, here of random bytes (code at 0x80000, the loader at
# 0xC0000).  Sourced by the tests: random_firmware DIR CODE_BYTES LOADER_BYTES
# writes DIR/code.bin, DIR/loader.bin, DIR/code.hex and DIR/loader.hex.
random_firmware() {
    local dir=$1 code_bytes=$2 loader_bytes=$3
    head -c "$code_bytes" /dev/urandom >"$dir/code.bin"
    head -c "$loader_bytes" /dev/urandom >"$dir/loader.bin"
    objcopy -I binary -O ihex --change-addresses 0x80000 "$dir/code.bin" "$dir/code.hex"
    objcopy -I binary -O ihex --change-addresses 0xC0000 "$dir/loader.bin" "$dir/loader.hex"
}

# check_download RUN_OUTPUT FLASH SUMMARY CODE_BIN: the bar drew 50 cells,
# the flash from 0x80000 holds the code binary byte for byte, and the modem
# gave the verdict 20 in both phases.
check_download() {
    local output=$1 flash=$2 summary=$3 code=$4
    local cells
    cells=$(LC_ALL=C tr -cd '\333' <"$output" | wc -c)
    [ "$cells" -eq 50 ] || fail "the progress bar drew $cells cells, not 50"
    cmp -n "$(stat -c %s "$code")" "$code" "$flash" || fail "the flash at 0x80000 is not the code binary"
    local verdicts
    verdicts=$(python3 -c 'import json, sys
print(" ".join(str(p.get("verdict")) for s in json.load(open(sys.argv[1]))["sessions"] for p in s["phases"]))' "$summary")
    [ "$verdicts" = "20 20" ] || fail "the modem's verdicts were '$verdicts', not 20 in both phases"
}
