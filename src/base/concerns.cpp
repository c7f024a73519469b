#include "base/concerns.h"

namespace kolvari {

ConcernRegister master_concerns;

}  // namespace kolvari
