// The firewall profiles and the hardening settings of the security
// baselines, judged from their registry values. Each row says what was read,
// what is expected and, where the value is absent, what Windows does then.
#include "scan/check_rules.h"

namespace kolvari {
namespace {

// Windows builds at which a default changed.
constexpr std::uint32_t kWindows8 = 9200;
constexpr std::uint32_t kWindows81 = 9600;
constexpr std::uint32_t kWindows10_1709 = 16299;

// The value that counts of a policy and a local setting: the policy's when it
// is set, else the local one. `from` says which it was.
SettingNumber winning(const SettingRead& policy, const SettingRead& local, std::string& from) {
    const SettingNumber p = setting_number(policy);
    if (!p.absent) {
        from = policy.where;
        return p;
    }
    from = local.where;
    return setting_number(local);
}

// One row over a single DWORD: `good` says whether a value passes; an absent
// value counts as `absent_value` (Windows' default), explained by `absent_note`.
struct DwordCheck {
    std::string check;
    const Rule* rule;
    const char* expected;
    bool (*good)(std::uint64_t);
    std::optional<std::uint64_t> absent_value;
    std::string absent_note;
    std::vector<std::string> values = {};  // the concern's placeholders
    bool number_in_text = false;           // the value read fills the last placeholder
};

CheckRow judge_dword(const DwordCheck& c, const SettingNumber& n, const std::string& where) {
    CheckRow row = check_row(c.check, *c.rule, where);
    row.expected = c.expected;
    if (!n.problem.empty()) {
        unknown(row, where + " " + n.problem + ".");
        return row;
    }
    std::uint64_t value = 0;
    if (n.absent) {
        row.value = "absent";
        row.note = c.absent_note;
        if (!c.absent_value) {
            unknown(row, c.absent_note);
            return row;
        }
        value = *c.absent_value;
    } else {
        value = *n.number;
        row.value = std::to_string(value);
    }
    if (!c.good(value)) {
        std::vector<std::string> values = c.values;
        if (c.number_in_text) values.push_back(std::to_string(value));
        const std::string text = rule_text(*c.rule, values);
        alert(row, text.substr(text.find(':') + 2), values);
    }
    return row;
}

bool is_zero(std::uint64_t v) { return v == 0; }
bool is_nonzero(std::uint64_t v) { return v != 0; }
bool is_one(std::uint64_t v) { return v == 1; }

}  // namespace

CheckRows judge_firewall(const std::vector<FirewallProfileReading>& profiles) {
    CheckRows rows;
    for (const FirewallProfileReading& p : profiles) {
        std::string from;
        const SettingNumber n = winning(p.policy, p.local, from);
        CheckRow row = judge_dword({"Firewall: " + p.profile + " profile", &rules::kFirewallProfileOff, "1 (on)",
                                    is_nonzero, 1,
                                    "Neither a policy nor the local setting is recorded: Windows' default is on.",
                                    {p.profile}},
                                   n, from);
        if (!n.absent && from == p.policy.where) row.note = "Set by policy, which wins over the local setting.";
        rows.push_back(std::move(row));
    }
    return rows;
}

CheckRows judge_hardening(const HardeningReadings& r, std::uint32_t build) {
    CheckRows rows;

    // SMBv1 server: on unless SMB1 is 0; where the value is absent the SMB 1.0
    // feature decides, installed (and on) by default before Windows 10 1709.
    {
        std::optional<std::uint64_t> absent_value;
        std::string note;
        if (build < kWindows10_1709) {
            absent_value = 1;
            note = "Absent: SMBv1 is on by default before Windows 10 1709.";
        } else if (r.smb1_driver.present) {
            absent_value = *r.smb1_driver.present ? 1 : 0;
            note = *r.smb1_driver.present ? "Absent, and the SMB 1.0 feature (mrxsmb10) is installed: on."
                                          : "Absent, and the SMB 1.0 feature (mrxsmb10) is not installed: off.";
        } else {
            note = "Absent, and whether the SMB 1.0 feature is installed could not be read: " + r.smb1_driver.error;
        }
        rows.push_back(judge_dword({"Hardening: SMBv1 server", &rules::kSmb1Server, "0 (off)", is_zero, absent_value, note},
                                   setting_number(r.smb1_server), r.smb1_server.where));
    }

    // SMBv1 client: the mrxsmb10 driver, absent when the feature is not installed.
    {
        CheckRow row = check_row("Hardening: SMBv1 client", rules::kSmb1Client, r.smb1_client_start.where);
        row.expected = "4 (disabled) or not installed";
        const SettingNumber n = setting_number(r.smb1_client_start);
        if (!r.smb1_driver.present) {
            unknown(row, "Whether the SMB 1.0 client driver is installed could not be read: " + r.smb1_driver.error);
        } else if (!*r.smb1_driver.present) {
            row.value = "not installed";
        } else if (!n.problem.empty()) {
            unknown(row, r.smb1_client_start.where + " " + n.problem + ".");
        } else if (n.absent) {
            row.value = "absent";
            unknown(row, "The driver is installed but its Start is not recorded.");
        } else {
            row.value = std::to_string(*n.number);
            if (*n.number != 4) alert(row, "SMBv1 client is on.");
        }
        rows.push_back(std::move(row));
    }

    rows.push_back(judge_dword({"Hardening: LLMNR", &rules::kLlmnrOn, "0 (off, by policy)", is_zero, 1,
                                "Absent: Windows answers LLMNR unless a policy turns it off."},
                               setting_number(r.llmnr), r.llmnr.where));
    rows.push_back(judge_dword({"Hardening: UAC", &rules::kUacOff, "1 (on)", is_nonzero, 1,
                                "Absent: UAC is on by default."},
                               setting_number(r.uac), r.uac.where));
    rows.push_back(judge_dword({"Hardening: WDigest credential caching", &rules::kWdigestOn, "0 (off)", is_zero,
                                build >= kWindows81 ? 0 : 1,
                                build >= kWindows81 ? "Absent: off by default from Windows 8.1."
                                                    : "Absent: on by default before Windows 8.1."},
                               setting_number(r.wdigest), r.wdigest.where));
    rows.push_back(judge_dword({"Hardening: LSA protection", &rules::kLsaProtectionOff, "1 or 2 (on)",
                                [](std::uint64_t v) { return v == 1 || v == 2; }, 0,
                                "Absent: LSA runs without protection."},
                               setting_number(r.lsa_protection), r.lsa_protection.where));
    rows.push_back(judge_dword({"Hardening: NTLMv2 only", &rules::kNtlmLegacy, "3 or more (NTLMv2 responses only)",
                                [](std::uint64_t v) { return v >= 3; }, 3,
                                "Absent: Windows sends NTLMv2 responses only (level 3).", {}, true},
                               setting_number(r.lm_compatibility), r.lm_compatibility.where));

    // AutoRun: NoAutorun 1 turns it off outright; else NoDriveTypeAutoRun must
    // cover every drive type (255), the machine's policy winning over the user's.
    {
        const SettingNumber off = setting_number(r.no_autorun);
        if (off.number && *off.number == 1) {
            CheckRow row = check_row("Hardening: AutoRun", rules::kAutorunOn, r.no_autorun.where);
            row.expected = "NoAutorun 1, or NoDriveTypeAutoRun 255 (all drives)";
            row.value = "NoAutorun 1";
            rows.push_back(std::move(row));
        } else {
            std::string from;
            const SettingNumber n = winning(r.autorun_machine, r.autorun_user, from);
            rows.push_back(judge_dword({"Hardening: AutoRun", &rules::kAutorunOn, "255 (off for all drives)",
                                        [](std::uint64_t v) { return (v & 0xFF) == 0xFF; }, 0x91,
                                        "Absent: Windows' default 0x91 leaves AutoRun on for some drives."},
                                       n, from));
        }
    }

    // RDP: only where it is on does network-level authentication matter.
    {
        std::string deny_from, nla_from;
        const SettingNumber deny = winning(r.rdp_deny_policy, r.rdp_deny, deny_from);
        CheckRow row = check_row("Hardening: RDP network-level authentication", rules::kRdpWithoutNla, deny_from);
        row.expected = "RDP off, or UserAuthentication 1";
        if (!deny.problem.empty()) {
            unknown(row, deny_from + " " + deny.problem + ".");
        } else if (deny.absent || *deny.number != 0) {
            row.status = kCheckNotApplicable;
            row.value = "RDP off";
            if (deny.absent) row.note = "fDenyTSConnections absent: Remote Desktop is off by default.";
        } else {
            const SettingNumber nla = winning(r.nla_policy, r.nla, nla_from);
            row = judge_dword({"Hardening: RDP network-level authentication", &rules::kRdpWithoutNla,
                               "RDP off, or UserAuthentication 1", is_one, build >= kWindows8 ? 1 : 0,
                               build >= kWindows8 ? "Absent: RDP requires NLA by default from Windows 8."
                                                  : "Absent: RDP does not require NLA before Windows 8."},
                              nla, nla_from);
            row.value = "RDP on, UserAuthentication " + row.value;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace kolvari
