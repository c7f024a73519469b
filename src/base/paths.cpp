#include "base/paths.h"

#include <algorithm>

#include "base/texts.h"

namespace kolvari {

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '\\' || dir.back() == '/') return dir + name;
    return dir + "\\" + name;
}

std::string file_name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_path(const std::string& a, const std::string& b) {
    auto folded = [](const std::string& path) {
        std::string f = ascii_lower(path);
        std::replace(f.begin(), f.end(), '/', '\\');
        return f;
    };
    return folded(a) == folded(b);
}

}  // namespace kolvari
