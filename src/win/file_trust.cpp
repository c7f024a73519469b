// What a file is and who may change it: its signature through WinVerifyTrust
// (its own, else the system catalog that lists it) and its access list. The
// program never uses the network, so revocation is not checked and nothing is
// downloaded: a certificate chain is built from what the PC holds.
#include <windows.h>
#include <wincrypt.h>
#include <aclapi.h>
#include <wintrust.h>
#include <mscat.h>
#include <sddl.h>
#include <softpub.h>

#include <memory>
#include <optional>
#include <vector>

#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"

namespace kolvari::win {
namespace {

// One WinVerifyTrust verification whose state is closed when this goes; the
// signer's certificate is read from that state before it is.
class TrustVerification {
public:
    TrustVerification(DWORD choice, void* subject) {
        data_.cbStruct = sizeof data_;
        data_.dwUIChoice = WTD_UI_NONE;
        data_.fdwRevocationChecks = WTD_REVOKE_NONE;
        data_.dwUnionChoice = choice;
        if (choice == WTD_CHOICE_FILE)
            data_.pFile = static_cast<WINTRUST_FILE_INFO*>(subject);
        else
            data_.pCatalog = static_cast<WINTRUST_CATALOG_INFO*>(subject);
        data_.dwStateAction = WTD_STATEACTION_VERIFY;
        data_.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
        result_ = static_cast<std::int32_t>(::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_));
    }
    TrustVerification(const TrustVerification&) = delete;
    TrustVerification& operator=(const TrustVerification&) = delete;
    ~TrustVerification() {
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }

    // The verification's answer; a chain that ends at a root the PC does not
    // trust is CERT_E_UNTRUSTEDROOT, as Windows answers, even where the
    // policy let it pass (Wine's does).
    std::int32_t result() const {
        if (result_ != 0) return result_;
        const CRYPT_PROVIDER_SGNR* sgnr = signer_data();
        if (sgnr != nullptr && sgnr->pChainContext != nullptr &&
            (sgnr->pChainContext->TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0)
            return static_cast<std::int32_t>(CERT_E_UNTRUSTEDROOT);
        return result_;
    }

    // The leaf certificate's subject name; empty when no signer was read.
    std::string signer() const {
        const CRYPT_PROVIDER_SGNR* sgnr = signer_data();
        if (sgnr == nullptr || sgnr->csCertChain == 0 || sgnr->pasCertChain == nullptr ||
            sgnr->pasCertChain[0].pCert == nullptr)
            return {};
        wchar_t name[512];
        const DWORD chars = ::CertGetNameStringW(sgnr->pasCertChain[0].pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0,
                                                 nullptr, name, static_cast<DWORD>(std::size(name)));
        return chars > 1 ? narrow(name, chars - 1) : std::string();
    }

private:
    const CRYPT_PROVIDER_SGNR* signer_data() const {
        if (data_.hWVTStateData == nullptr) return nullptr;
        CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data_.hWVTStateData);
        return provider == nullptr ? nullptr : ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    }

    GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data_{};
    std::int32_t result_ = 0;
};

// The second-generation catalog calls (SHA-256 hashes), looked up where the
// system has them: Windows 8 on, not every Wine.
using AcquireContext2 = BOOL(WINAPI*)(HCATADMIN*, const GUID*, const WCHAR*, const CERT_STRONG_SIGN_PARA*, DWORD);
using CalcHash2 = BOOL(WINAPI*)(HCATADMIN, HANDLE, DWORD*, BYTE*, DWORD);

template <typename F>
F wintrust_call(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"wintrust.dll"), name)));
}

// A catalog administrator's context (SHA-256, or SHA-1), released when this goes.
class CatalogAdmin {
public:
    explicit CatalogAdmin(bool sha256) {
        if (!sha256) {
            ok_ = ::CryptCATAdminAcquireContext(&admin_, nullptr, 0) != FALSE;
        } else if (const auto acquire = wintrust_call<AcquireContext2>("CryptCATAdminAcquireContext2")) {
            ok_ = acquire(&admin_, nullptr, L"SHA256", nullptr, 0) != FALSE;
        }
    }
    CatalogAdmin(const CatalogAdmin&) = delete;
    CatalogAdmin& operator=(const CatalogAdmin&) = delete;
    ~CatalogAdmin() {
        if (ok_) ::CryptCATAdminReleaseContext(admin_, 0);
    }
    explicit operator bool() const { return ok_; }
    HCATADMIN get() const { return admin_; }

private:
    HCATADMIN admin_ = nullptr;
    bool ok_ = false;
};

// The catalog that lists a hash, released when this goes.
class CatalogContext {
public:
    CatalogContext(const CatalogAdmin& admin, std::vector<BYTE>& hash)
        : admin_(admin.get()),
          info_(::CryptCATAdminEnumCatalogFromHash(admin_, hash.data(), static_cast<DWORD>(hash.size()), 0, nullptr)) {}
    CatalogContext(const CatalogContext&) = delete;
    CatalogContext& operator=(const CatalogContext&) = delete;
    ~CatalogContext() {
        if (info_ != nullptr) ::CryptCATAdminReleaseCatalogContext(admin_, info_, 0);
    }
    HCATINFO get() const { return info_; }

private:
    HCATADMIN admin_;
    HCATINFO info_;
};

