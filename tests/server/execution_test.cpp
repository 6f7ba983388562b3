// Requests carried out by the running server through the fake manager, with their request,
// result and answer files.
#include "server_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace cv::test {
namespace {

// Runs a live server with a scripted fake manager and drives it through its request, answer and
// result files. Each test writes a request file, sends the key=id command, waits for the answer
// file, and then checks the result file and the manager's call log. The fixture scripts the
// manager's answers before `start` and stops the server after each test. Its `run` helper first
// does the client's alive handshake and deletes that answer, so the next wait sees only the real
// answer. Tests that need another script, no fixture library, or a long-running step build their
// own `ServerHome`.
TMakePayment PaymentRequest(const std::string& reference, double amount) {
    TMakePayment request;
    request.SetReceiptReference(reference);
    request.SetCashier("Anna");
    request.SetAmount(amount);
    request.SetVat(2.5);
    request.SetPaymentSolutionIndex(2);
    return request;
}

// Returns "<no file>" when the result file cannot be loaded and "<missing>" when `key` is absent
// from its DATA section, so tests can tell both apart from an empty value. For example, the refund
// case expects "<missing>" for ResponseTip.
std::string ResultValue(const std::string& file, const std::string& key) {
    const auto result = platform::ProfileText::load(file);
    return result ? result->readString("DATA", key, "<missing>") : "<no file>";
}

// Every test in this fixture shares one server, started with the script below, so the manager log
// and result files build up over the cases of a loop.
class ExecutionTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.script("Version=5\nSuccess=1\nMessage=Approved\n"
                      "CustReceipt=KUND\\nVISA ****1234\\n\\n  Belopp 12,50\n"
                      "StoreReceipt=BUTIK\\nVISA\n"
                      "InfoText=Line one\\nLine two\nSettleText=Settled\\r\\nTotal 100,00\n");
        // The script is set before `start`; every test that scripts the manager keeps that order.
        server.start();
    }
    void TearDown() override { server.stop(); }

    // "alive=" and then the request, as the client sends them; returns the answer file.
    std::string run(const std::string& key, const std::string& id, int command = CmdRequest) {
        // The alive step must be answered with "OK" twice before the real request is sent.
        EXPECT_EQ(server.send(CmdRequest, "alive=" + id), 1);
        EXPECT_EQ(ServerHome::waitForFile(server.outFile(id)), "OK\r\nOK\r\n");
        // Without this removal, the wait below could return the alive answer still lying in the
        // same answer file.
        std::filesystem::remove(server.outFile(id));
        // The server echoes the command number back; with the default CmdRequest this is the same
        // value the alive send returned.
        EXPECT_EQ(server.send(command, key + "=" + id), command);
        return ServerHome::waitForFile(server.outFile(id));
    }

    ServerHome server;
};

