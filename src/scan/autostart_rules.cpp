#include "scan/autostart_rules.h"

#include <array>
#include <cstdint>
#include <map>

#include "base/texts.h"

namespace kolvari {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == ascii_lower(prefix);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool has_extension(std::string_view path) {
    const auto slash = path.find_last_of("\\/");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.find('.') != std::string_view::npos;
}

bool is_bare_name(std::string_view path) { return path.find_first_of("\\/:") == std::string_view::npos; }

// A path as the loader finds it: as given, or with `extension` added when it
// has none and that exists; a bare name in System32, then the Windows folder.
std::string locate(std::string path, const std::string& system_dir, const char* extension, const FileExists& exists) {
    if (path.empty()) return path;
    const bool add = !has_extension(path);
    auto found = [&](const std::string& p) -> std::optional<std::string> {
        if (add && exists(p + extension)) return p + extension;
        if (exists(p)) return p;
        return std::nullopt;
    };
    if (is_bare_name(path)) {
        for (const std::string& folder : {system_dir, parent_folder(system_dir)})
            if (auto f = found(folder + "\\" + path)) return *f;
        return system_dir + "\\" + path + (add ? extension : "");
    }
    if (auto f = found(path)) return *f;
    return add ? path + extension : path;
}

// The kernel's forms of a service's image, as a path.
std::string kernel_path(std::string text, const std::string& system_dir) {
    const std::string windows = parent_folder(system_dir);
    if (starts_with_nocase(text, "\\??\\")) text.erase(0, 4);
    if (starts_with_nocase(text, "\\SystemRoot\\")) return windows + text.substr(11);
    if (starts_with_nocase(text, "System32\\") || starts_with_nocase(text, "SysWOW64\\")) return windows + "\\" + text;
    return text;
}

// The program a command line starts and what follows it.
struct Split {
    std::string program;
    std::string rest;
};

Split split_command(std::string_view line, const FileExists& exists) {
    if (!line.empty() && line.front() == '"') {
        const auto close = line.find('"', 1);
        if (close == std::string_view::npos) return {std::string(line.substr(1)), {}};
        return {std::string(line.substr(1, close - 1)), std::string(trim(line.substr(close + 1)))};
    }
    // Unquoted: each space may end the program's path, the first that names a file wins.
    for (std::size_t at = line.find(' '); at != std::string_view::npos; at = line.find(' ', at + 1)) {
        const std::string candidate(line.substr(0, at));
        if (is_bare_name(candidate)) break;  // a bare name ends at its first space
        if (exists(candidate) || (!has_extension(candidate) && exists(candidate + ".exe")))
            return {candidate, std::string(trim(line.substr(at + 1)))};
    }
    // Nothing there: the program is the words up to the first that has an
    // extension (what a technician would look for), else the first word.
    // A bare name ends at its first space.
    std::size_t first_end = line.find(' ');
    if (!is_bare_name(line.substr(0, first_end))) {
        first_end = std::string_view::npos;
        for (std::size_t from = 0; from < line.size();) {
        const std::size_t stop = line.find(' ', from);
        const std::string_view word = line.substr(from, stop == std::string_view::npos ? std::string_view::npos : stop - from);
        if (first_end == std::string_view::npos) first_end = stop;
        if (word.find('.') != std::string_view::npos) {
            first_end = stop;
            break;
        }
        if (stop == std::string_view::npos) break;
        from = stop + 1;
        }
    }
    if (first_end == std::string_view::npos) return {std::string(line), {}};
    return {std::string(line.substr(0, first_end)), std::string(trim(line.substr(first_end + 1)))};
}

constexpr std::uint32_t kWriteData = 0x2;  // FILE_WRITE_DATA, FILE_ADD_FILE for a folder
constexpr std::uint32_t kWriteDac = 0x40000;
constexpr std::uint32_t kWriteOwner = 0x80000;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kWriteRights = kWriteData | kWriteDac | kWriteOwner | kGenericAll | kGenericWrite;

// Everyone, Authenticated Users, INTERACTIVE, Users.
constexpr std::array<std::string_view, 4> kBroadPrincipals = {"S-1-1-0", "S-1-5-11", "S-1-5-4", "S-1-5-32-545"};

// A local or domain account or group of its own (RID 1000 on), not one of the
// administrators' well-known ones below it.
bool is_user_sid(std::string_view sid) {
    if (!starts_with_nocase(sid, "S-1-5-21-")) return false;
    const auto dash = sid.rfind('-');
    const std::string_view rid = sid.substr(dash + 1);
    if (rid.empty() || rid.size() > 10) return false;
    std::uint64_t value = 0;
    for (const char c : rid) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value >= 1000;
}

// ---- The task store's XML ----

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16 of either byte order as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size() / 2);
    auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<std::uint32_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        append_utf8(out, cp);
    }
    return out;
}

