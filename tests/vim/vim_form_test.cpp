// The VIM dialog's form follows its logic (offscreen), on the event loop's own timers: the
// extra status line over the logo, the component's version as the logo's hint, and a question
// of the terminal answered with the form's button.
#include "fake_vim_component.h"
#include "test_support.h"

#include "vim_dialog.h"

#include "cv/log_file.h"
#include "cv/plugin/pay_dialog_form.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using cv::test::FakeVimComponent;

// Returns the first descendant button whose caption matches exactly and that would be visible once
// the form is shown, or nullptr, so a caller can poll until a button appears.
QPushButton* shownButton(QWidget& form, const QString& caption) {
    for (QPushButton* button : form.findChildren<QPushButton*>())
        if (button->text() == caption && button->isVisibleTo(&form))
            return button;
    return nullptr;
}

TEST(VimForm, ShowsTheExtraStatusInPlaceOfTheLogoAndAnswersTheTerminal) {
    cv::test::TempDir home;
    // The configuration section is named KX_4_VIM and uses CRLF line endings; LoadConfiguration
    // below asks for that same section.
    cv::test::writeFile(home.file("CV_Master.config"), "[KX_4_VIM]\r\nName=Vim\r\nTimeout=20\r\n");
    auto log = cv::TRWHandleLogFile::CreateDaily(home.path(), "VIM");
    cv::vim::VimReportRouter router;
    auto component = std::make_shared<FakeVimComponent>();
    // The factory hands out the one fake every time, so the test can drive report on it and read
    // the responses the dialog sends back.
    cv::vim::TFormVIM dialog(cv::vim::VimDialogServices{
        *log, router, [component] { return std::shared_ptr<cv::vim::IVimComponent>(component); },
        home.path()});
    cv::plugin::FormDoPay form(dialog);
    form.show();

    ASSERT_TRUE(dialog.LoadConfiguration(home.file("CV_Master.config"), "KX_4_VIM"))
        << dialog.ErrorText;
    EXPECT_EQ(form.LogoImage()->toolTip(), "Ver 2.1");
    form.show();

    // Non-empty status text shows the label and hides the logo; the assertions after the "X" call
    // expect the reverse: label hidden, logo back.
    dialog.SetExtraStatus("SALDO REQUEST ");
    EXPECT_TRUE(form.ExtraStatusLabel()->isVisible());
    EXPECT_EQ(form.ExtraStatusLabel()->text(), "SALDO REQUEST ");
    EXPECT_FALSE(form.LogoImage()->isVisible());
    dialog.SetExtraStatus("X");
    EXPECT_FALSE(form.ExtraStatusLabel()->isVisible());
    EXPECT_TRUE(form.LogoImage()->isVisible());

    dialog.SetProcessState(2);
    // report returns at once with 1 while the buttons built from "Ja=1;Nej=2" appear later, so the
    // test pumps the event loop until the button is shown.
    EXPECT_EQ(component->report(cv::vim::VimReportKind::ReportDisplay, "Kvitto?", 3, "Ja=1;Nej=2"),
              1);
    ASSERT_TRUE(cv::test::pumpUntil([&] { return shownButton(form, "Nej") != nullptr; }));
    ASSERT_NE(shownButton(form, "Ja"), nullptr);
    QTest::mouseClick(shownButton(form, "Nej"), Qt::LeftButton);
    // Clicking "Nej" must send exactly its value "2" to the component.
    EXPECT_EQ(component->responses, std::vector<std::string>{"2"});
    dialog.SetProcessState(0);
    dialog.SetTerminalActive(false);
}

} // namespace
