// KX_VIM.so: the simulated terminal, offered as the VIM component's class and registered like
// the terminal maker's component (RegAsm /codebase).
#include "simulated_terminal.h"
#include "window_channel.h"
#include "window_process.h"

#include "cv/platform/application.h"
#include "cv/platform/ascii.h"
#include "cv/platform/component.h"
#include "cv/platform/files.h"
#include "cv/platform/library.h"

namespace {

const cv::platform::ComponentClass kClasses[] = {
    {cv::vim::kVimComponentClassId.data(), cv::vim::kVimComponentClassName.data(), nullptr}};

// The terminal's window is shown by its own program beside this library, where a person at the
// display answers it whatever the process that uses the terminal shows meanwhile.
cv::vim_terminal::TerminalDisplay desktopDisplay() {
    return {cv::platform::windowsReachAPerson,
            [](std::shared_ptr<cv::vim_terminal::TerminalWindow> window) {
                const std::string program = cv::platform::folderOf(cv::platform::libraryPathOf(
                                                reinterpret_cast<const void*>(&desktopDisplay))) +
                                            cv::vim_terminal::WindowProgramName;
                return std::static_pointer_cast<void>(
                    std::make_shared<cv::vim_terminal::WindowProcess>(program, std::move(window)));
            }};
}

cv::platform::ComponentObject* createTerminal(std::string_view classId) {
    if (!cv::platform::asciiEqualNoCase(classId, cv::vim::kVimComponentClassId))
        return nullptr;
    return new cv::vim_terminal::SimulatedTerminal(desktopDisplay());
}

} // namespace

CV_COMPONENT_EXPORTS(kClasses, createTerminal)