TEST_F(ExecutionTest, PaymentWritesItsResultAndAnswerFiles) {
    const std::string id = "14101010123";
    // The expected text pins the request layout: one DATA section, CRLF endings, and amounts with
    // a decimal comma ("12,5").
    server.writePaymentRequest(id, PaymentRequest("R-1", 12.5));
    EXPECT_EQ(readFile(server.inFile(id)), "[DATA]\r\n"
                                           "TransactionProcessID=14101010123\r\n"
                                           "PaymentSolutionIndex=2\r\n"
                                           "AutoApprove=0\r\n"
                                           "ReceiptReference=R-1\r\n"
                                           "Cashier=Anna\r\n"
                                           "Account=\r\n"
                                           "Amount=12,5\r\n"
                                           "Vat=2,5\r\n"
                                           "CurrencyCode=752\r\n"
                                           "ResponseFlags=0\r\n"
                                           "ResponseFlagsII=0\r\n"
                                           "ResponseReference=\r\n"
                                           "ResponseAID=\r\n"
                                           "ResponseType=0\r\n"
                                           "CurrentProcessStatus=0\r\n"
                                           "MaxWithdraw=0\r\n"
                                           "MaxWithdrawErrorMsg=\r\n"
                                           "Cashback=0\r\n"
                                           "Tip=0\r\n"
                                           "ResponseIsReversal=0\r\n"
                                           "RequestSaldo=0\r\n"
                                           "RequestLoadAmountToCard=0\r\n");

    // A payment answers with OK and "Payment Done" in its answer file.
    EXPECT_EQ(run("pay", id), "OK\r\nPayment Done\r\n");
    // The fake manager builds ResponseReference as "REF" plus the receipt reference. Each receipt
    // text is split at its line breaks into numbered keys, and the empty third line stays as "2=".
    EXPECT_EQ(readFile(server.resultFile(id)), "[DATA]\r\n"
                                               "ResponseIsSuccess=1\r\n"
                                               "ResponseMessage=Approved\r\n"
                                               "TransactionProcessID=14101010123\r\n"
                                               "Amount=12,5\r\n"
                                               "PaymentSolutionIndex=2\r\n"
                                               "ReceiptReference=R-1\r\n"
                                               "ResponsePaidAmount=12,5\r\n"
                                               "ResponseTip=0\r\n"
                                               "ResponseVerifySignature=0\r\n"
                                               "ResponseReference=REFR-1\r\n"
                                               "ResponseCardType=VISA\r\n"
                                               "ResponseAID=\r\n"
                                               "ResponseEFT=0\r\n"
                                               "ResponseSolutionName=\r\n"
                                               "ResponseType=0\r\n"
                                               "CurrentProcessStatus=10\r\n"
                                               "ResponseFlags=0\r\n"
                                               "ResponseFlagsII=0\r\n"
                                               "ResponseIsReversal=0\r\n"
                                               "RequestSaldo=0\r\n"
                                               "RequestLoadAmountToCard=0\r\n"
                                               "ResponseDoNotAddAsCardPayment=0\r\n"
                                               "[ResponseCustReceiptTxt]\r\n"
                                               "0=KUND\r\n"
                                               "1=VISA ****1234\r\n"
                                               "2=\r\n"
                                               "3=  Belopp 12,50\r\n"
                                               "[ResponseStoreReceiptTxt]\r\n"
                                               "0=BUTIK\r\n"
                                               "1=VISA\r\n");
    // CheckVersion comes before the first step, and the logged amount uses the same decimal comma
    // as the files.
    EXPECT_EQ(server.managerLog(),
              "CheckVersion\nMakePayment ref=R-1 amount=12,5 solution=2 flags=0\n");
    // Status back at CmdStatus after the step means the server is idle again.
    EXPECT_EQ(server.status(), CmdStatus);
}