// The file's hash as the admin context computes it: SHA-256 through the
// second-generation call where the system has it, SHA-1 otherwise.
std::vector<BYTE> file_hash(const CatalogAdmin& admin, HANDLE file, bool sha256) {
    CalcHash2 calc2 = nullptr;
    if (sha256) {
        calc2 = wintrust_call<CalcHash2>("CryptCATAdminCalcHashFromFileHandle2");
        if (calc2 == nullptr) return {};
    }
    DWORD size = 0;
    ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    const BOOL sized = sha256 ? calc2(admin.get(), file, &size, nullptr, 0)
                              : ::CryptCATAdminCalcHashFromFileHandle(file, &size, nullptr, 0);
    if (!sized && ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    std::vector<BYTE> hash(size);
    ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    const BOOL done = sha256 ? calc2(admin.get(), file, &size, hash.data(), 0)
                             : ::CryptCATAdminCalcHashFromFileHandle(file, &size, hash.data(), 0);
    if (!done) return {};
    hash.resize(size);
    return hash;
}

// Verifies one file after another with the catalog contexts acquired once,
// on first need (most files carry a signature of their own), and released
// when the verifier goes.
class WinSignatureVerifier final : public SignatureVerifier {
public:
    FileSignature verify(const std::string& path) override {
        const std::wstring wide_path = widen(path);
        // Opened first, and verified through this handle: a file that cannot be
        // read is a failure, never "unsigned", and one replaced meanwhile is not read.
        UniqueFileHandle file(::CreateFileW(wide_path.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        throw_last_error_if(!file, "CreateFileW", path);
        FileSignature out;
        {
            WINTRUST_FILE_INFO info{};
            info.cbStruct = sizeof info;
            info.pcwszFilePath = wide_path.c_str();
            info.hFile = file.get();
            const TrustVerification own(WTD_CHOICE_FILE, &info);
            out.embedded = own.result();
            out.signer = own.signer();
        }
        if (out.embedded != 0) out.catalog = catalog_answer(wide_path, file.get());
        return out;
    }

private:
    const CatalogAdmin& admin(bool sha256) {
        std::optional<CatalogAdmin>& held = sha256 ? sha256_ : sha1_;
        if (!held) held.emplace(sha256);
        return *held;
    }

    // The verification of the catalog that lists the file, or nullopt when none does.
    std::optional<std::int32_t> catalog_answer(const std::wstring& path, HANDLE file) {
        for (const bool sha256 : {true, false}) {
            const CatalogAdmin& context = admin(sha256);
            if (!context) continue;
            std::vector<BYTE> hash = file_hash(context, file, sha256);
            if (hash.empty()) continue;
            CatalogContext catalog(context, hash);
            if (catalog.get() == nullptr) continue;
            CATALOG_INFO info{};
            info.cbStruct = sizeof info;
            if (!::CryptCATCatalogInfoFromContext(catalog.get(), &info, 0)) continue;
            // A catalog names its members by their hash in upper-case hexadecimal.
            std::wstring tag;
            constexpr wchar_t kHex[] = L"0123456789ABCDEF";
            for (const BYTE b : hash) {
                tag += kHex[b >> 4];
                tag += kHex[b & 15];
            }
            WINTRUST_CATALOG_INFO member{};
            member.cbStruct = sizeof member;
            member.pcwszCatalogFilePath = info.wszCatalogFile;
            member.pcwszMemberFilePath = path.c_str();
            member.pcwszMemberTag = tag.c_str();
            member.hMemberFile = file;
            member.pbCalculatedFileHash = hash.data();
            member.cbCalculatedFileHash = static_cast<DWORD>(hash.size());
            return TrustVerification(WTD_CHOICE_CATALOG, &member).result();
        }
        return std::nullopt;
    }

    std::optional<CatalogAdmin> sha256_, sha1_;
};

}  // namespace

std::unique_ptr<SignatureVerifier> WinPlatform::signature_verifier() {
    return std::make_unique<WinSignatureVerifier>();
}

void WinPlatform::open_trusted_roots() {
    const UniqueCertStore roots(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                                CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"Root"));
    throw_last_error_if(!roots, "CertOpenStore", "Root");
    // One chain built here makes the process's default chain engine, which
    // every verification builds its chains with and which opens the system's
    // stores when it is made. Made by the first verifications instead, each
    // of the threads that start together makes one and all but one are
    // thrown away (Wine reads every store's certificates from the registry
    // for each). A root's chain is itself: nothing is fetched for it.
    const UniqueCertContext root(::CertEnumCertificatesInStore(roots.get(), nullptr));
    if (!root) return;  // no root at all: every chain ends untrusted, whoever builds it
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    UniqueCertChain chain;
    throw_last_error_if(!::CertGetCertificateChain(nullptr, root.get(), nullptr, nullptr, &para,
                                                   CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, chain.put()),
                        "CertGetCertificateChain", "Root");
}

FileAccess WinPlatform::file_access(const std::string& path) {
    PACL dacl = nullptr;
    UniqueSecurityDescriptor descriptor;
    const DWORD st = ::GetNamedSecurityInfoW(widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, &dacl, nullptr, descriptor.put());
    if (st != ERROR_SUCCESS) throw_win32(st, "GetNamedSecurityInfoW", path);
    FileAccess out;
    if (dacl == nullptr) {
        out.null_dacl = true;
        return out;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        throw_last_error_if(!::GetAce(dacl, i, &ace), "GetAce", path);
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Allow and deny entries carry the mask and the SID at the same places.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
        const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        UniqueLocalString sid;
        throw_last_error_if(!::ConvertSidToStringSidW(const_cast<DWORD*>(&entry->SidStart), sid.put()),
                            "ConvertSidToStringSidW", path);
        out.entries.push_back(AccessEntry{narrow(sid.get()), header->AceType == ACCESS_ALLOWED_ACE_TYPE, entry->Mask,
                                          (header->AceFlags & INHERIT_ONLY_ACE) != 0});
    }
    return out;
}

}  // namespace kolvari::win
