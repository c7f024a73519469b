// The main window's portable half: tables, fixed texts, console lines, button looks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include "app/actions.h"
#include "app/button_look.h"
#include "app/console_text.h"
#include "app/sidebar.h"
#include "fake_platform.h"

namespace kolvari {
namespace {

using Kind = SidebarItem::Kind;

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<const SidebarItem*> buttons_doing(SidebarAction action) {
    std::vector<const SidebarItem*> found;
    for (const SidebarItem& item : sidebar_items())
        if (item.kind == Kind::Button && item.action == action) found.push_back(&item);
    return found;
}

TEST(SidebarTable, EveryButtonDoesOneThingAndEveryRepairCommandHasOneButton) {
    // The scan, the DHCP reset and the two information actions: one button each.
    for (SidebarAction action :
         {SidebarAction::Scan, SidebarAction::Dhcp, SidebarAction::CheckUpdates, SidebarAction::About}) {
        SCOPED_TRACE(static_cast<int>(action));
        EXPECT_EQ(buttons_doing(action).size(), 1u);
    }
    EXPECT_TRUE(buttons_doing(SidebarAction::None).empty()) << "a button that does nothing";

    // The window refuses to build with a repair button whose command does not
    // exist; a command without a button could never run.
    std::map<std::string, int> buttons_per_command;
    for (const RepairCommand& c : repair_commands()) buttons_per_command[c.name] = 0;
    EXPECT_EQ(buttons_per_command.size(), repair_commands().size()) << "two commands share a name";
    for (const SidebarItem* button : buttons_doing(SidebarAction::Repair)) {
        SCOPED_TRACE(button->text);
        ASSERT_TRUE(find_repair_command(button->command).has_value());
        ++buttons_per_command[button->command];
    }
    for (const auto& [name, buttons] : buttons_per_command) EXPECT_EQ(buttons, 1) << name;
    EXPECT_FALSE(find_repair_command("sfc scan").has_value());  // names match exactly

    std::set<std::string> texts;
    for (const SidebarItem& item : sidebar_items()) {
        SCOPED_TRACE(item.text);
        EXPECT_TRUE(texts.insert(item.text).second) << "two widgets show the same text";
        if (item.kind == Kind::Label) EXPECT_EQ(item.action, SidebarAction::None);
        if (item.action != SidebarAction::Repair) EXPECT_TRUE(item.command.empty());
    }
}

TEST(SidebarTable, TheScanButtonAloneHasAColourOfItsOwn) {
    const auto scan = buttons_doing(SidebarAction::Scan);
    ASSERT_EQ(scan.size(), 1u);
    for (const SidebarItem& item : sidebar_items()) {
        if (item.kind != Kind::Button) continue;
        SCOPED_TRACE(item.text);
        EXPECT_EQ(item.fill.kind == Fill::Kind::Colour, &item == scan.front());
    }
    // It stands out from the theme's buttons in every enabled state.
    for (const ButtonState state : {ButtonState{}, ButtonState{true, false, false, false}}) {
        EXPECT_NE(button_look(scan.front()->fill, state).fill, button_look(Fill::theme(), state).fill);
    }
}

TEST(SidebarTable, ButtonsAreShapedAsTheWindowMakesThem) {
    // create_btn gives every button the default font and the button spacing
    // whatever the table says; layout and fonts follow what it made.
    for (const SidebarItem& item : sidebar_items()) {
        if (item.kind != Kind::Button) continue;
        SCOPED_TRACE(item.text);
        EXPECT_EQ(item.font_size, kDefaultFontSize);
        EXPECT_FALSE(item.bold || item.italic);
        EXPECT_EQ(item.pad_above, kButtonPadY);
        EXPECT_EQ(item.pad_below, kButtonPadY);
    }
}

TEST(SidebarTable, LabelsComeBeforeTheButtonsTheyTitle) {
    const auto& items = sidebar_items();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front().kind, Kind::Label) << "the sidebar opens with its title";
    EXPECT_EQ(items.back().kind, Kind::Button) << "a label at the bottom titles nothing";
    int sections = 0;
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        const SidebarItem& item = items[i];
        if (item.kind != Kind::Label || item.text.rfind("--- ", 0) != 0) continue;
        SCOPED_TRACE(item.text);
        ++sections;
        // A section title sits above a group of at least one button.
        EXPECT_EQ(items[i + 1].kind, Kind::Button);
        EXPECT_EQ(item.pad_above, item.pad_below);
    }
    EXPECT_GE(sections, 1);
    // Above the first button only the title block: the scan is the first thing to press.
    const auto first_button =
        std::find_if(items.begin(), items.end(), [](const SidebarItem& item) { return item.kind == Kind::Button; });
    ASSERT_NE(first_button, items.end());
    EXPECT_EQ(first_button->action, SidebarAction::Scan);
}

