/*
 * Checks the payment and order records from outside: what a new record holds, which text setters
 * cut quietly and which store the cut text and then throw ConversionError, the non-throwing
 * StoreResultText, getters of arrays with no end mark, flag bits, and order identifiers made from
 * the wall clock. The clock tests share the FixedClock fixture, which swaps in a fixed time and
 * puts the real clock back after each test. The last test passes records by pointer between two
 * loaded fixture libraries, so one module's objects are read and filled by the other.
 */
#include "cv/records.h"

#include "cv/platform/clock.h"
#include "cv/platform/library.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using cv::ConversionError;
using cv::TBasePayment;
using cv::TCVArticle;
using cv::TCVOrder;
using cv::TMakePayment;
using cv::TMakeRefund;

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

// Every byte of a record outside its defaults is zero.
template <typename Record> void expectZeroOutside(const Record& record, std::size_t from) {
    // The record is read as raw bytes from `from` to its end. Only the fields that hold defaults
    // are skipped.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (std::size_t i = from; i < sizeof(Record); ++i) {
        // The four bytes starting at CurrencyCode hold the default 752 and are not expected to be
        // zero.
        if (i >= offsetof(TBasePayment, CurrencyCode) &&
            i < offsetof(TBasePayment, CurrencyCode) + 4)
            continue;
        // ResponseEFT defaults to true, so its byte is not zero.
        if (i == offsetof(TBasePayment, ResponseEFT))
            continue;
        // ASSERT_EQ in a void helper stops at the first nonzero byte and names its offset.
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
}

// Both record kinds are checked through the base type, so the defaults come from the shared part.
TEST(PaymentRecords, NewRecordsHaveTheirDefaultsAndNothingElse) {
    TMakePayment payment;
    TMakeRefund refund;
    for (const TBasePayment* record :
         {static_cast<const TBasePayment*>(&payment), static_cast<const TBasePayment*>(&refund)}) {
        EXPECT_EQ(record->CurrencyCode, 752);
        EXPECT_TRUE(record->ResponseEFT);
        EXPECT_FALSE(record->AutoApprove);
        EXPECT_EQ(record->MaxWithdraw, 0);
        EXPECT_EQ(record->GetCashier(), "");
        EXPECT_EQ(record->GetResponseCustReceiptTxt(), "");
    }
    EXPECT_TRUE(payment.IsPayment());
    EXPECT_FALSE(refund.IsPayment());
    // Both calls start checking at byte 8. The first eight bytes are not checked.
    expectZeroOutside(payment, 8);
    expectZeroOutside(refund, 8);
}

// SetCashier keeps the first 255 of 300 characters and raises nothing. An empty text clears the
// field.
TEST(PaymentRecords, PlainTextSettersCutSilently) {
    TMakePayment payment;
    payment.SetCashier(std::string(300, 'c'));
    EXPECT_EQ(payment.GetCashier(), std::string(255, 'c'));
    payment.SetCashier("");
    EXPECT_EQ(payment.GetCashier(), "");
}

// A receipt reference names a receipt: one the field cannot hold is not cut to its first 255
// characters, which could name another receipt, but fills the field without an end mark, so it
// reads back longer than a reference may be. The field after it is untouched.
TEST(PaymentRecords, AReceiptReferenceTooLongIsNotCutButFillsItsField) {
    TMakePayment payment;
    payment.SetReceiptReference(std::string(255, 'r'));
    EXPECT_EQ(payment.GetReceiptReference(), std::string(255, 'r'));
    // 255 'r' and 45 's' read back as 256 characters, the 255 'r' and one 's', because the field
    // fills to its end with no end mark. The empty account shows the next field was not written.
    payment.SetReceiptReference(std::string(255, 'r') + std::string(45, 's'));
    EXPECT_EQ(payment.GetReceiptReference(), std::string(255, 'r') + "s");
    EXPECT_EQ(payment.GetAccount(), "");
    payment.SetReceiptReference("K-1");
    EXPECT_EQ(payment.GetReceiptReference(), "K-1");
}

