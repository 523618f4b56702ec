#include "ScriptSession.h"

#include "Catalogue.h"
#include "EMyError.h"

#include <initializer_list>
#include <string_view>

namespace qx::install {

std::string scriptSessionSettings(int lockWaitSeconds, bool knowsLockWaitTimeout,
                                  bool charactersLatin1) {
    // The mode list is wrapped in commas so every name is matched whole.
    std::string mode = "CONCAT(',', @@SESSION.sql_mode, ',')";
    for (const std::string_view name : {"NO_BACKSLASH_ESCAPES", "NO_ZERO_DATE", "NO_ZERO_IN_DATE",
                                        "TRADITIONAL", "EMPTY_STRING_IS_NULL"}) {
        mode = "REPLACE(" + mode + ", '," + std::string(name) + ",', ',')";
    }
    const std::string wait = std::to_string(lockWaitSeconds);
    std::string settings = "SET SESSION sql_mode = TRIM(BOTH ',' FROM " + mode + ")";
    if (knowsLockWaitTimeout) {
        settings += ", SESSION lock_wait_timeout = " + wait;
    }
    settings += ", SESSION innodb_lock_wait_timeout = " + wait;
    if (!charactersLatin1) {
        settings += ";SET NAMES latin1";
    }
    return settings;
}

namespace {

constexpr int kUnknownStorageEngine = 1286;

bool meansNoInnodb(const EMyError& error) {
    const std::string_view message = error.Message();
    return (error.ErrorCode() == errors::kUnknownSystemVariable &&
            message.find("innodb_lock_wait_timeout") != std::string_view::npos) ||
           (error.ErrorCode() == kUnknownStorageEngine &&
            message.find("InnoDB") != std::string_view::npos);
}

} // namespace

EMyError withMissingEngine(const EMyError& error) {
    return meansNoInnodb(error) ? error.WithAdvice(text::say(text::Id::EngineMissing)) : error;
}

EMyError settingsRefused(const EMyError& error) {
    return error.WithAdvice(text::say(meansNoInnodb(error) ? text::Id::EngineMissing
                                                           : text::Id::ScriptSettingsRefused));
}

void checkScriptFits(std::size_t scriptBytes, std::uint64_t maxAllowedPacket) {
    const std::uint64_t packet = scriptBytes + 1;
    if (maxAllowedPacket == 0 || packet <= maxAllowedPacket) {
        return;
    }
    // The server keeps max_allowed_packet in whole KiB, rounding down: the
    // advice names the first value it keeps that takes the script.
    constexpr std::uint64_t kKept = 1024;
    const std::uint64_t advised = (packet + kKept - 1) / kKept * kKept;
    throw EMyError(errors::kClientUsage,
                   text::say(text::Id::ScriptTooLarge,
                             {std::to_string(scriptBytes), std::to_string(maxAllowedPacket),
                              std::to_string(advised)}));
}

} // namespace qx::install
