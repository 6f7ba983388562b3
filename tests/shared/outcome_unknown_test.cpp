#include "cv/outcome_unknown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace cv {
namespace {

using ::testing::StartsWith;

// Every kind is told in words that begin alike and name it; only a payment record with a
// receipt reference, whose repeat the manager answers or asks the cashier about, is told to be
// repeated. Any other kind carried out again would pay or pay back twice.
TEST(OutcomeUnknown, EveryKindBeginsAlikeAndOnlyARepeatThatAsksIsToldToRepeat) {
    const struct {
        const char* name;
        bool refund;
        std::uint8_t flags;
        double amount;
        const char* reference;
        const char* headline;
    } cases[] = {
        {"payment", false, 0, 10, "R1",
         "*** OUTCOME UNKNOWN: PAYMENT OF RECEIPT R1 - REPEAT THE RECEIPT"},
        {"payment without a reference", false, 0, 10, "",
         "*** OUTCOME UNKNOWN: PAYMENT - CHECK THE TERMINAL BEFORE TRYING AGAIN"},
        // The request file carries a reference without the blanks around it: one of blanks
        // alone reaches the manager as none, which cannot tell its repeat from a new payment.
        {"payment of a reference of blanks alone", false, 0, 10, "   ",
         "*** OUTCOME UNKNOWN: PAYMENT - CHECK THE TERMINAL BEFORE TRYING AGAIN"},
        {"refund of a reference of blanks alone", false, 0, -80, "   ",
         "*** OUTCOME UNKNOWN: REFUND - CHECK THE TERMINAL BEFORE TRYING AGAIN"},
        {"payment of a reference with blanks around", false, 0, 10, " C3 ",
         "*** OUTCOME UNKNOWN: PAYMENT OF RECEIPT C3 - REPEAT THE RECEIPT"},
        {"refund as a negative payment", false, 0, -10, "R2",
         "*** OUTCOME UNKNOWN: REFUND OF RECEIPT R2 - REPEAT THE RECEIPT"},
        {"card load", false, FlagRequestLoadAmountToCard, 10, "R3",
         "*** OUTCOME UNKNOWN: CARD LOAD OF RECEIPT R3 - REPEAT THE RECEIPT"},
        {"balance", false, FlagRequestSaldo, 0, "R4",
         "*** OUTCOME UNKNOWN: BALANCE REQUEST OF RECEIPT R4 - CHECK THE TERMINAL BEFORE TRYING "
         "AGAIN"},
        {"reversal", false, FlagResponseIsReversal, 10, "R5",
         "*** OUTCOME UNKNOWN: REVERSAL OF RECEIPT R5 - CHECK THE TERMINAL BEFORE TRYING AGAIN"},
        {"refund record", true, 0, 10, "R6",
         "*** OUTCOME UNKNOWN: REFUND OF RECEIPT R6 - CHECK THE TERMINAL BEFORE TRYING AGAIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMakePayment payment;
        TMakeRefund refund;
        TBasePayment& record = c.refund ? static_cast<TBasePayment&>(refund) : payment;
        record.SetReceiptReference(c.reference);
        record.SetAmount(c.amount);
        record.SetResponseFlags(c.flags);
        record.SetResponseIsSuccess(true);

        const std::string report = MarkOutcomeUnknown(record, "Avbruten ( Connection lost )");

        EXPECT_EQ(report, "");
        EXPECT_FALSE(record.ResponseIsSuccess);
        EXPECT_TRUE(record.GetResponseOutcomeUnknown());
        EXPECT_EQ(record.GetResponseMessage(),
                  std::string(c.headline) +
                      "\r\nNo result came back. Check the terminal's own record of it.\r\n"
                      "Avbruten ( Connection lost )");
        EXPECT_THAT(record.GetResponseMessage(), StartsWith(OutcomeUnknownText));
    }
}

// The reason why comes last: a message too long for the record loses it, never the headline.
TEST(OutcomeUnknown, AMessageTooLongLosesItsReasonFirst) {
    TMakePayment payment;
    payment.SetReceiptReference("R1");

    const std::string report = MarkOutcomeUnknown(payment, std::string(400, 'x'));

    EXPECT_NE(report, "");
    EXPECT_THAT(payment.GetResponseMessage(),
                StartsWith("*** OUTCOME UNKNOWN: PAYMENT OF RECEIPT R1 - REPEAT THE RECEIPT\r\n"
                           "No result came back. Check the terminal's own record of it.\r\nxxx"));
    EXPECT_TRUE(payment.GetResponseOutcomeUnknown());
}

} // namespace
} // namespace cv
