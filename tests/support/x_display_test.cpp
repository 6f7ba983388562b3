#include "test_support.h"
#include "x_display.h"

#include <QProcess>

#include <gtest/gtest.h>

using cv::test::fixtureFile;
using cv::test::XDisplay;

namespace {

// A program with a window on the test's display; its window is found by `title`.
class WindowProgram {
public:
    WindowProgram(const XDisplay& display, const std::string& title) {
        process.setProcessEnvironment(display.environment());
        process.start(QString::fromStdString(fixtureFile("x_window")),
                      {QString::fromStdString(title)});
    }
    ~WindowProgram() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    QProcess process;
};

} // namespace

TEST(XDisplayTest, AWindowIsFoundByItsTitleAndTakesTypedTextAndTheDefaultButtonsEnter) {
    XDisplay display;
    WindowProgram program(display, "Harness window");
    const auto window = display.waitForWindow("Harness window");
    ASSERT_TRUE(window) << "no window titled \"Harness window\"";
    EXPECT_EQ(display.title(*window), "Harness window");
    EXPECT_TRUE(display.windows("^Harness").size() == 1);

    display.focus(*window);
    ASSERT_TRUE(cv::test::waitUntil([&] { return display.focusedWindow() == window; },
                                    std::chrono::seconds(30)));
    display.type("12,50");
    display.key("Return");

    ASSERT_TRUE(program.process.waitForFinished(60000));
    EXPECT_EQ(program.process.exitCode(), 0);
    EXPECT_EQ(program.process.readAllStandardOutput().trimmed().toStdString(), "12,50");
    EXPECT_TRUE(display.waitForWindowGone("Harness window"));
}

TEST(XDisplayTest, AClickReachesTheButtonUnderTheMouse) {
    XDisplay display;
    WindowProgram program(display, "Harness click");
    const auto window = display.waitForWindow("Harness click");
    ASSERT_TRUE(window);
    // The button fills the lower half of the window; click its middle.
    const std::string geometry = display.xdotool({"getwindowgeometry", "--shell", *window});
    int width = 0;
    int height = 0;
    for (const QString& line : QString::fromStdString(geometry).split('\n')) {
        if (line.startsWith("WIDTH="))
            width = line.mid(6).toInt();
        if (line.startsWith("HEIGHT="))
            height = line.mid(7).toInt();
    }
    ASSERT_GT(width, 0);
    display.click(*window, width / 2, height * 3 / 4);
    ASSERT_TRUE(program.process.waitForFinished(60000));
    EXPECT_EQ(program.process.exitCode(), 0);
}
