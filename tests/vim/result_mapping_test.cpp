/*
 * Tests HandleResult, which maps a component's result onto the payment or refund record named in a
 * ResultContext and returns ResultEffects for the dialog. Each table row prepares a record with a
 * confirmed amount, flags and old texts. It then passes the block through WriteVimResultBlock and
 * ReadVimResultBlock, the way the plug-in receives it, and checks the record's fields, the tip,
 * the effects and the log. Fixed tests cover registration, settlement, an idle dialog, a failing
 * componentErrorText, and approvals whose amounts cannot be trusted; those raise PaidAmountUnknown
 * and leave the record as it was.
 */
#include "result_mapping.h"

#include "cv/log_file.h"
#include "cv/records.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace {

using namespace cv::vim;
using cv::TMakePayment;
using cv::TMakeRefund;

// A result as the component sends it: written into a block and read back, as the plug-in
// receives it.
VimResult throughBlock(const VimResult& fields) {
    // The round trip subjects every row to the same area limits and text conversion that a block
    // written by the component would go through.
    std::array<std::uint8_t, VimResultBlockSize> block;
    WriteVimResultBlock(fields, block);
    return ReadVimResultBlock(block);
}

VimResult approved() {
    VimResult result;
    result.ResultCode = 1;
    result.MessageText = "Godk\xe4nt";
    result.TotalAmount = 100;
    result.ReferenceText = "REF-4711";
    result.CustomerReceiptText = "KUNDENS EX\r\nVISA 100,00";
    result.StoreReceiptText = "BUTIKENS EX\r\nVISA 100,00";
    result.CardTypeText = "VISA";
    result.AidText = "A0000000031010";
    return result;
}

VimResult declined(std::int32_t code) {
    VimResult result;
    result.ResultCode = code;
    result.MessageText = "Nekad";
    result.ReferenceText = "REF-0000";
    result.CustomerReceiptText = "KUNDENS EX\r\nNEKAD";
    result.StoreReceiptText = "BUTIKENS EX\r\nNEKAD";
    result.CardTypeText = "VISA";
    return result;
}

// Takes the result by value and returns the changed copy, so a row can derive from approved() or
// declined() without affecting other rows.
template <typename Change> VimResult with(VimResult result, Change change) {
    change(result);
    return result;
}

// Fields the mapping must leave alone carry these values beforehand.
constexpr const char* kOldMessage = "old message";
constexpr const char* kOldReference = "old reference";
constexpr const char* kOldStoreReceipt = "old store receipt";
constexpr const char* kOldCustReceipt = "old customer receipt";
constexpr double kOldTip = 7;

struct RecordSetup {
    // payment false selects the TMakeRefund record; confirmed is written as ResponsePaidAmount
    // before mapping and flags as ResponseFlags.
    bool payment = true;
    double confirmed = 100;
    std::uint8_t flags = 0;
};

struct Expected {
    bool success = false;
    double paid = 0;
    std::string message{};
    std::string reference{};
    std::string custReceipt{};
    std::string storeReceipt{};
    bool verifySignature = false;
    // Checked only when set, and always against the payment object, which starts each row at
    // kOldTip.
    std::optional<double> tip{}; // payments only
    std::string errorText{};     // empty: none
    std::vector<std::string> logged{};
    std::vector<std::string> notLogged{};
};

struct MappingCase {
    const char* name;
    RecordSetup record;
    VimResult block;
    Expected expected;
};

const std::string kLong256(256, 'L');
const std::string kLong1024(1024, 'P');

// Approved texts as approved() writes them.
Expected approvedTexts(double paid) {
    // The tip stays kOldTip here, so a row expects the tip untouched unless it sets one.
    return {.success = true,
            .paid = paid,
            .message = "Godk\xe4nt",
            .reference = "REF-4711",
            .custReceipt = "KUNDENS EX\r\nVISA 100,00",
            .storeReceipt = "BUTIKENS EX\r\nVISA 100,00",
            .tip = kOldTip};
}

