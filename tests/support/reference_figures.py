#!/usr/bin/env python3
"""Works out the figures in reference_figures.h from a firmware's two Intel
HEX files, apart from the program, the modem and vantor-fw:

    tests/support/reference_figures.py build/tools/payload

The CRC is CRC-16/MCRF4XX (0x1021 reflected, 0x8408; start 0xFFFF; no final
XOR), table-driven; the flash is laid out from the records as the modem
programs it (0xFF where nothing is placed, the lower region's CRC in the
check word of the code image).
"""
import sys

FLASH_FIRST, FLASH_CHECKED_LAST = 0x80000, 0xF7FFD
UPPER_FIRST = 0xC0000
CHECK_WORD = 0xF7FFC


def crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0x8408 if c & 1 else c >> 1
        table.append(c)
    return table


TABLE = crc_table()


def crc16(data, crc=0xFFFF):
    for byte in data:
        crc = (crc >> 8) ^ TABLE[(crc ^ byte) & 0xFF]
    return crc


assert crc16(b"123456789") == 0x6F91


def record_stream(path):
    """Every record's bytes (count, address, type, data, checksum) in order."""
    out = bytearray()
    for line in open(path):
        line = line.strip()
        if line.startswith(':'):
            out += bytes.fromhex(line[1:])
    return bytes(out)


def records(stream):
    i = 0
    while i + 5 <= len(stream):
        count = stream[i]
        yield stream[i + 1] << 8 | stream[i + 2], stream[i + 3], stream[i + 4:i + 4 + count]
        i += count + 5


def flash_check(stream, code_image):
    """The upper region's CRC once the image is programmed, and for the code
    image the lower region's CRC that goes into the check word."""
    flash = bytearray(b'\xff' * (FLASH_CHECKED_LAST - FLASH_FIRST + 1))
    base = 0
    for address, kind, data in records(stream):
        if kind == 0x02:
            base = (data[0] << 8 | data[1]) << 4
        if kind == 0x00:
            for i, byte in enumerate(data):
                at = base + address + i
                if FLASH_FIRST <= at <= FLASH_CHECKED_LAST:
                    flash[at - FLASH_FIRST] = byte
    lower = None
    if code_image:
        lower = crc16(flash[:UPPER_FIRST - FLASH_FIRST])
        flash[CHECK_WORD - FLASH_FIRST] = lower & 0xFF
        flash[CHECK_WORD + 1 - FLASH_FIRST] = lower >> 8
    return crc16(flash[UPPER_FIRST - FLASH_FIRST:]), lower


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else 'build/tools/payload'
    loader = record_stream(folder + '/reference_loader.hex')
    code = record_stream(folder + '/reference_code.hex')
    print('loader: %d bytes, image CRC 0x%04X, flash check 0x%04X'
          % (len(loader), crc16(loader), flash_check(loader, False)[0]))
    check, lower = flash_check(code, True)
    print('code:   %d bytes, image CRC 0x%04X, flash check 0x%04X, lower region CRC 0x%04X'
          % (len(code), crc16(code), check, lower))


if __name__ == '__main__':
    main()
