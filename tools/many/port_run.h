// One port's run: a vantor child with /Q /P on the port's line, its output
// collected and its progress feed followed.
//
// The child runs in a process group of its own, so a Ctrl-C typed at the
// terminal reaches vantor-many alone, which passes it on (forward_signal);
// the child's standard input is /dev/null; and it is sent SIGTERM should
// vantor-many die first, so that it puts its device back either way.
#ifndef VANTOR_MANY_PORT_RUN_H
#define VANTOR_MANY_PORT_RUN_H

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "many/port_list.h"
#include "common/progress_report.h"

namespace vantor::many {

using common::ProgressReport;

enum class PortState { Waiting, Running, Ended, NotStarted };

// How many ports can run at once with the descriptors this process may
// still open: each running port holds three (its output, errors and
// progress), and starting one needs three more for a moment.
size_t ports_the_descriptors_allow();

class PortRun {
public:
    explicit PortRun(PortTarget target) : target_(std::move(target)) {}
    ~PortRun();
    PortRun(const PortRun&) = delete;
    PortRun& operator=(const PortRun&) = delete;
    PortRun(PortRun&&) = delete;

    // Starts `vantor` with `dos_options`; a port that cannot be tried ends
    // at once with its problem as the status.
    void start(const std::string& vantor, const std::vector<std::string>& dos_options);
    // Marks a port that will never be started (the user stopped the run).
    void skip(const std::string& why);

    // The descriptors to wait on while running, and what to do when one is
    // readable or has hung up; reap() once output has ended.
    std::vector<int> descriptors() const;
    void take_output(int fd);
    void reap_if_ended();
    void forward_signal(int signal) const;

    const PortTarget& target() const { return target_; }
    PortState state() const { return state_; }
    // The last progress report; its phase is "starting" before the first.
    const ProgressReport& progress() const { return progress_; }
    // True from the first erase until the download ends, as vantor counts
    // it: the stretch where stopping leaves the modem without firmware.
    bool downloading() const;
    // The exit code (128 + signal for a child ended by one), valid once
    // ended; the final status: the program's final message and the host's
    // hint as vantor gave them on its feed; seconds from start to end.
    int exit_code() const { return exit_code_; }
    std::string status_text() const;
    double seconds() const;
    // Wall-clock times of the start and the end (the start for a port
    // never started).
    std::chrono::system_clock::time_point started_at() const { return started_at_; }
    std::chrono::system_clock::time_point ended_at() const { return ended_at_; }
    // The firmware figures vantor gave on its feed ("code_crc" to
    // "0x6283", "source" to where the firmware came from); empty when it
    // gave none.
    const std::map<std::string, std::string>& firmware() const { return firmware_; }
    // Bytes per second of the image on its way now (0 between images).
    double stream_bytes_per_second() const;
    // Bytes per second of the code image's stream and its share of the
    // line's 8N1 byte rate at `bit_rate`; 0 when no code image went out.
    double code_bytes_per_second() const;
    double line_use(unsigned long bit_rate) const;

private:
    void take_progress(const std::string& text);
    bool take_outcome_line(const std::string& line);

    PortTarget target_;
    PortState state_ = PortState::Waiting;
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int progress_fd_ = -1;
    static constexpr size_t ERR_TAIL_KEPT = 4096;
    std::string err_tail_, progress_text_;
    ProgressReport progress_{"starting", 0, 0, 0};
    double stream_started_ = -1;
    double code_started_ = -1, code_ended_ = -1;
    unsigned long code_bytes_ = 0;
    int exit_code_ = -1;
    std::string problem_;
    std::chrono::steady_clock::time_point started_, ended_;
    std::chrono::system_clock::time_point started_at_, ended_at_;
    std::map<std::string, std::string> firmware_;
    std::string message_, hint_;
};

}  // namespace vantor::many

#endif
