#include "run/console/std_output.h"

#include "win/wide.h"

namespace kolvari::win {

StdOutput::StdOutput(DWORD which) {
    HANDLE inherited = ::GetStdHandle(which);
    if (inherited != nullptr && inherited != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle(::GetCurrentProcess(), inherited, ::GetCurrentProcess(), inherited_.put(), 0, FALSE,
                          DUPLICATE_SAME_ACCESS))
        inherited = inherited_.get();
    if (inherited != nullptr && inherited != INVALID_HANDLE_VALUE) {
        const DWORD type = ::GetFileType(inherited);
        if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) {
            out_ = inherited;
            return;
        }
        DWORD mode = 0;
        if (type == FILE_TYPE_CHAR && ::GetConsoleMode(inherited, &mode)) {
            out_ = inherited;
            is_console_ = true;
            return;
        }
        if (type == FILE_TYPE_CHAR) {  // NUL and other character devices take bytes
            out_ = inherited;
            return;
        }
    }
    // Started from a console with nothing redirected: write to that console.
    // The first stream to attach to it starts a fresh line; the other finds
    // the process attached already.
    const bool attached = ::AttachConsole(ATTACH_PARENT_PROCESS) != 0;
    if (attached || ::GetLastError() == ERROR_ACCESS_DENIED) {
        console_.reset(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
        if (console_) {
            out_ = console_.get();
            is_console_ = true;
            if (attached) line("");  // the shell's prompt is already on the current line
        }
    }
}

void StdOutput::line(const std::string& utf8) {
    if (out_ == nullptr) return;
    if (is_console_) {
        const std::wstring text = widen(utf8) + L"\r\n";
        DWORD written = 0;
        ::WriteConsoleW(out_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const std::string bytes = utf8 + "\r\n";
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!::WriteFile(out_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
            written == 0)
            return;
        done += written;
    }
}

}  // namespace kolvari::win
