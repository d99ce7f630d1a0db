/*
 * Reads each secret from keys.ini beside the program at every call and, the first time in a
 * process a secret comes back empty or unreadable, writes one error entry naming its setting,
 * never its value.
 */
#include "common/secrets.h"

#include <array>
#include <atomic>
#include <string>

#include "common/logger.h"
#include "platform/profile.h"
#include "platform/program_paths.h"

namespace common {
namespace {

constexpr const char* kFileName = "keys.ini";
constexpr const char* kSection = "keys";

const char* KeyName(Secret secret) {
    switch (secret) {
        case Secret::Link:
            return "link";
        case Secret::Http:
            return "http";
        case Secret::Page:
            return "page";
        case Secret::Store:
            return "store";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

// One flag per enumerator, indexed by its value; a function-local static, so it exists at the
// first report whenever that comes.
std::array<std::atomic<bool>, 4>& Reported() {
    static std::array<std::atomic<bool>, 4> reported{};
    return reported;
}

void ReportMissingOnce(Secret secret) {
    std::atomic<bool>& reported = Reported()[static_cast<size_t>(secret)];
    // exchange sets the flag and returns its old value in one step, so threads finding the same
    // secret missing at once log it only once.
    if (reported.exchange(true))
        return;
    WriteLog(std::string(kFileName) + " [" + kSection + "] " + KeyName(secret) + " missing",
             LogType::ltError);
}

}  // namespace

std::optional<plat::AnsiString> ReadSecret(Secret secret) {
    try {
        plat::AnsiString value = plat::ReadProfileString(plat::ProgramFolder() + kFileName,
                                                         kSection, KeyName(secret), "");
        // An empty value counts as missing, like an absent file or key.
        if (!value.empty())
            return value;
    } catch (...) {
        // Out of memory while reading: the secret counts as missing.
    }
    ReportMissingOnce(secret);
    return std::nullopt;
}

void ResetSecretReportsForTesting() {
    // Cleared flags let the next missing read log again.
    for (auto& reported : Reported())
        reported = false;
}

}  // namespace common
