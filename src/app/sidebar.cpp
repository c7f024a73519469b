#include "app/sidebar.h"

#include <stdexcept>

#include "run/repairs.h"

namespace kolvari {

std::string window_title() { return std::string(kProgramName) + " v" + VERSION; }

std::string version_label_text() { return std::string("Installed: v") + VERSION; }

Rgb parse_colour(const std::string& text) {
    auto hex = [&text](std::size_t i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not a colour: " + text);
    };
    if (text.size() != 7 || text[0] != '#') throw std::invalid_argument("not a colour: " + text);
    auto byte = [&hex](std::size_t i) { return static_cast<std::uint8_t>(hex(i) * 16 + hex(i + 1)); };
    return Rgb{byte(1), byte(3), byte(5)};
}

namespace {

SidebarItem label(std::string text, int size, bool bold, bool italic, int above, int below) {
    SidebarItem item;
    item.text = std::move(text);
    item.font_size = size;
    item.bold = bold;
    item.italic = italic;
    item.pad_above = above;
    item.pad_below = below;
    return item;
}

SidebarItem button(std::string text, Fill fill, SidebarAction action, std::string command = {}) {
    SidebarItem item;
    item.kind = SidebarItem::Kind::Button;
    item.text = std::move(text);
    item.pad_above = kButtonPadY;
    item.pad_below = kButtonPadY;
    item.fill = fill;
    item.action = action;
    item.command = std::move(command);
    return item;
}

}  // namespace

const std::vector<SidebarItem>& sidebar_items() {
    static const std::vector<SidebarItem> items = {
        label("KOLVARI", 24, true, false, 20, 0),
        label("Helping Heal Windows", 14, false, true, 0, 5),
        label(version_label_text(), 11, false, false, 0, 15),
        button(kScanText, Fill::of("#1f538d"), SidebarAction::Scan),
        label("--- ADMIN REPAIRS ---", kDefaultFontSize, false, false, 5, 5),
        button("SFC / Scannow", Fill::theme(), SidebarAction::Repair, "SFC Scan"),
        button("DISM RestoreHealth", Fill::theme(), SidebarAction::Repair, "DISM Repair"),
        button("CHKDSK C: (Manual)", Fill::theme(), SidebarAction::Repair, "CHKDSK Guide"),
        button("Network Reset", Fill::theme(), SidebarAction::Repair, "NetReset"),
        button("DHCP NIC Reset", Fill::theme(), SidebarAction::Dhcp),
        label("--- WMI UTILITIES ---", kDefaultFontSize, false, false, 5, 5),
        button("WMI Soft Reset", Fill::theme(), SidebarAction::Repair, "WMI Restart"),
        button("WMI Verify Repo", Fill::theme(), SidebarAction::Repair, "WMI Verify"),
        button("Check for Updates", Fill::transparent(), SidebarAction::CheckUpdates),
        button("About / Disclaimer", Fill::transparent(), SidebarAction::About),
    };
    return items;
}

const std::vector<RepairCommand>& repair_commands() {
    // The ones a script can run too, and the guide, which is for the technician
    // alone: it opens a console of its own that stays open.
    static const std::vector<RepairCommand> commands = [] {
        std::vector<RepairCommand> all;
        for (const Repair& r : repairs())
            if (!r.command_line.empty()) all.push_back({r.title, r.command_line});
        all.push_back({"CHKDSK Guide", "start cmd /k echo To repair C: drive, type: chkdsk C: /f /r"});
        return all;
    }();
    return commands;
}

std::optional<RepairCommand> find_repair_command(const std::string& name) {
    for (const auto& c : repair_commands())
        if (c.name == name) return c;
    return std::nullopt;
}

std::array<std::string, 6> about_lines() {
    const std::string rule(30, '=');
    return {
        "\n" + rule,
        "ABOUT: Created by Velmarsh.",
        "DISCLAIMER: USE AT YOUR OWN RISK. Software provided 'as is'.",
        std::string("Integrity: SHA-256 Checksums available at ") + kMakerSite,
        "DEBUG: Log file created on Desktop.",
        rule + "\n",
    };
}

std::string log_problem_line(const std::string& reason) {
    return "WARNING: The diagnostic log could not be created: " + reason;
}

}  // namespace kolvari
