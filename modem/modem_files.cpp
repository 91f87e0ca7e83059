#include "modem_files.h"

#include "common/output_file.h"

namespace vantor::modem {

bool modem_save_files(const EmulatedModem& modem, std::vector<std::string>& errors) {
    const ModemSettings& settings = modem.settings();
    bool ok = true;
    std::string error;
    if (!settings.flash_out.empty() && !modem.flash().save(settings.flash_out, error)) {
        errors.push_back(error);
        ok = false;
    }
    if (!settings.summary.empty()) {
        std::string why;
        if (!vantor::common::write_output_file(settings.summary, modem.summary_json().dump(2) + "\n",
                                               vantor::common::Durability::normal, why)) {
            errors.push_back("cannot write summary '" + settings.summary + "': " + why);
            ok = false;
        }
    }
    return ok;
}

}  // namespace vantor::modem