// Declined: paid nothing, no reference, the block's customer receipt, the store receipt kept.
Expected declinedTexts() {
    // The message and error text are the block's message, a newline, and the text
    // componentErrorText returns.
    return {.success = false,
            .paid = 0,
            .message = "Nekad\nKortet nekades",
            .reference = "",
            .custReceipt = "KUNDENS EX\r\nNEKAD",
            .storeReceipt = kOldStoreReceipt,
            .tip = kOldTip,
            .errorText = "Nekad\nKortet nekades"};
}

template <typename Change> Expected expect(Expected expected, Change change) {
    change(expected);
    return expected;
}

const MappingCase kCases[] = {
    {"ApprovedPaymentWithTip",
     {},
     with(approved(), [](VimResult& r) { r.TotalAmount = 120; }),
     expect(approvedTexts(100),
            [](Expected& e) {
                // Total 120 minus the confirmed 100 gives a tip of 20, while the paid amount stays
                // 100; the log writes amounts with a decimal comma.
                e.tip = 20;
                e.logged = {"## Dricks 20 Betalt 100 Totalt 120"};
            })},
    {"ApprovedPaymentWithTipInCents",
     {.confirmed = 125.5},
     with(approved(), [](VimResult& r) { r.TotalAmount = 130.25; }),
     expect(approvedTexts(125.5),
            [](Expected& e) {
                // 130.25 - 125.5 = 4.75 is the tip, computed without rounding error at cent level.
                e.tip = 4.75;
                e.logged = {"## Dricks 4,75 Betalt 125,5 Totalt 130,25"};
            })},
    {"TotalEqualToConfirmedLeavesTheTip",
     {},
     approved(),
     expect(approvedTexts(100), [](Expected& e) { e.notLogged = {"Dricks"}; })},
    // The card paid less than was asked: the record holds what it paid.
    {"TotalBelowConfirmedIsAPartialApproval",
     {},
     with(approved(), [](VimResult& r) { r.TotalAmount = 90; }),
     expect(approvedTexts(90),
            [](Expected& e) {
                // A total of 90 below the confirmed 100 is paid as 90, with a warning and no tip.
                e.logged = {"WARNING", "Partial approval: 90 of the confirmed 100 paid"};
                e.notLogged = {"Dricks"};
            })},
    {"PartialApprovalInCents",
     {.confirmed = 125.5},
     with(approved(), [](VimResult& r) { r.TotalAmount = 100.25; }),
     expect(approvedTexts(100.25),
            [](Expected& e) { e.logged = {"Partial approval: 100,25 of the confirmed 125,5"}; })},
    // A total of nothing is nothing paid, whatever was confirmed: told like a partial approval.
    {"TotalOfNothingIsNothingPaid",
     {},
     with(approved(), [](VimResult& r) { r.TotalAmount = 0; }),
     expect(approvedTexts(0),
            [](Expected& e) {
                e.logged = {"WARNING", "Partial approval: 0 of the confirmed 100 paid"};
                e.notLogged = {"Dricks"};
            })},
    {"ConfirmedZeroLeavesTheTip",
     {.confirmed = 0},
     with(approved(), [](VimResult& r) { r.TotalAmount = 50; }),
     expect(approvedTexts(0), [](Expected& e) { e.notLogged = {"Dricks"}; })},
    {"TotalJustBelowABillionGivesItsTip",
     {},
     with(approved(), [](VimResult& r) { r.TotalAmount = 999999999.99; }),
     expect(approvedTexts(100),
            [](Expected& e) {
                // 999999999.99 - 100 = 999999899.99; a total of exactly 1e9 raises instead, as a
                // later test shows.
                e.tip = 999999899.99;
                e.logged = {"## Dricks 999999899,99 Betalt 100 Totalt 999999999,99"};
            })},
    {"NegativeTotalIsWhatWasPaid",
     {},
     with(approved(), [](VimResult& r) { r.TotalAmount = -5; }),
     expect(approvedTexts(-5),
            [](Expected& e) {
                // On a payment a negative total is taken as paid, -5, and reported as a partial
                // approval.
                e.logged = {"WARNING", "Partial approval: -5 of the confirmed 100 paid"};
                e.notLogged = {"Dricks"};
            })},
    {"TipAboveTheAmountIsATip",
     {},
     with(approved(), [](VimResult& r) { r.TotalAmount = 200.01; }),
     expect(approvedTexts(100),
            [](Expected& e) {
                e.tip = 100.01;
                e.logged = {"## Dricks 100,01 Betalt 100 Totalt 200,01"};
            })},
    {"TipOfTheWholeAmountIsATip",
     {},
     with(approved(), [](VimResult& r) { r.TotalAmount = 200; }),
     expect(approvedTexts(100),
            [](Expected& e) {
                e.tip = 100;
                e.logged = {"## Dricks 100 Betalt 100 Totalt 200"};
            })},
    {"SignatureAskedOnlyByTheValueOne",
     {},
     with(approved(), [](VimResult& r) { r.VerifySignature = 1; }),
     expect(approvedTexts(100), [](Expected& e) { e.verifySignature = true; })},
    {"SignatureValueTwoIsNoSignature",
     {},
     with(approved(), [](VimResult& r) { r.VerifySignature = 2; }),
     approvedTexts(100)},
    {"ApprovedReversalIsPaidBackNegative",
     {.flags = cv::FlagResponseIsReversal},
     approved(),
     approvedTexts(-100)},
    {"PartlyApprovedReversalIsPaidBackWhatItTookBack",
     {.flags = cv::FlagResponseIsReversal},
     with(approved(), [](VimResult& r) { r.TotalAmount = 60; }),
     expect(approvedTexts(-60),
            [](Expected& e) { e.logged = {"Partial approval: 60 of the confirmed 100 paid"}; })},
    // Money going back is compared by its size: terminals differ in its sign.
    {"ReversalWithANegativeTotalIsPaidBackItsSize",
     {.flags = cv::FlagResponseIsReversal},
     with(approved(), [](VimResult& r) { r.TotalAmount = -60; }),
     approvedTexts(-60)},
    {"ReversalOfTheWholeAmountWithANegativeTotal",
     {.flags = cv::FlagResponseIsReversal},
     with(approved(), [](VimResult& r) { r.TotalAmount = -100; }),
     expect(approvedTexts(-100), [](Expected& e) { e.notLogged = {"WARNING"}; })},
    {"ReversalOfNothingPaysNothingBack",
     {.flags = cv::FlagResponseIsReversal},
     with(approved(), [](VimResult& r) { r.TotalAmount = 0; }),
     expect(approvedTexts(0),
            [](Expected& e) { e.logged = {"Partial approval: 0 of the confirmed 100 paid"}; })},
    {"ReversalAboveTheAmountIsNoTip",
     {.flags = cv::FlagResponseIsReversal},
     with(approved(), [](VimResult& r) { r.TotalAmount = 120; }),
     expect(approvedTexts(-100),
            [](Expected& e) {
                // A reversal pays back the negated size of the total, so 60 and -60 both give -60.
                // A total above the confirmed 100 stays at -100, is logged as going back, and is
                // never a tip.
                e.logged = {"TotalAmount 120 is more than the confirmed 100 going back"};
                e.notLogged = {"Dricks"};
            })},
    // A refund is a payment of a negative amount: also compared by size, and never a tip.
    {"RefundOfTheWholeAmount",
     {.confirmed = -50},
     with(approved(), [](VimResult& r) { r.TotalAmount = -50; }),
     expect(approvedTexts(-50),
            [](Expected& e) {
                // A refund confirmed at -50 counts a total of -50 or 50 as the whole amount: paid
                // -50, no warning, no tip.
                e.notLogged = {"WARNING", "Dricks"};
            })},
    {"RefundWithAPositiveTotal",
     {.confirmed = -50},
     with(approved(), [](VimResult& r) { r.TotalAmount = 50; }),
     expect(approvedTexts(-50),
            [](Expected& e) {
                e.notLogged = {"WARNING", "Dricks"};
            })},
    {"PartlyApprovedRefund",
     {.confirmed = -50},
     with(approved(), [](VimResult& r) { r.TotalAmount = 20.5; }),
     expect(approvedTexts(-20.5),
            [](Expected& e) { e.logged = {"Partial approval: -20,5 of the confirmed -50 paid"}; })},
    {"RefundOfNothing",
     {.confirmed = -50},
     with(approved(), [](VimResult& r) { r.TotalAmount = 0; }),
     expect(approvedTexts(0),
            [](Expected& e) { e.logged = {"Partial approval: 0 of the confirmed -50 paid"}; })},
    {"RefundAboveTheAmountIsNoTip",
     {.confirmed = -50},
     with(approved(), [](VimResult& r) { r.TotalAmount = -80; }),
     expect(approvedTexts(-50),
            [](Expected& e) {
                // A total of -80 goes beyond the confirmed -50: the paid amount stays -50 and the
                // excess is logged.
                e.logged = {"TotalAmount -80 is more than the confirmed -50 going back"};
                e.notLogged = {"Dricks"};
            })},
    {"ApprovedBalanceKeepsItsReceiptsInTheLogOnly",
     {.confirmed = 0, .flags = cv::FlagRequestSaldo},
     with(approved(), [](VimResult& r) { r.CustomerReceiptText = "SALDO 345,00"; }),
     expect(approvedTexts(0),
            [](Expected& e) {
                // A balance clears the message and both receipts in the record; their texts are
                // kept only in the log.
                e.message = "";
                e.custReceipt = "";
                e.storeReceipt = "";
                e.logged = {"SALDO REQUEST DO NOT ADD TEXT TO RECIEPT - BUTIKENS EX\r\nVISA "
                            "100,00 \r\n --------- Customer :  \r\nSALDO 345,00"};
            })},
    {"ApprovedCardLoad",
     {.confirmed = 50, .flags = cv::FlagRequestLoadAmountToCard},
     with(approved(), [](VimResult& r) { r.TotalAmount = 50; }),
     approvedTexts(50)},
    {"ApprovedRefundHasNoSignatureNorTip",
     {.payment = false, .confirmed = 25},
     with(approved(),
          [](VimResult& r) {
              // On the refund record the paid amount is the confirmed 25 despite a total of 40,
              // and VerifySignature 1 sets no signature.
              r.VerifySignature = 1;
              r.TotalAmount = 40;
          }),
     expect(approvedTexts(25),
            [](Expected& e) {
                e.tip.reset();
                e.notLogged = {"Dricks"};
            })},
    {"DeclinedPayment", {}, declined(0), declinedTexts()},
    {"DeclinedWithAnotherCode", {}, declined(-7), declinedTexts()},
    {"DeclinedReversalIsPaidNothing",
     {.flags = cv::FlagResponseIsReversal},
     declined(2),
     declinedTexts()},
    {"DeclinedRefund",
     {.payment = false, .confirmed = 25},
     declined(0),
     expect(declinedTexts(), [](Expected& e) { e.tip.reset(); })},
    // Texts at the full length of their areas are one character longer than the record's
    // fields: stored cut, with a warning, and the transaction still approved.
    {"ApprovedWithTextsLongerThanTheRecordHolds",
     {},
     with(approved(),
          [](VimResult& r) {
              r.MessageText = kLong256;
              r.ReferenceText = kLong256;
              r.CustomerReceiptText = kLong1024;
              r.StoreReceiptText = kLong1024;
          }),
     expect(approvedTexts(100),
            [](Expected& e) {
                // A 256-character text fills its area, but the record holds 255 characters and the
                // receipts 1023, so each is cut and logged while the approval stands.
                e.message = e.reference = kLong256.substr(0, 255);
                e.custReceipt = e.storeReceipt = kLong1024.substr(0, 1023);
                e.logged = {"256 exceeds the maximum (255) characters in Response Result",
                            "ResponseReference is cut to 255 characters",
                            "1024 exceeds the maximum (1023) characters in Store receipt"};
            })},
    {"DeclinedWithAnErrorTextLongerThanTheMessageHolds",
     {},
     with(declined(0), [](VimResult& r) { r.MessageText = kLong256; }),
     expect(declinedTexts(),
            [](Expected& e) {
                // The error text is 256 + 15 = 271 characters long, so it is logged as exceeding
                // 255 and stored cut to 255.
                e.errorText = kLong256 + "\nKortet nekades";
                e.message = e.errorText.substr(0, 255);
                e.logged = {"271 exceeds the maximum (255) characters in Response Result"};
            })},
};

