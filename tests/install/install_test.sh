#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR and runs what was installed:
# vantor --version, a whole download with /P, vantor-fw info on the
# installed firmware and on the installed VANTOR.EXE, and each manual page
# through man -l.  Then packs the .deb and looks inside it.
#
# The package must pass lintian, Debian's package checker, without a
# complaint.
#
#   install_test.sh BUILD_DIR SCRATCH_PARENT with-dos|without-dos
set -euo pipefail
build=$1
dos=$3
scratch=$(mktemp -d "$2/install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

root=$scratch/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
prefix=$root/usr

installed_files="bin/vantor bin/vantor-modem bin/vantor-fw bin/vantor-many share/vantor/loader.hex
                 share/vantor/code.hex share/man/man1/vantor.1.gz share/man/man1/vantor-modem.1.gz
                 share/man/man1/vantor-fw.1.gz share/man/man1/vantor-many.1.gz share/doc/vantor/copyright
                 share/doc/vantor/changelog.gz"
if [ "$dos" = with-dos ]; then installed_files+=" share/vantor/VANTOR.EXE"; fi
for file in $installed_files; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
done
for program in vantor vantor-modem vantor-fw vantor-many; do
    [ -x "$prefix/bin/$program" ] || fail "not executable: bin/$program"
done

# The firmware figures that vantor carries, as --version reports them.
version=$("$prefix/bin/vantor" --version)
echo "$version"
grep -q '^vantor [0-9]' <<<"$version" || fail "vantor --version names no version"
# One version for all four programs.
number=$(sed -n '1s/^vantor \([^ ,]*\).*/\1/p' <<<"$version")
for program in vantor-modem vantor-fw vantor-many; do
    theirs=$("$prefix/bin/$program" --version | head -n 1)
    [ "$theirs" = "$program $number" ] || fail "$program --version says '$theirs', vantor says $number"
done
figures() { grep -E '^  (loader|code) image:' <<<"$1" || true; }
carried=$(figures "$version")
[ "$(wc -l <<<"$carried")" -eq 2 ] || fail "vantor --version reports no firmware figures"

# The installed vantor and VANTOR.EXE carry that firmware, read back from their bytes.
programs="$prefix/bin/vantor"
if [ "$dos" = with-dos ]; then programs+=" $prefix/share/vantor/VANTOR.EXE"; fi
for program in $programs; do
    report=$("$prefix/bin/vantor-fw" info --program "$program")
    [ "$(figures "$report")" = "$carried" ] ||
        fail "$program carries other firmware than vantor reports: $report"
done

# The installed HEX files are that firmware: packing them gives the same values.
info=$("$prefix/bin/vantor-fw" info --loader "$prefix/share/vantor/loader.hex" --code "$prefix/share/vantor/code.hex")
# "NAME 0xABCD" for the four values, from info's lines and from vantor's two.
from_hex=$(sed -n 's/.*: \(0x[0-9A-F]\{4\}\) (\([A-Z_]*\))$/\2 \1/p' <<<"$info" | sort)
from_program=$(sed -n \
    -e 's/^  loader image: .* CRC \(0x[0-9A-F]\{4\}\), flash check value \(0x[0-9A-F]\{4\}\)$/EXPECTED_LOADER_CRC \1\nLOADER_FLASH_CHECK \2/p' \
    -e 's/^  code image: .* CRC \(0x[0-9A-F]\{4\}\) (EXPECTED_IMAGE_CRC), flash check value \(0x[0-9A-F]\{4\}\)$/EXPECTED_IMAGE_CRC \1\nCODE_FLASH_CHECK \2/p' \
    <<<"$carried" | sort)
[ "$(wc -l <<<"$from_hex")" -eq 4 ] && [ "$from_hex" = "$from_program" ] ||
    fail "the installed HEX files give '$from_hex', vantor carries '$from_program'"

# A whole download into the built-in emulated modem.
mkdir "$scratch/run"
set +e
(cd "$scratch/run" && VANTOR_CP437=raw "$prefix/bin/vantor" /P </dev/null >"$scratch/run.txt" 2>&1)
status=$?
set -e
[ $status -eq 0 ] || fail "the installed vantor /P ended with $status: $(tail -c 300 "$scratch/run.txt")"
grep -q "Modem reports successful download!" "$scratch/run.txt" || fail "no successful download reported"

# Every manual page renders, without a warning.
for page in vantor vantor-modem vantor-fw vantor-many; do
    text=$(MANWIDTH=80 man -l --warnings "$prefix/share/man/man1/$page.1.gz" 2>"$scratch/man.err" | col -b)
    [ ! -s "$scratch/man.err" ] || fail "$page.1: $(cat "$scratch/man.err")"
    for heading in NAME SYNOPSIS DESCRIPTION; do
        grep -q "^$heading" <<<"$text" || fail "$page.1 renders no $heading"
    done
done
vantor_page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/vantor.1.gz" 2>/dev/null | col -b)
for topic in "HOST OPTIONS" ENVIRONMENT "EXIT STATUS" jox.cfg /B=rate --version --line=LINE VANTOR_LINE; do
    grep -q -- "$topic" <<<"$vantor_page" || fail "the vantor page does not cover $topic"
done

# The pages are complete: every option and variable each program's --help
# names, every fault kind of the modem's notes, every exit status, and each
# page's SEE ALSO names the other three programs.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
page_source() { zcat "$prefix/share/man/man1/$1.1.gz" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g'; }
covers() {  # PAGE WORD...
    local page=$1 text
    shift
    text=$(page_source "$page")
    for word in "$@"; do
        grep -q -F -- "$word" <<<"$text" || fail "$page.1 does not cover $word"
    done
}
covers vantor $("$prefix/bin/vantor" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u) \
    $("$prefix/bin/vantor" --help | grep -oE 'VANTOR_[A-Z_]*[A-Z]' | sort -u) \
    0 1 3 "4 to 12" 13 15 16 "24 to 29" 30 32 "111 to 114" "115 to 117" 120 121 130 128+
covers vantor-modem $("$prefix/bin/vantor-modem" --help | grep -oE -- '^ +--[a-z][a-z0-9-]*' | sort -u) \
    $(sed -n 's/^| `\([a-z]*\).*/\1/p' "$source_dir/modem/README.md")
covers vantor-many $("$prefix/bin/vantor-many" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u) \
    started_at ended_at firmware 130
for page in vantor vantor-modem vantor-fw vantor-many; do
    see_also=$(page_source "$page" | sed -n '/^\.SH SEE ALSO/,$p')
    for other in vantor vantor-modem vantor-fw vantor-many; do
        [ "$other" = "$page" ] && continue
        grep -q -- "^\.BR $other (1)" <<<"$see_also" || fail "$page.1's SEE ALSO lacks $other(1)"
    done
done

# FILES names the data folder of the prefix installed to.
other=$scratch/other
DESTDIR=$other cmake --install "$build" --prefix /opt/vantor >/dev/null
other_page=$(MANWIDTH=200 man -l "$other/opt/vantor/share/man/man1/vantor.1.gz" 2>/dev/null | col -b)
grep -q "/opt/vantor/share/vantor/loader.hex" <<<"$other_page" || fail "vantor.1 under /opt/vantor names another folder"
grep -q "/usr/share/vantor" <<<"$other_page" && fail "vantor.1 under /opt/vantor still names /usr/share/vantor"

# The Debian package holds the same files.
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/*.deb)
contents=$(dpkg-deb -c "$deb")
for file in $installed_files; do
    file=usr/$file
    grep -q " \./$file\$" <<<"$contents" || fail "$deb lacks $file"
done
# Its programs are stripped; the firmware is still found in them by its bytes.
dpkg-deb -x "$deb" "$scratch/unpacked"
packed_report=$("$scratch/unpacked/usr/bin/vantor-fw" info --program "$scratch/unpacked/usr/bin/vantor")
[ "$(figures "$packed_report")" = "$carried" ] ||
    fail "the packaged vantor reports other firmware: $packed_report"
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
# And Debian's package checker finds nothing to complain of.
complaints=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v "running with root privileges" || true)
[ -z "$complaints" ] || fail "lintian: $complaints"
