// The original edit masks in Qt's notation: the values stored by earlier versions are accepted
// by the editors as they stand.
#include "settings_grid_mask.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <stdexcept>

namespace cv::test {
namespace {

using namespace manager;

// Each case pairs a stored Delphi mask with its Qt form. Digit runs keep one required position:
// "00000" (all required) becomes "90000" (first required, rest optional), while "99999" (all
// optional) stays all optional as "00000". The ";1" field is dropped and the blank is kept, with
// "_" supplied when absent. Escaped literals stay escaped, and a literal that Qt reads as a mask
// character, such as x, gains a backslash.
TEST(SettingsGridMask, DigitRunsKeepOneRequiredPositionAndLiteralsStay) {
    struct Case {
        QString delphi;
        QString qt;
    };
    for (const Case& c : {
             Case{"099\\.099\\.099\\.099;1;_", "900.900.900.900;_"},
             Case{"99999;1;_", "00000;_"},
             Case{"00000;1;_", "90000;_"},
             Case{"90-0;1; ", "90-9; "},
             Case{"00", "90;_"},
             Case{"0\\A9 x;1;*", "9\\A0 \\x;*"},
         })
        EXPECT_EQ(TranslateDelphiEditMask(c.delphi), c.qt) << c.delphi.toStdString();

    // The three fixed masks expose both notations, stored and translated.
    EXPECT_EQ(AddressEditMask().qt, "900.900.900.900;_");
    EXPECT_EQ(PortEditMask().delphi, "99999;1;_");
    EXPECT_EQ(NumberEditMask().qt, "90000;_");
}

// Refused: letter positions, case shifts, a second field other than 1, a blank longer than one
// character, a fourth field, a trailing backslash and the colon.
TEST(SettingsGridMask, MasksBeyondDigitsAndLiteralsAreRefused) {
    for (const char* delphi :
         {"LL00;1;_", ">aaa;1;_", "000;0;_", "00;1;__", "00;1;_;x", "00\\", "99:99;1;_"})
        EXPECT_THROW(TranslateDelphiEditMask(delphi), std::invalid_argument) << delphi;
}

// A value saved earlier must fit the Qt mask as it is and come back unchanged; the empty port
// passes because every position in "00000" is optional.
TEST(SettingsGridMask, StoredValuesPassThroughTheEditorUnchanged) {
    struct Case {
        const EditMask* mask;
        QString stored;
    };
    for (const Case& c : {
             Case{&AddressEditMask(), "192.168.1.5"},
             Case{&AddressEditMask(), "10.0.0.1"},
             Case{&AddressEditMask(), "255.255.255.255"},
             Case{&PortEditMask(), "9500"},
             Case{&PortEditMask(), "1337"},
             Case{&PortEditMask(), "65535"},
             Case{&PortEditMask(), ""},
             Case{&NumberEditMask(), "45"},
             Case{&NumberEditMask(), "1"},
             Case{&NumberEditMask(), "99999"},
         }) {
        // A fresh editor for each case, so no mask or text carries over from the last one.
        QLineEdit editor;
        editor.setInputMask(c.mask->qt);
        editor.setText(c.stored);
        EXPECT_TRUE(editor.hasAcceptableInput()) << c.stored.toStdString();
        EXPECT_EQ(ValueOfMaskedText(editor.text(), editor.inputMask()), c.stored);
    }
}

TEST(SettingsGridMask, AnEditorLeftWithoutDigitsStandsForAnEmptyValue) {
    QLineEdit address;
    address.setInputMask(AddressEditMask().qt);
    // Unfilled positions are shown as nothing, leaving only the three literal dots.
    EXPECT_EQ(address.text(), "...");
    EXPECT_EQ(ValueOfMaskedText(address.text(), address.inputMask()), "");
    // A single digit is enough for the text to be returned as shown, dots included.
    EXPECT_EQ(ValueOfMaskedText("1...", address.inputMask()), "1...");
    EXPECT_EQ(ValueOfMaskedText("", NumberEditMask().qt), "");
    // Text that does not fit the mask is returned untouched.
    EXPECT_EQ(ValueOfMaskedText("a.b", "9\\.9;_"), "a.b");

    // An empty number row is not acceptable: Enter keeps the editor open.
    QLineEdit number;
    // "90000" requires its first digit, so the empty editor fails.
    number.setInputMask(NumberEditMask().qt);
    EXPECT_FALSE(number.hasAcceptableInput());
}

} // namespace
} // namespace cv::test
