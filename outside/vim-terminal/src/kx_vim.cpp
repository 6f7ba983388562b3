// KX_VIM.so: the simulated terminal, offered as the VIM component's class and registered like
// the terminal maker's component (RegAsm /codebase).
#include "simulated_terminal.h"
#include "terminal_window_widget.h"

#include "cv/platform/application.h"
#include "cv/platform/ascii.h"
#include "cv/platform/component.h"
#include "cv/platform/library.h"

namespace {

const cv::platform::ComponentClass kClasses[] = {
    {cv::vim::kVimComponentClassId.data(), cv::vim::kVimComponentClassName.data(), nullptr}};

// A shown window and the calls queued for it run this library's code on the GUI thread, also
// after the terminal object is gone; so the first window keeps the library loaded for the rest
// of the process. Without that hold no window is shown.
bool keepLibraryLoaded() {
    static const bool kept =
        cv::platform::loadLibrary(
            cv::platform::libraryPathOf(reinterpret_cast<const void*>(&keepLibraryLoaded)))
            .handle != nullptr;
    return kept;
}

cv::vim_terminal::TerminalDisplay desktopDisplay() {
    return {[] { return cv::platform::windowsReachAPerson() && keepLibraryLoaded(); },
            cv::vim_terminal::showTerminalWindow};
}

cv::platform::ComponentObject* createTerminal(std::string_view classId) {
    if (!cv::platform::asciiEqualNoCase(classId, cv::vim::kVimComponentClassId))
        return nullptr;
    return new cv::vim_terminal::SimulatedTerminal(desktopDisplay());
}

} // namespace

CV_COMPONENT_EXPORTS(kClasses, createTerminal)
