// Which scans in a folder are of one computer. A computer is its names (a DNS
// host name and a network name, in any case), as before results carried a
// machine id, and Windows' machine GUID where they do: the names that one
// machine id had one after another, with the restart a rename takes between
// them, are one computer renamed; names that one machine id had at the same
// time, or one after another without a restart between, are computers that
// claim to be one (an image cloned without being generalised, or a result
// made up).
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
    std::optional<std::int64_t> boot_utc;  // when Windows started, as the scan found it
};

struct ComputerScans {
    std::vector<std::size_t> scans;   // into the scans given, in their order
    std::vector<std::size_t> clones;  // the other computers (into the list returned) its machine id is on at the same time
};

// The computers `scans` are of, in the order of their first scan given.
// Scans of one name are one computer, whatever machine ids they hold (a PC
// set up anew keeps its name and gets a new id). Two names are joined when
// a machine id is on both, all its scans under one name started before all
// its scans under the other, with no third name of that id beside them, and
// Windows started again between the last scan under the old name and the
// first under the new one (a rename takes effect at a restart). Names of one
// machine id that are not so joined (their scans interleave in time or start
// together, or the later one's first scan had no restart after the earlier
// one's last) are kept apart and told of each other as clones.
std::vector<ComputerScans> computers_of(const std::vector<ScanIdentity>& scans);

}  // namespace kolvari
