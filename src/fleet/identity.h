// Which scans in a folder are of one computer. A computer is its names (a DNS
// host name and a network name, in any case), as before results carried a
// machine id, and Windows' machine GUID where they do: the names that one
// machine id had one after another are one computer renamed, and names that
// one machine id had at the same time are two computers that claim to be one
// (an image cloned without being generalised, or a result made up).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kolvari {

// Whose scan a file holds, as the top of the file says.
struct ScanIdentity {
    std::string host;     // the DNS host name
    std::string network;  // the network (NetBIOS) name
    std::optional<std::string> machine_id;
    std::int64_t started_utc = 0;
};

struct ComputerScans {
    std::vector<std::size_t> scans;   // into the scans given, in their order
    std::vector<std::size_t> clones;  // the other computers (into the list returned) its machine id is on at the same time
};

// The computers `scans` are of, in the order of their first scan given.
// Scans of one name are one computer, whatever machine ids they hold (a PC
// set up anew keeps its name and gets a new id). Two names are joined when
// a machine id is on both and all its scans under one name started before
// all its scans under the other, with no third name of that id between or
// beside them. Names whose scans of one machine id interleave in time, or
// start together, are kept apart and told of each other as clones.
std::vector<ComputerScans> computers_of(const std::vector<ScanIdentity>& scans);

}  // namespace kolvari
