#include "record_parser.h"

namespace vantor::modem {

RecordParser::Result RecordParser::feed(uint8_t byte) {
    switch (field_) {
        case Field::Count:
            record_ = ParsedRecord{};
            record_.count = byte;
            sum_ = byte;
            data_taken_ = 0;
            field_ = Field::AddressHigh;
            return Result::NeedMore;
        case Field::AddressHigh:
            record_.address = static_cast<uint16_t>(byte << 8);
            sum_ = static_cast<uint8_t>(sum_ + byte);
            field_ = Field::AddressLow;
            return Result::NeedMore;
        case Field::AddressLow:
            record_.address = static_cast<uint16_t>(record_.address | byte);
            sum_ = static_cast<uint8_t>(sum_ + byte);
            field_ = Field::Type;
            return Result::NeedMore;
        case Field::Type:
            record_.type = byte;
            sum_ = static_cast<uint8_t>(sum_ + byte);
            field_ = record_.count ? Field::Data : Field::Checksum;
            return Result::NeedMore;
        case Field::Data:
            record_.data[data_taken_++] = byte;
            sum_ = static_cast<uint8_t>(sum_ + byte);
            if (data_taken_ == record_.count) field_ = Field::Checksum;
            return Result::NeedMore;
        case Field::Checksum:
            record_.checksum = byte;
            record_.checksum_ok = static_cast<uint8_t>(sum_ + byte) == 0;
            field_ = Field::Count;
            return Result::Record;
    }
    return Result::NeedMore;
}

}  // namespace vantor::modem
