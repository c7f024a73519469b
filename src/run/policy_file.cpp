#include "run/policy_file.h"

#include "base/platform_error.h"
#include "run/options.h"

namespace kolvari {

Policy read_policy_file(Files& fs, const std::string& path) {
    if (fs.dir_exists(path)) throw UsageError("The policy '" + path + "' is a folder; --policy takes a JSON file.");
    std::string bytes;
    try {
        bytes = fs.read_file_limited(path, kMaxPolicyBytes + 1);
    } catch (...) {
        throw UsageError("The policy '" + path + "' cannot be read: " + current_error());
    }
    try {
        return parse_policy(bytes, path);
    } catch (const PolicyError& e) {
        throw UsageError(e.what());
    }
}

}  // namespace kolvari
