// A machine-readable account of a run's progress, for programs that drive
// the host vantor (vantor-many): one line per report on a file descriptor
// the caller names in VANTOR_PROGRESS_FD.
//
//     phase=loader sent=10240 total=20480 seconds=1.250
//
// The feed watches the line, not the program: it counts the bytes that
// leave the UART and tells the images apart by the program's flow control,
// which is switched on for each image's stream and its verdict.  The first
// stream is the loader, the second the code image; before, between and
// after them the phases are named from the same observation:
//
//     handshake  nothing streamed yet
//     loader     the loader image is on the line (sent of total bytes)
//     reset      the loader is in; flow control is off again
//     code       the code image is on the line
//     verdict    every byte of the current image has gone, flow control on
//
// Around the reports, lines that start with a word of their own: at the
// start the figures of the firmware in use and where it came from, at the
// end the exit code, the
// program's final message (or the host's, for a run that ended before or
// beside the program) and the host's hint, each to the end of its line:
//
//     firmware loader_bytes=20480 code_bytes=386407 code_blocks=7 loader_crc=0x1D0F ...
//     firmware-source the reference firmware (vantor-fw gen)
//     end exit=15
//     message ERROR(15) Handshake failed
//     hint nothing at all came back from ...
//
// `seconds` is the machine's clock since the feed started.  Reports go out
// every 200 ms of that clock and at every change of phase; a report that
// the reader is not ready to take is dropped, never waited for.
#ifndef VANTOR_HOST_PROGRESS_FEED_H
#define VANTOR_HOST_PROGRESS_FEED_H

#include <memory>
#include <string>

#include "devices/line.h"
#include "common/firmware_report.h"

namespace vantor::pc {

constexpr const char* PROGRESS_FD_VARIABLE = "VANTOR_PROGRESS_FD";

// Puts a counting tap between the wired UART and `endpoint` (which may be
// nullptr: no line) and starts the reports on `fd`.  Attach the returned
// tap with line_attach in place of the endpoint; it forwards everything.
std::unique_ptr<LineEndpoint> progress_feed_start(int fd, LineEndpoint* endpoint);

// The feed's first and last lines (above); `fd` -1 writes nothing.
void progress_feed_firmware(int fd, const std::string& source, const common::FirmwareFigures& figures);
void progress_feed_end(int fd, int exit_code, const std::string& message, const std::string& hint);
// The first line of the program's final message for `status`, without
// its indent: "ERROR(15) Handshake failed".
std::string progress_feed_status_message(int status);

// The descriptor named by VANTOR_PROGRESS_FD: -1 when the variable is not
// set; false with a message when it is set but does not name an open
// descriptor.
bool progress_feed_fd_from_environment(int& fd, std::string& error);

}  // namespace vantor::pc

#endif
