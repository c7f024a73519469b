// Read-only registry access, always in the 64-bit view (no redirection of a
// key such as SOFTWARE to its 32-bit twin).
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/registry_types.h"
#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"

namespace kolvari::win {
namespace {

constexpr REGSAM kReadAccess = KEY_READ | KEY_WOW64_64KEY;
// A value or key whose size keeps growing between our size query and the read
// is given up on after this many tries rather than chased for ever.
constexpr int kSizeRetries = 8;

struct KeyInfo {
    DWORD subkeys = 0;
    DWORD max_subkey_chars = 0;  // without the terminating NUL
    DWORD values = 0;
    DWORD max_value_name_chars = 0;
    DWORD max_value_bytes = 0;
};

// REG_SZ data as stored: UTF-16 that usually, but not always, ends in a NUL
// (and may hold an odd trailing byte). The text is what a reader of the string
// sees: up to the first NUL, or all of it when there is none.
std::string text_of(const std::vector<BYTE>& data, DWORD size) {
    const std::size_t chars = size / sizeof(wchar_t);
    std::wstring_view w(reinterpret_cast<const wchar_t*>(data.data()), chars);
    const auto nul = w.find(L'\0');
    if (nul != std::wstring_view::npos) w = w.substr(0, nul);
    return narrow(w);
}

std::optional<RegSetting> read_setting(HKEY key, const std::string& key_path, const std::string& name);

class WinRegKey final : public RegKey {
public:
    WinRegKey(UniqueHKey key, std::string path) : key_(std::move(key)), path_(std::move(path)) {}

    std::uint32_t value_count() override { return info().values; }

    RegValue value_at(std::uint32_t index) override {
        if (name_buf_.empty()) {
            // Sized once from the key's largest name and data; a value that
            // has grown since is caught by ERROR_MORE_DATA below.
            const KeyInfo ki = info();
            name_buf_.resize(static_cast<std::size_t>(ki.max_value_name_chars) + 1);
            // Word-aligned, with room for a NUL the writer may have left out.
            data_buf_.resize(static_cast<std::size_t>(ki.max_value_bytes) + sizeof(wchar_t));
        }
        for (int attempt = 0; attempt < kSizeRetries; ++attempt) {
            DWORD name_chars = static_cast<DWORD>(name_buf_.size());
            DWORD type = REG_NONE;
            DWORD size = static_cast<DWORD>(data_buf_.size() - sizeof(wchar_t));
            const LSTATUS st = ::RegEnumValueW(key_.get(), index, name_buf_.data(), &name_chars, nullptr, &type,
                                               data_buf_.data(), &size);
            if (st == ERROR_MORE_DATA) {
                // Something grew since the sizes were read: read them afresh.
                const KeyInfo ki = info();
                name_buf_.resize(std::max<std::size_t>(name_buf_.size() * 2, ki.max_value_name_chars + 1));
                data_buf_.resize(std::max<std::size_t>({data_buf_.size() * 2, std::size_t{size} + sizeof(wchar_t),
                                                        std::size_t{ki.max_value_bytes} + sizeof(wchar_t)}));
                continue;
            }
            throw_if_win32_error(st, "RegEnumValueW");
            RegValue out;
            out.name = narrow(name_buf_.data(), name_chars);
            out.type = type;
            if (reg_type_is_text(type)) out.text = text_of(data_buf_, size);
            return out;
        }
        throw_win32(ERROR_MORE_DATA, "RegEnumValueW");
    }

    std::uint32_t subkey_count() override { return info().subkeys; }

