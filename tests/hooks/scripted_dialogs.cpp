// Stands in for the platform's dialogsReachAPerson: a dialog whose steps the tests script is
// answered, display or not, and so is one a test answers in its own process while it says so
// (scripted_dialogs.h). Linked into the test programs and preloaded with the hook into the
// processes they start; needs neither Qt nor the sanitizers.
#include "scripted_dialogs.h"

#include "cv/platform/application.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<int> peopleAtTheDisplay{0};

} // namespace

namespace cv::test {

PersonAtTheDisplay::PersonAtTheDisplay() {
    ++peopleAtTheDisplay;
}

PersonAtTheDisplay::~PersonAtTheDisplay() {
    --peopleAtTheDisplay;
}

} // namespace cv::test

namespace cv::platform {

bool dialogsReachAPerson() {
    const char* script = std::getenv("CV_TEST_CONFIGURATION_SCRIPT");
    if ((script != nullptr && *script != '\0') || peopleAtTheDisplay > 0)
        return true;
    // Otherwise the platform library's own answer: the next definition after this one.
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&dialogsReachAPerson), &self) == 0 ||
        self.dli_sname == nullptr)
        return false;
    using Own = bool (*)();
    const auto own = reinterpret_cast<Own>(dlsym(RTLD_NEXT, self.dli_sname));
    return own != nullptr && own();
}

} // namespace cv::platform
