// vantor-fw: makes, packs and describes the firmware that the program
// carries.
//
//   gen      writes the reference loader and code firmware as Intel HEX
//   pack     turns a loader and a code firmware (Intel HEX or raw record
//            streams) into the C++ source of the carried images
//   info     prints the layout and derived values an image would have, or
//            the firmware that a built vantor or VANTOR.EXE carries
//   repack   writes a built VANTOR.EXE again with another firmware in it
//   hex2raw  converts Intel HEX text to a raw record stream, record for record
//   raw2hex  converts a raw record stream to Intel HEX text, record for record
//
// Every failure is one message on standard error naming the file, the line
// (or byte offset) and what is wrong; the exit status is then 1, and every
// file the command would have written is left as it was.
#include "common/exit_codes.h"
#include "common/output_file.h"
#include "common/standard_descriptors.h"
#include "fw/access_code.h"
#include "fw/firmware_directory.h"
#include "fw/fw_error.h"
#include "fw/image_report.h"
#include "fw/image_roles.h"
#include "fw/payload_package.h"
#include "fw/payload_source.h"
#include "fw/program_repack.h"
#include "fw/record_file.h"
#include "fw/reference_firmware.h"
#include "common/firmware_report.h"

#include <signal.h>

#include <CLI/CLI.hpp>

#include <iostream>
#include <map>

using namespace vantor::fw;
namespace common = vantor::common;
using vantor::common::firmware_report;
using vantor::common::FirmwareFigures;

namespace {

const std::map<std::string, RecordFormat> FORMAT_NAMES = {
    {"auto", RecordFormat::automatic}, {"hex", RecordFormat::hex_text}, {"raw", RecordFormat::raw_stream}};

// Output files of one command: written only after everything has been
// computed, each through vantor::common::OutputFile, and all staged before
// any is put in place, so a failed run leaves every file as it found it:
// the previous output stays until the new one is complete, and only this
// run's temporary files are removed.  An output that names one of the
// command's inputs is refused before anything is written.
class Outputs {
public:
    explicit Outputs(std::vector<std::string> inputs = {}) : inputs_(std::move(inputs)) {}
    void add(std::string path, std::vector<uint8_t> bytes) { pending_.emplace_back(std::move(path), std::move(bytes)); }
    void add_text(std::string path, const std::string& text) { add(std::move(path), {text.begin(), text.end()}); }
    void commit() {
        for (auto& [path, bytes] : pending_)
            for (const std::string& input : inputs_)
                if (common::same_file(path, input))
                    throw FirmwareError(path + ": is also an input of this command; name another output file");
        std::vector<common::OutputFile> staged(pending_.size());
        std::string error;
        for (size_t i = 0; i < pending_.size(); ++i) {
            const auto& [path, bytes] = pending_[i];
            std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (!staged[i].prepare(path, content, common::Durability::normal, error))
                throw FirmwareError(path + ": cannot write: " + error);
        }
        // Written straight through first (a device, a file in a folder that
        // takes no temporary): a failure there leaves every replaced file as
        // it was.  The renames that follow do not fail on their own, and no
        // stopping signal comes between them: it waits until the whole set
        // is in place.
        std::vector<common::OutputFile*> renamed;
        for (common::OutputFile& file : staged) {
            if (!file.written_in_place()) {
                renamed.push_back(&file);
            } else if (!file.commit(error)) {
                throw FirmwareError(file.path() + ": cannot write: " + error);
            }
        }
        sigset_t stopping, before;
        sigemptyset(&stopping);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stopping, signal);
        sigprocmask(SIG_BLOCK, &stopping, &before);
        for (common::OutputFile* file : renamed) {
            if (!file->commit(error)) {
                sigprocmask(SIG_SETMASK, &before, nullptr);
                throw FirmwareError(file->path() + ": cannot write: " + error);
            }
        }
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }

private:
    std::vector<std::string> inputs_;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> pending_;
};

struct GenOptions {
    std::string loader_out, code_out;
    uint64_t key = REFERENCE_KEY;
};

void run_gen(const GenOptions& options) {
    Outputs outputs;
    outputs.add_text(options.loader_out, write_hex_text(reference_loader(options.key).records()));
    outputs.add_text(options.code_out, write_hex_text(reference_code(options.key).records()));
    outputs.commit();
}

struct PackOptions {
    std::string loader, code, out, raw_out;
    std::string access_code = access_code_text(DEFAULT_ACCESS_CODE);
    RecordFormat format = RecordFormat::automatic;
    uint32_t block_length = CODE_BLOCK_LENGTH_DEFAULT;
};

