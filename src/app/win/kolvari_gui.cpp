#include "app/win/kolvari_gui.h"

namespace kolvari {

KolvariGUI::KolvariGUI(HINSTANCE instance, std::optional<std::string> log_problem)
    : instance_(instance), log_problem_(std::move(log_problem)) {}

int KolvariGUI::run(int) { return 0; }

}  // namespace kolvari
