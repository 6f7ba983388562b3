// The form follows its dialog's logic and passes the cashier's input on (offscreen).
#include "test_support.h"

#include "extern_dialog.h"

#include "cv/language_binding.h"
#include "cv/platform/message_box.h"
#include "cv/platform/modal_form.h"
#include "cv/plugin/pay_dialog_form.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using cv::TMakePayment;
using cv::plugin::FormDoPay;
using cv::plugin::external::TFormExtern;

// The dialog is declared before the form because the form is built on it in the initializer list.
// The record is constructed before the body runs, so attaching it there is in order. A MaxWithdraw
// of -1 is the no-limit case, so the amount 80 can be changed freely.
struct FormFixture {
    FormFixture() : form(dialog) {
        record.Amount = 80;
        record.MaxWithdraw = -1;
        dialog.SetPaymentRecord(&record);
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    // Members are destroyed in reverse order, the record first, so the dialog is detached here and
    // never points at a destroyed record.
    ~FormFixture() { dialog.SetPaymentRecord(nullptr); }

    TFormExtern dialog;
    FormDoPay form;
    TMakePayment record;
};

TEST(PayDialogForm, KeypadAndKeysReachTheLogic) {
    FormFixture f;
    EXPECT_TRUE(f.form.AmountEdit()->hasFocus()) << "the activated dialog waits for the amount";
    EXPECT_EQ(f.form.AmountEdit()->text(), "80");
    // Traced: C empties the field, 9 gives "9", 5 gives "95", key 11 adds the decimal comma for
    // "95,", and the last 5 gives "95,5".
    QTest::mouseClick(f.form.NumKey(10), Qt::LeftButton); // C
    for (int key : {9, 5, 11, 5})
        QTest::mouseClick(f.form.NumKey(key), Qt::LeftButton);
    EXPECT_EQ(f.form.AmountEdit()->text(), "95,5");
    // The logic's screen model holds the same text as the edit, so keypad input reaches the dialog
    // and not only the widget.
    EXPECT_EQ(f.dialog.Screen().amountText, "95,5");

    f.form.AmountEdit()->setFocus();
    QTest::keyClick(f.form.AmountEdit(), Qt::Key_Return);
    EXPECT_EQ(f.dialog.ProcessState, cv::plugin::ProcessStates::Idle) << "Enter only moves on";
    EXPECT_TRUE(f.form.ConfirmButton()->hasFocus());

    // From here on any box is answered No and its text kept: Escape asks the cancel question of
    // resource text 2, and No leaves the form open with no modal result.
    cv::test::MessageBoxRecorder answers(cv::platform::MessageResult::No);
    QTest::keyClick(&f.form, Qt::Key_Escape);
    EXPECT_EQ(answers.texts, std::vector<std::string>{cv::ResourceText(2)});
    EXPECT_EQ(f.form.modalResult(), cv::platform::ModalResult::None);

    // Text set on the logic shows on the form's status panel without the form itself being
    // touched.
    f.dialog.SetStatusText("Terminal 3");
    EXPECT_EQ(f.form.StatusPanel()->text(), "Terminal 3");
}

TEST(PayDialogForm, ConfirmClickEndsTheModalRunWithTheTypedAmount) {
    FormFixture f;
    // A zero-time shot runs only once ShowModalInFront has entered its loop, so the input arrives
    // while the modal run waits; selecting all makes the typed text replace 80.
    QTimer::singleShot(0, [&] {
        f.form.AmountEdit()->selectAll();
        QTest::keyClicks(f.form.AmountEdit(), "81,5");
        QTest::mouseClick(f.form.ConfirmButton(), Qt::LeftButton);
    });
    EXPECT_EQ(f.dialog.ShowModalInFront(), cv::platform::ModalResult::Ok);
    EXPECT_TRUE(f.record.ResponseIsSuccess);
    // "81,5" is read with a comma as the decimal sign, giving 81.5.
    EXPECT_DOUBLE_EQ(f.record.ResponsePaidAmount, 81.5);
    EXPECT_FALSE(f.form.isVisible());
}

// Enter in the amount moves to Confirm; the next Enter, which reaches the focused button,
// presses it. Enter on a focused Cancel asks before it closes, as a click does.
TEST(PayDialogForm, EnterPressesTheFocusedButton) {
    {
        FormFixture f;
        QTimer::singleShot(0, [&] {
            QTest::keyClick(f.form.AmountEdit(), Qt::Key_Return);
            ASSERT_TRUE(f.form.ConfirmButton()->hasFocus());
            // The key goes to whichever widget has focus, as a real Enter would; the close below
            // ends the modal run if nothing was pressed, so a missed press fails on the result
            // instead of hanging.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            if (f.form.modalResult() == cv::platform::ModalResult::None)
                f.form.close(); // the second Enter pressed nothing
        });
        EXPECT_EQ(f.dialog.ShowModalInFront(), cv::platform::ModalResult::Ok);
        EXPECT_TRUE(f.record.ResponseIsSuccess);
        EXPECT_DOUBLE_EQ(f.record.ResponsePaidAmount, 80);
    }

    // The first fixture ended with its block, so this one starts from a fresh dialog and form.
    FormFixture again;
    cv::test::MessageBoxRecorder answers(cv::platform::MessageResult::No);
    again.form.CancelButton()->setFocus();
    // Key_Enter is the keypad Enter, the other key besides the Return used above.
    QTest::keyClick(again.form.CancelButton(), Qt::Key_Enter);
    EXPECT_EQ(answers.texts, std::vector<std::string>{cv::ResourceText(2)});
    EXPECT_EQ(again.form.modalResult(), cv::platform::ModalResult::None);
}

// The cashier script of a till without a person at the screen: each step waits until what it
// needs is shown, then goes the way of the cashier's own input.
TEST(PayDialogForm, CashierScriptTakesEachStepWhenItsControlIsShown) {
    cv::test::TempDir dir;
    // The script path is read while the fixture builds the form, so it is set just before and
    // removed right after, leaving later tests unscripted.
    cv::test::writeFile(dir.file("cashier.txt"), "wait Choose a card\noption1\nanswer 4711\n");
    ::setenv("CV_TEST_PAY_DIALOG_SCRIPT", dir.file("cashier.txt").c_str(), 1);
    FormFixture f;
    ::unsetenv("CV_TEST_PAY_DIALOG_SCRIPT");
    f.dialog.SetProcessState(cv::plugin::ProcessStates::Payment);

    f.dialog.ShowOption(1, true, "Nej", 1);
    f.dialog.AddDisplayText("Choose a card");
    // The event loop is pumped until the status shows the script's response; checking right after
    // AddDisplayText would come before the script has acted.
    EXPECT_TRUE(cv::test::pumpUntil(
        [&] { return f.dialog.GetStatusText() == "Execute Response Option 1"; }));

    // The answer waits for its field.
    f.dialog.HideOptions();
    // With the options hidden, option 2 brings the field the answer step waits for; 4711 is then
    // both typed into the field and sent as the response.
    f.dialog.ShowOption(2, true, "OK", -1);
    EXPECT_TRUE(cv::test::pumpUntil(
        [&] { return f.dialog.GetStatusText() == "Execute Response Option 4711"; }));
    EXPECT_EQ(f.dialog.Screen().answerText, "4711");
    f.dialog.SetProcessState(cv::plugin::ProcessStates::Idle);
}

} // namespace
