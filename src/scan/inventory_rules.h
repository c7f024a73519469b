// Pure pieces of the inventory probes: the service state and start-type words,
// the reading of an extension manifest and the character-safe cut of a name.
// Shared by the real backend and the twin; nothing here touches the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kolvari {

// The state word of a service, from the SERVICE_* state code (1..7).
std::string service_state_word(std::uint32_t state);
// The start-type word of a service, from the SERVICE_*_START code (0..4).
// A delayed automatic start is still "automatic".
std::string service_start_word(std::uint32_t start_type);

// Nesting deeper than this is refused: real manifests nest a handful of levels,
// and writing out a deep value recurses once per level.
inline constexpr std::size_t kManifestMaxDepth = 512;

struct ManifestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The extension's name from the bytes of its manifest.json: the top-level
// member "name" (a text as it stands; any other value as its compact JSON
// text), or `id` when there is no such member. Throws ManifestError when the
// bytes are not one JSON object in UTF-8 without a byte-order mark.
std::string manifest_extension_name(std::string_view manifest, const std::string& id);

}  // namespace kolvari
