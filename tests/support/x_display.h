#pragma once

#include "test_support.h"

#include <QProcessEnvironment>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cv::test {

// A private X server (Xvfb) for tests that use windows as a person does: windows are found by
// their titles and driven by keyboard and mouse through xdotool. The server ends with the
// object. There is no window manager: focus is given with focus(), and what Qt does itself
// (modality, default buttons, focus chains) is what the test sees.
class XDisplay {
public:
    // Starts the server; throws std::runtime_error when it cannot be started.
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    std::string name() const { return name_; } // ":<number>"

    // `base` with DISPLAY set to this server and Qt on its X11 platform.
    QProcessEnvironment
    environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

    // The id of a visible window whose title is `title`, once one is there.
    std::optional<std::string>
    waitForWindow(const std::string& title,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // Whether no visible window has the title `title` any more, within the limit.
    bool waitForWindowGone(const std::string& title,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // The ids of the visible windows whose titles match the regular expression `pattern`.
    std::vector<std::string> windows(const std::string& pattern) const;

    std::string title(const std::string& window) const;
    std::optional<std::string> focusedWindow() const;
    void focus(const std::string& window) const;
    // Keys as xdotool names them ("Return", "Tab", "shift+Tab", "space", "Escape"), sent to the
    // window that has the focus.
    void key(const std::string& keys) const;
    void type(const std::string& text) const;
    // A left click at x, y inside `window`.
    void click(const std::string& window, int x, int y) const;

    struct Geometry {
        int x = 0; // on the screen
        int y = 0;
        int width = 0;
        int height = 0;
    };
    Geometry geometry(const std::string& window) const;
    // The colours (0xRRGGBB, row by row) the screen shows in the rectangle at x, y inside
    // `window`, as a person would see them; empty when the rectangle leaves the screen.
    std::vector<std::uint32_t> colours(const std::string& window, int x, int y, int width,
                                       int height) const;

    // Runs xdotool with `arguments` on this display; its standard output, trimmed. Throws when
    // it fails or does not end in time.
    std::string xdotool(const std::vector<std::string>& arguments) const;

private:
    TempDir frameBuffer_; // Xvfb keeps its screen there, as an XWD file
    int serverPid_ = -1;
    std::string name_;
};

} // namespace cv::test
