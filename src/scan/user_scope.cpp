#include "scan/user_scope.h"

#include <exception>

namespace kolvari {

std::string account_scope(Platform& p, const std::string& sid) {
    try {
        return p.account_name(sid);
    } catch (const std::exception&) {
        return sid;
    }
}

}  // namespace kolvari