// `limit` is how many characters the field keeps. `set` and `get` wrap member-function pointers.
// `overflowWords` is the tail of the error text.
struct ReportingCase {
    const char* name;
    std::size_t limit;
    std::function<void(TBasePayment&, std::string_view)> set;
    std::function<std::string(const TBasePayment&)> get;
    const char* overflowWords;
};

TEST(PaymentRecords, ReportingSettersStoreTheCutTextThenRaise) {
    const ReportingCase cases[] = {
        {"message", 255, &TBasePayment::SetResponseMessage, &TBasePayment::GetResponseMessage,
         "characters in Response Result, result is truncated! "},
        {"store receipt", 1023, &TBasePayment::SetResponseStoreReceiptTxt,
         &TBasePayment::GetResponseStoreReceiptTxt,
         "characters in Store receipt, result is truncated! "},
        {"customer receipt", 1023, &TBasePayment::SetResponseCustReceiptTxt,
         &TBasePayment::GetResponseCustReceiptTxt,
         "characters in Store receipt, result is truncated! "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMakePayment payment;
        const std::string exact(c.limit, 'x');
        EXPECT_NO_THROW(c.set(payment, exact));
        EXPECT_EQ(c.get(payment), exact);

        // The text is limit 'y' followed by limit+1 'z'. For the message that is 255 + 256 = 511
        // characters, so the error starts "511 exceeds the maximum (255)".
        const std::string tooLong = std::string(c.limit, 'y') + std::string(c.limit + 1, 'z');
        try {
            c.set(payment, tooLong);
            // ADD_FAILURE does not end the loop, so the stored text is still checked when nothing
            // is thrown.
            ADD_FAILURE() << "no error raised";
        } catch (const ConversionError& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::to_string(tooLong.size()) + " exceeds the maximum (" +
                          std::to_string(c.limit) + ") " + c.overflowWords);
        }
        // Only 'y' remains, which shows the text was cut at exactly the limit and stored before
        // the throw.
        EXPECT_EQ(c.get(payment), std::string(c.limit, 'y'));
    }
}

TEST(PaymentRecords, NonRaisingStoreReportsTheSameText) {
    TMakePayment payment;
    // StoreResultText returns an empty text on success and the error text on overflow, instead of
    // throwing.
    EXPECT_EQ(payment.StoreResultText(cv::ResultText::ResponseMessage, "ok"), "");
    const std::string report =
        payment.StoreResultText(cv::ResultText::CustReceipt, std::string(2000, 'r'));
    EXPECT_EQ(report,
              "2000 exceeds the maximum (1023) characters in Store receipt, result is truncated! ");
    // Of the 2000 characters, the first 1023 are stored.
    EXPECT_EQ(payment.GetResponseCustReceiptTxt(), std::string(1023, 'r'));
}

TEST(PaymentRecords, GetterOfAFullArrayWithoutZeroReturnsAllOfIt) {
    TMakePayment payment;
    // Filling the whole array leaves no zero byte, so the getters return the full 256 and 1024
    // bytes.
    std::memset(payment.ResponseAID, 'a', sizeof payment.ResponseAID);
    std::memset(payment.ResponseStoreReceiptTxt, 's', sizeof payment.ResponseStoreReceiptTxt);
    EXPECT_EQ(payment.GetResponseAID(), std::string(256, 'a'));
    EXPECT_EQ(payment.GetResponseStoreReceiptTxt(), std::string(1024, 's'));
}

TEST(PaymentRecords, BitSettersLeaveTheOtherBits) {
    TMakePayment payment;
    // All eight bits are set. Clearing the reversal bit gives 255 - 2 = 253, and the balance bit
    // stays set.
    payment.SetResponseFlags(255);
    payment.SetResponseIsReversal(false);
    EXPECT_EQ(payment.GetResponseFlags(), 253);
    EXPECT_TRUE(payment.GetRequestSaldo());
    // The multi-payment bit lives in the second flags byte, which goes from 0 to 1.
    payment.SetIsMultiPayment(true);
    EXPECT_EQ(payment.GetResponseFlagsII(), 1);
    // Flags 0x48 set the coupon bit, but neither the discount-coupon bit nor the signature bit.
    payment.SetResponseFlags(0x40 | 0x08);
    EXPECT_TRUE(payment.GetInfoIsCoupon());
    EXPECT_FALSE(payment.GetInfoIsDiscountCoupon());
    EXPECT_FALSE(payment.GetResponseVerifySignature());
}