PayloadPackage read_package(const PackOptions& options) {
    PayloadPackage package;
    package.access_code = parse_access_code(options.access_code);
    package.loader = pack_image(read_record_file(options.loader, options.format), ImagePhase::loader);
    package.code = pack_image(read_record_file(options.code, options.format), ImagePhase::code, options.block_length);
    check_image_roles(package.loader, package.code);
    return package;
}

void run_pack(const PackOptions& options) {
    PayloadPackage package = read_package(options);
    if (auto warning = dos_memory_warning(package)) std::cerr << "vantor-fw: warning: " << *warning << '\n';
    Outputs outputs({options.loader, options.code});
    outputs.add_text(options.out, write_payload_source(package));
    if (!options.raw_out.empty()) {
        outputs.add(options.raw_out + "/loader.bin", package.loader.layout.bytes());
        outputs.add(options.raw_out + "/code.bin", package.code.layout.bytes());
    }
    outputs.commit();
}

struct RepackOptions {
    std::string program, loader, code, out;
    RecordFormat format = RecordFormat::automatic;
    uint32_t block_length = CODE_BLOCK_LENGTH_DEFAULT;
};

// Checks and packs the new firmware as pack does, then puts it into the
// program in place of the firmware it carries.
void run_repack(const RepackOptions& options) {
    PackOptions pack;
    pack.loader = options.loader;
    pack.code = options.code;
    pack.format = options.format;
    pack.block_length = options.block_length;
    const PayloadPackage package = read_package(pack);
    const std::vector<uint8_t> program = read_file_bytes(options.program, PROGRAM_FILE_LIMIT);
    RepackedProgram repacked = repack_program(program, options.program, package);
    if (auto warning = repacked_memory_warning(repacked)) std::cerr << "vantor-fw: warning: " << *warning << '\n';
    Outputs outputs({options.program, options.loader, options.code});
    outputs.add(options.out, std::move(repacked.file));
    outputs.commit();
}

struct InfoOptions {
    std::string loader, code, program;
    RecordFormat format = RecordFormat::automatic;
    uint32_t block_length = CODE_BLOCK_LENGTH_DEFAULT;
};

FirmwareFigures figures_of(const ProgramFirmware& firmware) {
    FirmwareFigures figures;
    figures.loader_bytes = uint32_t(firmware.loader.byte_count());
    figures.code_bytes = uint32_t(firmware.code.byte_count());
    figures.code_blocks = uint32_t(firmware.code.blocks.size());
    figures.loader_crc = firmware.loader.image_crc;
    figures.code_crc = firmware.code.image_crc;
    figures.loader_flash_check = firmware.loader.flash_check;
    figures.code_flash_check = firmware.code.flash_check;
    return figures;
}

// The firmware a built program carries: the figures `vantor --version`
// prints, then each image's layout.
void run_program_info(const std::string& path) {
    ProgramFirmware firmware = read_program_firmware(path);
    std::cout << "Firmware carried by " << path << ":\n"
              << firmware_report(figures_of(firmware)) << '\n'
              << describe_image(firmware.loader) << '\n'
              << describe_image(firmware.code);
}

void run_info(const InfoOptions& options) {
    if (!options.program.empty()) return run_program_info(options.program);
    if (options.loader.empty() && options.code.empty())
        throw FirmwareError("info: name a loader (--loader) or a code firmware (--code), or both, "
                            "or a built program (--program)");
    if (!options.loader.empty())
        std::cout << describe_image(pack_image(read_record_file(options.loader, options.format), ImagePhase::loader));
    if (!options.code.empty()) {
        if (!options.loader.empty()) std::cout << '\n';
        std::cout << describe_image(
            pack_image(read_record_file(options.code, options.format), ImagePhase::code, options.block_length));
    }
}

struct ConvertOptions {
    std::string in, out;
};

void run_hex2raw(const ConvertOptions& options) {
    RecordFile file = read_record_file(options.in, RecordFormat::hex_text);
    Outputs outputs({options.in});
    outputs.add(options.out, encode_records(plain_records(file)));
    outputs.commit();
}

void run_raw2hex(const ConvertOptions& options) {
    RecordFile file = read_record_file(options.in, RecordFormat::raw_stream);
    Outputs outputs({options.in});
    outputs.add_text(options.out, write_hex_text(plain_records(file)));
    outputs.commit();
}

void add_format_option(CLI::App* command, RecordFormat& format) {
    command
        ->add_option_function<std::string>(
            "--format", [&format](const std::string& name) { format = FORMAT_NAMES.at(name); },
            "Input form: auto (HEX text when the file starts with ':'), hex or raw")
        ->check(CLI::IsMember({"auto", "hex", "raw"}))
        ->default_str("auto");
}

void add_block_length_option(CLI::App* command, uint32_t& length) {
    command->add_option("--block-length", length, "Largest code block in bytes")
        ->check(CLI::Range(BLOCK_LENGTH_SMALLEST, BLOCK_LENGTH_LIMIT))
        ->capture_default_str();
}

