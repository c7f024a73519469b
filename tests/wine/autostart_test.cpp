// The autostart probe on the real backend, in a seeded prefix: each location
// the probe reads, a shortcut made by the shell, a task definition in the
// task store, a service outside the Windows folder, and the signature of an
// exe signed with a throwaway self-signed certificate (untrusted, then
// trusted once the certificate is among the user's trusted roots) and the
// same exe changed. What it read is left in the build folder for the
// independent reader (autostart_test.check.py).
#include <windows.h>
#include <wincrypt.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/concerns.h"
#include "base/diag_log.h"
#include "com_environment.h"
#include "scan/probes.h"
#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"
#include "wine_support.h"

namespace kolvari {
namespace {

using namespace winetest;
using Strings = std::vector<std::string>;

const auto* const com_env = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

const std::string kRun32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kRunOnce = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const std::string kService = "SYSTEM\\CurrentControlSet\\Services\\KolvariPublicSvc";
const std::string kFolder = "C:\\KolvariAuto";
const std::string kCommonStartup = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
const std::string kServiceImage = "C:\\Users\\Public\\kolvari_svc.exe";

std::string task_dir() { return system_dir() + "\\Tasks\\Kolvari"; }
std::string user_startup() {
    return profile_dir() + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
}

void copy_file(const std::string& from, const std::string& to) {
    if (!CopyFileW(win::widen(from).c_str(), win::widen(to).c_str(), FALSE))
        throw std::runtime_error("CopyFileW " + to + ": " + win::system_message(GetLastError()));
}

// A shell link made by the shell itself, as an installer makes one.
void make_shortcut(const std::string& lnk, const std::string& target, const std::string& args) {
    win::ComPtr<IShellLinkW> link;
    win::throw_if_failed(
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void()),
        "CoCreateInstance");
    link->SetPath(win::widen(target).c_str());
    link->SetArguments(win::widen(args).c_str());
    win::ComPtr<IPersistFile> file;
    win::throw_if_failed(link->QueryInterface(IID_IPersistFile, file.put_void()), "QueryInterface");
    win::throw_if_failed(file->Save(win::widen(lnk).c_str(), TRUE), "IPersistFile::Save");
}

// Gives Users modify on a file, as a careless installer leaves it.
void grant_users_modify(const std::string& path) {
    PSID users = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-545", &users));
    EXPLICIT_ACCESSW ea{};
    ea.grfAccessPermissions = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
    ea.grfAccessMode = SET_ACCESS;
    ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    ea.Trustee.ptstrName = static_cast<LPWSTR>(users);
    PACL acl = nullptr;
    ASSERT_EQ(SetEntriesInAclW(1, &ea, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
    const DWORD st = SetNamedSecurityInfoW(const_cast<wchar_t*>(win::widen(path).c_str()), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    LocalFree(users);
    ASSERT_EQ(st, static_cast<DWORD>(ERROR_SUCCESS)) << win::system_message(st);
}

class AutostartWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_platform(&real);
        ASSERT_FALSE(diag_log().open(desktop_log_path()));
        master_concerns.clear();
        build = env_path("KOLVARI_BUILD_DIR");
        signer = read_file(build + "\\kolvari_signer.txt");
        make_dirs(kFolder);
        copy_file(build + "\\kolvari_signed.exe", kFolder + "\\signed.exe");
        copy_file(env_path("KOLVARI_STUB"), kFolder + "\\unsigned.exe");

        reg_set_text(HKEY_LOCAL_MACHINE, kRun32, "Kolvari AnyDesk 32",
                     "\"C:\\Program Files (x86)\\AnyDesk\\AnyDesk.exe\" --control");
        reg_set_text(HKEY_LOCAL_MACHINE, kRunOnce, "Kolvari Once", kFolder + "\\missing.exe /finish");
        make_dirs(kCommonStartup);
        copy_file(env_path("KOLVARI_STUB"), kCommonStartup + "\\kolvari_unsigned.exe");
        make_dirs(user_startup());
        make_shortcut(user_startup() + "\\Kolvari Signed.lnk", kFolder + "\\signed.exe", "--from-startup");
        make_dirs(task_dir());
        const std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Task version=\"1.2\" "
            "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
            "<RegistrationInfo><Author>Kolvari Tests</Author></RegistrationInfo>\r\n"
            "<Principals><Principal id=\"Author\"><UserId>S-1-5-18</UserId></Principal></Principals>\r\n"
            "<Settings><Enabled>true</Enabled><Hidden>true</Hidden></Settings>\r\n"
            "<Actions Context=\"Author\"><Exec><Command>" + kFolder + "\\signed.exe</Command>"
            "<Arguments>--task</Arguments></Exec></Actions>\r\n</Task>\r\n";
        const std::wstring wide = win::widen(xml);
        write_file(task_dir() + "\\Update", std::string("\xFF\xFE", 2) +
                                                std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2));
        copy_file(env_path("KOLVARI_STUB"), kServiceImage);
        reg_set_text(HKEY_LOCAL_MACHINE, kService, "ImagePath", "\"" + kServiceImage + "\" -service");
        reg_set_dword(HKEY_LOCAL_MACHINE, kService, "Type", 0x10);
        reg_set_dword(HKEY_LOCAL_MACHINE, kService, "Start", 3);
        reg_set_text(HKEY_LOCAL_MACHINE, kService, "ObjectName", "LocalSystem");
    }
    void TearDown() override {
        reg_delete_value(HKEY_LOCAL_MACHINE, kRun32, "Kolvari AnyDesk 32");
        reg_delete_value(HKEY_LOCAL_MACHINE, kRunOnce, "Kolvari Once");
        reg_delete_tree(HKEY_LOCAL_MACHINE, kService);
        remove_tree(kCommonStartup + "\\kolvari_unsigned.exe");
        remove_tree(user_startup() + "\\Kolvari Signed.lnk");
        remove_tree(task_dir());
        remove_tree(kServiceImage);
        remove_tree(kFolder);
        diag_log().close();
        remove_tree(desktop_log_path());
        master_concerns.clear();
    }

    static const Record* entry(const ResultList& rows, const std::string& name) {
        for (const Record& r : rows)
            if (r.text("Entry") == name) return &r;
        return nullptr;
    }
    static Strings cells(const Record* r, std::initializer_list<const char*> columns) {
        Strings out;
        for (const char* c : columns) out.push_back(r == nullptr ? "(no row)" : r->text(c));
        return out;
    }

    win::WinPlatform real;
    std::string build, signer;
};

TEST_F(AutostartWineTest, EachSeededEntryIsARowWithItsImageSignatureAndWriters) {
    grant_users_modify(kServiceImage);
    const ResultList rows = get_autostarts();

    EXPECT_EQ(cells(entry(rows, "Kolvari AnyDesk 32"), {"Location", "Image Path", "Exists", "Signature", "Scope", "Status"}),
              (Strings{"HKLM\\" + kRun32, "C:\\Program Files (x86)\\AnyDesk\\AnyDesk.exe", "No", "Unknown", "Machine",
                       "ALERT: Remote-access tool"}));
    EXPECT_EQ(cells(entry(rows, "Kolvari Once"), {"Location", "Command", "Image Path", "Exists", "Status"}),
              (Strings{"HKLM\\" + kRunOnce, kFolder + "\\missing.exe /finish", kFolder + "\\missing.exe", "No",
                       "ALERT: Image missing"}));
    EXPECT_EQ(cells(entry(rows, "kolvari_unsigned.exe"), {"Location", "Exists", "Signer", "Signature", "Scope"}),
              (Strings{kCommonStartup, "Yes", "", "Unsigned", "Machine"}));
    EXPECT_EQ(cells(entry(rows, "Kolvari Signed.lnk"), {"Location", "Command", "Image Path", "Signer", "Signature"}),
              (Strings{user_startup(), "\"" + kFolder + "\\signed.exe\" --from-startup", kFolder + "\\signed.exe", signer,
                       "Signed (untrusted)"}));
    EXPECT_EQ(cells(entry(rows, "Update (by Kolvari Tests) (hidden)"),
                    {"Location", "Command", "Image Path", "Signature", "Scope", "Enabled"}),
              (Strings{"Task Scheduler \\Kolvari\\Update", kFolder + "\\signed.exe --task", kFolder + "\\signed.exe",
                       "Signed (untrusted)", "S-1-5-18", "Yes"}));
    EXPECT_EQ(cells(entry(rows, "KolvariPublicSvc (service, start manual, LocalSystem)"),
                    {"Location", "Image Path", "Signature", "User-Writable", "Status"}),
              (Strings{"HKLM\\" + kService, kServiceImage, "Unsigned", "Yes", "ALERT: Unsigned in a user-writable place"}));
    const Strings concerns = master_concerns.entries();
    EXPECT_NE(std::find(concerns.begin(), concerns.end(),
                        "Security: Unsigned autostart in a user-writable place (" + kServiceImage + ")"),
              concerns.end());
    EXPECT_EQ(std::count_if(concerns.begin(), concerns.end(),
                            [](const std::string& c) { return c.find("Kolvari AnyDesk 32") != std::string::npos; }),
              0)
        << "the 32-bit Run key's concern is the Startup sheet's";

    // What the independent reader compares with the prefix's registry export and task file.
    nlohmann::json out = nlohmann::json::array();
    for (const Record& r : rows) {
        if (r.text("Entry").find("olvari") == std::string::npos) continue;
        nlohmann::json row = nlohmann::json::object();
        for (const auto& [name, value] : r.fields) row[name] = r.text(name);
        out.push_back(row);
    }
    write_file(build + "\\autostart_rows.json", out.dump(1));
    for (const auto& [key, file] : {std::pair{"HKLM\\" + kRun32, "autostart_run32.reg"},
                                    {"HKLM\\" + kRunOnce, "autostart_runonce.reg"},
                                    {"HKLM\\" + kService, "autostart_service.reg"}}) {
        const ChildRun exported = run_program("reg.exe export \"" + key + "\" \"" + build + "\\" + file + "\" /y");
        EXPECT_EQ(exported.exit_code, 0u) << key << exported.output;
    }
    copy_file(task_dir() + "\\Update", build + "\\autostart_task.xml");
}

// The throwaway certificate among the current user's trusted roots while
// this lives. Wine rebuilds the machine's Root store from the host's
// certificates whenever it is opened, dropping any other, but reads the
// user's Root store from the prefix's registry as Windows does; the chain
// engine trusts both.
class TrustedRoot {
public:
    explicit TrustedRoot(const std::string& der)
        : store_(::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root")) {
        if (store_ == nullptr) throw std::runtime_error("CertOpenStore: " + win::system_message(GetLastError()));
        if (!::CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                &added_))
            throw std::runtime_error("CertAddEncodedCertificateToStore: " + win::system_message(GetLastError()));
        // Written to the registry now, not when the store is closed, so that the chain engine reads it.
        if (!::CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr))
            throw std::runtime_error("CertControlStore: " + win::system_message(GetLastError()));
    }
    TrustedRoot(const TrustedRoot&) = delete;
    TrustedRoot& operator=(const TrustedRoot&) = delete;
    ~TrustedRoot() {
        ::CertDeleteCertificateFromStore(added_);  // frees the context too
        ::CertCloseStore(store_, 0);
    }

