// KX_VIM.so: the simulated terminal, offered as the VIM component's class and registered like
// the terminal maker's component (RegAsm /codebase).
#include "simulated_terminal.h"

#include "cv/platform/ascii.h"
#include "cv/platform/component.h"

namespace {

const cv::platform::ComponentClass kClasses[] = {
    {cv::vim::kVimComponentClassId.data(), cv::vim::kVimComponentClassName.data(), nullptr}};

cv::platform::ComponentObject* createTerminal(std::string_view classId) {
    if (!cv::platform::asciiEqualNoCase(classId, cv::vim::kVimComponentClassId))
        return nullptr;
    return new cv::vim_terminal::SimulatedTerminal;
}

} // namespace

CV_COMPONENT_EXPORTS(kClasses, createTerminal)