    std::string subkey_name_at(std::uint32_t index) override {
        wchar_t name[256];  // key names are at most 255 characters
        DWORD chars = 256;
        const LSTATUS st = ::RegEnumKeyExW(key_.get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        throw_if_win32_error(st, "RegEnumKeyExW");
        return narrow(name, chars);
    }

    std::unique_ptr<RegKey> open_subkey(const std::string& name) override {
        UniqueHKey key;
        const LSTATUS st = ::RegOpenKeyExW(key_.get(), widen(name).c_str(), 0, kReadAccess, key.put());
        const std::string path = path_ + "\\" + name;
        throw_if_win32_error(st, "RegOpenKeyExW", path);
        return std::make_unique<WinRegKey>(std::move(key), path);
    }

    std::string string_value(const std::string& name) override {
        const std::wstring wname = widen(name);
        std::vector<BYTE> data(512);
        for (int attempt = 0; attempt < kSizeRetries; ++attempt) {
            DWORD type = REG_NONE;
            DWORD size = static_cast<DWORD>(data.size() - sizeof(wchar_t));
            const LSTATUS st = ::RegQueryValueExW(key_.get(), wname.c_str(), nullptr, &type, data.data(), &size);
            if (st == ERROR_MORE_DATA) {
                data.resize(static_cast<std::size_t>(size) + sizeof(wchar_t));
                continue;
            }
            if (st != ERROR_SUCCESS) throw_win32(static_cast<DWORD>(st), "RegQueryValueExW", path_ + "\\" + name);
            if (!reg_type_is_text(type))
                throw PlatformError("Registry value '" + name + "' in '" + path_ + "' holds " + reg_type_name(type) +
                                    " data, not a text");
            return text_of(data, size);
        }
        throw_win32(ERROR_MORE_DATA, "RegQueryValueExW", path_ + "\\" + name);
    }

    std::optional<RegSetting> setting(const std::string& name) override { return read_setting(key_.get(), path_, name); }

private:
    KeyInfo info() {
        KeyInfo ki;
        const LSTATUS st =
            ::RegQueryInfoKeyW(key_.get(), nullptr, nullptr, nullptr, &ki.subkeys, &ki.max_subkey_chars, nullptr,
                               &ki.values, &ki.max_value_name_chars, &ki.max_value_bytes, nullptr, nullptr);
        throw_if_win32_error(st, "RegQueryInfoKeyW");
        return ki;
    }

    UniqueHKey key_;
    std::string path_;  // with the hive, for error texts
    std::vector<wchar_t> name_buf_;
    std::vector<BYTE> data_buf_;
};

HKEY hive_root(Hive hive) {
    switch (hive) {
        case Hive::LocalMachine: return HKEY_LOCAL_MACHINE;
        case Hive::CurrentUser: return HKEY_CURRENT_USER;
        case Hive::Users: return HKEY_USERS;
    }
    return nullptr;
}

// The strings of REG_MULTI_SZ data, empty ones inside the list included
// (PendingFileRenameOperations pairs a deleted file with an empty one), without
// the empty string that ends it (nor a NUL its writer added or left out).
std::vector<std::string> texts_of_multi(const std::vector<BYTE>& data, DWORD size) {
    std::wstring_view rest(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    std::vector<std::string> texts;
    while (!rest.empty()) {
        const auto nul = rest.find(L'\0');
        texts.push_back(narrow(rest.substr(0, nul)));
        if (nul == std::wstring_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    while (!texts.empty() && texts.back().empty()) texts.pop_back();
    return texts;
}

RegSetting decode_setting(DWORD type, const std::vector<BYTE>& data, DWORD size) {
    RegSetting out;
    out.type = type;
    out.size = size;
    if (type == REG_DWORD && size == 4) {
        DWORD v = 0;
        std::memcpy(&v, data.data(), 4);
        out.number = v;
    } else if (type == REG_QWORD && size == 8) {
        std::uint64_t v = 0;
        std::memcpy(&v, data.data(), 8);
        out.number = v;
    } else if (reg_type_is_text(type)) {
        out.texts = std::vector<std::string>{text_of(data, size)};
    } else if (type == REG_MULTI_SZ) {
        out.texts = texts_of_multi(data, size);
    }
    return out;
}

// A named value of an open key, read whole; `key_path` (with the hive) names it in errors.
std::optional<RegSetting> read_setting(HKEY key, const std::string& key_path, const std::string& name) {
    const std::wstring wname = widen(name);
    std::vector<BYTE> data(256);
    for (int attempt = 0; attempt < kSizeRetries; ++attempt) {
        DWORD type = REG_NONE;
        DWORD size = static_cast<DWORD>(data.size() - sizeof(wchar_t));
        const LSTATUS st = ::RegQueryValueExW(key, wname.c_str(), nullptr, &type, data.data(), &size);
        if (st == ERROR_FILE_NOT_FOUND) return std::nullopt;
        if (st == ERROR_MORE_DATA) {
            if (size > kMaxSettingBytes) {
                // Too long to be a setting: said by its type and size alone.
                RegSetting huge;
                huge.type = type;
                huge.size = size;
                return huge;
            }
            data.resize(static_cast<std::size_t>(size) + sizeof(wchar_t));
            continue;
        }
        throw_if_win32_error(st, "RegQueryValueExW", key_path + "\\" + name);
        return decode_setting(type, data, size);
    }
    throw_win32(ERROR_MORE_DATA, "RegQueryValueExW", key_path + "\\" + name);
}

}  // namespace

std::optional<RegSetting> WinPlatform::reg_setting(Hive hive, const std::string& path, const std::string& name) {
    const std::string full = hive_path_prefix(hive) + path;
    UniqueHKey key;
    const LSTATUS st = ::RegOpenKeyExW(hive_root(hive), widen(path).c_str(), 0, kReadAccess, key.put());
    if (st == ERROR_FILE_NOT_FOUND) return std::nullopt;
    throw_if_win32_error(st, "RegOpenKeyExW", full);
    return read_setting(key.get(), full, name);
}

bool WinPlatform::reg_key_present(Hive hive, const std::string& path) {
    UniqueHKey key;
    const LSTATUS st = ::RegOpenKeyExW(hive_root(hive), widen(path).c_str(), 0, kReadAccess, key.put());
    if (st == ERROR_FILE_NOT_FOUND) return false;
    throw_if_win32_error(st, "RegOpenKeyExW", hive_path_prefix(hive) + path);
    return true;
}

std::unique_ptr<RegKey> WinPlatform::reg_open(Hive hive, const std::string& path) {
    std::string full = hive_path_prefix(hive) + path;
    if (path.empty()) full.pop_back();  // the hive itself: no backslash after its name
    UniqueHKey key;
    const LSTATUS st = ::RegOpenKeyExW(hive_root(hive), widen(path).c_str(), 0, kReadAccess, key.put());
    throw_if_win32_error(st, "RegOpenKeyExW", full);
    return std::make_unique<WinRegKey>(std::move(key), full);
}

}  // namespace kolvari::win
