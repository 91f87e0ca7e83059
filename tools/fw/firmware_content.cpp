#include "fw/firmware_content.h"

#include "fw/fw_error.h"

namespace vantor::fw {

FirmwareContent::FirmwareContent() : bytes_(FLASH_END - FLASH_START, 0xFF), given_(FLASH_END - FLASH_START, false) {}

void FirmwareContent::put(uint32_t address, uint8_t value) {
    if (address < FLASH_START || address >= FLASH_END)
        throw FirmwareError("address " + hex(address, 5) + " lies outside the modem's flash");
    size_t i = address - FLASH_START;
    if (!given_[i]) ++count_;
    given_[i] = true;
    bytes_[i] = value;
}

bool FirmwareContent::has(uint32_t address) const {
    return address >= FLASH_START && address < FLASH_END && given_[address - FLASH_START];
}

uint8_t FirmwareContent::at(uint32_t address) const { return bytes_.at(address - FLASH_START); }

std::vector<AddressRange> FirmwareContent::ranges() const {
    std::vector<AddressRange> ranges;
    for (uint32_t address = FLASH_START; address < FLASH_END; ++address) {
        if (!has(address)) continue;
        if (!ranges.empty() && ranges.back().first + ranges.back().length == address)
            ++ranges.back().length;
        else
            ranges.push_back({address, 1});
    }
    return ranges;
}

FirmwareContent firmware_from_records(const RecordFile& file) {
    FirmwareContent content;
    // For each flash address, the index + 1 of the record that gave it.
    std::vector<uint32_t> given_by(FLASH_END - FLASH_START, 0);
    const SourcedRecord* start_record = nullptr;
    uint32_t base = 0;
    for (size_t index = 0; index < file.records.size(); ++index) {
        const SourcedRecord& sourced = file.records[index];
        const Record& record = sourced.record;
        switch (record.type) {
        case RECORD_EXTENDED_SEGMENT: base = uint32_t(record_word(record)) << 4; break;
        case RECORD_EXTENDED_LINEAR: base = uint32_t(record_word(record)) << 16; break;
        case RECORD_START_SEGMENT:
            if (start_record)
                throw FirmwareError(file.where(sourced) + ": second start address record (the first is at " +
                                    file.where(*start_record) + ")");
            start_record = &sourced;
            content.start = StartAddress{record_word(record, 0), record_word(record, 2)};
            break;
        case RECORD_START_LINEAR:
            throw FirmwareError(file.where(sourced) +
                                ": start linear address record (type 05): the modem's controller starts from a "
                                "segment and an offset, give a start segment address record (type 03)");
        case RECORD_DATA: {
            if (record.data.empty()) break;
            if (size_t(record.address) + record.data.size() > 0x10000)
                throw FirmwareError(file.where(sourced) + ": record at offset " + hex(record.address, 4) + " with " +
                                    std::to_string(record.data.size()) +
                                    " bytes runs past the end of its 64 KiB segment");
            for (size_t i = 0; i < record.data.size(); ++i) {
                uint32_t address = base + record.address + uint32_t(i);
                if (address < FLASH_START || address >= FLASH_END)
                    throw FirmwareError(file.where(sourced) + ": data at " + hex(address, 5) +
                                        " lies outside the modem's flash (0x80000 to 0xFFFFF)");
                uint32_t& owner = given_by[address - FLASH_START];
                if (owner != 0)
                    throw FirmwareError(file.where(sourced) + ": address " + hex(address, 5) +
                                        " is given twice (also at " + file.where(file.records[owner - 1]) + ")");
                owner = uint32_t(index + 1);
                content.put(address, record.data[i]);
            }
            break;
        }
        default: break;  // the end record; unknown types were refused when the file was read
        }
    }
    return content;
}

}  // namespace vantor::fw