// Test names say what a row is; the parameter print adds nothing.
void PrintTo(const MappingCase& row, std::ostream* out) {
    *out << row.name;
}

class ResultMappingTest : public ::testing::TestWithParam<MappingCase> {
protected:
    void SetUp() override { log = cv::TRWHandleLogFile::CreateDaily(folder.path(), "VIM"); }
    std::string logged() const { return cv::test::readFile(log->FileName()); }

    cv::test::TempDir folder;
    std::unique_ptr<cv::TRWHandleLogFile> log;
};

// One template serves both record types, since they share these setters; it sets the state the
// mapping must either overwrite or keep.
template <typename Record> void prepare(Record& record, const RecordSetup& setup) {
    record.SetResponsePaidAmount(setup.confirmed);
    record.SetResponseFlags(setup.flags);
    record.SetResponseMessage(kOldMessage);
    record.SetResponseReference(kOldReference);
    record.SetResponseStoreReceiptTxt(kOldStoreReceipt);
    record.SetResponseCustReceiptTxt(kOldCustReceipt);
}

TEST_P(ResultMappingTest, WritesTheOutcomeIntoTheRecord) {
    const MappingCase& row = GetParam();
    TMakePayment payment;
    TMakeRefund refund;
    // The tip is set on the payment object for every row, so refund rows can prove it stays
    // untouched.
    payment.SetTip(kOldTip);
    // The record pointer defaults to the refund, and only the chosen record is prepared.
    cv::TBasePayment* record = &refund;
    if (row.record.payment) {
        prepare(payment, row.record);
        record = &payment;
    } else {
        prepare(refund, row.record);
    }
    std::vector<std::int32_t> askedCodes;
    ResultContext context;
    context.processState = StatePayment;
    context.record = record;
    // Returns a fixed text and records every code it is asked for, so a row can check how often
    // and with which code the component is asked.
    context.componentErrorText = [&](std::int32_t code) {
        askedCodes.push_back(code);
        return std::string("Kortet nekades");
    };

    const ResultEffects effects = HandleResult(throughBlock(row.block), context, *log);

    const Expected& want = row.expected;
    EXPECT_EQ(record->ResponseIsSuccess, want.success);
    EXPECT_EQ(record->ResponsePaidAmount, want.paid);
    EXPECT_EQ(record->GetResponseMessage(), want.message);
    EXPECT_EQ(record->GetResponseReference(), want.reference);
    EXPECT_EQ(record->GetResponseCustReceiptTxt(), want.custReceipt);
    EXPECT_EQ(record->GetResponseStoreReceiptTxt(), want.storeReceipt);
    EXPECT_EQ(record->GetResponseVerifySignature(), want.verifySignature);
    // On approval the component's text is never asked for; on a decline it is asked for exactly
    // once, with code 1, whatever the result code.
    if (want.success) {
        EXPECT_EQ(record->GetResponseCardType(), row.block.CardTypeText);
        EXPECT_EQ(record->GetResponseAID(), row.block.AidText);
        EXPECT_EQ(effects.statusText, "PAID");
        EXPECT_FALSE(effects.errorText);
        EXPECT_TRUE(askedCodes.empty());
    } else {
        EXPECT_EQ(effects.errorText, want.errorText);
        EXPECT_EQ(askedCodes, std::vector<std::int32_t>{1});
    }
    if (want.tip) {
        EXPECT_EQ(payment.Tip, *want.tip);
    }
    // Whatever the outcome, the transaction ends: the dialog closes with OK.
    EXPECT_TRUE(effects.closeWithOk);
    EXPECT_TRUE(effects.clearExtraStatus);
    const std::string text = logged();
    for (const std::string& entry : want.logged)
        EXPECT_NE(text.find(entry), std::string::npos) << entry << "\nin:\n" << text;
    for (const std::string& entry : want.notLogged)
        EXPECT_EQ(text.find(entry), std::string::npos) << entry;
}

