// Preloaded (LD_PRELOAD) by the tests into the processes they start, this hook lets them answer
// message boxes and script dialogs there; the product knows nothing of it.
//   CV_TEST_UI_ANSWERS            a queue of message-box answers (answer_queue.h)
//   CV_TEST_PAY_DIALOG_SCRIPT     the cashier's steps on the pay dialog (cashier_script.h)
//   CV_TEST_CONFIGURATION_SCRIPT  the operator's steps in the configuration dialog
//                                 (operator_script.h)
// It stands in for the platform's message box and asks the queue first, and tells a scripted
// dialog that a person is there to answer it (scripted_dialogs.cpp). The dialogs are driven
// by the widget part beside it (ui_hook_widgets.so), loaded into a program that uses Qt's
// widgets when a script variable is set. This part needs neither Qt nor the sanitizers, so it
// may be preloaded into any program.
#include "answer_queue.h"

#include "cv/platform/message_box.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using ShowMessageBox = int (*)(const std::string&, int, int);

bool variableSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

std::vector<std::string> loadedObjects() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            if (info->dlpi_name != nullptr && *info->dlpi_name != '\0')
                static_cast<std::vector<std::string>*>(found)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

bool usesQtWidgets() {
    for (const std::string& name : loadedObjects()) {
        if (name.find("/libQt6Widgets.so") != std::string::npos)
            return true;
    }
    return false;
}

void* widgetPart() {
    static void* part = [] {
        Dl_info self{};
        if (dladdr(reinterpret_cast<void*>(&widgetPart), &self) == 0 || self.dli_fname == nullptr)
            return static_cast<void*>(nullptr);
        std::string path = self.dli_fname;
        path = path.substr(0, path.rfind('/') + 1) + "ui_hook_widgets.so";
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            std::fprintf(stderr, "ui hook: %s\n", dlerror());
        return handle;
    }();
    return part;
}

void closeMessageBoxes(bool on) {
    using Switch = void (*)(int);
    if (void* part = widgetPart())
        if (auto closing = reinterpret_cast<Switch>(dlsym(part, "cv_test_close_message_boxes")))
            closing(on ? 1 : 0);
}

// The platform library's own showMessageBox, from whichever loaded object resolves it to
// another definition than this one: the library may have been loaded privately (dlopen), out
// of reach of the usual lookups. Looked up for each box, as the library may be unloaded.
class PlatformsOwn {
public:
    PlatformsOwn() {
        Dl_info self{};
        const auto own = reinterpret_cast<void*>(&cv::platform::showMessageBox);
        if (dladdr(own, &self) == 0 || self.dli_sname == nullptr)
            return;
        for (const std::string& name : loadedObjects()) {
            void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
            if (handle == nullptr)
                continue;
            void* found = dlsym(handle, self.dli_sname);
            if (found != nullptr && found != own) {
                handle_ = handle;
                function = reinterpret_cast<ShowMessageBox>(found);
                return;
            }
            dlclose(handle);
        }
    }
    ~PlatformsOwn() {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    PlatformsOwn(const PlatformsOwn&) = delete;
    PlatformsOwn& operator=(const PlatformsOwn&) = delete;

    ShowMessageBox function = nullptr;

private:
    void* handle_ = nullptr;
};

// The widgets to script are made after the QApplication, whose start runs the widget part's.
__attribute__((constructor)) void loadWidgetPartForScripts() {
    if ((variableSet("CV_TEST_PAY_DIALOG_SCRIPT") || variableSet("CV_TEST_CONFIGURATION_SCRIPT")) &&
        usesQtWidgets())
        widgetPart();
}

} // namespace

namespace cv::platform {

int showMessageBox(const std::string& textCp1252, int dialogType, int buttons) {
    const std::optional<int> queued = cv::test::takeQueuedAnswer();
    if (queued && *queued != 0)
        return *queued;
    const PlatformsOwn platform;
    if (platform.function == nullptr) {
        std::fprintf(stderr, "ui hook: the platform's showMessageBox is not loaded\n");
        std::abort();
    }
    // 0 closes the box without an answer, as a person would.
    if (queued)
        closeMessageBoxes(true);
    const int result = platform.function(textCp1252, dialogType, buttons);
    if (queued)
        closeMessageBoxes(false);
    return result;
}

} // namespace cv::platform