private:
    HCERTSTORE store_;
    PCCERT_CONTEXT added_ = nullptr;
};

TEST_F(AutostartWineTest, AnExeWhoseCertificateIsATrustedRootIsSigned) {
    const TrustedRoot trusted(read_file(build + "\\kolvari_signer.der"));
    const Record* row = entry(get_autostarts(), "Kolvari Signed.lnk");
    EXPECT_EQ(cells(row, {"Signer", "Signature"}), (Strings{signer, "Signed"}));
}

// The store the unattended scan opens early, on a thread of its own, opens
// here, and the verifications after it answer as they do without it.
TEST_F(AutostartWineTest, TheTrustedRootsOpenedEarlyLeaveEachSignatureAsItIs) {
    EXPECT_NO_THROW(real.open_trusted_roots());
    {
        TrustedRootsOpening early(real);
        early.wait();
    }
    EXPECT_EQ(cells(entry(get_autostarts(), "Kolvari Signed.lnk"), {"Signer", "Signature"}),
              (Strings{signer, "Signed (untrusted)"}));
}

TEST_F(AutostartWineTest, AnExeChangedAfterSigningIsInvalid) {
    EXPECT_EQ(cells(entry(get_autostarts(), "Kolvari Signed.lnk"), {"Signature"}), Strings{"Signed (untrusted)"});
    std::string tampered = read_file(kFolder + "\\signed.exe");
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x5A);
    write_file(kFolder + "\\signed.exe", tampered);
    // A new scan verifies it afresh: one verification per file and scan.
    EXPECT_EQ(cells(entry(get_autostarts(), "Kolvari Signed.lnk"), {"Signature"}), Strings{"Invalid"});
}

}  // namespace
}  // namespace kolvari
