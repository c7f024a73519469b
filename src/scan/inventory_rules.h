// Pure pieces of the inventory probes: the service state and start-type words.
// Shared by the real backend and the twin; nothing here touches the machine.
#pragma once

#include <cstdint>
#include <string>

namespace kolvari {

// The state word of a service, from the SERVICE_* state code (1..7).
std::string service_state_word(std::uint32_t state);
// The start-type word of a service, from the SERVICE_*_START code (0..4).
// A delayed automatic start is still "automatic".
std::string service_start_word(std::uint32_t start_type);

}  // namespace kolvari
