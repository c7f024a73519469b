// The reading of a browser extension's manifest.json, for the extensions
// probe: the name it shows, from bytes that may be anything a profile holds.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kolvari {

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
