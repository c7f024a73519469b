// The least a console tool does: print its version line and exit. What
// kolvaric.exe --version is measured against (bench/wine/startup.cpp); built
// as the programs are, with the same static runtime, and nothing else.
#include <windows.h>

int wmain() {
    static const char line[] = "Kolvari IT Toolkit 0.0\r\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof line - 1, &written, nullptr);
    return 0;
}
