/*
 * Exercises the file exchange between tills and a server that share one transaction folder. A
 * client reserves an id, which creates an empty owner-only request file. It writes a payment,
 * settle or order request there, and the server reads it and writes a result file and an answer
 * file under the same id. The client then reads the answer and the result, and checks that the
 * result names its own transaction and amount. The tests pin the on-disk form: a [DATA] section,
 * CRLF lines, comma decimals, encoded line breaks and fixed length limits. They also check which
 * files a reader refuses to open.
 */
#include "cv/amounts.h"
#include "cv/transaction_files.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace {

using namespace cv::transfiles;
using cv::platform::ProfileText;

// Collects every line handed to a LogLine so a test can compare logged output exactly. The
// callback returned by sink captures this, so the Lines object must outlive every call made
// through it.
struct Lines {
    std::vector<std::string> seen;
    LogLine sink() {
        return [this](const std::string& line) { seen.push_back(line); };
    }
};

// The cases show that only non-empty ids of ASCII letters and digits, at most 244 characters long,
// pass. An empty id, 245 characters, path separators, dots, blanks, a newline or bytes above 0x7F
// are all refused.
TEST(TransactionIds, OnlyLettersAndDigitsBecomeFileNames) {
    const struct {
        std::string id;
        bool safe;
    } cases[] = {{"99999", true},
                 {"00000888", true},
                 {"14142530567", true},
                 {"abcXYZ09", true},
                 {std::string(244, '7'), true},
                 {"", false},
                 {std::string(245, '7'), false},
                 {"../etc", false},
                 {"12 34", false},
                 {"12/34", false},
                 {"1234\n", false},
                 {"a.b", false},
                 {"\xE5\xE4", false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsSafeTransactionId(c.id), c.safe) << c.id;
    // The name builders join folder, id and suffix with no separator of their own, so the folder
    // must already end in a slash, as the result of TransactionFolder does.
    EXPECT_EQ(RequestFileName("/h/TRANSDATA/", "0123"), "/h/TRANSDATA/0123_In.dat");
    EXPECT_EQ(ResultFileName("/h/TRANSDATA/", "0123"), "/h/TRANSDATA/0123_Result.dat");
    EXPECT_EQ(AnswerFileName("/h/TRANSDATA/", "0123"), "/h/TRANSDATA/0123_Out.dat");
    EXPECT_EQ(TransactionFolder("/h/"), "/h/TRANSDATA/");
}

// Tills and terminals that share the folder and start in the same millisecond each get an id
// of their own, in the usual form; an id whose files an earlier transaction left is not taken.
TEST(TransactionIds, AReservedIdIsUniqueInItsFolder) {
    const cv::test::TempDir dir;
    const std::string folder = dir.path() + "/";
    const QDateTime moment(QDate(2026, 12, 5), QTime(9, 30, 25, 998));
    // An answer or result file left at a name makes that id taken, not only a request file.
    cv::test::writeFile(folder + "05093025999_Out.dat", "CANCEL\r\n");
    cv::test::writeFile(folder + "0509302600_Result.dat", "[DATA]\r\n");

    std::vector<std::string> ids;
    // Each pass stands for another till reserving at the same moment. The folder's contents are
    // the only thing that keeps the ids apart.
    for (int till = 0; till < 4; ++till) {
        const auto reserved = ReserveTransactionId(folder, moment);
        ASSERT_TRUE(reserved);
        ids.push_back(reserved->id);
    }

    // Traced: 998 ms is free and is taken. 999 ms has an _Out.dat, so the next candidate rolls
    // over to second 26 and 0 ms. That id, "0509302600", has a _Result.dat, so the next three
    // tills get 01, 02 and 03.
    EXPECT_EQ(ids,
              (std::vector<std::string>{"05093025998", "0509302601", "0509302602", "0509302603"}));
    for (const std::string& id : ids) {
        struct stat info {};
        ASSERT_EQ(::stat(RequestFileName(folder, id).c_str(), &info), 0) << id;
        // A reservation leaves its request file in place, readable and writable by the owner only.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(TransactionIdAt(QDateTime(QDate(2026, 12, 31), QTime(7, 5, 9, 40))), "3107050940");
}

// An id given up before its request was written takes its empty file with it, and nothing else:
// not a request written since, nor a file that someone else put at the name.
TEST(TransactionIds, GivingUpAnIdRemovesOnlyItsOwnEmptyFile) {
    // Each case changes the reserved path between reserving and giving up. Removal is expected
    // only when the name still holds the very empty file the reservation made.
    const struct {
        const char* name;
        std::function<void(const std::string& path)> meanwhile;
        bool removed;
    } cases[] = {
        {"nothing happened", [](const std::string&) {}, true},
        {"its request was written",
         [](const std::string& path) {
             ProfileText request;
             request.writeString("DATA", "ReceiptReference", "R1");
             ASSERT_TRUE(SaveTransactionFile(request, path));
         },
         false},
        {"another's empty reservation took the name",
         [](const std::string& path) {
             // The replacement is empty just like the reservation, so only the file's identity
             // tells the two apart.
             ASSERT_EQ(::unlink(path.c_str()), 0);
             cv::test::writeFile(path, "");
         },
         false},
        {"something was written into it",
         [](const std::string& path) { cv::test::writeFile(path, "[DATA]\r\n"); }, false},
        {"a link took the name",
         [](const std::string& path) {
             // The original moves aside and a symbolic link to it takes the name.
             // GiveUpTransactionId must neither remove the link nor follow it.
             ASSERT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0);
             ASSERT_EQ(::symlink((path + ".moved").c_str(), path.c_str()), 0);
         },
         false},
        {"it is gone already", [](const std::string& path) { ::unlink(path.c_str()); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::test::TempDir dir;
        const std::string folder = dir.path() + "/";
        const auto reserved = ReserveTransactionId(folder, QDateTime::currentDateTime());
        ASSERT_TRUE(reserved);
        const std::string path = RequestFileName(folder, reserved->id);
        c.meanwhile(path);
        struct stat before {};
        // lstat is used so that a link is seen as itself and not as its target.
        const bool existed = ::lstat(path.c_str(), &before) == 0;

        EXPECT_EQ(GiveUpTransactionId(folder, *reserved), c.removed);

        struct stat after {};
        const bool exists = ::lstat(path.c_str(), &after) == 0;
        // The file exists afterwards only if it was there before and GiveUpTransactionId did not
        // remove it.
        EXPECT_EQ(exists, existed && !c.removed);
        if (exists) {
            // The same inode proves the call left the file in place and did not replace it.
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
    }
}

TEST(TransactionIds, NoIdIsReservedInAFolderThatCannotBeWritten) {
    // Root bypasses the permission bits, so the read-only folder would not make reservation fail.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes every folder";
    const cv::test::TempDir dir;
    // 0500 leaves the owner read and search rights but no right to create files.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    std::string error;

    EXPECT_FALSE(ReserveTransactionId(dir.path() + "/", QDateTime::currentDateTime(), &error));

    // The error text names the request file that could not be created, followed by the system's
    // reason.
    EXPECT_NE(error.find("_In.dat: Permission denied"), std::string::npos) << error;
    ::chmod(dir.path().c_str(), 0700);
}

TEST(PaymentRequest, ClientWritesTheKeysInOrderWithCommaDecimals) {
    cv::TMakePayment payment;
    payment.SetPaymentSolutionIndex(2);
    payment.SetReceiptReference("K-1");
    payment.SetCashier("Åsa");
    payment.SetAmount(12.50);
    payment.SetVat(2.5);
    payment.SetTip(10);
    payment.SetIsMultiPayment(true);
    ProfileText file;
    // The terminal argument supplies ISMULTIPAYMENT and PaymentTerminalIndex. The payment itself
    // sets no terminal index.
    WritePaymentRequest(file, payment, "14142530567", {true, 2});
    // Every key is written in this fixed order, including empty and zero ones. Amounts use a comma
    // and drop trailing zeros, so 12.50 becomes "12,5", and Booleans are written as 0 or 1.
    EXPECT_EQ(file.content(), "[DATA]\r\n"
                              "ISMULTIPAYMENT=1\r\n"
                              "PaymentTerminalIndex=2\r\n"
                              "TransactionProcessID=14142530567\r\n"
                              "PaymentSolutionIndex=2\r\n"
                              "AutoApprove=0\r\n"
                              "ReceiptReference=K-1\r\n"
                              "Cashier=Åsa\r\n"
                              "Account=\r\n"
                              "Amount=12,5\r\n"
                              "Vat=2,5\r\n"
                              "CurrencyCode=752\r\n"
                              "ResponseFlags=0\r\n"
                              "ResponseFlagsII=1\r\n"
                              "ResponseReference=\r\n"
                              "ResponseAID=\r\n"
                              "ResponseType=0\r\n"
                              "CurrentProcessStatus=0\r\n"
                              "MaxWithdraw=0\r\n"
                              "MaxWithdrawErrorMsg=\r\n"
                              "Cashback=0\r\n"
                              "Tip=10\r\n"
                              "ResponseIsReversal=0\r\n"
                              "RequestSaldo=0\r\n"
                              "RequestLoadAmountToCard=0\r\n");
}

TEST(PaymentRequest, ServerResetsTheResponseAndReadsTheRequest) {
    cv::TMakePayment sent;
    sent.SetAmount(125.5);
    sent.SetCashback(50);
    sent.SetReceiptReference("R9");
    sent.SetResponseReference("ORIGINAL-REF");
    sent.SetResponseIsReversal(true);
    ProfileText file;
    WritePaymentRequest(file, sent, "01020304050", {});

    cv::TMakePayment server;
    // The server object starts with a finished response from an earlier transaction. Reading the
    // request must clear it, as the checks on the next lines show.
    server.SetResponseIsSuccess(true);
    server.SetResponseMessage("old");
    server.SetResponseCustReceiptTxt("old receipt");
    server.CurrentProcessStatus = 20;
    const RequestTerminal terminal = ReadPaymentRequest(file, server);
    EXPECT_FALSE(terminal.multiPayment);
    EXPECT_EQ(terminal.terminalSlot, 1) << "the slot defaults to 1";
    EXPECT_EQ(server.PaymentTerminalIndex, 0) << "the field defaults to 0";
    EXPECT_FALSE(server.ResponseIsSuccess);
    EXPECT_EQ(server.GetResponseMessage(), "");
    EXPECT_EQ(server.GetResponseCustReceiptTxt(), "");
    EXPECT_FALSE(server.ResponseEFT);
    EXPECT_EQ(server.CurrentProcessStatus, 0);
    EXPECT_EQ(server.Amount, 125.5);
    EXPECT_EQ(server.Cashback, 50);
    EXPECT_EQ(server.GetResponseReference(), "ORIGINAL-REF");
    EXPECT_TRUE(server.GetResponseIsReversal()) << "from the Boolean key while ResponseFlags is 0";
}

// One case of the flag rule. The ResponseFlags text is left out of the file when empty, the two
// Booleans are written as keys, and expected is the flags byte both readers must yield.
struct FlagCase {
    const char* flags;
    bool verifyKey;
    bool reversalKey;
    std::uint8_t expected;
};

// A non-zero ResponseFlags is taken as the byte. When it is zero or missing,
// ResponseVerifySignature gives bit 0 and ResponseIsReversal gives bit 1. For example, "261" is
// 256 + 5, and only the low byte 5 counts.
TEST(FlagRule, TheWholeByteWinsOverTheBooleanKeys) {
    const FlagCase cases[] = {
        {"5", false, true, 5},   // bits 0 and 2, whatever the keys say
        {"0", true, true, 3},    // bits 0 and 1 from the keys
        {"", false, true, 2},    // missing counts as 0
        {"261", false, false, 5} // only the low byte of a number counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        ProfileText result;
        // Writing no key for the empty text makes that case test a missing key rather than an
        // empty value.
        if (*c.flags)
            result.writeString("DATA", "ResponseFlags", c.flags);
        result.writeBool("DATA", "ResponseVerifySignature", c.verifyKey);
        result.writeBool("DATA", "ResponseIsReversal", c.reversalKey);
        cv::TMakePayment client;
        // The result reader and the request reader must follow the same rule, so each case runs
        // through both.
        ReadPaymentResult(&result, client, nullptr, {}, {});
        EXPECT_EQ(client.ResponseFlags, c.expected);
        cv::TMakePayment server;
        ReadPaymentRequest(result, server);
        EXPECT_EQ(server.ResponseFlags, c.expected);
    }
}

TEST(PaymentResult, RoundTripsMessageReceiptsAndSwedishTextThroughAFile) {
    cv::TMakePayment server;
    server.SetResponseIsSuccess(true);
    server.SetResponseMessage("Godk\xE4nt\r\nTack f\xF6r k\xF6pet");
    server.SetResponsePaidAmount(135.5);
    server.SetTip(10);
    server.SetResponseCardType("VISA");
    server.SetResponseCustReceiptTxt("KUNDKVITTO\r\n\r\n   Belopp 135,50\nSlut");
    // 1023 characters is the most a receipt holds, as the truncation test below shows, so this
    // text must arrive whole.
    server.SetResponseStoreReceiptTxt(std::string(1023, 'S'));
    server.SetResponseEFT(true);
    ProfileText written;
    Lines serverLog;
    WritePaymentResult(written, server, "0102", server.Amount, {}, nullptr, serverLog.sink());
    EXPECT_TRUE(serverLog.seen.empty());
    cv::test::TempDir folder;
    // Going through a real file shows that the Latin-1 bytes and the receipt sections survive
    // being saved and loaded.
    ASSERT_TRUE(SaveTransactionFile(written, folder.file("0102_Result.dat")));
    const auto file = ProfileText::load(folder.file("0102_Result.dat"));
    ASSERT_TRUE(file);

    cv::TMakePayment client;
    // A tip that the result carries overrides the client's own 99.
    client.SetTip(99);
    Lines clientLog;
    EXPECT_TRUE(ReadPaymentResult(&*file, client, nullptr, clientLog.sink(), clientLog.sink()));
    EXPECT_EQ(client.GetResponseMessage(), "Godk\xE4nt\r\nTack f\xF6r k\xF6pet");
    EXPECT_EQ(client.ResponsePaidAmount, 135.5);
    EXPECT_EQ(client.Tip, 10);
    EXPECT_EQ(client.GetResponseCardType(), "VISA");
    EXPECT_TRUE(client.ResponseEFT);
    // The empty middle line stays; leading blanks of a line do not travel.
    EXPECT_EQ(client.GetResponseCustReceiptTxt(), "KUNDKVITTO\r\n\r\nBelopp 135,50\r\nSlut");
    EXPECT_EQ(client.GetResponseStoreReceiptTxt(), std::string(1023, 'S'));
    EXPECT_TRUE(clientLog.seen.empty());
}

TEST(PaymentResult, ALongMessageLosesItsLineBreaksAndIsCut) {
    cv::TMakePayment server;
    // The line break is stored as one BEL character, which makes the record 255 characters, the
    // length that is logged.
    server.StoreResultText(cv::ResultText::ResponseMessage,
                           std::string(100, 'a') + "\n" + std::string(154, 'b'));
    ProfileText file;
    Lines serverLog;
    WritePaymentResult(file, server, "1", server.Amount, {}, nullptr, serverLog.sink());
    // The record holds 255 characters: 100 + BEL + 154.
    EXPECT_EQ(serverLog.seen, std::vector<std::string>{"**** ResponseMessage to LONG 255"});
    // When the message is too long, the break becomes a blank, so the written text is still 255
    // characters.
    EXPECT_EQ(file.readString("DATA", "ResponseMessage"),
              std::string(100, 'a') + " " + std::string(154, 'b'));

    ProfileText longOnTheWire;
    // On reading, the BEL turns into CRLF, which gives 200 + 2 + 100 = 302 characters, the length
    // that is logged.
    longOnTheWire.writeString("DATA", "ResponseMessage",
                              std::string(200, 'x') + "\a" + std::string(100, 'y'));
    cv::TMakePayment client;
    Lines clientLog;
    ReadPaymentResult(&longOnTheWire, client, nullptr, clientLog.sink(), clientLog.sink());
    EXPECT_EQ(clientLog.seen,
              std::vector<std::string>{"**** LENGTH ERROR ON ResponseMessage **** 302"});
    // The reader drops the line break and cuts the message to 255 characters: 200 x and 55 y.
    EXPECT_EQ(client.GetResponseMessage(), std::string(200, 'x') + std::string(55, 'y'));
}

TEST(PaymentResult, ALoneCarriageReturnTravelsAsALineBreak) {
    cv::TMakePayment server;
    server.SetResponseMessage("Nekad\rKontakta banken\nTack");
    ProfileText file;
    WritePaymentResult(file, server, "1", server.Amount, {}, nullptr, {});
    // A lone CR and a lone LF are each written as one BEL.
    EXPECT_EQ(file.readString("DATA", "ResponseMessage"), "Nekad\aKontakta banken\aTack");
    cv::TMakePayment client;
    ReadPaymentResult(&file, client, nullptr, {}, {});
    // Each BEL is read back as CRLF, so every kind of break ends up as CRLF.
    EXPECT_EQ(client.GetResponseMessage(), "Nekad\r\nKontakta banken\r\nTack");
}

TEST(PaymentResult, MissingFileAndGarbageValues) {
    cv::TMakePayment client;
    client.SetResponseIsSuccess(true);
    // With no file, success is cleared and a fixed message is put in its place, so the caller is
    // never left with a stale success.
    EXPECT_FALSE(ReadPaymentResult(nullptr, client, nullptr, {}, {}));
    EXPECT_FALSE(client.ResponseIsSuccess);
    EXPECT_EQ(client.GetResponseMessage(), "CV server No Result");

    // Each value is malformed in its own way. "yes" is not read as true, which is why the call
    // returns false.
    ProfileText garbage("[DATA]\r\nResponseIsSuccess=yes\r\nResponsePaidAmount=12.5\r\n"
                        "ResponseType=x\r\nResponseTip=\r\n");
    client.SetTip(7);
    EXPECT_FALSE(ReadPaymentResult(&garbage, client, nullptr, {}, {}));
    EXPECT_EQ(client.ResponsePaidAmount, 0) << "a decimal point does not convert";
    EXPECT_EQ(client.ResponseType, 0);
    EXPECT_EQ(client.Tip, 7) << "the tip keeps its value when the result has none";
}

TEST(PaymentResult, ReceiptsLongerThanTheRecordAreCutWithAWarning) {
    ProfileText file;
    // The receipt is written as section lines, in the same way the server writes one.
    WriteSectionLines(file, CustReceiptSection, std::string(1500, 'k'));
    cv::TMakePayment client;
    Lines warnings;
    ReadPaymentResult(&file, client, nullptr, {}, warnings.sink());
    // The text is cut to the 1023-character limit, and exactly one warning gives both the real
    // length and the limit.
    EXPECT_EQ(client.GetResponseCustReceiptTxt().size(), 1023u);
    ASSERT_EQ(warnings.seen.size(), 1u);
    EXPECT_EQ(warnings.seen[0],
              "1500 exceeds the maximum (1023) characters in Store receipt, result is truncated! ");
}

class OrderPart : public ::testing::Test {
protected:
    // Builds an order with reference K-7 and the given number of lines. Line i has text "Vara i",
    // amount 10.5 × i and quantity 2. AddArticle takes numbers from 1, while GetArticle counts
    // from 0.
    static void fill(cv::TCVOrder& order, int lines) {
        order.SetReceiptReference("K-7");
        for (int i = 1; i <= lines; ++i) {
            cv::TCVArticle& article = *order.AddArticle(i);
            article.SetArticleText("Vara " + std::to_string(i));
            article.Amount = 10.5 * i;
            article.Quantity = 2;
        }
    }
    Lines log;
};

TEST_F(OrderPart, ServerReadsTheClientsLinesAndSplitsTheArticleNumberMark) {
    cv::TCVOrder sent;
    fill(sent, 2);
    // The text before the 0xA4 byte is meant to come back as the article number, and the rest as
    // the article text.
    sent.GetArticle(1)->SetArticleText("4711\xA4Kaffe mellanrost");
    ProfileText file;
    WriteOrderPart(file, sent, OrderWriter::Client);

    std::unique_ptr<cv::TCVOrder> order;
    // The order pointer starts out empty, and ReadOrderPart creates the order it fills.
    ASSERT_TRUE(ReadOrderPart(file, "K-7", order, log.sink()));
    ASSERT_TRUE(order);
    EXPECT_EQ(order->GetInternalReceiptID(), sent.GetInternalReceiptID());
    EXPECT_EQ(order->ReceiptCommand, cv::ReceiptStart);
    ASSERT_EQ(order->ArticleCount(), 2);
    EXPECT_EQ(order->GetArticle(0)->GetArticleText(), "Vara 1");
    EXPECT_EQ(order->GetArticle(0)->Amount, 10.5);
    EXPECT_EQ(order->GetArticle(1)->GetArticleNo(), "4711");
    EXPECT_EQ(order->GetArticle(1)->GetArticleText(), "Kaffe mellanrost");
    // The log gives the reference and the item count read from the request, then a check line,
    // then the number of articles loaded.
    EXPECT_EQ(log.seen, (std::vector<std::string>{"ReadOrderInfo >K-7< 2 Items ", "Check 0 Items ",
                                                  "Loaded 2 Items "}));
}

TEST_F(OrderPart, ARequestWithoutOrderPartLeavesTheServersOrder) {
    cv::TCVOrder sent;
    fill(sent, 3);
    ProfileText withOrder;
    WriteOrderPart(withOrder, sent, OrderWriter::Client);
    std::unique_ptr<cv::TCVOrder> order;
    // The first request gives the server an order with three lines and reference K-7.
    ReadOrderPart(withOrder, "K-7", order, {});
    ProfileText withoutOrder;
    WritePaymentRequest(withoutOrder, cv::TMakePayment(), "1", {});
    // A request with no order part keeps that order, including its reference, rather than taking
    // K-8 or emptying it.
    ReadOrderPart(withoutOrder, "K-8", order, {});
    EXPECT_EQ(order->ArticleCount(), 3);
    EXPECT_EQ(order->GetReceiptReference(), "K-7");
}

TEST_F(OrderPart, AHugeItemCountIsReadUpToTheLimit) {
    // No article keys follow the huge count. The reader still returns true and creates exactly
    // MaxOrderLines articles.
    ProfileText file("[DATA]\r\nReceiptItems=2000000000\r\nReceiptCommand=7000\r\n");
    std::unique_ptr<cv::TCVOrder> order;
    ASSERT_TRUE(ReadOrderPart(file, "K", order, log.sink()));
    EXPECT_EQ(order->ArticleCount(), MaxOrderLines);
    EXPECT_EQ(order->GetArticle(0)->Quantity, 1) << "a missing quantity reads as 1";
}

TEST_F(OrderPart, ClientTakesBackOnlyUpdatedLinesOfAMatchingOrder) {
    cv::TCVOrder serverOrder;
    fill(serverOrder, 2);
    // Only the second line is marked as updated, so only its discount fields should reach the
    // till.
    serverOrder.GetArticle(1)->IsUpdated = true;
    serverOrder.GetArticle(1)->Discount = 5.5;
    serverOrder.GetArticle(1)->DiscountType = 2;
    serverOrder.GetArticle(1)->SetDiscountResponse("Kupong");
    cv::TMakePayment answered;
    answered.SetReceiptReference("K-7");
    answered.SetResponseFlags(cv::FlagInfoIsCoupon);
    ProfileText file;
    // The server's order travels inside the payment result.
    WritePaymentResult(file, answered, "1", answered.Amount, {}, &serverOrder, {});

    cv::TCVOrder tillOrder;
    fill(tillOrder, 2);
    cv::TMakePayment client;
    client.SetReceiptReference("K-7");
    // The till's order matches in reference and line count, so the updated line takes over the
    // discount, its type and its response text.
    ReadPaymentResult(&file, client, &tillOrder, log.sink(), {});
    EXPECT_FALSE(tillOrder.GetArticle(0)->IsUpdated);
    EXPECT_TRUE(tillOrder.GetArticle(1)->IsUpdated);
    EXPECT_EQ(tillOrder.GetArticle(1)->Discount, 5.5);
    EXPECT_EQ(tillOrder.GetArticle(1)->DiscountType, 2);
    EXPECT_EQ(tillOrder.GetArticle(1)->GetDiscountResponse(), "Kupong");
    EXPECT_EQ(log.seen.back(), "LoadReciept >K-7< 2 Items");

    cv::TCVOrder shorter;
    fill(shorter, 1);
    // With a different line count nothing is taken over, and the mismatch is logged with both
    // counts.
    ReadPaymentResult(&file, client, &shorter, log.sink(), {});
    EXPECT_EQ(log.seen.back(), "LoadReciept *** FAIL ITEMS MISSMATCH  2 (1) ");
    EXPECT_FALSE(shorter.GetArticle(0)->IsUpdated);
    // Without a till order, the failure is logged together with the reference.
    ReadPaymentResult(&file, client, nullptr, log.sink(), {});
    EXPECT_EQ(log.seen.back(), "LoadReciept *** FAIL NO RECIEPT DETAILS  >K-7< **** ");
}

TEST(InfoResult, SettlementAndInformationText) {
    ProfileText file;
    // The information text may span lines, and it comes back with its CRLF breaks intact.
    WriteInfoResult(file, {true, "Rad 1\r\nRad 2"});
    const InfoResult read = ReadInfoResult(&file);
    EXPECT_TRUE(read.success);
    EXPECT_EQ(read.text, "Rad 1\r\nRad 2");
    const InfoResult missing = ReadInfoResult(nullptr);
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.text, "CV server No Result");
    ProfileText empty;
    WriteInfoResult(empty, {false, ""});
    // An empty text writes no ResponseInfo section at all, not an empty one.
    EXPECT_FALSE(empty.sectionExists("ResponseInfo")) << "nothing at all for an empty text";
}

TEST(AnswerFile, LinesAndReading) {
    cv::test::TempDir folder;
    const std::string path = folder.file("1_Out.dat");
    // A missing answer file reads as no answer, which is an empty optional and not a refusal.
    EXPECT_FALSE(ReadAnswerFile(path));
    ASSERT_TRUE(WriteAnswerFile(path, true, "OK"));
    // The first line is the verdict, OK or CANCEL, and the message follows on its own lines.
    EXPECT_EQ(cv::test::readFile(path), "OK\r\nOK\r\n");
    EXPECT_TRUE(ReadAnswerFile(path)->ok());

    ASSERT_TRUE(WriteAnswerFile(path, false, RefusalMessage("222", "111")));
    EXPECT_EQ(cv::test::readFile(path),
              "CANCEL\r\n222\r\n** ERROR **\r\nProcess 111 already running!!\r\n");
    const auto refused = ReadAnswerFile(path);
    EXPECT_FALSE(refused->ok());
    EXPECT_EQ(refused->firstLine, "CANCEL");

    cv::test::writeFile(path, "");
    // An empty file is read as a cancel, with a marker text as its first line.
    EXPECT_EQ(ReadAnswerFile(path)->firstLine, "***** CANCEL BY EMPTY FILE *****");
    cv::test::writeFile(path, "OKAY\r\n");
    // ok() needs a first line of exactly "OK".
    EXPECT_FALSE(ReadAnswerFile(path)->ok()) << "only an exact OK";
}

// Only the answer of a server that ran the request and could not write its result says so: not
// a refusal, not an OK, not a message that only mentions it further on.
TEST(AnswerFile, OnlyTheResultNotWrittenAnswerLeavesTheOutcomeOpen) {
    cv::test::TempDir folder;
    const std::string path = folder.file("1_Out.dat");
    // The answer a server writes when it ran a request but could not save its result file.
    const std::string message = ResultNotWrittenMessage("/home/T/1_Result.dat");
    const struct {
        bool ok;
        std::string message;
        bool saysIt;
    } cases[] = {
        {false, message, true},
        {true, message, false},
        {false, RefusalMessage("222", "111"), false},
        {false, "Declined\r\n" + message, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // All cases reuse one path, and each write replaces the previous answer.
        ASSERT_TRUE(WriteAnswerFile(path, c.ok, c.message));
        EXPECT_EQ(ReadAnswerFile(path)->SaysResultNotWritten(), c.saysIt);
    }
}

// What another process may have put at a transaction file's name: only a regular file of a
// bounded size is read; nothing blocks, nothing is read through a link.
TEST(TransactionFileReading, RefusesAnythingButABoundedRegularFile) {
    cv::test::TempDir folder;
    const std::string request = "[DATA]\r\nAmount=125,5\r\n";
    cv::test::writeFile(folder.file("other_In.dat"), "[DATA]\r\nAmount=0\r\n");
    // A single FIFO is made up front for the case that links to it.
    ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        cv::platform::ReadRefusal refusal;
        const char* reason;
    } cases[] = {
        {"regular", [&](const std::string& p) { cv::test::writeFile(p, request); },
         cv::platform::ReadRefusal::None, ""},
        {"missing", [](const std::string&) {}, cv::platform::ReadRefusal::Missing, " is missing"},
        {"link to another request",
         [&](const std::string& p) { ::symlink(folder.file("other_In.dat").c_str(), p.c_str()); },
         cv::platform::ReadRefusal::Link, " is a link"},
        {"link to a FIFO",
         [&](const std::string& p) { ::symlink(folder.file("fifo").c_str(), p.c_str()); },
         cv::platform::ReadRefusal::Link, " is a link"},
        {"link to an endless device",
         [](const std::string& p) { ::symlink("/dev/zero", p.c_str()); },
         cv::platform::ReadRefusal::Link, " is a link"},
        {"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); },
         cv::platform::ReadRefusal::NotRegular, " is not a regular file"},
        {"folder", [](const std::string& p) { ::mkdir(p.c_str(), 0700); },
         cv::platform::ReadRefusal::NotRegular, " is not a regular file"},
        {"over the bound",
         [](const std::string& p) {
             // The header plus MaxTransactionFileBytes characters is bigger than the bound, so the
             // file must be refused.
             cv::test::writeFile(p, "[DATA]\r\n" + std::string(MaxTransactionFileBytes, 'x'));
         },
         cv::platform::ReadRefusal::TooLarge, " is too large"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a name of its own, so nothing left by an earlier case can affect it.
        const std::string path = folder.file(std::to_string(++n) + "_In.dat");
        c.make(path);
        const LoadedFile loaded = LoadTransactionFile(path);
        EXPECT_EQ(loaded.refusal, c.refusal);
        if (c.refusal == cv::platform::ReadRefusal::None) {
            // The comma decimal "125,5" reads as 125.5.
            EXPECT_DOUBLE_EQ(loaded.text.readFloat("DATA", "Amount", 0), 125.5);
            continue;
        }
        // The reason is always the path followed by a short phrase for the refusal.
        EXPECT_EQ(loaded.reason, path + c.reason);
        EXPECT_FALSE(loaded.text.sectionExists("DATA"));
        // An answer file in such a place is a clear refusal, never a wait or an OK.
        const auto answer = ReadAnswerFile(path);
        // Only a missing file gives no answer. Every other refusal yields an answer that says why.
        ASSERT_EQ(answer.has_value(), c.refusal != cv::platform::ReadRefusal::Missing);
        if (answer) {
            EXPECT_FALSE(answer->ok());
            EXPECT_EQ(answer->firstLine, "***** ANSWER REFUSED: " + path + c.reason + " *****");
        }
    }
}

TEST(PaymentResult, NamesTheTransactionAndTheAmountOfItsRequest) {
    cv::TMakePayment server;
    server.SetAmount(99); // a reversal takes the paid amount; the result names the request's
    ProfileText result;
    // The result names the transaction and the amount it was given, 125.5, not the payment's own
    // 99.
    WritePaymentResult(result, server, "14101010123", 125.5, {}, nullptr, {});
    EXPECT_EQ(result.readString("DATA", "Amount"), "125,5");

    // These copies differ from the good result only in their Amount key.
    ProfileText withoutAmount = result;
    withoutAmount.deleteKey("DATA", "Amount");
    ProfileText garbledAmount = result;
    garbledAmount.writeString("DATA", "Amount", "12,5x");
    // The largest amount is carried to the cent; from the limit on, a number is no amount.
    ProfileText largest;
    // The largest amount must still be carried to the cent. 1e9, the limit, is no amount at all.
    WritePaymentResult(largest, server, "14101010123", 999999999.99, {}, nullptr, {});
    ProfileText atTheLimit;
    WritePaymentResult(atTheLimit, server, "14101010123", 1e9, {}, nullptr, {});
    const struct {
        const char* name;
        const ProfileText& file;
        std::string id;
        double amount;
        std::optional<std::string> mismatch;
    } cases[] = {
        {"its own", result, "14101010123", 125.5, std::nullopt},
        {"within a cent's rounding", result, "14101010123", 125.499999, std::nullopt},
        {"another transaction", result, "14101010124", 125.5, "names transaction >14101010123<"},
        {"another amount", result, "14101010123", 125.51, "names amount 125,5"},
        {"no amount", withoutAmount, "14101010123", 125.5, "names no amount"},
        {"an amount that is no number", garbledAmount, "14101010123", 125.5, "names no amount"},
        {"the largest amount", largest, "14101010123", 999999999.99, std::nullopt},
        {"a cent below the largest", largest, "14101010123", 999999999.98,
         "names amount 999999999,99"},
        {"a number at the limit", atTheLimit, "14101010123", 1e9, "names no amount"},
    };
    // A result from another transaction, another amount, or with no usable amount must be
    // reported, never taken as a match.
    for (const auto& c : cases)
        EXPECT_EQ(ResultMismatch(c.file, c.id, c.amount), c.mismatch) << c.name;
}

// A till's amount reaches the server as the request file carries it, at 15 significant digits,
// and the server's result names that amount: through the client's writer, a real file and the
// server's reader, the carried form is what the server read, and the client takes the result as
// its own request's. A binary sum a hair below a half cent (0.175 x 7) is carried as the half
// cent, which the terminal charges rounded up.
TEST(PaymentResult, TheRequestsAmountIsComparedAsTheRequestFileCarriesIt) {
    // Each case gives the till's double, the text the request file holds, and the value the server
    // reads back from it.
    const struct {
        const char* name;
        double till;
        const char* written;
        double carried;
    } cases[] = {
        {"a hair below a half cent", 0.175 * 7, "1,225", 1.225},
        {"the half cent itself", 1.225, "1,225", 1.225},
        {"a hair above a half cent", std::nextafter(1.225, 2.0), "1,225", 1.225},
        {"a hair below a half cent under a crown", 0.52499999999999991, "0,525", 0.525},
        {"a refund a hair below a half cent", -0.175 * 7, "-1,225", -1.225},
        {"15 digits a hair below a half cent", 1234567.00499999, "1234567,00499999",
         1234567.00499999},
        {"16 digits a hair below a half cent", 12345.67499999999, "12345,675", 12345.675},
        {"16 digits", 1234567.123456789, "1234567,12345679", 1234567.12345679},
        {"the largest amount", 999999999.99, "999999999,99", 999999999.99},
    };
    const cv::test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::TMakePayment till;
        till.SetAmount(c.till);
        ProfileText request;
        WritePaymentRequest(request, till, "16120000001", {});
        // A real file is used so that the text format is what decides the carried value.
        ASSERT_TRUE(SaveTransactionFile(request, dir.file("16120000001_In.dat")));
        const LoadedFile requestRead = LoadTransactionFile(dir.file("16120000001_In.dat"));
        ASSERT_TRUE(requestRead.ok()) << requestRead.reason;
        cv::TMakePayment server;
        ReadPaymentRequest(requestRead.text, server);

        EXPECT_EQ(requestRead.text.readString(DataSection, "Amount"), c.written);
        EXPECT_EQ(server.Amount, c.carried);
        // CarriedAmount gives the same value the file carries, and applying it again changes
        // nothing.
        EXPECT_EQ(cv::CarriedAmount(c.till), c.carried);
        EXPECT_EQ(cv::CarriedAmount(c.carried), c.carried);

        ProfileText result;
        WritePaymentResult(result, server, "16120000001", server.Amount, {}, nullptr, {});
        ASSERT_TRUE(SaveTransactionFile(result, dir.file("16120000001_Result.dat")));
        const LoadedFile resultRead = LoadTransactionFile(dir.file("16120000001_Result.dat"));
        ASSERT_TRUE(resultRead.ok()) << resultRead.reason;
        // The till's unrounded amount still matches the result, because both sides compare the
        // carried form.
        EXPECT_EQ(ResultMismatch(resultRead.text, "16120000001", c.till), std::nullopt);
        EXPECT_EQ(AmountMismatch(resultRead.text, c.till), std::nullopt);
        // A cent away is another amount.
        EXPECT_EQ(AmountMismatch(resultRead.text, c.carried + 0.01),
                  "names amount " + std::string(c.written));
    }
    // A number so close to the limit that the file carries it as the limit is no amount there.
    EXPECT_EQ(cv::CarriedAmount(999999999.9999999), 1e9);
    // The carried value 1e9 fails IsAmount, so such a request names no amount.
    EXPECT_FALSE(cv::IsAmount(cv::CarriedAmount(999999999.9999999)));
    // Values that are not finite carry as NaN, which can never match an amount.
    EXPECT_TRUE(std::isnan(cv::CarriedAmount(std::numeric_limits<double>::infinity())));
    EXPECT_TRUE(std::isnan(cv::CarriedAmount(std::nan(""))));
}

TEST(SettleRequest, RoundTrip) {
    ProfileText file;
    // The settle request carries a solution index and an account text.
    WriteSettleRequest(file, {3, "Kassa 1"});
    const SettleRequest read = ReadSettleRequest(file);
    EXPECT_EQ(read.solutionIndex, 3);
    EXPECT_EQ(read.account, "Kassa 1");
    // Reading an empty text gives solution index 0.
    EXPECT_EQ(ReadSettleRequest(ProfileText()).solutionIndex, 0);
}

} // namespace