// Each test sets a fixed wall-clock time. TearDown passes an empty function so that time does not
// carry into later tests.
class FixedClock : public ::testing::Test {
protected:
    void setTime(const QDateTime& time) {
        cv::platform::setWallClockForTesting([time] { return time; });
    }
    void TearDown() override { cv::platform::setWallClockForTesting({}); }
};

using OrderRecords = FixedClock;

// The identifier is day, hour, minute, second and milliseconds. 4 ms gives "04" in "0309050704",
// and 123 ms gives all three digits.
TEST_F(OrderRecords, NewOrderIdentifierHasTwoOrThreeMillisecondDigits) {
    TCVOrder order;
    setTime(QDateTime(QDate(2026, 5, 3), QTime(9, 5, 7, 4)));
    order.NewOrder();
    EXPECT_EQ(order.GetInternalReceiptID(), "0309050704");
    setTime(QDateTime(QDate(2026, 5, 3), QTime(9, 5, 7, 123)));
    order.NewOrder();
    EXPECT_EQ(order.GetInternalReceiptID(), "03090507123");
    EXPECT_EQ(order.ReceiptCommand, cv::ReceiptStart);
}

// A new order starts with ReceiptCommand 0. The first reference starts the receipt: the identifier
// comes from 24 18:30:00.250, earlier lines are cleared and the command becomes ReceiptStart.
TEST_F(OrderRecords, FirstReferenceStartsTheReceiptAndASecondChangesNothingElse) {
    setTime(QDateTime(QDate(2026, 12, 24), QTime(18, 30, 0, 250)));
    TCVOrder order;
    EXPECT_EQ(order.ReceiptCommand, 0);
    order.AddArticle(1);
    order.SetReceiptReference("K-17");
    EXPECT_EQ(order.GetInternalReceiptID(), "24183000250");
    EXPECT_EQ(order.ArticleCount(), 0) << "starting the receipt clears earlier lines";
    EXPECT_EQ(order.ReceiptCommand, cv::ReceiptStart);

    order.AddArticle(1)->SetArticleText("Kaffe");
    order.ReceiptCommand = cv::ReceiptCheck;
    setTime(QDateTime(QDate(2026, 12, 24), QTime(19, 0)));
    // A second reference, set at a later time, replaces only the reference. The identifier, lines
    // and command stay as they were.
    order.SetReceiptReference("K-18");
    EXPECT_EQ(order.GetReceiptReference(), "K-18");
    EXPECT_EQ(order.GetInternalReceiptID(), "24183000250");
    EXPECT_EQ(order.ArticleCount(), 1);
    EXPECT_EQ(order.ReceiptCommand, cv::ReceiptCheck);
}

// Lines are added numbered 1 to 20. GetArticle takes a zero-based index and returns null below 0
// and from 20 up.
TEST(OrderRecordsLines, LinesAreFoundByIndexAndOutsideIsNone) {
    TCVOrder order;
    for (int i = 1; i <= 20; ++i)
        order.AddArticle(i);
    EXPECT_EQ(order.ArticleCount(), 20);
    EXPECT_EQ(order.GetArticle(0)->ArticleLineNo, 1);
    EXPECT_EQ(order.GetArticle(19)->ArticleLineNo, 20);
    EXPECT_EQ(order.GetArticle(-1), nullptr);
    EXPECT_EQ(order.GetArticle(20), nullptr);
}

