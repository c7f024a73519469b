#include "scan/registry_types.h"

#include "scan/platform.h"

namespace kolvari {

std::string reg_type_name(std::uint32_t type) {
    switch (static_cast<RegType>(type)) {
        case RegType::None: return "REG_NONE";
        case RegType::Sz: return "REG_SZ";
        case RegType::ExpandSz: return "REG_EXPAND_SZ";
        case RegType::Binary: return "REG_BINARY";
        case RegType::Dword: return "REG_DWORD";
        case RegType::DwordBigEndian: return "REG_DWORD_BIG_ENDIAN";
        case RegType::Link: return "REG_LINK";
        case RegType::MultiSz: return "REG_MULTI_SZ";
        case RegType::ResourceList: return "REG_RESOURCE_LIST";
        case RegType::FullResourceDescriptor: return "REG_FULL_RESOURCE_DESCRIPTOR";
        case RegType::ResourceRequirementsList: return "REG_RESOURCE_REQUIREMENTS_LIST";
        case RegType::Qword: return "REG_QWORD";
    }
    return "type " + std::to_string(type);
}

bool reg_type_is_text(std::uint32_t type) {
    return type == static_cast<std::uint32_t>(RegType::Sz) || type == static_cast<std::uint32_t>(RegType::ExpandSz);
}

}  // namespace kolvari