#ifndef VANTOR_VERSION
#define VANTOR_VERSION "unknown"
#endif

constexpr int FAILED_EXIT_CODE = vantor::common::FW_FAILED_EXIT_CODE;
constexpr int USAGE_EXIT_CODE = vantor::common::FW_USAGE_EXIT_CODE;

}  // namespace

int main(int argc, char** argv) {
    if (!common::open_closed_standard_descriptors()) return FAILED_EXIT_CODE;
    CLI::App app{"vantor-fw: makes, packs and describes the firmware that VANTOR carries"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("vantor-fw ") + VANTOR_VERSION);
    app.footer("Exit codes: 0 done; 1 a firmware or file error (the message names the file and\n"
               "what is wrong); 2 a bad command line.");

    GenOptions gen;
    CLI::App* gen_command = app.add_subcommand("gen", "Write the reference loader and code firmware as Intel HEX");
    gen_command->add_option("--loader-out", gen.loader_out, "Loader firmware to write")->required();
    gen_command->add_option("--code-out", gen.code_out, "Code firmware to write")->required();
    gen_command->add_option("--key", gen.key, "Start value of the synthetic bytes' generator")->capture_default_str();
    gen_command->callback([&] { run_gen(gen); });

    PackOptions pack;
    CLI::App* pack_command = app.add_subcommand("pack", "Write the C++ source of the carried images");
    pack_command->add_option("--loader", pack.loader, "Loader firmware (Intel HEX or raw records)")->required();
    pack_command->add_option("--code", pack.code, "Code firmware (Intel HEX or raw records)")->required();
    pack_command->add_option("--out", pack.out, "C++ source to write")->required();
    pack_command->add_option("--access-code", pack.access_code, "The eight bytes after \"AT\" in the wake-up sequence")
        ->capture_default_str();
    pack_command->add_option("--raw-out", pack.raw_out, "Also write loader.bin and code.bin, the images as carried")
        ->check(CLI::ExistingDirectory);
    add_format_option(pack_command, pack.format);
    add_block_length_option(pack_command, pack.block_length);
    pack_command->callback([&] { run_pack(pack); });

    InfoOptions info;
    CLI::App* info_command = app.add_subcommand("info", "Print the layout and derived values of firmware images");
    info_command->add_option("--loader", info.loader, "Loader firmware");
    CLI::Option* code_option = info_command->add_option("--code", info.code, "Code firmware");
    info_command->add_option("--program", info.program, "A built vantor or VANTOR.EXE: the firmware it carries")
        ->excludes(code_option)
        ->excludes(info_command->get_option("--loader"));
    add_format_option(info_command, info.format);
    add_block_length_option(info_command, info.block_length);
    info_command->callback([&] { run_info(info); });

    RepackOptions repack;
    CLI::App* repack_command =
        app.add_subcommand("repack", "Write a built VANTOR.EXE again, carrying another firmware (no compiler needed)");
    repack_command->add_option("program", repack.program, "The VANTOR.EXE to start from")->required();
    repack_command->add_option("--loader", repack.loader, "Loader firmware (Intel HEX or raw records)")->required();
    repack_command->add_option("--code", repack.code, "Code firmware (Intel HEX or raw records)")->required();
    repack_command->add_option("--out", repack.out, "The new VANTOR.EXE to write")->required();
    add_format_option(repack_command, repack.format);
    add_block_length_option(repack_command, repack.block_length);
    repack_command->callback([&] { run_repack(repack); });

    ConvertOptions hex2raw, raw2hex;
    CLI::App* hex2raw_command = app.add_subcommand("hex2raw", "Intel HEX text to a raw record stream");
    hex2raw_command->add_option("input", hex2raw.in, "Intel HEX file")->required();
    hex2raw_command->add_option("output", hex2raw.out, "Raw record stream to write")->required();
    hex2raw_command->callback([&] { run_hex2raw(hex2raw); });
    CLI::App* raw2hex_command = app.add_subcommand("raw2hex", "Raw record stream to Intel HEX text");
    raw2hex_command->add_option("input", raw2hex.in, "Raw record stream")->required();
    raw2hex_command->add_option("output", raw2hex.out, "Intel HEX file to write")->required();
    raw2hex_command->callback([&] { run_raw2hex(raw2hex); });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : USAGE_EXIT_CODE;
    } catch (const FirmwareError& error) {
        std::cerr << "vantor-fw: error: " << error.what() << '\n';
        return FAILED_EXIT_CODE;
    } catch (const std::exception& error) {
        std::cerr << "vantor-fw: error: " << error.what() << '\n';
        return FAILED_EXIT_CODE;
    }
    return 0;
}
