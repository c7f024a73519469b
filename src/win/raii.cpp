/*
 * Joins the thread to COM, marking the owner joined only once CoInitializeEx has succeeded.
 */
#include "win/raii.h"

#include "win/error.h"

namespace kolvari::win {

ComApartment ComApartment::enter() {
    ComApartment apartment;
    throw_if_failed(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx");
    apartment.joined_ = true;
    return apartment;
}

}  // namespace kolvari::win
