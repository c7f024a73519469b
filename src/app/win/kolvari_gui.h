// The main window. (Placeholder shape; the full window follows.)
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace kolvari {

class KolvariGUI {
public:
    KolvariGUI(HINSTANCE instance, std::optional<std::string> log_problem);
    int run(int show);

private:
    HINSTANCE instance_;
    std::optional<std::string> log_problem_;
};

}  // namespace kolvari
