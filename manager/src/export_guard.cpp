#include "export_guard.h"

#include "cv/language_binding.h"
#include "cv/platform/message_box.h"

namespace cv::manager {

void ShowExportException(const char* exportName, const char* message) noexcept {
    try {
        DoMessageDlgOnTop(std::string("** FAIL CV_MASTER *** \r\n") + exportName + " Exception " +
                              message,
                          platform::MessageDialogType::Error, platform::MessageButton::Abort);
    } catch (...) {
        // Nothing more can be told; the export still answers its failure result.
    }
}

} // namespace cv::manager