TEST(SidebarTable, RepairCommandLinesKeepTheirSafeguards) {
    struct Case {
        const char* name;
        std::vector<std::string> in_order;  // parts of the command line, in this order
    };
    const Case cases[] = {
        // The DNS flush runs only when the winsock reset succeeded.
        {"NetReset", {"netsh winsock reset", " && ", "ipconfig /flushdns"}},
        // The guide checks no disk: it opens a console of its own that shows the hint and stays open.
        {"CHKDSK Guide", {"start cmd /k ", "echo ", "chkdsk C: /f /r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto command = find_repair_command(c.name);
        ASSERT_TRUE(command.has_value());
        std::size_t at = 0;
        for (const std::string& part : c.in_order) {
            at = command->command_line.find(part, at);
            ASSERT_NE(at, std::string::npos) << part << " in " << command->command_line;
            at += part.size();
        }
    }
    for (const RepairCommand& c : repair_commands()) EXPECT_FALSE(c.command_line.empty()) << c.name;
}

// What each repair button makes Windows run, through the worker the button starts.
TEST(SidebarTable, EachRepairButtonRunsItsCommandLineThroughTheInterpreter) {
    const std::map<std::string, std::string> runs = {
        {"SFC / Scannow", "sfc /scannow"},
        {"DISM RestoreHealth", "DISM /Online /Cleanup-Image /RestoreHealth"},
        {"CHKDSK C: (Manual)", "start cmd /k echo To repair C: drive, type: chkdsk C: /f /r"},
        {"Network Reset", "netsh winsock reset && ipconfig /flushdns"},
        {"WMI Soft Reset", "powershell Restart-Service winmgmt -Force"},
        {"WMI Verify Repo", "winmgmt /verifyrepository"},
    };
    twin::FakePlatform fake;
    twin::ScopedPlatform scoped(fake);
    std::size_t repairs = 0;
    for (const SidebarItem& item : sidebar_items()) {
        if (item.action != SidebarAction::Repair) continue;
        SCOPED_TRACE(item.text);
        ++repairs;
        const auto command = find_repair_command(item.command);
        ASSERT_TRUE(command.has_value());
        _execute_cmd(command->name, command->command_line, [](const std::string&) {});
        ASSERT_FALSE(fake.shell_calls.empty());
        EXPECT_EQ(fake.shell_calls.back(), runs.at(item.text));
    }
    EXPECT_EQ(repairs, runs.size());
}

TEST(FixedTexts, EachTextTheWindowShowsHasOneSource) {
    // The window finds its version label and its scan button by these, and
    // sets the scan button back to kScanText when a scan ends.
    std::vector<const SidebarItem*> version_labels;
    for (const SidebarItem& item : sidebar_items())
        if (item.text == version_label_text()) version_labels.push_back(&item);
    ASSERT_EQ(version_labels.size(), 1u);
    EXPECT_EQ(version_labels.front()->kind, Kind::Label);
    const auto scan = buttons_doing(SidebarAction::Scan);
    ASSERT_EQ(scan.size(), 1u);
    EXPECT_EQ(scan.front()->text, kScanText);
    EXPECT_STRNE(kScanText, kScanningText);

    // One version and one maker's site, wherever they are shown.
    const std::string version = std::string("v") + VERSION;
    for (const std::string& text : {window_title(), version_label_text()})
        EXPECT_TRUE(ends_with(text, version)) << text;
    EXPECT_EQ(window_title().rfind(kProgramName, 0), 0u);
    const auto about = about_lines();
    int naming_site = 0;
    for (const std::string& line : about) naming_site += line.find(kMakerSite) != std::string::npos;
    EXPECT_EQ(naming_site, 1);
    // The block is framed by one rule: above it a stamp of its own, below it an empty line.
    const std::string& open = about.front();
    const std::string& close = about.back();
    ASSERT_FALSE(open.empty());
    ASSERT_FALSE(close.empty());
    EXPECT_EQ(open.front(), '\n');
    EXPECT_EQ(close.back(), '\n');
    EXPECT_EQ(open.substr(1), close.substr(0, close.size() - 1));
    EXPECT_TRUE(ends_with(log_problem_line("Access is denied."), ": Access is denied."));
}

TEST(FillOf, ParsesHexColoursAndRefusesEverythingElse) {
    const Fill scan = Fill::of("#1f538d");
    EXPECT_EQ(scan.kind, Fill::Kind::Colour);
    EXPECT_EQ(scan.colour, (Rgb{0x1f, 0x53, 0x8d}));
    EXPECT_EQ(parse_colour("#FFffFF"), (Rgb{255, 255, 255}));
    EXPECT_EQ(parse_colour("#000000"), (Rgb{0, 0, 0}));
    for (const char* bad : {"", "1f538d", "#1f538", "#1f538dd", "#1g538d", "# 1f538", "transparent"}) {
        EXPECT_THROW(parse_colour(bad), std::invalid_argument) << bad;
        EXPECT_THROW(Fill::of(bad), std::invalid_argument) << bad;
    }
    // Two colours are equal only with the same value; the theme and no fill carry none.
    EXPECT_TRUE(Fill::of("#1F538D") == scan);
    EXPECT_FALSE(Fill::of("#1f538e") == scan);
    EXPECT_FALSE(Fill::theme() == scan);
    EXPECT_FALSE(Fill::theme() == Fill::transparent());
}

TEST(ConsoleText, StampedLinesKeepTheMessageAsItIs) {
    const LocalTime t = twin::at(2026, 12, 15, 7, 5, 9, 999999);
    const std::string long_msg(100000, 'x');
    const struct {
        std::string msg, line, edit;
    } cases[] = {
        {"Ready.", "[07:05:09] Ready.\n", "[07:05:09] Ready.\r\n"},
        {"", "[07:05:09] \n", "[07:05:09] \r\n"},
        {"\n=====", "[07:05:09] \n=====\n", "[07:05:09] \r\n=====\r\n"},        // the stamp alone on its line
        {"=====\n", "[07:05:09] =====\n\n", "[07:05:09] =====\r\n\r\n"},        // then an empty line
        {"a\r\nb\rc", "[07:05:09] a\r\nb\rc\n", "[07:05:09] a\r\nb\r\nc\r\n"},  // CRLF is not doubled
        {"caf\xC3\xA9 \xE2\x9C\x93", "[07:05:09] caf\xC3\xA9 \xE2\x9C\x93\n",
         "[07:05:09] caf\xC3\xA9 \xE2\x9C\x93\r\n"},
        {long_msg, "[07:05:09] " + long_msg + "\n", "[07:05:09] " + long_msg + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg.substr(0, 20));
        EXPECT_EQ(console_line(t, c.msg), c.line);
        EXPECT_EQ(to_edit_text(console_line(t, c.msg)), c.edit);
    }
    EXPECT_EQ(console_line(twin::at(2026, 1, 1, 23, 59, 59), "x"), "[23:59:59] x\n");
    EXPECT_EQ(to_edit_text("\n\n\r\r\n"), "\r\n\r\n\r\n\r\n");
}

TEST(ButtonLook, EachFillInEachState) {
    const Fill scan = Fill::of("#1f538d");
    const Fill theme_fill = Fill::theme();
    const Fill none = Fill::transparent();

    // Normal: own fill, theme fill, or nothing at all.
    EXPECT_EQ(button_look(scan, {}).fill, (Rgb{0x1f, 0x53, 0x8d}));
    EXPECT_EQ(button_look(theme_fill, {}).fill, theme::kButton);
    EXPECT_FALSE(button_look(none, {}).fill.has_value());
    for (const Fill& f : {scan, theme_fill, none}) {
        const ButtonLook normal = button_look(f, {});
        EXPECT_EQ(normal.text, theme::kText);
        EXPECT_FALSE(normal.focus_ring);
        EXPECT_EQ(normal.text_offset, 0);

        // Hover changes the fill (a transparent button gains one).
        const ButtonLook hover = button_look(f, {true, false, false, false});
        ASSERT_TRUE(hover.fill.has_value());
        EXPECT_NE(hover.fill, normal.fill);

        // Pressed is different again, darker than hover, and the text moves.
        const ButtonLook pressed = button_look(f, {true, true, false, false});
        ASSERT_TRUE(pressed.fill.has_value());
        EXPECT_NE(pressed.fill, hover.fill);
        EXPECT_LT(pressed.fill->r + pressed.fill->g + pressed.fill->b, hover.fill->r + hover.fill->g + hover.fill->b);
        EXPECT_EQ(pressed.text_offset, 1);

        // Focus shows in every enabled state.
        for (bool h : {false, true}) {
            const ButtonLook focused = button_look(f, {h, false, false, true});
            EXPECT_TRUE(focused.focus_ring);
            EXPECT_EQ(focused.border, theme::kFocus);
        }

        // Disabled looks the same whatever the fill, hover or press, and like no enabled button.
        const ButtonLook disabled = button_look(f, {false, false, true, false});
        for (bool h : {false, true})
            for (bool p : {false, true}) {
                const ButtonLook d = button_look(f, {h, p, true, false});
                EXPECT_EQ(d.fill, disabled.fill);
                EXPECT_EQ(d.text, disabled.text);
                EXPECT_EQ(d.text_offset, 0);
            }
        EXPECT_EQ(disabled.fill, theme::kDisabledFill);
        EXPECT_EQ(disabled.text, theme::kDisabledText);
        EXPECT_NE(disabled.text, normal.text);
        EXPECT_NE(disabled.fill, button_look(f, {}).fill);

        // Normal, hover, focused and disabled are four looks told apart at a
        // glance, and in each the text stands out from what is behind it.
        const struct {
            const char* state;
            ButtonLook look;
        } looks[] = {{"normal", normal},
                     {"hover", hover},
                     {"focused", button_look(f, {false, false, false, true})},
                     {"disabled", disabled}};
        const auto same = [](const ButtonLook& a, const ButtonLook& b) {
            return a.fill == b.fill && a.text == b.text && a.border == b.border && a.focus_ring == b.focus_ring;
        };
        const auto luma = [](Rgb c) { return (299 * c.r + 587 * c.g + 114 * c.b) / 1000; };
        for (std::size_t i = 0; i < std::size(looks); ++i) {
            SCOPED_TRACE(looks[i].state);
            const Rgb behind = looks[i].look.fill.value_or(theme::kSidebar);
            EXPECT_GE(std::abs(luma(looks[i].look.text) - luma(behind)), 60);
            for (std::size_t j = i + 1; j < std::size(looks); ++j)
                EXPECT_FALSE(same(looks[i].look, looks[j].look)) << "looks like " << looks[j].state;
        }
    }
}

TEST(ButtonLook, MixIsLinearAndRounds) {
    const Rgb a{0, 100, 255}, b{255, 0, 1};
    EXPECT_EQ(mix(a, b, 0.0), a);
    EXPECT_EQ(mix(a, b, 1.0), b);
    EXPECT_EQ(mix(a, b, 0.5), (Rgb{128, 50, 128}));
}

}  // namespace
}  // namespace kolvari
