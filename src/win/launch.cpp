// Starting programs: directly with an argument list, or a command line through cmd.exe.
#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>

#include "base/output_lines.h"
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

// How a child with redirected streams starts: its standard output and error
// are the given pipe ends, its input NUL, and it inherits those handles alone.
class Redirection {
public:
    Redirection(HANDLE out, HANDLE err)
        : null_in_(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr)) {
        if (null_in_) ::SetHandleInformation(null_in_.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        std::vector<HANDLE> inherit{out};
        if (err != out) inherit.push_back(err);
        if (null_in_) inherit.push_back(null_in_.get());
        list_.emplace(std::move(inherit));
        si_.StartupInfo.cb = sizeof si_;
        si_.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si_.StartupInfo.hStdInput = null_in_ ? null_in_.get() : nullptr;
        si_.StartupInfo.hStdOutput = out;
        si_.StartupInfo.hStdError = err;
        si_.lpAttributeList = list_->get();
    }
    STARTUPINFOEXW& info() { return si_; }
    // Once the child is started it has its own copy.
    void close_input() { null_in_.reset(); }

private:
    UniqueFileHandle null_in_;
    std::optional<InheritList> list_;
    STARTUPINFOEXW si_{};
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
    UniqueHandle thread;
};

Started start(const std::string& program, std::wstring command_line, STARTUPINFOEXW& si, bool inherit, DWORD flags) {
    PROCESS_INFORMATION pi{};
    const std::wstring app = widen(program);
    if (!::CreateProcessW(app.c_str(), command_line.data(), nullptr, nullptr, inherit ? TRUE : FALSE,
                          flags | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si.StartupInfo,
                          &pi))
        throw_win32(::GetLastError(), "CreateProcessW", program);
    return Started{UniqueHandle(pi.hProcess), UniqueHandle(pi.hThread)};
}

// A job that ends every process in it when it is closed, so that a command
// and whatever it started go together, whichever way this program leaves.
UniqueHandle make_kill_on_close_job() {
    UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    throw_last_error_if(!job, "CreateJobObjectW");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    throw_last_error_if(
        !::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits),
        "SetInformationJobObject");
    return job;
}

// Counts a streamed run while it lasts, for stop_commands().
class RunningCount {
public:
    explicit RunningCount(std::atomic<int>& count) : count_(count) { ++count_; }
    ~RunningCount() { --count_; }
    RunningCount(const RunningCount&) = delete;
    RunningCount& operator=(const RunningCount&) = delete;

private:
    std::atomic<int>& count_;
};

// As "cmd /c" does: the interpreter strips the outer quotes and runs the
// line with its operators (&&, start) intact.
std::wstring shell_command_line(const std::string& cmd, const std::string& command_line) {
    return widen("\"" + cmd + "\" /c \"" + command_line + "\"");
}

}  // namespace

CapturedRun WinPlatform::run_capture(const std::string& program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds timeout) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    Redirection redirection(out.write.get(), err.write.get());
    Started child = start(program, widen(build_command_line(program, args)), redirection.info(), true,
                          EXTENDED_STARTUPINFO_PRESENT);
    // Our copies of the child's ends must go, or the reads below never see the end.
    out.write.reset();
    err.write.reset();
    redirection.close_input();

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

