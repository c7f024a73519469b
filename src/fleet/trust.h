// What a reader of results does not believe of a file in a folder that every
// PC can write: the same rules for the fleet roll-up, --compare and a scan's
// baseline, so that no file is refused by one and taken by another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fleet/result_file.h"

namespace kolvari {

// How far a scan's start may lie ahead of the reader's clock and still be
// believed: clocks of PCs and servers drift, and a time zone set wrong is
// hours off, but a scan from tomorrow is no scan of today.
inline constexpr std::int64_t kFutureSlackMicros = kMicrosPerDay;

// Why a file of this name is not read at all, or nullopt: a hidden one (its
// name starts with '.'), which is still named, so that nothing in a folder
// goes unseen.
std::optional<std::string> hidden_file(const std::string& name);

// What a result says of itself that is checked before it is believed.
struct Claim {
    const std::string& computer_name;
    const std::string& dns_host_name;
    std::int64_t started_utc = 0;
    const std::string& scan_started;  // as written
};

Claim claim_of(const ResultFacts& facts);
Claim claim_of(const ResultHead& head);

// Why a result in the file named `file` is not believed, or nullopt. A result
// whose file is named for another computer (Kolvari_Result_{name}...json,
// where {name} is neither of its names) is taken for neither, since one PC's
// account may write any name into a share; a scan that started more than
// kFutureSlackMicros after `now_utc_micros` is taken for no scan at all.
std::optional<std::string> distrust(const std::string& file, const Claim& claim, std::int64_t now_utc_micros);

}  // namespace kolvari