std::string decoded(std::string_view bytes) {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return utf16_to_utf8(bytes.substr(2), false);
    if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') return utf16_to_utf8(bytes.substr(2), true);
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
    // Without a mark: the first character, '<' or a blank, shows the encoding by its zero byte.
    if (bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0') return utf16_to_utf8(bytes, false);
    if (bytes.size() >= 2 && bytes[0] == '\0' && bytes[1] != '\0') return utf16_to_utf8(bytes, true);
    return std::string(bytes);
}

std::string unescaped(std::string_view text) {
    static const std::map<std::string_view, std::string_view> kEntities = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, plain] : kEntities)
                if (text.substr(i, entity.size()) == entity) {
                    out += plain;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            if (!replaced && text.substr(i, 2) == "&#") {
                const auto end = text.find(';', i);
                const bool hex = text.substr(i, 3) == "&#x";
                if (end != std::string_view::npos && end - i < 12) {
                    std::uint32_t cp = 0;
                    bool ok = end > i + (hex ? 3 : 2);
                    for (std::size_t k = i + (hex ? 3 : 2); k < end && ok; ++k) {
                        const char c = static_cast<char>(ascii_lower(std::string_view(&text[k], 1))[0]);
                        const int digit = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                        ok = digit >= 0;
                        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
                    }
                    if (ok && cp <= 0x10FFFF) {
                        append_utf8(out, cp);
                        i = end + 1;
                        replaced = true;
                    }
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

// The inner texts of the elements `name` in `xml`, each up to its first closing tag.
std::vector<std::string_view> elements(std::string_view xml, std::string_view name) {
    std::vector<std::string_view> out;
    const std::string open = "<" + std::string(name), close = "</" + std::string(name) + ">";
    for (std::size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
        const std::size_t after = at + open.size();
        if (after >= xml.size() || (xml[after] != '>' && xml[after] != ' ' && xml[after] != '/' && xml[after] != '\t' &&
                                    xml[after] != '\r' && xml[after] != '\n'))
            continue;  // another element whose name begins alike
        const auto tag_end = xml.find('>', after);
        if (tag_end == std::string_view::npos) break;
        if (xml[tag_end - 1] == '/') {
            out.push_back({});
            continue;
        }
        const auto end = xml.find(close, tag_end);
        if (end == std::string_view::npos) break;
        out.push_back(xml.substr(tag_end + 1, end - tag_end - 1));
    }
    return out;
}

std::string first_text(std::string_view xml, std::string_view name) {
    const auto found = elements(xml, name);
    return found.empty() ? std::string() : unescaped(trim(found.front()));
}

}  // namespace

std::string expand_environment(std::string_view text, const EnvironmentLookup& env) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto close = text[i] == '%' ? text.find('%', i + 1) : std::string_view::npos;
        if (close != std::string_view::npos && close > i + 1) {
            const std::string name(text.substr(i + 1, close - i - 1));
            if (const auto value = env(name)) {
                out += *value;
                i = close + 1;
                continue;
            }
            // Unknown: kept whole, and its closing % may open the next reference.
            out += text.substr(i, close - i);
            i = close;
            continue;
        }
        out += text[i++];
    }
    return out;
}

std::string parent_folder(const std::string& system_dir) {
    const auto slash = system_dir.find_last_of('\\');
    return slash == std::string::npos ? system_dir : system_dir.substr(0, slash);
}

bool is_below(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && (path[folder.size()] == '\\' || path[folder.size()] == '/') &&
           starts_with_nocase(path, folder);
}

std::string resolve_image_path(std::string_view command, const std::string& system_dir, const EnvironmentLookup& env,
                               const FileExists& exists) {
    const std::string line = kernel_path(expand_environment(trim(command), env), system_dir);
    if (trim(line).empty()) return {};
    Split split = split_command(trim(line), exists);
    std::string image = locate(split.program, system_dir, ".exe", exists);
    if (ascii_lower(file_name_of(image)) == "rundll32.exe" && !split.rest.empty()) {
        // rundll32 DLL,Entry args: the DLL is what runs.
        std::string_view rest = trim(split.rest);
        std::string dll;
        if (!rest.empty() && rest.front() == '"') {
            const auto close = rest.find('"', 1);
            dll = std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        } else {
            dll = std::string(rest.substr(0, rest.find_first_of(", ")));
        }
        if (!dll.empty()) image = locate(dll, system_dir, ".dll", exists);
    }
    return image;
}

