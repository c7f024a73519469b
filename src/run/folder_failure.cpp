#include "run/folder_failure.h"

namespace kolvari {

std::string account_or_own(const std::string& account) {
    return account.empty() ? std::string("the account this runs as") : account;
}

std::string folder_failure_text(const UnwritableFolderError& e, const std::string& account, const std::string& another,
                                bool with_system_words) {
    using Why = UnwritableFolderError::Why;
    const std::string folder = "'" + e.folder() + "'";
    const std::string words =
        with_system_words && !e.system_words().empty() ? " (" + e.system_words() + ")" : std::string();
    switch (e.why()) {
        case Why::Missing: return "The folder " + folder + " does not exist. Create it, or " + another + ".";
        case Why::AccessDenied:
            return "The folder " + folder + " cannot be written: access is denied to " +
                   account_or_own(account) +
                   ". Give that account the right to create files there, or " + another + "." + words;
        case Why::Unreachable:
            return "The folder " + folder +
                   " cannot be reached over the network: check that its server is on and reachable from this "
                   "computer, that the share's name is right and that this computer may use it, or " +
                   another + "." + words;
        case Why::FullOrNotWritable: break;
    }
    return "The disk holding the folder " + folder + " is full or the folder cannot be written. Free some space there, or " +
           another + ".";
}

}  // namespace kolvari
