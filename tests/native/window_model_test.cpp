// The main window's portable half: tables, fixed texts, console lines, button looks.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "app/button_look.h"
#include "app/console_text.h"
#include "app/sidebar.h"
#include "fake_platform.h"

namespace kolvari {
namespace {

TEST(SidebarTable, WidgetsTextsLooksAndActionsInOrder) {
    using K = SidebarItem::Kind;
    using A = SidebarAction;
    struct Row {
        K kind;
        const char* text;
        int size;
        bool bold, italic;
        int above, below;
        Fill fill;
        A action;
        const char* command;
    };
    const Fill theme = Fill::theme();
    const Fill none = Fill::transparent();
    const std::vector<Row> expected = {
        {K::Label, "KOLVARI", 24, true, false, 20, 0, theme, A::None, ""},
        {K::Label, "Helping Heal Windows", 14, false, true, 0, 5, theme, A::None, ""},
        {K::Label, "Installed: v9.4", 11, false, false, 0, 15, theme, A::None, ""},
        {K::Button, "1. START HERE: SCAN", 13, false, false, 5, 5, Fill::of("#1f538d"), A::Scan, ""},
        {K::Label, "--- ADMIN REPAIRS ---", 13, false, false, 5, 5, theme, A::None, ""},
        {K::Button, "SFC / Scannow", 13, false, false, 5, 5, theme, A::Repair, "SFC Scan"},
        {K::Button, "DISM RestoreHealth", 13, false, false, 5, 5, theme, A::Repair, "DISM Repair"},
        {K::Button, "CHKDSK C: (Manual)", 13, false, false, 5, 5, theme, A::Repair, "CHKDSK Guide"},
        {K::Button, "Network Reset", 13, false, false, 5, 5, theme, A::Repair, "NetReset"},
        {K::Button, "DHCP NIC Reset", 13, false, false, 5, 5, theme, A::Dhcp, ""},
        {K::Label, "--- WMI UTILITIES ---", 13, false, false, 5, 5, theme, A::None, ""},
        {K::Button, "WMI Soft Reset", 13, false, false, 5, 5, theme, A::Repair, "WMI Restart"},
        {K::Button, "WMI Verify Repo", 13, false, false, 5, 5, theme, A::Repair, "WMI Verify"},
        {K::Button, "Check for Updates", 13, false, false, 5, 5, none, A::CheckUpdates, ""},
        {K::Button, "About / Disclaimer", 13, false, false, 5, 5, none, A::About, ""},
    };
    const auto& items = sidebar_items();
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].text);
        const Row& r = expected[i];
        EXPECT_EQ(items[i].kind, r.kind);
        EXPECT_EQ(items[i].text, r.text);
        EXPECT_EQ(items[i].font_size, r.size);
        EXPECT_EQ(items[i].bold, r.bold);
        EXPECT_EQ(items[i].italic, r.italic);
        EXPECT_EQ(items[i].pad_above, r.above);
        EXPECT_EQ(items[i].pad_below, r.below);
        if (r.kind == K::Button) {
            EXPECT_TRUE(items[i].fill == r.fill);
        }
        EXPECT_EQ(items[i].action, r.action);
        EXPECT_EQ(items[i].command, r.command);
        // Every repair button names a command that exists.
        if (r.action == A::Repair) {
            EXPECT_TRUE(find_repair_command(items[i].command).has_value());
        }
    }
}

TEST(SidebarTable, RepairCommandsExactlyAsListed) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"SFC Scan", "sfc /scannow"},
        {"DISM Repair", "DISM /Online /Cleanup-Image /RestoreHealth"},
        {"CHKDSK Guide", "start cmd /k echo To repair C: drive, type: chkdsk C: /f /r"},
        {"NetReset", "netsh winsock reset && ipconfig /flushdns"},
        {"WMI Restart", "powershell Restart-Service winmgmt -Force"},
        {"WMI Verify", "winmgmt /verifyrepository"},
    };
    const auto& commands = repair_commands();
    ASSERT_EQ(commands.size(), expected.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(commands[i].name, expected[i].first);
        EXPECT_EQ(commands[i].command_line, expected[i].second);
    }
    EXPECT_FALSE(find_repair_command("sfc scan").has_value());  // names match exactly
}

TEST(FixedTexts, TitleGreetingAboutAndColours) {
    EXPECT_EQ(window_title(), "Kolvari IT Toolkit v9.4");
    EXPECT_STREQ(kGreeting, "Ready. Run as ADMINISTRATOR for full results.");
    EXPECT_STREQ(kUpdateCheckText, "Manual update check bypassed in test mode.");
    const std::string rule(30, '=');
    const auto about = about_lines();
    EXPECT_EQ(about[0], "\n" + rule);
    EXPECT_EQ(about[1], "ABOUT: Created by Velmarsh.");
    EXPECT_EQ(about[2], "DISCLAIMER: USE AT YOUR OWN RISK. Software provided 'as is'.");
    EXPECT_EQ(about[3], "Integrity: SHA-256 Checksums available at https://www.velmarsh.example/kolvari");
    EXPECT_EQ(about[4], "DEBUG: Log file created on Desktop.");
    EXPECT_EQ(about[5], rule + "\n");

    EXPECT_EQ(parse_colour("#1f538d"), (Rgb{0x1f, 0x53, 0x8d}));
    EXPECT_EQ(parse_colour("#FFffFF"), (Rgb{255, 255, 255}));
    for (const char* bad : {"", "1f538d", "#1f538", "#1f538dd", "#1g538d", "transparent"})
        EXPECT_THROW(parse_colour(bad), std::invalid_argument) << bad;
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