StreamedRun WinPlatform::stream(const std::string& program, const std::wstring& command_line, const OutputLine& line,
                                std::chrono::milliseconds timeout) {
    throw_last_error_if(!stop_event_, "CreateEventW");
    const RunningCount running(streaming_);
    if (::WaitForSingleObject(stop_event_.get(), 0) == WAIT_OBJECT_0) return StreamedRun{StreamedRun::End::Stopped, 0};

    // One pipe for both streams keeps the tool's lines in the order it wrote them.
    Pipe out = make_pipe();
    Redirection redirection(out.write.get(), out.write.get());
    UniqueHandle job = make_kill_on_close_job();
    // Suspended until it is in the job, so that nothing it starts escapes it.
    Started child =
        start(program, command_line, redirection.info(), true, EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED);
    if (!::AssignProcessToJobObject(job.get(), child.process.get())) {
        const DWORD error = ::GetLastError();
        ::TerminateProcess(child.process.get(), 1);
        throw_win32(error, "AssignProcessToJobObject", program);
    }
    throw_last_error_if(::ResumeThread(child.thread.get()) == static_cast<DWORD>(-1), "ResumeThread", program);
    out.write.reset();
    redirection.close_input();

    // The lines are read apart from the wait, so that a command past its
    // deadline or asked to stop is ended however much it has yet to print.
    const UINT code_page = console_code_page_ != 0 ? console_code_page_ : ::GetOEMCP();
    std::exception_ptr reading_failed;
    std::thread reader([&, h = out.read.get()] {
        try {
            // A code page the system cannot decode at all leaves the bytes as
            // they are, for the lines to show them escaped.
            OutputLines lines(
                [code_page](std::string_view bytes) {
                    try {
                        return decode_code_page(bytes, code_page);
                    } catch (const std::exception&) {
                        return std::string(bytes);
                    }
                },
                line);
            char buf[4096];
            DWORD got = 0;
            while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) lines.feed(std::string_view(buf, got));
            lines.finish();
        } catch (...) {
            reading_failed = std::current_exception();
            ::TerminateJobObject(job.get(), 1);  // nobody takes its lines any more: the command goes too
        }
    });
    const long long ms = std::max<long long>(0, timeout.count());
    const DWORD deadline = ms >= static_cast<long long>(INFINITE) ? INFINITE : static_cast<DWORD>(ms);
    const HANDLE waits[] = {child.process.get(), stop_event_.get()};
    const DWORD waited = ::WaitForMultipleObjects(2, waits, FALSE, deadline);
    const DWORD wait_error = waited == WAIT_FAILED ? ::GetLastError() : 0;
    // Ended with what it started: its pipe's other ends are closed then, and the reader sees the end.
    ::TerminateJobObject(job.get(), 1);
    ::WaitForSingleObject(child.process.get(), INFINITE);
    reader.join();
    if (reading_failed) std::rethrow_exception(reading_failed);
    if (waited == WAIT_FAILED) throw_win32(wait_error, "WaitForMultipleObjects", program);
    if (waited == WAIT_TIMEOUT) return StreamedRun{StreamedRun::End::TimedOut, 0};
    if (waited == WAIT_OBJECT_0 + 1) return StreamedRun{StreamedRun::End::Stopped, 0};
    DWORD code = 0;
    throw_last_error_if(!::GetExitCodeProcess(child.process.get(), &code), "GetExitCodeProcess");
    return StreamedRun{StreamedRun::End::Exited, static_cast<int>(code)};
}

StreamedRun WinPlatform::run_streamed(const std::string& program, const std::vector<std::string>& args,
                                      const OutputLine& line, std::chrono::milliseconds timeout) {
    return stream(program, widen(build_command_line(program, args)), line, timeout);
}

StreamedRun WinPlatform::run_shell_streamed(const std::string& command_line, const OutputLine& line,
                                            std::chrono::milliseconds timeout) {
    const std::string cmd = join_path(system_dir(), "cmd.exe");
    return stream(cmd, shell_command_line(cmd, command_line), line, timeout);
}

bool WinPlatform::stop_commands() {
    if (stop_event_) ::SetEvent(stop_event_.get());
    return streaming_ > 0;
}

int WinPlatform::run_wait(const std::string& program, const std::vector<std::string>& args) {
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(STARTUPINFOW);
    Started child = start(program, widen(build_command_line(program, args)), si, false, 0);
    return static_cast<int>(wait_exit(child.process.get()));
}

int WinPlatform::run_shell(const std::string& command_line) {
    const std::string cmd = join_path(system_dir(), "cmd.exe");
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(STARTUPINFOW);
    Started child = start(cmd, shell_command_line(cmd, command_line), si, false, 0);
    return static_cast<int>(wait_exit(child.process.get()));
}

}  // namespace kolvari::win