// Key case is not significant here: "reversal" is lower case and "REFUND" upper case, yet each
// reaches its own manager call.
TEST_F(ExecutionTest, ReversalAndRefundUseTheirOwnExports) {
    struct Case {
        std::string key;
        std::string answer;
        std::string managerCall;
        std::string tip;
    };
    // The reversal is logged with flags=2 and writes ResponseTip, while the refund logs flags=0
    // and its result has no ResponseTip key at all.
    const Case cases[] = {
        {"reversal", "OK\r\nReversal Done\r\n", "MakeReversal ref=R-2 amount=20 solution=2 flags=2",
         "0"},
        {"REFUND", "OK\r\nRefund Done\r\n", "MakeRefund ref=R-2 amount=20 solution=2 flags=0",
         "<missing>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The suffix gives each case its own id, 14101010200 and 14101010201, so its files do not
        // clash with the other case.
        const std::string id = "1410101020" + std::to_string(n++);
        // The signature bit of the request is cleared before a reversal.
        TMakePayment request = PaymentRequest("R-2", 20);
        // The signature flag is set only for the reversal case, where the manager log then shows
        // flags=2.
        request.SetResponseVerifySignature(c.key == "reversal");
        server.writePaymentRequest(id, request);
        EXPECT_EQ(run(c.key, id), c.answer);
        EXPECT_EQ(ResultValue(server.resultFile(id), "ResponseIsSuccess"), "1");
        EXPECT_EQ(ResultValue(server.resultFile(id), "ResponseTip"), c.tip);
        // `find` is used instead of equality because the shared server's log also holds the calls
        // of earlier cases.
        EXPECT_NE(server.managerLog().find(c.managerCall + "\n"), std::string::npos)
            << server.managerLog();
    }
}

// A request file that is not a regular file of its own is never read: a link could name
// another request (amount 0 paid for the till's amount), a FIFO would block the server and a
// device would never end. Each is refused with its reason, the manager is not asked, and the
// server is free again.
TEST_F(ExecutionTest, RequestsThatAreNoRegularFileOfTheirOwnAreRefused) {
    // An amount-0 request that the first link points at; if it were followed, the manager would
    // see a payment of 0.
    const std::string other = "14101010600";
    server.writePaymentRequest(other, PaymentRequest("R-0", 0));
    // A FIFO in the server's folder that the second case links to.
    ASSERT_EQ(::mkfifo(server.path("fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string target; // of the link; empty: the request is a FIFO itself
        const char* reason;
    } cases[] = {
        {"link to another request", server.inFile(other), " is a link"},
        {"link to a FIFO", server.path("fifo"), " is a link"},
        {"link to an endless device", "/dev/zero", " is a link"},
        {"FIFO", "", " is not a regular file"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "1410101061" + std::to_string(n++);
        // An empty target means the request path itself is created as a FIFO instead of a link.
        if (c.target.empty())
            ASSERT_EQ(::mkfifo(server.inFile(id).c_str(), 0600), 0);
        else
            ASSERT_EQ(::symlink(c.target.c_str(), server.inFile(id).c_str()), 0);
        // The refusal answers CANCEL with "File Refused " followed by the full request path and
        // its reason. Each refusal leaves the server idle for the next case.
        EXPECT_EQ(run("pay", id),
                  "CANCEL\r\nFile Refused \r\n" + server.inFile(id) + c.reason + "\r\n");
        EXPECT_EQ(server.status(), CmdStatus);
    }
    // No MakePayment was logged for any case, so no link was followed to the other request.
    EXPECT_EQ(server.managerLog().find("MakePayment"), std::string::npos) << server.managerLog();
}

TEST_F(ExecutionTest, SettlementAnswersAndRefusesTheNextCloseDownOnce) {
    const std::string id = "14101010300";
    platform::ProfileText request;
    // The settle request's solution 3 and account "ACC-9" reappear in the manager's MakeSettle
    // call.
    transfiles::WriteSettleRequest(request, {3, "ACC-9"});
    ASSERT_TRUE(transfiles::SaveTransactionFile(request, server.inFile(id)));
    // Settlement uses the "CMD" key with CmdSettle, and its answer names the answer file's own
    // path.
    EXPECT_EQ(run("CMD", id, CmdSettle),
              "OK\r\nSettle Done see File \r\n" + server.outFile(id) + "\r\n");
    EXPECT_EQ(readFile(server.resultFile(id)),
              "[DATA]\r\nResponseIsSuccess=1\r\n[ResponseInfo]\r\n0=Settled\r\n1=Total 100,00\r\n");
    EXPECT_NE(server.managerLog().find("MakeSettle solution=3 account=ACC-9\n"), std::string::npos);

    // The first close-down after the settlement is answered with 1, not with its command number.
    EXPECT_EQ(server.send(CmdCloseDown, "Please close down 14DEC-10:00"), 1);
    // The repeat is accepted: it returns CmdCloseDown, and the server must then exit with code 0
    // within 45 seconds.
    EXPECT_EQ(server.send(CmdCloseDown, "Please close down 14DEC-10:00"), CmdCloseDown);
    ASSERT_TRUE(server.waitForExit(45000));
    EXPECT_EQ(server.exitCode(), 0);
}

TEST_F(ExecutionTest, InformationCommandAnswersWithoutARequestFile) {
    const std::string id = "14101010400";
    // Command 300 has no request file, yet the answer reads "File Found" with the request path.
    // The manager is asked RequestInfo 300, and InfoText comes back as two info lines.
    EXPECT_EQ(run("cmd", id, 300), "OK\r\nFile Found \r\n" + server.inFile(id) + "\r\n");
    EXPECT_EQ(readFile(server.resultFile(id)),
              "[DATA]\r\nResponseIsSuccess=1\r\n[ResponseInfo]\r\n0=Line one\r\n1=Line two\r\n");
    EXPECT_NE(server.managerLog().find("RequestInfo 300\n"), std::string::npos);
}

TEST_F(ExecutionTest, CommandsTheServerDoesNotCarryOutEndTheTransaction) {
    // 11 is the payment step's own number: a command of that number must not pay.
    for (const int command : {7000, 11, 900}) {
        SCOPED_TRACE(command);
        const std::string id = "141010105" + std::to_string(command % 100);
        // Each unsupported command is answered CANCEL with its number.
        EXPECT_EQ(run("cmd", id, command),
                  "CANCEL\r\nCommand Not Supported \r\n" + std::to_string(command) + "\r\n");
        // The result file reports failure, with the same two lines as its info text.
        EXPECT_EQ(readFile(server.resultFile(id)),
                  "[DATA]\r\nResponseIsSuccess=0\r\n[ResponseInfo]\r\n0=Command Not Supported "
                  "\r\n1=" +
                      std::to_string(command) + "\r\n");
        EXPECT_EQ(server.status(), CmdStatus);
    }
    // Not one of the commands, including 11, led to a payment.
    EXPECT_EQ(server.managerLog().find("MakePayment"), std::string::npos);
}

TEST_F(ExecutionTest, MissingRequestFilesAreAnsweredWithCancel) {
    // A missing payment request is answered "File Not Found " with its path.
    EXPECT_EQ(run("pay", "14101010601"),
              "CANCEL\r\nFile Not Found \r\n" + server.inFile("14101010601") + "\r\n");
    EXPECT_EQ(server.status(), CmdStatus);
    // A missing settle request is worded differently: the quoted word FILE, then the path.
    EXPECT_EQ(run("CMD", "14101010602", CmdSettle),
              "CANCEL\r\n\"FILE\"\r\n" + server.inFile("14101010602") + "\r\n");
    EXPECT_EQ(server.status(), CmdStatus);
    // The manager log stays empty, not even CheckVersion, because neither step reached the
    // manager.
    EXPECT_EQ(server.managerLog(), "");
}

TEST_F(ExecutionTest, GarbageAndHugeRequestFilesAreReadWithinBounds) {
    const std::string garbage = "14101010701";
    // The explicit length of 20 keeps the embedded NUL bytes in the file, which would otherwise
    // end the string literal early.
    writeFile(server.inFile(garbage), std::string("\x01\xff[DATA\r\n=Amount\r\n\0\0\x7f", 20));
    EXPECT_EQ(run("pay", garbage), "OK\r\nPayment Done\r\n");
    // Unreadable content still pays, with an empty reference, amount 0 and solution 0 taken as
    // defaults.
    EXPECT_NE(server.managerLog().find("MakePayment ref= amount=0 solution=0"), std::string::npos);

    // A reversal reads the order part of its request but hands no order over.
    const std::string huge = "14101010702";
    server.writePaymentRequest(huge, PaymentRequest("R-7", 5));
    // Two lines are appended to a valid request: a receipt item count of two billion and receipt
    // command 7002.
    writeFile(server.inFile(huge),
              readFile(server.inFile(huge)) + "ReceiptItems=2000000000\r\nReceiptCommand=7002\r\n");
    EXPECT_EQ(run("reversal", huge), "OK\r\nReversal Done\r\n");
    EXPECT_NE(server.managerLog().find("MakeReversal ref=R-7"), std::string::npos);

    // A payment hands the order over and writes it back: at most 10,000 lines.
    const std::string hugePayment = "14101010703";
    server.writePaymentRequest(hugePayment, PaymentRequest("R-8", 5));
    // The same huge item count with receipt command 7000, which this payment hands over and writes
    // back.
    writeFile(server.inFile(hugePayment), readFile(server.inFile(hugePayment)) +
                                              "ReceiptItems=2000000000\r\nReceiptCommand=7000\r\n");
    EXPECT_EQ(run("pay", hugePayment), "OK\r\nPayment Done\r\n");
    const std::string result = readFile(server.resultFile(hugePayment));
    EXPECT_NE(result.find("ReceiptItems=10000\r\n"), std::string::npos);
    EXPECT_NE(result.find("10000_IsUpdated=0\r\n"), std::string::npos);
    EXPECT_EQ(result.find("10001_"), std::string::npos);
    EXPECT_EQ(server.status(), CmdStatus);
}

TEST_F(ExecutionTest, TheServersOrderIsHandedOverAgainByAPaymentWithoutOrderLines) {
    // Three articles priced 10, 20 and 30 form the order that only the first payment carries.
    TCVOrder order;
    order.SetReceiptReference("R-12");
    order.SetInternalReceiptID("4711");
    order.ReceiptCommand = ReceiptStart;
    for (int line = 1; line <= 3; ++line) {
        TCVArticle* article = order.AddArticle(line);
        article->SetArticleText("Vara " + std::to_string(line));
        article->Amount = 10 * line;
        article->Quantity = 1;
    }
    const std::string first = "14101011201";
    platform::ProfileText request;
    // The first payment is built by hand so that its order part can be added to the same file
    // before saving.
    transfiles::WritePaymentRequest(request, PaymentRequest("R-12", 60), first, {});
    transfiles::WriteOrderPart(request, order, transfiles::OrderWriter::Client);
    ASSERT_TRUE(transfiles::SaveTransactionFile(request, server.inFile(first)));
    EXPECT_EQ(run("pay", first), "OK\r\nPayment Done\r\n");

    const std::string second = "14101011202";
    server.writePaymentRequest(second, PaymentRequest("R-12", 60));
    // The second payment carries no order lines; the test expects the server to hand over the
    // three lines it kept from the first.
    EXPECT_EQ(run("pay", second), "OK\r\nPayment Done\r\n");

    const std::string log = server.managerLog();
    const std::string handed = "SendOrderInfo ref=R-12 lines=3\n";
    ASSERT_NE(log.find(handed), std::string::npos) << log;
    // This search starts just after the first match, so it succeeds only if SendOrderInfo with
    // three lines was logged twice.
    EXPECT_NE(log.find(handed, log.find(handed) + 1), std::string::npos) << log;
    const auto result = platform::ProfileText::load(server.resultFile(second));
    ASSERT_TRUE(result);
    // The second result file writes back the kept order: three items, the last with its text "Vara
    // 3".
    EXPECT_EQ(result->readString("DATA", "ReceiptItems"), "3");
    EXPECT_EQ(result->readString("ReceiptItems", "3_ArticleText"), "Vara 3");

    const std::string serverLog = server.serverLog();
    // The server's own log records both handing the order over and saving the receipt info, each
    // with three items.
    EXPECT_NE(serverLog.find("++++ SendOrderInfo >R-12< 3 Items "), std::string::npos);
    EXPECT_NE(serverLog.find("++++ SaveRecieptInfo 3 Items"), std::string::npos) << serverLog;
}

TEST_F(ExecutionTest, ReceiptInformationHandsTheOrderToTheManager) {
    TCVOrder order;
    order.SetReceiptReference("R-13");
    order.AddArticle(1)->SetArticleText("Kaffe");
    const std::string id = "14101011301";
    platform::ProfileText request;
    request.writeString("DATA", "ReceiptReference", "R-13");
    transfiles::WriteOrderPart(request, order, transfiles::OrderWriter::Client);
    ASSERT_TRUE(transfiles::SaveTransactionFile(request, server.inFile(id)));
    // The "RECIEPT" key hands the order's single line to the manager, and the result reports one
    // receipt item.
    EXPECT_EQ(run("RECIEPT", id), "OK\r\nRecieptInfo Done\r\n");
    EXPECT_NE(server.managerLog().find("SendOrderInfo ref=R-13 lines=1\n"), std::string::npos);
    EXPECT_EQ(ResultValue(server.resultFile(id), "ResponseIsSuccess"), "1");
    EXPECT_EQ(ResultValue(server.resultFile(id), "ReceiptItems"), "1");
}

TEST_F(ExecutionTest, ReceiptInformationWithoutAnOrderAnswersWithFailure) {
    const std::string id = "14101010801";
    platform::ProfileText request;
    request.writeString("DATA", "ReceiptReference", "R-8");
    ASSERT_TRUE(transfiles::SaveTransactionFile(request, server.inFile(id)));
    // Without an order part the answer is still OK, but the result carries failure and "*** No
    // Reciept Info".
    EXPECT_EQ(run("RECIEPT", id), "OK\r\nRecieptInfo Done\r\n");
    EXPECT_EQ(ResultValue(server.resultFile(id), "ResponseIsSuccess"), "0");
    EXPECT_EQ(ResultValue(server.resultFile(id), "ResponseMessage"), "*** No Reciept Info");
}

TEST(ServerResultFiles, TextsRoundTripThroughTheClientsReading) {
    // This test uses its own server because its script has no Version or Success lines and carries
    // long texts in Windows-1252.
    ServerHome server;
    const std::string longInfo(2000, 'x');
    // Windows-1252: "Godkänd", "Tack för köpet", "Åsa".
    server.script("Message=Godk\xe4nd\\r\\nTack f\xf6r k\xf6pet\n"
                  "CustReceipt=Kvitto\\r\\n\\r\\n   \xc5sa\\nRad 4\n"
                  "StoreReceipt=" +
                  std::string(2000, 's') + "\nInfoText=" + longInfo + "\n");
    server.start();
    const std::string id = "14101010901";
    server.writePaymentRequest(id, PaymentRequest("R-9", 1));
    EXPECT_EQ(server.send(CmdRequest, "pay=" + id), 1);
    ASSERT_EQ(ServerHome::waitForFile(server.outFile(id)), "OK\r\nPayment Done\r\n");

    const auto file = platform::ProfileText::load(server.resultFile(id));
    ASSERT_TRUE(file);
    TMakePayment result;
    // The two callbacks passed to ReadPaymentResult are given lambdas that do nothing.
    const auto ignore = [](const std::string&) {};
    EXPECT_TRUE(transfiles::ReadPaymentResult(&*file, result, nullptr, ignore, ignore));
    EXPECT_EQ(result.GetResponseMessage(), "Godk\xe4nd\r\nTack f\xf6r k\xf6pet");
    // Empty lines stay, leading blanks go.
    EXPECT_EQ(result.GetResponseCustReceiptTxt(), "Kvitto\r\n\r\n\xc5sa\r\nRad 4");
    // The record holds 1023 characters of a receipt; that much travels.
    EXPECT_EQ(result.GetResponseStoreReceiptTxt(), std::string(1023, 's'));

    const std::string infoId = "14101010902";
    // The alive handshake is done by hand here because command 250 is sent without the fixture's
    // `run`.
    EXPECT_EQ(server.send(CmdRequest, "alive=" + infoId), 1);
    ServerHome::waitForFile(server.outFile(infoId));
    std::filesystem::remove(server.outFile(infoId));
    EXPECT_EQ(server.send(250, "cmd=" + infoId), 250);
    ASSERT_NE(ServerHome::waitForFile(server.outFile(infoId)).find("OK\r\n"), std::string::npos);
    const auto info = platform::ProfileText::load(server.resultFile(infoId));
    ASSERT_TRUE(info);
    const transfiles::InfoResult infoResult = transfiles::ReadInfoResult(&*info);
    EXPECT_TRUE(infoResult.success);
    // Unlike the store receipt, the whole 2000-character info text comes back.
    EXPECT_EQ(infoResult.text, longInfo);
}

TEST(ServerDuringAStep, AnswersStatusAndWindowCommandsInsideTheManagersModalLoop) {
    ServerHome server;
    // The manager runs its modal loop until the test lets it end.
    server.script("HoldFile=hold\nMessage=Approved\n");
    writeFile(server.path("hold"), "");
    server.start();
    const std::string id = "14101011001";
    server.writePaymentRequest(id, PaymentRequest("R-10", 3));
    EXPECT_EQ(server.send(CmdRequest, "pay=" + id), 1);
    // The manager has the payment and runs its modal loop: the step is still going on.
    ASSERT_TRUE(pumpUntil(
        [&] { return server.managerLog().find("MakePayment ref=R-10") != std::string::npos; },
        std::chrono::seconds(30)));
    // No answer exists yet while the manager holds the step.
    ASSERT_FALSE(std::filesystem::exists(server.outFile(id)));
    // During the step, status reports the running id without its leading "14": 14101011001 gives
    // 101011001.
    EXPECT_EQ(server.status(), 101011001);
    // A window command is accepted during the step, and its number reaches the manager as
    // RequestInfo 8002.
    EXPECT_EQ(server.send(8002, "SEND WINDOW COMMAND ONGOING PROCESS"), 8002);
    // A repeat of the running request is ignored; another id is refused.
    EXPECT_EQ(server.send(CmdRequest, "pay=" + id), 1);
    EXPECT_EQ(server.send(CmdRequest, "alive=14101011002"), 1);
    // Another id is refused through its own answer file, which names the process already running.
    EXPECT_EQ(ServerHome::waitForFile(server.outFile("14101011002")),
              "CANCEL\r\n14101011002\r\n** ERROR **\r\nProcess 14101011001 already running!!\r\n");
    // Removing the hold file lets the manager's loop end, and the held payment is then answered.
    std::filesystem::remove(server.path("hold"));
    EXPECT_EQ(ServerHome::waitForFile(server.outFile(id)), "OK\r\nPayment Done\r\n");
    const std::string log = server.managerLog();
    // The log holds exactly one MakePayment followed by the window command's RequestInfo.
    EXPECT_EQ(log,
              "CheckVersion\nMakePayment ref=R-10 amount=3 solution=2 flags=0\nRequestInfo 8002\n");
    EXPECT_EQ(server.status(), CmdStatus);
}

// A manager library that cannot serve: every payment is answered with the reason.
TEST(ServerManagerBinding, UnusableLibrariesFailEachPaymentAndTheServerKeepsServing) {
    // Each case prepares the server's folder before `start` and gives the ResponseMessage its
    // payments must carry.
    struct Case {
        std::string name;
        std::function<void(ServerHome&)> prepare;
        std::function<std::string(ServerHome&)> message;
    };
    const Case cases[] = {
        {"missing", [](ServerHome&) {},
         [](ServerHome& s) { return "*** Library NOT found - " + s.path("CV_Server.so"); }},
        {"not a library",
         [](ServerHome& s) { writeFile(s.path("CV_Server.so"), "MZ this is no library"); },
         [](ServerHome& s) {
             // The expected text names the path twice, then the loader's own reason.
             return "*** Load Library FAILED (0) - " + s.path("CV_Server.so") + " - " +
                    s.path("CV_Server.so") + ": file too short";
         }},
        {"refused: others may write it",
         [](ServerHome& s) {
             std::filesystem::copy_file(fixtureFile("fake_manager.so"), s.path("CV_Server.so"));
             // Adding group write permission to an otherwise usable fixture copy is enough to have
             // it refused.
             std::filesystem::permissions(s.path("CV_Server.so"),
                                          std::filesystem::perms::group_write,
                                          std::filesystem::perm_options::add);
         },
         [](ServerHome& s) {
             const std::string path = s.path("CV_Server.so");
             return "*** Load Library FAILED (0) - " + path + " - refusing to load " + path +
                    ": the file " + path + " may be written by others than its owner";
         }},
        {"version 4",
         [](ServerHome& s) {
             std::filesystem::copy_file(fixtureFile("fake_manager.so"), s.path("CV_Server.so"));
             // Only the scripted version is changed here; the library itself loads.
             s.script("Version=4\n");
         },
         [](ServerHome&) { return std::string("*** ERROR Make Payment Not Activated"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case keeps each library setup apart from the others.
        ServerHome server(false);
        c.prepare(server);
        server.start();
        // Two payments per case show the server keeps serving after a failed one.
        for (const std::string id : {"14101011101", "14101011102"}) {
            server.writePaymentRequest(id, PaymentRequest("R-11", 4));
            EXPECT_EQ(server.send(CmdRequest, "pay=" + id), 1);
            // Even a failed payment is answered "Payment Done"; the failure appears only in the
            // result file.
            EXPECT_EQ(ServerHome::waitForFile(server.outFile(id)), "OK\r\nPayment Done\r\n");
            EXPECT_EQ(ResultValue(server.resultFile(id), "ResponseIsSuccess"), "0");
            EXPECT_EQ(ResultValue(server.resultFile(id), "ResponseMessage"), c.message(server));
        }
        EXPECT_EQ(server.status(), CmdStatus);
        // No case reached MakePayment, including the version 4 library that did load.
        EXPECT_EQ(server.managerLog().find("MakePayment"), std::string::npos);
    }
}

} // namespace
} // namespace cv::test