INSTANTIATE_TEST_SUITE_P(Rows, ResultMappingTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class HandleResultTest : public ResultMappingTest {};

// The exception's what() takes the place of the component's text; a warning is logged, and the
// payment is still declined with nothing paid and the dialog closed.
TEST_F(HandleResultTest, ComponentFailingToGiveItsTextStillDeclines) {
    TMakePayment payment;
    payment.SetResponsePaidAmount(100);
    ResultContext context;
    context.processState = StatePayment;
    context.record = &payment;
    context.componentErrorText = [](std::int32_t) -> std::string {
        throw std::runtime_error("component gone");
    };
    const ResultEffects effects = HandleResult(declined(0), context, *log);
    EXPECT_FALSE(payment.ResponseIsSuccess);
    EXPECT_EQ(payment.ResponsePaidAmount, 0);
    EXPECT_EQ(payment.GetResponseMessage(), "Nekad\ncomponent gone");
    EXPECT_EQ(effects.errorText, "Nekad\ncomponent gone");
    EXPECT_TRUE(effects.closeWithOk);
    EXPECT_NE(logged().find("WARNING   "), std::string::npos);
}

TEST_F(HandleResultTest, PaymentResultWithoutARecordStillEndsTheDialog) {
    ResultContext context;
    context.processState = StatePayment;
    // Without a record, an approval still gives "PAID" and closes the dialog.
    const ResultEffects effects = HandleResult(approved(), context, *log);
    EXPECT_TRUE(effects.closeWithOk);
    EXPECT_EQ(effects.statusText, "PAID");
}

TEST_F(HandleResultTest, RegistrationConfirmedNamesTheComponentVersionAndTerminal) {
    VimResult block = approved();
    // The block's AidText becomes the version hint "Ver 2.1" and its ReferenceText names the
    // terminal in the status; a registration does not close the dialog.
    block.AidText = "2.1";
    block.ReferenceText = "TLX0001 Verifone";
    ResultContext context;
    context.processState = StateRegistering;
    const ResultEffects effects = HandleResult(throughBlock(block), context, *log);
    EXPECT_EQ(effects.terminalRegistered, true);
    EXPECT_EQ(effects.logoHint, "Ver 2.1");
    EXPECT_EQ(effects.statusText, "Terminal TLX0001 Verifone");
    EXPECT_FALSE(effects.errorText);
    EXPECT_FALSE(effects.closeWithOk);
    EXPECT_NE(logged().find("INFO      "), std::string::npos);
    EXPECT_NE(logged().find("| Ver 2.1"), std::string::npos);
}

struct FailureCase {
    int state;
    std::int32_t code;
    std::string message;
    std::string errorText;
};

TEST_F(HandleResultTest, RefusedRegistrationAndFailedSettlementAlwaysHaveAnErrorText) {
    // When the block's message is empty, the error falls back to a text that names the failed step
    // and the result code.
    const FailureCase cases[] = {
        {StateRegistering, 0, "Terminal offline", "Terminal offline"},
        {StateRegistering, 0, "", "Registration failed, result code 0"},
        {StateSettlement, 3, "Avslut misslyckades", "Avslut misslyckades"},
        {StateSettlement, 3, "", "Settlement failed, result code 3"},
    };
    for (const FailureCase& row : cases) {
        SCOPED_TRACE(row.errorText);
        VimResult block = declined(row.code);
        block.MessageText = row.message;
        ResultContext context;
        context.processState = row.state;
        const ResultEffects effects = HandleResult(throughBlock(block), context, *log);
        EXPECT_EQ(effects.errorText, row.errorText);
        EXPECT_FALSE(effects.resultText);
        if (row.state == StateRegistering) {
            EXPECT_EQ(effects.terminalRegistered, false);
        }
    }
}

TEST_F(HandleResultTest, SettlementResultTextPrefersTheReportThenTheReceiptThenTheMessage) {
    struct Row {
        std::string reportText;
        std::string customerReceipt;
        std::string resultText;
    };
    // The report's text comes first, then the customer receipt, then the block's message; in the
    // last row the result text is "Done " with a trailing space, while the status is "Done".
    const Row rows[] = {
        {"from the report", "receipt", "from the report"},
        {"", "kortavslut receipt", "kortavslut receipt"},
        {"", "", "Done "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.resultText);
        VimResult block = approved();
        block.MessageText = "Done";
        block.CustomerReceiptText = row.customerReceipt;
        ResultContext context;
        context.processState = StateSettlement;
        context.resultText = row.reportText;
        const ResultEffects effects = HandleResult(throughBlock(block), context, *log);
        EXPECT_EQ(effects.resultText, row.resultText);
        EXPECT_EQ(effects.statusText, "Done");
        EXPECT_FALSE(effects.errorText);
    }
}

TEST_F(HandleResultTest, ResultWhileIdleIsKeptWholeInTheLogAndMapsNothing) {
    TMakePayment payment;
    payment.SetResponsePaidAmount(100);
    VimResult block = approved();
    block.TotalAmount = 120.5;
    ResultContext context;
    context.processState = StateIdle;
    context.record = &payment;
    // While idle nothing is mapped and the dialog stays open; the error text and the logged fields
    // keep the whole block, including the total 120.5 written as 120,5.
    const ResultEffects effects = HandleResult(throughBlock(block), context, *log);
    EXPECT_EQ(effects.errorText, "*** UNKNOWN MODE (TEST?) 0 Result 1 Message : Godk\xe4nt");
    EXPECT_FALSE(payment.ResponseIsSuccess);
    EXPECT_FALSE(effects.closeWithOk);
    const std::string text = logged();
    EXPECT_NE(text.find("ERROR     "), std::string::npos);
    for (const char* field : {"Result 1", "REF-4711", "120,5", "VISA"})
        EXPECT_NE(text.find(field), std::string::npos) << field;
}

// A block handled while a transaction runs is that transaction's result (earlier requests'
// results are kept out by their arrival): whatever its total, it is mapped.
TEST_F(HandleResultTest, TheRunningTransactionsResultIsMappedWhateverItsTotal) {
    struct Case {
        const char* name;
        bool refund;
        double sent;
        VimResult block;
        double paid;
        double tip;
    };
    // Sent 7 with a total of 100 pays 7 with a tip of 93; sent 150 with a total of 100 pays 100
    // with no tip. For refunds the record is the TMakeRefund, so the separate payment's tip is
    // expected to stay 0.
    const Case cases[] = {
        {"a total far above the amount", false, 7, approved(), 7, 93},
        {"a total below the amount", false, 150, approved(), 100, 0},
        {"the amount with a tip", false, 90, approved(), 90, 10},
        {"the amount itself", false, 100, approved(), 100, 0},
        {"a total of nothing", false, 55, with(approved(), [](VimResult& r) { r.TotalAmount = 0; }),
         0, 0},
        {"a decline without a total", false, 55, declined(5), 0, 0},
        {"a decline with another total", false, 55,
         with(declined(5), [](VimResult& r) { r.TotalAmount = 20; }), 0, 0},
        {"a balance", false, 0, with(approved(), [](VimResult& r) { r.TotalAmount = 300; }), 0, 0},
        {"a refund of the amount", true, -100,
         with(approved(), [](VimResult& r) { r.TotalAmount = -100; }), 100, 0},
        {"a refund with a payment's total", true, -40, approved(), 40, 0},
    };
    for (const Case& c : cases) {
        TMakePayment payment;
        TMakeRefund refund;
        // The cast gives both branches of the conditional the common base type, so one reference
        // can name either record.
        cv::TBasePayment& record = c.refund ? static_cast<cv::TBasePayment&>(refund) : payment;
        // Every record starts with a non-negative confirmed amount, including the refunds sent as
        // negative.
        record.SetResponsePaidAmount(std::fabs(c.sent));
        record.SetResponseMessage(kOldMessage);
        ResultContext context;
        context.processState = StatePayment;
        context.record = &record;
        context.componentErrorText = [](std::int32_t) { return std::string("text"); };
        const ResultEffects effects = HandleResult(throughBlock(c.block), context, *log);
        EXPECT_TRUE(effects.closeWithOk) << c.name;
        EXPECT_EQ(record.ResponseIsSuccess, c.block.ResultCode == 1) << c.name;
        EXPECT_DOUBLE_EQ(record.ResponsePaidAmount, c.paid) << c.name;
        EXPECT_DOUBLE_EQ(payment.Tip, c.tip) << c.name;
    }
    // None of these results, including the declines, is logged as one without a transaction.
    EXPECT_EQ(logged().find("RESULT WITHOUT TRANSACTION"), std::string::npos);
}

// An approval whose total is no amount (not finite, or from the limit on in size) does not say
// what the card paid, and neither does one of a confirmed amount that is no amount: it raises,
// for the dialog to end the payment as one of unknown outcome, and leaves the record as it was.
// Such a number is never rounded to cents. A balance's total is no money paid: it is mapped.
TEST_F(HandleResultTest, AnApprovalThatDoesNotSayWhatWasPaidRaisesAndWritesNothing) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        double confirmed;
        std::uint8_t flags;
        double total;
        const char* reason; // empty: mapped
    } cases[] = {
        {"a total that is not finite", 100, 0, infinity, "TotalAmount INF is no amount"},
        {"a total below all amounts", 100, 0, -infinity, "TotalAmount -INF is no amount"},
        {"a total that is no number", 100, 0, std::nan(""), "TotalAmount NAN is no amount"},
        {"a total of the limit", 100, 0, 1e9, "TotalAmount 1000000000 is no amount"},
        {"a negative total of the limit", 100, 0, -1e9, "TotalAmount -1000000000 is no amount"},
        {"a huge total", 100, 0, 1e300, "is no amount: what the card paid is unknown"},
        {"a reversal's total", 100, cv::FlagResponseIsReversal, 2e9, "is no amount"},
        {"a refund's total", -50, 0, -infinity, "is no amount"},
        {"a card load's total", 50, cv::FlagRequestLoadAmountToCard, 1e12, "is no amount"},
        {"a confirmed amount beyond any cents", 1e17, 0, 100,
         "The confirmed amount 1E17 is no amount"},
        {"a confirmed amount that is no number", std::nan(""), 0, 100,
         "The confirmed amount NAN is no amount"},
        {"a balance", 0, cv::FlagRequestSaldo, std::nan(""), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMakePayment payment;
        payment.SetResponsePaidAmount(c.confirmed);
        payment.SetResponseFlags(c.flags);
        payment.SetResponseMessage(kOldMessage);
        payment.SetResponseReference(kOldReference);
        payment.SetTip(kOldTip);
        ResultContext context;
        context.processState = StatePayment;
        context.record = &payment;
        const VimResult block =
            throughBlock(with(approved(), [&](VimResult& r) { r.TotalAmount = c.total; }));
        // An empty reason marks a row that must map; its first character is enough to tell.
        if (*c.reason == '\0') {
            EXPECT_TRUE(HandleResult(block, context, *log).closeWithOk);
            EXPECT_TRUE(payment.ResponseIsSuccess);
            continue;
        }
        try {
            HandleResult(block, context, *log);
            // Reached only if HandleResult returned instead of raising PaidAmountUnknown.
            ADD_FAILURE() << "mapped";
        } catch (const PaidAmountUnknown& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
        EXPECT_FALSE(payment.ResponseIsSuccess);
        EXPECT_EQ(payment.GetResponseMessage(), kOldMessage);
        EXPECT_EQ(payment.GetResponseReference(), kOldReference);
        EXPECT_EQ(payment.GetResponseFlags(), c.flags);
        EXPECT_EQ(payment.Tip, kOldTip);
        // A NaN confirmed amount is skipped here because NaN never compares equal to itself.
        if (!std::isnan(c.confirmed)) {
            EXPECT_EQ(payment.ResponsePaidAmount, c.confirmed);
        }
    }
    // No raising row may have logged a tip before it raised.
    EXPECT_EQ(logged().find("Dricks"), std::string::npos);
}

} // namespace
