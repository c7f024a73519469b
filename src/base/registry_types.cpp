#include "base/registry_types.h"

#include "base/platform.h"

namespace kolvari {

namespace {

struct TypeName {
    RegType type;
    const char* name;
};

constexpr TypeName kTypeNames[] = {
    {RegType::None, "REG_NONE"},
    {RegType::Sz, "REG_SZ"},
    {RegType::ExpandSz, "REG_EXPAND_SZ"},
    {RegType::Binary, "REG_BINARY"},
    {RegType::Dword, "REG_DWORD"},
    {RegType::DwordBigEndian, "REG_DWORD_BIG_ENDIAN"},
    {RegType::Link, "REG_LINK"},
    {RegType::MultiSz, "REG_MULTI_SZ"},
    {RegType::ResourceList, "REG_RESOURCE_LIST"},
    {RegType::FullResourceDescriptor, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {RegType::ResourceRequirementsList, "REG_RESOURCE_REQUIREMENTS_LIST"},
    {RegType::Qword, "REG_QWORD"},
};

}  // namespace

const char* hive_path_prefix(Hive hive) {
    switch (hive) {
        case Hive::LocalMachine: return "HKEY_LOCAL_MACHINE\\";
        case Hive::CurrentUser: return "HKEY_CURRENT_USER\\";
        case Hive::Users: return "HKEY_USERS\\";
    }
    return "";
}

std::string reg_type_name(std::uint32_t type) {
    for (const auto& entry : kTypeNames)
        if (static_cast<std::uint32_t>(entry.type) == type) return entry.name;
    return "type " + std::to_string(type);
}

bool reg_type_is_text(std::uint32_t type) {
    return type == static_cast<std::uint32_t>(RegType::Sz) || type == static_cast<std::uint32_t>(RegType::ExpandSz);
}

}  // namespace kolvari