TEST(OrderRecordsLines, ArticleTextLimitsAndOrderMessage) {
    TCVArticle article;
    EXPECT_FALSE(article.IsUpdated);
    // Each article setter cuts quietly: 13 digits keep 10, 200 characters of text keep 150, and 40
    // barcode digits keep 30.
    article.SetVarukod("1234567890123");
    EXPECT_EQ(article.GetVarukod(), "1234567890");
    article.SetArticleText(std::string(200, 't'));
    EXPECT_EQ(article.GetArticleText().size(), 150u);
    article.SetBarCode(std::string(40, '7'));
    EXPECT_EQ(article.GetBarCode().size(), 30u);

    TCVOrder order;
    // The order's message setter throws like the payment's, yet still keeps the first 255
    // characters.
    EXPECT_THROW(order.SetResponseMessage(std::string(300, 'm')), ConversionError);
    EXPECT_EQ(order.GetResponseMessage(), std::string(255, 'm'));
}

// Records cross module boundaries by pointer: the creator's implementation answers.
TEST(RecordsAcrossModules, AnotherModuleAsksAndFillsTheCreatorsObjects) {
    // The creator library makes and frees the objects, and the reader library works on them
    // through its exported functions.
    auto creator = cv::platform::loadLibrary(cv::test::fixtureFile("record_creator.so"));
    auto reader = cv::platform::loadLibrary(cv::test::fixtureFile("record_reader.so"));
    ASSERT_NE(creator.handle, nullptr) << creator.error;
    ASSERT_NE(reader.handle, nullptr) << reader.error;
    // A missing symbol is reported by name and comes back as null.
    auto bind = [](void* handle, const char* name) {
        void* symbol = cv::platform::findSymbol(handle, name);
        EXPECT_NE(symbol, nullptr) << name;
        return symbol;
    };
    auto createPayment =
        reinterpret_cast<TBasePayment* (*)()>(bind(creator.handle, "CreatePayment"));
    auto createRefund = reinterpret_cast<TBasePayment* (*)()>(bind(creator.handle, "CreateRefund"));
    auto freePayment =
        reinterpret_cast<void (*)(TBasePayment*)>(bind(creator.handle, "FreePayment"));
    auto createOrder =
        reinterpret_cast<TCVOrder* (*)(int)>(bind(creator.handle, "CreateOrderWithLines"));
    auto freeOrder = reinterpret_cast<void (*)(TCVOrder*)>(bind(creator.handle, "FreeOrder"));
    auto askIsPayment =
        reinterpret_cast<bool (*)(const TBasePayment*)>(bind(reader.handle, "AskIsPayment"));
    auto answer = reinterpret_cast<void (*)(TBasePayment*)>(bind(reader.handle, "AnswerPayment"));
    auto countLines = reinterpret_cast<int (*)(const TCVOrder*)>(bind(reader.handle, "CountLines"));
    auto lineText =
        reinterpret_cast<const char* (*)(const TCVOrder*, int)>(bind(reader.handle, "LineText"));

    TBasePayment* payment = createPayment();
    TBasePayment* refund = createRefund();
    EXPECT_TRUE(askIsPayment(payment));
    EXPECT_FALSE(askIsPayment(refund));

    payment->SetAmount(125.5);
    // The reader answers the payment by setting success, the paid amount 125.5 and a tip of 5.
    answer(payment);
    EXPECT_TRUE(payment->ResponseIsSuccess);
    EXPECT_EQ(payment->ResponsePaidAmount, 125.5);
    EXPECT_EQ(static_cast<TMakePayment*>(payment)->Tip, 5);
    answer(refund);
    EXPECT_EQ(refund->GetResponseMessage(), "Godkänt");
    // Each object is freed by the module that created it.
    freePayment(payment);
    freePayment(refund);

    TCVOrder* order = createOrder(3);
    EXPECT_EQ(countLines(order), 3);
    EXPECT_STREQ(lineText(order, 2), "line 3");
    EXPECT_EQ(lineText(order, 3), nullptr);
    freeOrder(order);
    // The reader is unloaded before the creator.
    cv::platform::freeLibrary(reader.handle);
    cv::platform::freeLibrary(creator.handle);
}

} // namespace
