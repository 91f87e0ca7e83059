#include "modem_fault.h"

#include <algorithm>

#include "modem_values.h"

namespace vantor::modem {

namespace {

struct KindInfo {
    std::string_view name;
    FaultKind kind;
    enum { NoArg, ByteArg, OptionalByteArg, DurationArg, OptionalDurationArg, RateArg } arg;
};

constexpr KindInfo KINDS[] = {
    {"silence", FaultKind::Silence, KindInfo::NoArg},
    {"drop", FaultKind::Drop, KindInfo::NoArg},
    {"replace", FaultKind::Replace, KindInfo::ByteArg},
    {"omit", FaultKind::Omit, KindInfo::NoArg},
    {"delay", FaultKind::Delay, KindInfo::DurationArg},
    {"rate", FaultKind::Rate, KindInfo::RateArg},
    {"lose", FaultKind::Lose, KindInfo::NoArg},
    {"flip", FaultKind::Flip, KindInfo::OptionalByteArg},
    {"report", FaultKind::Report, KindInfo::ByteArg},
    {"send", FaultKind::Send, KindInfo::ByteArg},
    {"xoff", FaultKind::Xoff, KindInfo::OptionalDurationArg},
};

struct StepInfo {
    std::string_view name;
    ModemStep step;
    bool sends;            // the modem sends bytes at this step
    bool receives;         // the modem receives bytes at this step
    uint64_t sent_count;   // bytes the modem sends (0: not bounded here)
    uint64_t received_count;  // bytes it receives (0: unbounded)
};

constexpr StepInfo STEPS[] = {
    {"wakeup", ModemStep::Wakeup, true, true, 1, 10},
    {"echo", ModemStep::Echo, true, true, 1, 1},
    {"identity", ModemStep::Identity, true, false, 4, 0},
    {"phase", ModemStep::Phase, false, true, 0, 3},
    {"erase", ModemStep::Erase, true, false, 2, 0},
    {"stream", ModemStep::Stream, false, true, 0, 0},
    {"verdict", ModemStep::Verdict, true, false, 1, 0},
    {"config", ModemStep::Config, false, true, 0, 0},
};

const StepInfo& step_info(ModemStep step) {
    for (const StepInfo& info : STEPS)
        if (info.step == step) return info;
    return STEPS[0];
}

bool kind_is_output_only(FaultKind kind) {
    return kind == FaultKind::Replace || kind == FaultKind::Omit || kind == FaultKind::Delay ||
           kind == FaultKind::Rate;
}

bool kind_is_input_only(FaultKind kind) {
    return kind == FaultKind::Lose || kind == FaultKind::Flip || kind == FaultKind::Report ||
           kind == FaultKind::Send || kind == FaultKind::Xoff;
}

// report, send and xoff need a byte stream the modem can talk into.
bool kind_needs_stream(FaultKind kind) {
    return kind == FaultKind::Report || kind == FaultKind::Send || kind == FaultKind::Xoff;
}

}  // namespace

std::string_view modem_step_name(ModemStep step) { return step_info(step).name; }

std::string_view modem_phase_name(FaultPhase phase) {
    switch (phase) {
        case FaultPhase::Loader: return "loader";
        case FaultPhase::Code: return "code";
        case FaultPhase::Config: return "config";
    }
    return "?";
}

bool modem_fault_acts_on_output(FaultKind kind, ModemStep step) {
    if (kind_is_output_only(kind)) return true;
    if (kind_is_input_only(kind)) return false;
    return step_info(step).sends;
}

bool modem_parse_fault(std::string_view text, Fault& out, std::string& error) {
    Fault fault;
    fault.text = std::string(text);
    auto fail = [&](const std::string& why) {
        error = "fault '" + std::string(text) + "': " + why;
        return false;
    };

    size_t at = text.find('@');
    if (at == std::string_view::npos)
        return fail("needs a place: KIND[:ARG]@WHERE, e.g. report:28@code:150000");
    std::string_view what = text.substr(0, at);
    std::string_view where = text.substr(at + 1);

    std::string_view kind_name = what.substr(0, what.find(':'));
    std::optional<std::string_view> arg;
    if (what.find(':') != std::string_view::npos) arg = what.substr(what.find(':') + 1);

    const KindInfo* kind = nullptr;
    for (const KindInfo& info : KINDS)
        if (info.name == kind_name) kind = &info;
    if (!kind)
        return fail("unknown kind '" + std::string(kind_name) +
                    "' (silence, drop, replace, omit, delay, rate, lose, flip, report, send, xoff)");
    fault.kind = kind->kind;

    std::string value_error;
    switch (kind->arg) {
        case KindInfo::NoArg:
            if (arg) return fail(std::string(kind->name) + " takes no argument");
            break;
        case KindInfo::ByteArg:
            if (!arg) return fail(std::string(kind->name) + " needs a byte, e.g. " +
                                  std::string(kind->name) + ":28");
            if (!modem_parse_byte(*arg, fault.byte, value_error)) return fail(value_error);
            break;
        case KindInfo::OptionalByteArg:
            fault.byte = 0x01;
            if (arg && !modem_parse_byte(*arg, fault.byte, value_error)) return fail(value_error);
            if (fault.byte == 0) return fail("a flip mask of 0 changes nothing");
            break;
        case KindInfo::DurationArg:
        case KindInfo::OptionalDurationArg: {
            if (!arg && kind->arg == KindInfo::DurationArg)
                return fail(std::string(kind->name) + " needs a duration, e.g. " +
                            std::string(kind->name) + ":10s");
            if (arg) {
                ModemTime duration = 0;
                if (!modem_parse_duration(*arg, duration, value_error)) return fail(value_error);
                fault.duration = duration;
            }
            break;
        }
        case KindInfo::RateArg: {
            uint64_t rate = 0;
            if (!arg) return fail("rate needs a bit rate, e.g. rate:19200");
            if (!modem_parse_unsigned(*arg, 50, 4'000'000, rate, value_error)) return fail(value_error);
            fault.rate = static_cast<uint32_t>(rate);
            break;
        }
    }

    // WHERE: PHASE[.STEP][:N]
    std::string_view place = where;
    std::optional<std::string_view> index_text;
    if (place.find(':') != std::string_view::npos) {
        index_text = place.substr(place.find(':') + 1);
        place = place.substr(0, place.find(':'));
    }
    std::string_view phase_name = place.substr(0, place.find('.'));
    std::optional<std::string_view> step_name;
    if (place.find('.') != std::string_view::npos) step_name = place.substr(place.find('.') + 1);

    if (phase_name == "loader") fault.phase = FaultPhase::Loader;
    else if (phase_name == "code") fault.phase = FaultPhase::Code;
    else if (phase_name == "config") fault.phase = FaultPhase::Config;
    else return fail("unknown place '" + std::string(phase_name) + "' (loader, code or config)");

    if (fault.phase == FaultPhase::Config) {
        if (step_name) return fail("config has no steps: config[:N]");
        fault.step = ModemStep::Config;
    } else if (!step_name) {
        fault.step = ModemStep::Stream;
    } else {
        const StepInfo* step = nullptr;
        for (const StepInfo& info : STEPS)
            if (info.name == *step_name && info.step != ModemStep::Config) step = &info;
        if (!step)
            return fail("unknown step '" + std::string(*step_name) +
                        "' (wakeup, echo, identity, phase, erase, stream, verdict)");
        fault.step = step->step;
    }

    const StepInfo& step = step_info(fault.step);
    if (kind_is_output_only(fault.kind) && !step.sends)
        return fail(std::string(kind->name) + " acts on bytes the modem sends, and it sends none at " +
                    std::string(step.name));
    if (kind_is_input_only(fault.kind) && !step.receives)
        return fail(std::string(kind->name) + " acts on bytes the modem receives, and it receives none at " +
                    std::string(step.name));
    if (kind_needs_stream(fault.kind) && fault.step != ModemStep::Stream &&
        fault.step != ModemStep::Config)
        return fail(std::string(kind->name) + " works only in an image stream or in command mode");

    if (index_text) {
        uint64_t index = 0;
        if (!modem_parse_unsigned(*index_text, 0, UINT64_MAX, index, value_error))
            return fail("byte number: " + value_error);
        bool on_output = modem_fault_acts_on_output(fault.kind, fault.step);
        uint64_t count = on_output ? step.sent_count : step.received_count;
        if (count != 0 && index >= count)
            return fail("byte " + std::to_string(index) + " is past the " + std::to_string(count) +
                        " byte(s) that " + std::string(step.name) + (on_output ? " sends" : " receives"));
        fault.index = index;
    }

    out = fault;
    return true;
}

Fault* FaultPlan::take(FaultPhase phase, ModemStep step, uint64_t index, uint64_t occurrence,
                       std::initializer_list<FaultKind> kinds) {
    for (Fault& fault : faults_) {
        if (fault.phase != phase || fault.step != step) continue;
        if (std::find(kinds.begin(), kinds.end(), fault.kind) == kinds.end()) continue;
        // A fault without a byte number acts on every byte of a step for the
        // output kinds that can (replace, omit, delay, rate), else on the
        // first byte.
        bool every_byte = !fault.index && kind_is_output_only(fault.kind);
        if (fault.fired) {
            if (every_byte && fault.fired_in == occurrence) return &fault;
            continue;
        }
        uint64_t wanted = fault.index.value_or(0);
        if (!every_byte && index != wanted) continue;
        fault.fired = true;
        fault.fired_in = occurrence;
        return &fault;
    }
    return nullptr;
}

}  // namespace vantor::modem
