// The configuration dialog on a real X display, used as a person uses it: `tillodesk info 100`
// opens it in the server's manager, and the test finds its windows by their titles and drives
// them with the mouse and the keyboard. Enter in the Name field or on the grid presses no button
// (the master selection stays shut and the master stays as it was), and a rename onto another
// solution's section is refused with a box while a rename onto a free name moves the section.
#include "client_home.h"
#include "test_support.h"
#include "x_display.h"

#include "cv/platform/profile_file.h"

#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cv::test {
namespace {

using ::testing::HasSubstr;

// Where the dialog's parts lie in its client area (it has a fixed layout of 893 x 405 pixels).
struct Point {
    int x;
    int y;
};
struct Area {
    int x;
    int y;
    int width;
    int height;
};
constexpr Point NameField{709, 49};
constexpr Point FirstGridRow{150, 64};
constexpr Point RegisterButton{560, 358};
constexpr Area RegisterCaption{596, 350, 56, 16};

constexpr const char* DialogTitle = "Configuration Corvane";
constexpr const char* MasterSelectionTitle = "Select Active Payment Solution";

class ConfigurationOnScreen : public ::testing::Test {
protected:
    // `tillodesk info 100` with its server on the display.
    void openDialog() {
        till_.setProcessEnvironment(screen_.environment());
        till_.setWorkingDirectory(QString::fromStdString(home_.dir()));
        till_.start(QString::fromStdString(homeFile("tillodesk")), {"info", "100"});
        ASSERT_TRUE(till_.waitForStarted());
        const auto window = screen_.waitForWindow(DialogTitle);
        ASSERT_TRUE(window) << "no window \"" << DialogTitle << "\"";
        dialog_ = *window;
    }
    void click(const std::string& window, Point at) const { screen_.click(window, at.x, at.y); }
    // Keys to the window, which takes the focus first.
    void keys(const std::string& window, const std::string& names) const {
        screen_.focus(window);
        ASSERT_TRUE(
            waitUntil([&] { return screen_.focusedWindow() == window; }, std::chrono::seconds(30)));
        screen_.key(names);
    }
    void typeName(const std::string& name) const {
        click(dialog_, NameField);
        keys(dialog_, "ctrl+a");
        screen_.type(name);
    }
    // The operator clicks Register once it shows that it can be pressed: the dialog enables it
    // after it has taken the typed name, which a loaded machine delays past a click sent at
    // once (a click on a disabled button is lost).
    void clickRegister() const {
        ASSERT_TRUE(waitUntil([this] { return registerLooksEnabled(); }, std::chrono::seconds(60)))
            << "Register stays disabled";
        click(dialog_, RegisterButton);
    }
    // Its caption drawn in black on the light face: disabled, the caption is light grey, and a
    // window not yet drawn is all black.
    bool registerLooksEnabled() const {
        const std::vector<std::uint32_t> caption =
            screen_.colours(dialog_, RegisterCaption.x, RegisterCaption.y, RegisterCaption.width,
                            RegisterCaption.height);
        const auto brightest = [](std::uint32_t colour) {
            return std::max({colour >> 16 & 0xFF, colour >> 8 & 0xFF, colour & 0xFF});
        };
        return std::any_of(caption.begin(), caption.end(),
                           [&](std::uint32_t colour) { return brightest(colour) < 0x60; }) &&
               std::any_of(caption.begin(), caption.end(),
                           [&](std::uint32_t colour) { return brightest(colour) > 0xD0; });
    }
    bool masterSelectionShown() const { return !screen_.windows(MasterSelectionTitle).empty(); }
    // The operator leaves the dialog with its Exit shortcut; the till prints the solution list
    // and ends.
    std::string exitDialog() {
        keys(dialog_, "ctrl+alt+x");
        EXPECT_TRUE(pumpUntil([this] { return till_.state() == QProcess::NotRunning; },
                              std::chrono::seconds(60)));
        return till_.readAllStandardOutput().toStdString();
    }
    void TearDown() override {
        if (till_.state() != QProcess::NotRunning) {
            till_.kill();
            till_.waitForFinished();
        }
    }
    std::string read(const std::string& section, const std::string& key) const {
        return platform::ProfileFile(home_.file("CV_Master.config"))
            .readString(section, key, "<none>");
    }

    ClientHome home_{ServerKind::RealManager};
    XDisplay screen_;
    QProcess till_;
    std::string dialog_;
};

TEST_F(ConfigurationOnScreen, EnterInTheNameFieldAndOnTheGridPressesNoButton) {
    home_.config("[Master]\nPaymentSolutionIndex=1\nStopAndShowErrorMessage=0\n"
                 "[KX_1_Front]\nName=Front\nIndex=1\nPaymentSolutionIndex=15\n"
                 "[KX_2_Back]\nName=Back\nIndex=2\nPaymentSolutionIndex=15\n");
    openDialog();
    click(dialog_, NameField);
    keys(dialog_, "Return");
    // A second Enter would have chosen in the master selection.
    keys(dialog_, "Return");
    click(dialog_, FirstGridRow);
    keys(dialog_, "Return");
    EXPECT_FALSE(masterSelectionShown());

    // With the master selection open the dialog's own Exit would not be reached.
    const std::string output = exitDialog();
    EXPECT_FALSE(masterSelectionShown());
    EXPECT_THAT(output, HasSubstr("\"KX_2_Back\""));
    EXPECT_EQ(read("Master", "PaymentSolutionIndex"), "1");
}

TEST_F(ConfigurationOnScreen, ARenameOntoAnotherSolutionsSectionIsRefusedWithABox) {
    // Nothing keeps two solutions from having the same Index.
    home_.config("[Master]\nPaymentSolutionIndex=2\nStopAndShowErrorMessage=0\n"
                 "[KX_2_Front]\nName=Front\nIndex=2\nPaymentSolutionIndex=15\nTimeout=11\n"
                 "[KX_2_Back]\nName=Back\nIndex=2\nPaymentSolutionIndex=15\nTimeout=22\n");
    openDialog();
    typeName("Back");
    clickRegister();
    const auto box = screen_.waitForWindow("Error");
    ASSERT_TRUE(box) << "no box refused the rename";
    EXPECT_THAT(screen_.windows("^Error$"), ::testing::SizeIs(1));
    keys(*box, "Return");
    ASSERT_TRUE(screen_.waitForWindowGone("Error"));
    EXPECT_EQ(read("KX_2_Back", "Timeout"), "22");
    EXPECT_EQ(read("KX_2_Front", "Timeout"), "11");

    // A free name moves the section.
    typeName("Lobby");
    clickRegister();
    ASSERT_TRUE(waitUntil([this] { return read("KX_2_Lobby", "Timeout") == "11"; },
                          std::chrono::seconds(60)));
    const std::string output = exitDialog();
    EXPECT_EQ(read("KX_2_Front", "Timeout"), "<none>");
    EXPECT_EQ(read("KX_2_Back", "Timeout"), "22");
    EXPECT_THAT(output, HasSubstr("\"KX_2_Lobby\""));
    EXPECT_THAT(output, HasSubstr("\"KX_2_Back\""));
}

} // namespace
} // namespace cv::test
