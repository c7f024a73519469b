// Starting programs: directly with an argument list, or a command line through cmd.exe.
#include <algorithm>
#include <thread>

#include "win/command_line.h"
#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"

namespace kolvari::win {
namespace {

// Owns a PROC_THREAD_ATTRIBUTE_LIST that restricts inheritance to given handles,
// so a child started on one thread never holds pipe ends meant for another's.
class InheritList {
public:
    explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buffer_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
        if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size))
            throw_win32(::GetLastError(), "InitializeProcThreadAttributeList");
        initialised_ = true;
        if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            throw_win32(::GetLastError(), "UpdateProcThreadAttribute");
    }
    ~InheritList() {
        if (initialised_) ::DeleteProcThreadAttributeList(list_);
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<char> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool initialised_ = false;
};

struct Pipe {
    UniqueHandle read;
    UniqueHandle write;  // inheritable end for the child
};

Pipe make_pipe() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    throw_last_error_if(!::CreatePipe(&r, &w, &sa, 0), "CreatePipe");
    Pipe p{UniqueHandle(r), UniqueHandle(w)};
    ::SetHandleInformation(p.read.get(), HANDLE_FLAG_INHERIT, 0);
    return p;
}

std::string drain(HANDLE h) {
    std::string out;
    char buf[4096];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h, buf, sizeof buf, &got, nullptr) || got == 0) break;
        out.append(buf, got);
    }
    return out;
}

DWORD wait_exit(HANDLE process) {
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    throw_last_error_if(!::GetExitCodeProcess(process, &code), "GetExitCodeProcess");
    return code;
}

struct Started {
    UniqueHandle process;
};

Started start(const std::string& program, std::wstring command_line, STARTUPINFOEXW& si, bool inherit, DWORD flags) {
    PROCESS_INFORMATION pi{};
    const std::wstring app = widen(program);
    if (!::CreateProcessW(app.c_str(), command_line.data(), nullptr, nullptr, inherit ? TRUE : FALSE,
                          flags | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si.StartupInfo,
                          &pi))
        throw_win32(::GetLastError(), "CreateProcessW", program);
    UniqueHandle thread(pi.hThread);
    return Started{UniqueHandle(pi.hProcess)};
}

}  // namespace

CapturedRun WinPlatform::run_capture(const std::string& program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds timeout) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    UniqueFileHandle null_in(
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (null_in) ::SetHandleInformation(null_in.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    std::vector<HANDLE> inherit{out.write.get(), err.write.get()};
    if (null_in) inherit.push_back(null_in.get());
    InheritList list(inherit);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in ? null_in.get() : nullptr;
    si.StartupInfo.hStdOutput = out.write.get();
    si.StartupInfo.hStdError = err.write.get();
    si.lpAttributeList = list.get();

    Started child = start(program, widen(build_command_line(program, args)), si, true, EXTENDED_STARTUPINFO_PRESENT);
    // Our copies of the child's ends must go, or the reads below never see the end.
    out.write.reset();
    err.write.reset();
    null_in.reset();

    // Both pipes are drained at once so a child filling one never blocks, and
    // apart from the wait, so that a child past its deadline can be stopped.
    // The pipes end when the child does: it inherited their only other ends.
    std::string bytes;
    std::string ignored;
    std::thread out_reader([&bytes, h = out.read.get()] { bytes = drain(h); });
    std::thread err_reader([&ignored, h = err.read.get()] { ignored = drain(h); });
    const long long ms = std::max<long long>(0, timeout.count());
    const DWORD deadline = ms >= static_cast<long long>(INFINITE) ? INFINITE : static_cast<DWORD>(ms);
    const DWORD waited = ::WaitForSingleObject(child.process.get(), deadline);
    const DWORD wait_error = waited == WAIT_FAILED ? ::GetLastError() : 0;
    if (waited != WAIT_OBJECT_0) {
        ::TerminateProcess(child.process.get(), 1);
        ::WaitForSingleObject(child.process.get(), INFINITE);  // gone, so its pipe ends are closed
    }
    out_reader.join();
    err_reader.join();
    if (waited == WAIT_FAILED) throw_win32(wait_error, "WaitForSingleObject", program);
    const bool timed_out = waited == WAIT_TIMEOUT;
    DWORD code = 0;
    throw_last_error_if(!::GetExitCodeProcess(child.process.get(), &code), "GetExitCodeProcess");
    return CapturedRun{static_cast<int>(code),
                       decode_code_page(bytes, console_code_page_ != 0 ? console_code_page_ : ::GetOEMCP()), timed_out};
}

int WinPlatform::run_wait(const std::string& program, const std::vector<std::string>& args) {
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(STARTUPINFOW);
    Started child = start(program, widen(build_command_line(program, args)), si, false, 0);
    return static_cast<int>(wait_exit(child.process.get()));
}

int WinPlatform::run_shell(const std::string& command_line) {
    // As "cmd /c" does: the interpreter strips the outer quotes and runs the
    // line with its operators (&&, start) intact.
    const std::string cmd = join_path(system_dir(), "cmd.exe");
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(STARTUPINFOW);
    Started child = start(cmd, widen("\"" + cmd + "\" /c \"" + command_line + "\""), si, false, 0);
    return static_cast<int>(wait_exit(child.process.get()));
}

}  // namespace kolvari::win
