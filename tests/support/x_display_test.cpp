/*
 * Checks XDisplay from end to end. Each test starts its own server, launches the x_window fixture
 * on it through WindowProgram, finds the window by its title, and then drives it with focus, typed
 * text, keys or a click, or reads its pixels. The fixture's exit code and standard output show
 * that the input reached Qt. For colours, the tests compare counts of white and black pixels in
 * the window's upper half. The display is declared before the program because the program's
 * environment points at that display and the program must be destroyed first.
 */
#include "test_support.h"
#include "x_display.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using cv::test::fixtureFile;
using cv::test::XDisplay;

namespace {

// A program with a window titled `title` on the test's display.
class WindowProgram {
public:
    // Blocks in waitForWindow for up to its sixty-second default, so window stays empty when no
    // such window appeared; every test asserts on it before use.
    WindowProgram(const XDisplay& display, const std::string& title) {
        process.setProcessEnvironment(display.environment());
        process.start(QString::fromStdString(fixtureFile("x_window")),
                      {QString::fromStdString(title)});
        window = display.waitForWindow(title);
    }
    // Kills a fixture that a failed assertion left running, so it never outlives the display
    // declared before it.
    ~WindowProgram() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    QProcess process;
    std::optional<std::string> window; // once it is shown
};

} // namespace

TEST(XDisplayTest, AWindowIsFoundByItsTitleAndTakesTypedTextAndTheDefaultButtonsEnter) {
    XDisplay display;
    WindowProgram program(display, "Harness window");
    const auto& window = program.window;
    ASSERT_TRUE(window) << "no window titled \"Harness window\"";
    EXPECT_EQ(display.title(*window), "Harness window");
    EXPECT_TRUE(display.windows("^Harness").size() == 1);

    display.focus(*window);
    // With no window manager, focus takes effect only when the server reports it, and keys go to
    // the focused window, so typing waits for it.
    ASSERT_TRUE(cv::test::waitUntil([&] { return display.focusedWindow() == window; },
                                    std::chrono::seconds(30)));
    display.type("12,50");
    // The fixture prints its edit's text and exits with 0 when its default button takes Enter.
    display.key("Return");

    ASSERT_TRUE(program.process.waitForFinished(60000));
    EXPECT_EQ(program.process.exitCode(), 0);
    EXPECT_EQ(program.process.readAllStandardOutput().trimmed().toStdString(), "12,50");
    EXPECT_TRUE(display.waitForWindowGone("Harness window"));
}

TEST(XDisplayTest, AClickReachesTheButtonUnderTheMouse) {
    XDisplay display;
    WindowProgram program(display, "Harness click");
    const auto& window = program.window;
    ASSERT_TRUE(window);
    // The button fills the lower half of the window; click its middle.
    const auto [x, y, width, height] = display.geometry(*window);
    ASSERT_GT(width, 0);
    // Three quarters of the height is the middle of the lower half: a height of 200 gives y 150.
    display.click(*window, width / 2, height * 3 / 4);
    ASSERT_TRUE(program.process.waitForFinished(60000));
    EXPECT_EQ(program.process.exitCode(), 0);
}

// What the screen shows is read as a person sees it: the window's white edit field once the
// window is drawn, the text typed into it, nothing for a rectangle beyond the screen.
TEST(XDisplayTest, TheColoursOnTheScreenShowWhatTheWindowDraws) {
    XDisplay display;
    WindowProgram program(display, "Harness colours");
    const auto& window = program.window;
    ASSERT_TRUE(window);
    // The edit lies in the upper half of the window.
    const auto [x, y, width, height] = display.geometry(*window);
    // Reads the upper half afresh on each call, so each poll of waitUntil sees the latest frame.
    const auto countIn = [&](auto&& shade) {
        const std::vector<std::uint32_t> colours =
            display.colours(*window, 0, 0, width, height / 2);
        return std::count_if(colours.begin(), colours.end(), shade);
    };
    const auto white = [](std::uint32_t colour) { return colour == 0xFFFFFF; };
    const auto black = [](std::uint32_t colour) { return colour == 0x000000; };
    // White appears only once the window has painted its edit field.
    ASSERT_TRUE(cv::test::waitUntil([&] { return countIn(white) > 0; }, std::chrono::seconds(60)))
        << "the window is never drawn";
    // Typed text counts only as black beyond this baseline, since black may already be drawn
    // before typing.
    const auto blackBeforeTyping = countIn(black);

    display.focus(*window);
    ASSERT_TRUE(cv::test::waitUntil([&] { return display.focusedWindow() == window; },
                                    std::chrono::seconds(30)));
    display.type("MMMM");
    EXPECT_TRUE(cv::test::waitUntil([&] { return countIn(black) > blackBeforeTyping; },
                                    std::chrono::seconds(60)))
        << "the typed text is not seen";
    // A rectangle 4000 pixels wide runs past the screen's edge, so colours returns nothing.
    EXPECT_TRUE(display.colours(*window, 0, 0, 4000, 1).empty());

    display.key("Return");
    ASSERT_TRUE(program.process.waitForFinished(60000));
    EXPECT_EQ(program.process.readAllStandardOutput().trimmed().toStdString(), "MMMM");
}
