// What the main window shows: its fixed texts, the sidebar from top to bottom,
// the repair commands and the About lines. Kept apart from Win32 so the
// tables can be checked natively.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/version.h"

namespace kolvari {

std::string window_title();        // "Kolvari IT Toolkit v9.4"
std::string version_label_text();  // "Installed: v9.4", the label the window keeps as ver_label

inline constexpr const char* kGreeting = "Ready. Run as ADMINISTRATOR for full results.";
inline constexpr const char* kScanText = "1. START HERE: SCAN";
inline constexpr const char* kScanningText = "SCANNING...";
inline constexpr const char* kUpdateCheckText = "Manual update check bypassed in test mode.";
inline constexpr const char* kMakerSite = "https://www.velmarsh.example/kolvari";

// Requested window size in pixels at 96 DPI.
inline constexpr int kWindowWidth = 950;
inline constexpr int kWindowHeight = 700;
inline constexpr int kSidebarWidth = 240;
inline constexpr int kConsoleMargin = 20;
// Buttons: 20 pixels on each side and 5 above and below, as create_btn places them.
inline constexpr int kButtonPadX = 20;
inline constexpr int kButtonPadY = 5;
inline constexpr int kButtonHeight = 28;
// Font sizes are pixel heights at 96 DPI; the theme's default is 13.
inline constexpr int kDefaultFontSize = 13;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
    friend bool operator!=(Rgb a, Rgb b) { return !(a == b); }
};

// "#1f538d" -> Rgb; throws std::invalid_argument for anything else.
Rgb parse_colour(const std::string& text);

// How a button is filled: the theme's colour, a colour of its own, or nothing.
struct Fill {
    enum class Kind { Theme, Colour, Transparent };
    Kind kind = Kind::Theme;
    Rgb colour;

    static Fill theme() { return {}; }
    static Fill transparent() { return {Kind::Transparent, {}}; }
    static Fill of(const std::string& hex) { return {Kind::Colour, parse_colour(hex)}; }
    friend bool operator==(const Fill& a, const Fill& b) {
        return a.kind == b.kind && (a.kind != Kind::Colour || a.colour == b.colour);
    }
};

// What a sidebar button does when pressed.
enum class SidebarAction { None, Scan, Repair, Dhcp, CheckUpdates, About };

struct SidebarItem {
    enum class Kind { Label, Button };
    Kind kind = Kind::Label;
    std::string text;
    int font_size = kDefaultFontSize;
    bool bold = false;
    bool italic = false;
    int pad_above = 0, pad_below = 0;
    Fill fill;  // buttons only
    SidebarAction action = SidebarAction::None;
    std::string command;  // Repair: the repair command's name
};

// Top to bottom.
const std::vector<SidebarItem>& sidebar_items();

struct RepairCommand {
    std::string name;
    std::string command_line;
};

const std::vector<RepairCommand>& repair_commands();
// The command of that name; nullopt when there is none.
std::optional<RepairCommand> find_repair_command(const std::string& name);

// The six lines "About / Disclaimer" writes, in order.
std::array<std::string, 6> about_lines();

// The line shown after the greeting when the diagnostic log could not be made.
std::string log_problem_line(const std::string& reason);

}  // namespace kolvari