std::string signature_word(const FileSignature& s) {
    // The HRESULTs of WinVerifyTrust and the certificate chain.
    constexpr std::int32_t kNoSignature = static_cast<std::int32_t>(0x800B0100);
    constexpr std::int32_t kSubjectFormUnknown = static_cast<std::int32_t>(0x800B0003);
    constexpr std::int32_t kProviderUnknown = static_cast<std::int32_t>(0x800B0001);
    constexpr std::array<std::int32_t, 5> kUntrusted = {
        static_cast<std::int32_t>(0x800B0109),  // CERT_E_UNTRUSTEDROOT
        static_cast<std::int32_t>(0x800B010A),  // CERT_E_CHAINING
        static_cast<std::int32_t>(0x800B010D),  // CERT_E_UNTRUSTEDTESTROOT
        static_cast<std::int32_t>(0x800B0101),  // CERT_E_EXPIRED
        static_cast<std::int32_t>(0x800B0110),  // CERT_E_WRONG_USAGE
    };
    constexpr std::array<std::int32_t, 6> kInvalid = {
        static_cast<std::int32_t>(0x80096010),  // TRUST_E_BAD_DIGEST
        static_cast<std::int32_t>(0x80096004),  // TRUST_E_CERT_SIGNATURE
        static_cast<std::int32_t>(0x80096002),  // TRUST_E_NO_SIGNER_CERT
        static_cast<std::int32_t>(0x800B0111),  // TRUST_E_EXPLICIT_DISTRUST
        static_cast<std::int32_t>(0x800B010C),  // CERT_E_REVOKED
        static_cast<std::int32_t>(0x8009200D),  // CRYPT_E_BAD_MSG
    };
    auto word_of = [&](std::int32_t code) -> std::optional<std::string> {
        if (code == 0) return "Signed";
        for (const auto c : kUntrusted)
            if (code == c) return "Signed (untrusted)";
        for (const auto c : kInvalid)
            if (code == c) return "Invalid";
        return std::nullopt;
    };
    if (s.embedded == 0) return "Signed";
    if (s.embedded == kNoSignature || s.embedded == kSubjectFormUnknown || s.embedded == kProviderUnknown) {
        if (!s.catalog) return "Unsigned";
        if (*s.catalog == 0) return "Signed by catalog";
        return word_of(*s.catalog).value_or("Unknown");
    }
    return word_of(s.embedded).value_or("Unknown");
}

bool grants_write_to_non_admins(const FileAccess& access, bool machine_wide) {
    if (access.null_dacl) return true;
    std::map<std::string, std::uint32_t> denied;  // by SID, what a deny entry before took back
    for (const AccessEntry& e : access.entries) {
        if (e.inherit_only) continue;
        const std::string sid = ascii_upper(e.sid);
        if (!e.allow) {
            denied[sid] |= e.mask;
            continue;
        }
        bool broad = false;
        for (const auto p : kBroadPrincipals) broad = broad || sid == p;
        if (!broad && !(machine_wide && is_user_sid(sid))) continue;
        const auto d = denied.find(sid);
        const std::uint32_t left = e.mask & ~(d == denied.end() ? 0u : d->second);
        if ((left & kWriteRights) != 0) return true;
    }
    return false;
}

std::optional<TaskDefinition> parse_task_definition(std::string_view bytes) {
    const std::string xml = decoded(bytes);
    const auto tasks = elements(xml, "Task");
    if (tasks.empty()) return std::nullopt;
    const std::string_view task = tasks.front();
    TaskDefinition out;
    for (const std::string_view exec : elements(task, "Exec"))
        out.actions.push_back(TaskAction{first_text(exec, "Command"), first_text(exec, "Arguments")});
    const auto principals = elements(task, "Principal");
    if (!principals.empty()) out.user_id = first_text(principals.front(), "UserId");
    const auto registration = elements(task, "RegistrationInfo");
    if (!registration.empty()) out.author = first_text(registration.front(), "Author");
    const auto settings = elements(task, "Settings");
    if (!settings.empty()) {
        // The task's own Enabled, not a trigger's: the settings' children, before any nested element's.
        const std::string enabled = ascii_lower(first_text(settings.front(), "Enabled"));
        out.enabled = enabled != "false" && enabled != "0";
        const std::string hidden = ascii_lower(first_text(settings.front(), "Hidden"));
        out.hidden = hidden == "true" || hidden == "1";
    }
    return out;
}

}  // namespace kolvari
