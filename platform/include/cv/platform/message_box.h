#pragma once

#include "cv/platform/export.h"

#include <functional>
#include <string>

namespace cv::platform {

// The one on-top message box of the system (MessageDlg with "stay on top"), with the values the
// exported functions take.

namespace MessageDialogType {
inline constexpr int Warning = 0;
inline constexpr int Error = 1;
inline constexpr int Information = 2;
inline constexpr int Confirmation = 3;
inline constexpr int Custom = 4; // no icon; so is any other number
} // namespace MessageDialogType

// Bits of the button set (a 16-bit set; higher bits are ignored).
namespace MessageButton {
inline constexpr int Yes = 1 << 0;
inline constexpr int No = 1 << 1;
inline constexpr int Ok = 1 << 2;
inline constexpr int Cancel = 1 << 3;
inline constexpr int Abort = 1 << 4;
inline constexpr int Retry = 1 << 5;
inline constexpr int Ignore = 1 << 6;
inline constexpr int All = 1 << 7;
inline constexpr int NoToAll = 1 << 8;
inline constexpr int YesToAll = 1 << 9;
inline constexpr int Help = 1 << 10; // shown, but pressing it does nothing: there is no help file
} // namespace MessageButton

// The button pressed.
namespace MessageResult {
inline constexpr int Ok = 1;
inline constexpr int Cancel = 2;
inline constexpr int Abort = 3;
inline constexpr int Retry = 4;
inline constexpr int Ignore = 5;
inline constexpr int Yes = 6;
inline constexpr int No = 7;
inline constexpr int All = 8;
inline constexpr int NoToAll = 9;
inline constexpr int YesToAll = 10;
} // namespace MessageResult

struct MessageBoxRequest {
    std::string textCp1252;
    int dialogType = MessageDialogType::Warning;
    int buttons = MessageButton::Ok;
};

// Shows the text (Windows-1252 bytes, shown as plain text) in a modal box that stays on top,
// centred on the screen, with the icon of the type and the buttons of the set, and returns the
// button pressed. A set without any button other than Help gets OK.
//
// Who answers, first match wins:
//  1. the answerer set by setMessageBoxAnswerer (its answer is returned as given);
//  2. nobody, on the offscreen or minimal platform or when no QApplication can exist: no one
//     could click, so the box is closed without an answer at once;
//  3. the user, through a real box (runModalMessageBox).
// Closed without an answer (also Escape or the window's close button): Cancel when the set has
// Cancel, else No when it has No, else its first button in bit order. Whoever answers, the text
// is also written in the process's log (process_log.h) first.
//
// Call it on the GUI thread; it creates the QApplication when the process has none.
CV_EXPORT int showMessageBox(const std::string& textCp1252, int dialogType, int buttons);

// Answers every box in this process instead of a user (tests); an empty function removes it.
CV_EXPORT void setMessageBoxAnswerer(std::function<int(const MessageBoxRequest&)> answerer);

// The real modal box of step 3, whatever the platform: for tests that drive the widget.
CV_EXPORT int runModalMessageBox(const MessageBoxRequest& request);

} // namespace cv::platform
