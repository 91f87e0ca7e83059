// The exit codes of the Linux programs, in one place, so that a program
// that runs another (vantor-many runs vantor) and the manual pages say the
// same number for the same end.  vantor's own statuses, its DOS errorlevels,
// are 0 to 32; the host vantor's further codes start above them.
#ifndef VANTOR_COMMON_EXIT_CODES_H
#define VANTOR_COMMON_EXIT_CODES_H

namespace vantor::common {

// ---- vantor (the host build) ----
// The line could not be opened.
constexpr int SERIAL_DEVICE_MISSING_EXIT_CODE = 111;
constexpr int SERIAL_DEVICE_BUSY_EXIT_CODE = 112;
constexpr int SERIAL_DEVICE_NOT_PERMITTED_EXIT_CODE = 113;
constexpr int SERIAL_DEVICE_UNUSABLE_EXIT_CODE = 114;
constexpr int TCP_CONNECTION_REFUSED_EXIT_CODE = 115;
constexpr int TCP_HOST_NOT_FOUND_EXIT_CODE = 116;
constexpr int TCP_NO_CONNECTION_EXIT_CODE = 117;  // unreachable, no answer in time, ...
// The machine settings or host options are wrong.
constexpr int MACHINE_SETTINGS_EXIT_CODE = 120;
// The PC model met something no PC could go on from.
constexpr int MODEL_FAULT_EXIT_CODE = 121;
// Stopped by Ctrl-C: 128 + SIGINT, as a shell reports it.  Three Ctrl-\ on
// the terminal end the same way.
constexpr int CTRL_C_EXIT_CODE = 130;
constexpr int KEYS_EMERGENCY_EXIT_CODE = 130;

// ---- any program ----
// Ended by a signal, as a shell reports it: this plus the signal's number
// (vantor when a fatal signal's default action did not end it; vantor-many
// for a vantor a signal ended).
constexpr int SIGNAL_EXIT_CODE_BASE = 128;

// ---- vantor-many ----
// 1 to this: that many ports were not flashed (more are reported as this).
constexpr int MANY_MOST_FAILURES_EXIT_CODE = 99;
// Every port was flashed but the --summary file could not be written.
constexpr int MANY_SUMMARY_NOT_WRITTEN_EXIT_CODE = 1;
constexpr int MANY_USAGE_EXIT_CODE = 120;
// A port's vantor could not be started (no pipe, no process); its exit
// code in the summary.
constexpr int MANY_NOT_STARTED_EXIT_CODE = 125;
// The started child could not run vantor, as a shell says "not found".
constexpr int MANY_EXEC_FAILED_EXIT_CODE = 127;
constexpr int MANY_CTRL_C_EXIT_CODE = 130;

// ---- vantor-modem ----
// The link could not be opened or went away, or a log, flash or summary
// file could not be written.
constexpr int MODEM_FAILED_EXIT_CODE = 1;
constexpr int MODEM_USAGE_EXIT_CODE = 2;

// ---- vantor-fw ----
// A firmware or file error.
constexpr int FW_FAILED_EXIT_CODE = 1;
constexpr int FW_USAGE_EXIT_CODE = 2;

}  // namespace vantor::common

#endif
