#include "client_home.h"
#include "folder_swapper.h"
#include "master_process.h"
#include "other_users_process.h"

#include "cv/amounts.h"
#include "cv/cv_master.h"

#include "cv/platform/clock.h"
#include "cv/platform/files.h"
#include "cv/platform/message_box.h"
#include "cv/platform/numbers.h"
#include "cv/platform/process.h"
#include "cv/platform/profile_file.h"
#include "cv/platform/trusted_file.h"
#include "cv/records.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace cv::client {
namespace {

using cv::test::countOf;
using cv::test::pumpUntil;
using cv::test::waitUntil;

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The whole line of `text` that holds `part`; empty when none does.
std::string lineWith(const std::string& text, const std::string& part) {
    const auto at = text.find(part);
    if (at == std::string::npos)
        return {};
    const auto newline = text.rfind('\n', at);
    const auto begin = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(begin, text.find('\n', at) - begin);
}

class Client : public ::testing::Test {
protected:
    // The server double ends by itself after this long: no wait of a test may need it longer.
    static constexpr auto ServerLifetime = 60s;

    void TearDown() override { form.reset(); }

    TFormMasterProcess& start(const std::string& script = {}) {
        home.script("[server]\nLifetimeMs=" +
                    std::to_string(std::chrono::milliseconds(ServerLifetime).count()) + "\n" +
                    script);
        form = std::make_unique<TFormMasterProcess>(home.dir(), timings);
        return *form;
    }

    static TMakePayment payment(double amount, const std::string& reference = "R1") {
        TMakePayment p;
        p.SetAmount(amount);
        p.SetReceiptReference(reference);
        p.SetCashier("Kim");
        return p;
    }

    test::ClientHome home;
    ClientTimings timings = test::fastTimings();
    std::unique_ptr<TFormMasterProcess> form;
    test::MessageBoxRecorder boxRecorder{platform::MessageResult::No};
    std::vector<std::string>& boxes = boxRecorder.texts;
    int& boxAnswer = boxRecorder.answer;
};

TEST_F(Client, PaymentFillsTheCallersObjectAndSendsPayOnce) {
    auto& master = start("CustReceipt=KUND| |  Tack\nMessage=Godkänd|Rad 2\n");
    TMakePayment p = payment(125.5);

    ASSERT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();

    EXPECT_TRUE(p.ResponseIsSuccess);
    EXPECT_EQ(p.GetResponseMessage(), "Godkänd\r\nRad 2");
    EXPECT_DOUBLE_EQ(p.ResponsePaidAmount, 125.5);
    EXPECT_EQ(p.GetResponseReference(), "REF123");
    EXPECT_EQ(p.GetResponseCardType(), "VISA");
    EXPECT_EQ(p.GetResponseAID(), "A0000000031010");
    EXPECT_EQ(p.GetResponseSolutionName(), "Fake cvserver");
    EXPECT_EQ(p.ResponseType, 1);
    EXPECT_EQ(p.GetResponseCustReceiptTxt(), "KUND\r\n\r\nTack");
    EXPECT_EQ(p.GetResponseStoreReceiptTxt(), "STORE\r\nSignature");
    EXPECT_FALSE(master.SlotOf(1)->IsInProcess());
    EXPECT_EQ(master.SlotOf(1)->Payment(), nullptr);

    const std::string received = home.received();
    EXPECT_EQ(countOf(received, " 1 alive="), 1) << received;
    EXPECT_EQ(countOf(received, " 1 pay="), 1) << received;
    // The answer files are taken; request and result stay for the server's pruning.
    const auto files = platform::listEntries(home.dir() + "TRANSDATA", ".dat");
    int answers = 0, others = 0;
    for (const auto& entry : files)
        (entry.name.ends_with("_Out.dat") ? answers : others) += 1;
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(others, 2); // the request and result of the one id
}

TEST_F(Client, ReversalSetsItsFlagsAndSendsReversal) {
    auto& master = start();
    TMakePayment p = payment(10);
    p.SetResponseVerifySignature(true);

    ASSERT_TRUE(master.MakeReversal(p)) << p.GetResponseMessage();

    EXPECT_TRUE(p.GetResponseIsReversal());
    EXPECT_FALSE(p.GetResponseVerifySignature());
    EXPECT_EQ(countOf(home.received(), " 1 reversal="), 1);
}

// A till's own unformatted amount a hair below a half cent (0.175 x 7, 1.2249999999999999) goes
// to the server as the request file carries it (1,225), and the server's result names that
// amount: the payment and the reversal are the till's own, told as approved and carried out for
// what the server took.
TEST_F(Client, AResultNamingTheAmountAsTheRequestFileCarriedItIsTheTillsOwn) {
    auto& master = start();
    for (const double amount : {0.175 * 7, 0.52499999999999991}) {
        for (const bool reversal : {false, true}) {
            SCOPED_TRACE(platform::formatFloat(amount) + (reversal ? " reversal" : " payment"));
            TMakePayment p = payment(amount);

            EXPECT_TRUE(reversal ? master.MakeReversal(p) : master.MakePayment(p));

            EXPECT_TRUE(p.ResponseIsSuccess) << p.GetResponseMessage();
            EXPECT_EQ(p.ResponsePaidAmount, CarriedAmount(amount));
            EXPECT_NE(CentsOf(CarriedAmount(amount)), CentsOf(amount));
        }
    }
    EXPECT_THAT(home.clientLog(), Not(HasSubstr("RESULT NOT OF THIS TRANSACTION")));
}

// A reversal that reached a server which died with it may have paid back: the till is told that
// its outcome is unknown, and it is not sent again. A server's own refusal is a failure.
TEST_F(Client, AReversalWithoutAnOutcomeIsToldUnknownAndNotSentAgain) {
    const struct {
        const char* name;
        const char* script;
        const char* message;
        bool unknown;
    } cases[] = {
        {"the server died", "DieOnRequest=1\n",
         "*** OUTCOME UNKNOWN: REVERSAL OF RECEIPT V7 - CHECK THE TERMINAL BEFORE TRYING AGAIN\r\n"
         "No result came back. Check the terminal's own record of it.\r\n",
         true},
        {"the server could not write its result", "Result=unwritten\n",
         "*** OUTCOME UNKNOWN: REVERSAL OF RECEIPT V7 - CHECK THE TERMINAL BEFORE TRYING AGAIN\r\n"
         "No result came back. Check the terminal's own record of it.\r\n"
         "OUTDATA ERROR >CANCEL<\nCANCEL\n*** RESULT NOT WRITTEN",
         true},
        {"the server refused", "Answer=CANCEL\n", "OUTDATA ERROR >CANCEL<", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        home.stopServers();
        const int sentBefore = countOf(home.received(), " 1 reversal=");
        auto& master = start(c.script);
        TMakePayment p = payment(10, "V7");

        EXPECT_FALSE(master.MakeReversal(p));

        EXPECT_THAT(p.GetResponseMessage(), StartsWith(c.message));
        EXPECT_EQ(p.GetResponseOutcomeUnknown(), c.unknown);
        EXPECT_EQ(countOf(home.received(), " 1 reversal=") - sentBefore, 1) << home.received();
    }
}

TEST_F(Client, MissingServerFailsWithoutStartingAnything) {
    ::unlink(home.file("cvserver").c_str());
    auto& master = start();
    TMakePayment p = payment(10);
    p.StoreResultText(ResultText::ResponseMessage, "old text");

    EXPECT_FALSE(master.MakePayment(p));

    EXPECT_FALSE(p.ResponseIsSuccess);
    EXPECT_THAT(p.GetResponseMessage(), StartsWith("### CVserver NOT FOUND " + home.dir()));
    EXPECT_FALSE(master.SlotOf(1)->IsInProcess());
}

// A payment or reversal any of whose amounts (the amount to pay, VAT, cash-back, tip) is no
// amount is refused before anything is sent: no server is started and no request is written,
// and the till is told why, naming the field when it is not the amount to pay.
TEST_F(Client, AnAmountThatIsNoAmountIsRefusedBeforeAnythingIsSent) {
    auto& master = start();
    const struct {
        const char* field;
        double TBasePayment::*base;
        double TMakePayment::*payment;
    } fields[] = {{"", &TBasePayment::Amount, nullptr},
                  {" (Vat)", &TBasePayment::Vat, nullptr},
                  {" (Cashback)", nullptr, &TMakePayment::Cashback},
                  {" (Tip)", nullptr, &TMakePayment::Tip}};
    // 16 significant digits short of the limit: the request file carries it as the limit.
    const double amounts[] = {1e12 + 1,
                              1e9,
                              999999999.9999999,
                              -1e9,
                              1e15,
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::nan(""),
                              1e300};
    for (const auto& field : fields) {
        for (const double amount : amounts) {
            for (const bool reversal : {false, true}) {
                const std::string shown = platform::formatFloat(amount);
                SCOPED_TRACE(std::string(field.field) + " " + shown +
                             (reversal ? " reversal" : " payment"));
                TMakePayment p = payment(10);
                // The answer of the record's earlier call.
                p.SetResponseOutcomeUnknown(true);
                p.SetResponsePaidAmount(10);
                if (field.base != nullptr)
                    p.*field.base = amount;
                else
                    p.*field.payment = amount;

                EXPECT_FALSE(reversal ? master.MakeReversal(p) : master.MakePayment(p));

                EXPECT_FALSE(p.ResponseIsSuccess);
                EXPECT_THAT(p.GetResponseMessage(), StartsWith("*** AMOUNT REFUSED " + shown));
                EXPECT_THAT(p.GetResponseMessage(),
                            HasSubstr(std::string(field.field) + " - an amount must be a number "
                                                                 "below 1000000000 in size"));
                EXPECT_THAT(p.GetResponseMessage(), HasSubstr("nothing was sent"));
                EXPECT_FALSE(p.GetResponseOutcomeUnknown());
                EXPECT_EQ(p.ResponsePaidAmount, 0);
                EXPECT_FALSE(master.SlotOf(1)->IsInProcess());
            }
        }
    }
    EXPECT_EQ(home.received(), "");
    EXPECT_TRUE(platform::listEntries(home.dir() + "TRANSDATA", ".dat").empty());
}

// A receipt reference the request file cannot carry as it stands (a line break, a tab or
// another control character, or more than a record holds, set through the setter or written
// into the field) would reach the manager as another receipt's: it is refused before anything
// is sent, and the till is told why.
TEST_F(Client, AReceiptReferenceTheFileCannotCarryIsRefusedBeforeAnythingIsSent) {
    auto& master = start();
    const struct {
        const char* name;
        std::string reference;
        const char* shown;
    } cases[] = {{"CR LF", "P\r\nQ", "P<CR><LF>Q - "},
                 {"a tab at the end", "T1\t", "T1<TAB> - "},
                 {"a tab inside", "T\t1", "T<TAB>1 - "},
                 {"a line feed alone", "\n", "<LF> - "},
                 {"a bell", "C\a3", "C<7>3 - "},
                 {"the whole field", "", "AAAAAAAAAAAAAAAAAAAA... of more than 255 characters - "},
                 {"one more than the record holds", std::string(255, 'C') + "1",
                  "CCCCCCCCCCCCCCCCCCCC... of more than 255 characters - "},
                 {"300 characters", std::string(300, 'C'),
                  "CCCCCCCCCCCCCCCCCCCC... of more than 255 characters - "},
                 {"a blank and 255 characters", " " + std::string(255, 'X'),
                  " XXXXXXXXXXXXXXXXXXX... of more than 255 characters - "}};
    for (const auto& c : cases) {
        for (const bool reversal : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reversal ? " reversal" : " payment"));
            TMakePayment p = payment(10, c.reference);
            if (c.reference.empty())
                std::memset(p.ReceiptReference, 'A', sizeof p.ReceiptReference);

            EXPECT_FALSE(reversal ? master.MakeReversal(p) : master.MakePayment(p));

            EXPECT_FALSE(p.ResponseIsSuccess);
            EXPECT_FALSE(p.GetResponseOutcomeUnknown());
            EXPECT_THAT(p.GetResponseMessage(),
                        StartsWith("*** RECEIPT REFERENCE REFUSED " + std::string(c.shown)));
            EXPECT_THAT(p.GetResponseMessage(), HasSubstr("; nothing was sent"));
            EXPECT_FALSE(master.SlotOf(1)->IsInProcess());
        }
    }
    EXPECT_EQ(home.received(), "");
    EXPECT_TRUE(platform::listEntries(home.dir() + "TRANSDATA", ".dat").empty());
    // An ordinary reference with blanks, quotes and letters of the till's code page is sent.
    TMakePayment ordinary = payment(10, " \"K\xE5sa 1\" ");
    EXPECT_TRUE(master.MakePayment(ordinary)) << ordinary.GetResponseMessage();
}

// A program that others could have replaced is never run, whichever way they could have.
TEST_F(Client, UntrustedServerProgramIsNeverStarted) {
    const struct {
        const char* name;
        std::function<void(const test::ClientHome&)> plant;
        // The client's log lies in the home too: under a folder others may write it is refused.
        bool logged;
        const char* why;
    } cases[] = {
        {"folder others may write",
         [](const test::ClientHome& home) { ::chmod(home.dir().c_str(), 0777); }, false,
         " may be written by others than its owner"},
        {"program its group may write",
         [](const test::ClientHome& home) { ::chmod(home.file("cvserver").c_str(), 0775); }, true,
         "cvserver may be written by others than its owner"},
        {"program of another user",
         [](const test::ClientHome& home) {
             ASSERT_EQ(::chown(home.file("cvserver").c_str(), 65534, 65534), 0);
         },
         true, "cvserver belongs to another user (65534)"},
        {"link into a folder others may write",
         [](const test::ClientHome& home) {
             const std::string open = home.file("open");
             ::mkdir(open.c_str(), 0777);
             ::chmod(open.c_str(), 0777);
             ::rename(home.file("cvserver").c_str(), (open + "/cvserver").c_str());
             ASSERT_EQ(::symlink((open + "/cvserver").c_str(), home.file("cvserver").c_str()), 0);
         },
         true, "/open may be written by others than its owner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ClientHome planted;
        const std::string marker = planted.file("marker");
        test::writeFile(planted.file("cvserver"), "#!/bin/sh\ntouch " + marker + "\n");
        ::chmod(planted.file("cvserver").c_str(), 0755);
        c.plant(planted);
        TFormMasterProcess master(planted.dir(), timings);
        TMakePayment p = payment(10);

        EXPECT_FALSE(master.MakePayment(p));

        // The answer names the program and why, in one line.
        const std::string answer = p.GetResponseMessage();
        EXPECT_THAT(answer, StartsWith("### CVserver NOT STARTED "));
        EXPECT_THAT(answer, HasSubstr(planted.file("cvserver")));
        EXPECT_THAT(answer, EndsWith(c.why));
        EXPECT_EQ(answer.find_first_of("\r\n"), std::string::npos) << answer;
        if (c.logged) {
            EXPECT_THAT(planted.clientLog(), HasSubstr("*** REFUSED TO START "));
            EXPECT_THAT(planted.clientLog(), HasSubstr("*** Home refused " + planted.dir()));
        } else {
            EXPECT_EQ(planted.clientLog(), "");
        }
        // Nothing of the home's settings is read or written: no configuration is made.
        EXPECT_FALSE(platform::fileExists(planted.file("CV_Master.config")));
        EXPECT_FALSE(platform::fileExists(marker)) << "the planted program ran";
        ::chmod(planted.dir().c_str(), 0700);
    }
}

// The server finds libcv_platform.so, libcv_shared.so and libcv_config.so beside it: with one
// that others could have replaced, it is not started, as if it were that library itself.
class PlantedLibrary : public Client {
protected:
    // `plant` changes the home, given its libcv_config.so beside the server, and answers why the
    // client refuses the server's libraries.
    void expectServerNotStarted(
        const std::function<std::string(const std::string& home, const std::string& library)>&
            plant) {
        test::ClientHome planted(test::ServerKind::Real);
        const std::string library = privateLibrary(planted);
        const std::string reason =
            plant(planted.dir().substr(0, planted.dir().size() - 1), library);
        expectNotStarted(planted,
                         HasSubstr(" that " + planted.file("cvserver") + " needs: " + reason));
    }

    // Makes the home's libcv_config.so a copy that only we may change; answers its path.
    static std::string privateLibrary(const test::ClientHome& planted) {
        const std::string library = planted.file("libcv_config.so");
        EXPECT_EQ(::unlink(library.c_str()), 0);
        test::privateCopy(test::homeFile("libcv_config.so"), library);
        return library;
    }

    // A payment does not start the server of `planted`: the refusal in the till's answer and in
    // the client's log matches `reason`.
    void expectNotStarted(const test::ClientHome& planted,
                          const ::testing::Matcher<const std::string&>& reason) {
        TFormMasterProcess master(planted.dir(), timings);
        TMakePayment p = payment(10);

        EXPECT_FALSE(master.MakePayment(p));

        // The answer names the program and why in one line (a long one cut where the record's
        // field ends; the log holds it whole).
        EXPECT_THAT(p.GetResponseMessage(), StartsWith("### CVserver NOT STARTED - the library "));
        EXPECT_THAT(p.GetResponseMessage(), reason);
        // Whichever library the server needs first is refused: any of them could be put there.
        const std::string refused = lineWith(planted.clientLog(), "*** REFUSED TO START ");
        EXPECT_THAT(refused, HasSubstr("*** REFUSED TO START " + planted.file("cvserver") +
                                       ": the library "));
        EXPECT_THAT(refused, reason);
        const auto servers = platform::findProcessesByName("cvserver");
        EXPECT_TRUE(std::none_of(servers.begin(), servers.end(), [&](const auto& server) {
            return platform::folderOf(server.path) == planted.dir();
        })) << "the server was started";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(planted.dir()))
            EXPECT_NE(entry.path().filename(), "beside-ran") << "the planted code ran";
    }
};

TEST_F(PlantedLibrary, BesideTheServerOthersMayWriteIt) {
    expectServerNotStarted([](const std::string&, const std::string& library) {
        EXPECT_EQ(::chmod(library.c_str(), 0775), 0);
        return "the file " + library + " may be written by others than its owner";
    });
}

// An archive unpacked by root with its owners kept leaves the library to another user.
TEST_F(PlantedLibrary, BesideTheServerAnotherUserOwnsIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    expectServerNotStarted([](const std::string&, const std::string& library) {
        EXPECT_EQ(::chown(library.c_str(), 65534, 65534), 0);
        return "the file " + library + " belongs to another user (65534)";
    });
}

// The loader looks into subfolders of the home before the home itself: another user who may
// write one of them puts a libcv_config.so of theirs there, which serves the real one's
// functions and runs code of its own as the till's user.
TEST_F(PlantedLibrary, InASubfolderOfTheHomeThatOthersMayWrite) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    for (const char* subfolder : {"x86_64", "glibc-hwcaps/x86-64-v2"}) {
        SCOPED_TRACE(subfolder);
        if (!test::loaderSearchesSubfolder(subfolder))
            continue;
        expectServerNotStarted([&](const std::string& home, const std::string&) {
            const std::string folder = test::makeSubfolder(home, subfolder, 0777);
            const std::string theirs = folder + "/libcv_config.so";
            test::privateCopy(test::fixtureFile("planted_config.so"), theirs);
            EXPECT_EQ(::chown(theirs.c_str(), test::OtherUsersProcess::OtherUser,
                              test::OtherUsersProcess::OtherUser),
                      0);
            return "the folder " + folder + " may be written by others than its owner";
        });
    }
}

// A link in the home may lead where nothing is yet, into a folder where anybody may make entries
// (as in /tmp): another user who makes the folder or file there puts a libcv_config.so of theirs
// where the loader looks, between the check and the start. The link is judged where it leads.
TEST_F(PlantedLibrary, ThroughALinkToWhereAnotherUserMayMakeIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    const struct {
        const char* name;
        // Links an entry of the home to `missing`.
        std::function<void(const std::string& home, const std::string& missing)> link;
    } links[] = {
        {"a subfolder the loader searches",
         [](const std::string& home, const std::string& missing) {
             for (const char* subfolder : {"x86_64", "glibc-hwcaps/x86-64-v2"}) {
                 const std::string at = home + "/" + subfolder;
                 std::filesystem::create_directories(std::filesystem::path(at).parent_path());
                 EXPECT_EQ(::symlink(missing.c_str(), at.c_str()), 0);
             }
         }},
        {"the library beside the server",
         [](const std::string& home, const std::string& missing) {
             const std::string library = home + "/libcv_config.so";
             EXPECT_EQ(::unlink(library.c_str()), 0);
             EXPECT_EQ(::symlink(missing.c_str(), library.c_str()), 0);
         }},
    };
    for (const auto& link : links) {
        SCOPED_TRACE(link.name);
        // Open to the other user on the way, as /tmp is.
        test::TempDir outside;
        ASSERT_EQ(::chmod(outside.path().c_str(), 0755), 0);
        const std::string shared = test::makeSubfolder(outside.path(), "shared", 01777);
        const std::string missing = shared + "/cvlibs";
        expectServerNotStarted([&](const std::string& home, const std::string&) {
            link.link(home, missing);
            return "the folder " + shared + " may be written by others than its owner";
        });

        // What the refusal is for: the other user can make it.
        test::OtherUsersProcess theirs("/bin/mkdir", {missing}, {}, "/");
        EXPECT_TRUE(test::waitUntil([&] { return theirs.ended(); }));
        struct stat made {};
        ASSERT_EQ(::stat(missing.c_str(), &made), 0);
        EXPECT_EQ(made.st_uid, test::OtherUsersProcess::OtherUser);
    }
}

// A link in the home may lead to another user's file in a folder where anybody may make entries
// (as in /tmp). The loader passes over a file where it looks for a folder, but the file's owner
// may swap it for a folder of theirs that holds a libcv_config.so where the loader looks, between
// the check and the start. So the file is judged as a folder not made yet would be.
TEST_F(PlantedLibrary, ThroughALinkToAFileAnotherUserMaySwapForAFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    std::string subfolder;
    for (const char* searched : {"glibc-hwcaps/x86-64-v2", "x86_64"}) {
        if (test::loaderSearchesSubfolder(searched)) {
            subfolder = searched;
            break;
        }
    }
    if (subfolder.empty())
        GTEST_SKIP() << "the loader searches none of the subfolders tried";
    constexpr uid_t other = test::OtherUsersProcess::OtherUser;
    // The home links the subfolder's first folder to their file in a folder open to them, as
    // /tmp is; their folder holds the rest of the subfolder, and in it their library.
    const std::string linked = subfolder.substr(0, subfolder.find('/'));
    const std::string below = subfolder.substr(linked.size());
    test::TempDir outside;
    ASSERT_EQ(::chmod(outside.path().c_str(), 0755), 0);
    const std::string shared = test::makeSubfolder(outside.path(), "shared", 01777);
    const std::string stale = shared + "/stale";
    const std::string theirs = shared + "/theirs";
    test::writeFile(stale, "");
    ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
    const std::string library =
        (below.empty() ? theirs : test::makeSubfolder(theirs, below.substr(1), 0755)) +
        "/libcv_config.so";
    test::privateCopy(test::fixtureFile("planted_config.so"), library);
    for (const std::string& path : {stale, theirs, std::string(theirs + below), library})
        ASSERT_EQ(::chown(path.c_str(), other, other), 0) << path;
    test::ClientHome planted(test::ServerKind::Real);
    privateLibrary(planted);
    ASSERT_EQ(::symlink(stale.c_str(), planted.file(linked).c_str()), 0);
    const std::string server = planted.file("cvserver");
    const std::string theirsNow =
        stale + " belongs to another user (" + std::to_string(other) + ")";
    const std::string fileNeeded = " that " + server + " needs: the file " + theirsNow;
    const std::string folderNeeded = " that " + server + " needs: the folder " + theirsNow;

    expectNotStarted(planted, HasSubstr(fileNeeded));

    // They swap the file and the folder again and again: however the check finds the place, it
    // refuses it, so the loader never comes to look there.
    auto swapper = std::make_unique<test::FolderSwapper>(stale, theirs, other);
    ASSERT_EQ(swapper->error(), "");
    bool foundTheFile = false, foundTheFolder = false;
    int checks = 0;
    std::vector<std::string> passedOrOther;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!(foundTheFile && foundTheFolder) && std::chrono::steady_clock::now() < deadline) {
        ++checks;
        const std::string reason =
            platform::untrustedCodeReason(server, platform::CodeKind::Program);
        const bool file = reason.find(fileNeeded) != std::string::npos;
        const bool folder = reason.find(folderNeeded) != std::string::npos;
        foundTheFile = foundTheFile || file;
        foundTheFolder = foundTheFolder || folder;
        if (!file && !folder)
            passedOrOther.push_back(reason.empty() ? "passed" : reason);
        if (passedOrOther.size() >= 5)
            break;
    }
    EXPECT_THAT(passedOrOther, ::testing::IsEmpty()) << "after " << checks << " checks";
    EXPECT_TRUE(foundTheFile && foundTheFolder)
        << "in " << checks << " checks the place was found as their file " << foundTheFile
        << ", as their folder " << foundTheFolder;
    expectNotStarted(planted, ::testing::AnyOf(HasSubstr(fileNeeded), HasSubstr(folderNeeded)));
    swapper.reset();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(shared))
        EXPECT_NE(entry.path().filename(), "beside-ran") << "their library ran";
}

// A folder named like the server is no server, whatever its letter case.
TEST_F(Client, FolderNamedLikeTheServerIsNotFound) {
    ::unlink(home.file("cvserver").c_str());
    ::mkdir(home.file("CVSERVER").c_str(), 0700);
    auto& master = start();
    TMakePayment p = payment(10);

    EXPECT_FALSE(master.MakePayment(p));

    EXPECT_EQ(p.GetResponseMessage(), "### CVserver NOT FOUND " + home.file("cvserver"));
}

TEST(HomeSearch, TakesTheFirstFolderWithAServerThatMayRun) {
    test::TempDir root;
    const auto folder = [&](const std::string& name, unsigned mode, bool withServer) {
        const std::string path = root.file(name);
        ::mkdir(path.c_str(), 0700);
        if (withServer) {
            test::writeFile(path + "/CVServer", "#!/bin/sh\n");
            ::chmod((path + "/CVServer").c_str(), 0755);
        }
        ::chmod(path.c_str(), mode);
        return path + "/";
    };
    const std::string open = folder("open", 0777, true);
    const std::string empty = folder("empty", 0700, false);
    const std::string named = folder("named", 0700, false);
    ::mkdir((named + "cvserver").c_str(), 0700);
    const std::string good = folder("good", 0700, true);
    std::vector<std::string> skipped;

    EXPECT_EQ(FindServerHome({open, empty, named, good}, empty, skipped), good);

    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_THAT(skipped[0], HasSubstr(open));
    EXPECT_THAT(skipped[0], HasSubstr("may be written by others"));
    // Without a server that may run, the home is the first that holds one: the refusal is told
    // from there, and nothing goes into the fallback folder.
    skipped.clear();
    EXPECT_EQ(FindServerHome({empty, open, named}, empty, skipped), open);
    EXPECT_TRUE(skipped.empty());
    EXPECT_EQ(FindServerHome({named}, empty, skipped), empty);
    ::chmod(open.c_str(), 0700);
}

// A server still in its start-up step refuses with its start-up reservation; the handshake is
// repeated until the server takes requests.
TEST_F(Client, HandshakeWaitsOutTheStartUpReservation) {
    timings.serverStartPause = 1ms;
    // However late a loaded machine lets the server end its reservation.
    timings.serverProcessWait = ServerLifetime;
    auto& master = start("StartUpReservationMs=800\n");
    TMakePayment p = payment(10);

    EXPECT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();

    EXPECT_EQ(p.GetResponseReference(), "REF123");
    EXPECT_THAT(home.clientLog(), HasSubstr("STILL STARTING - REPEAT alive="));
    EXPECT_THAT(home.clientLog(), Not(HasSubstr("OUTDATA ERROR")));
}

// A payment that a host call makes while another one waits leaves the outer one marked as
// running, so the on-going commands keep away until it ends.
TEST_F(Client, NestedPaymentKeepsTheOuterPaymentRunning) {
    home.config("[Master]\nISMULTIPAYMENT=1\n[MP_1]\nPaymentSolutionIndex=3\n"
                "[MP_2]\nPaymentSolutionIndex=13\n[KX_3_Nets]\nName=Nets\n"
                "[KX_13_Swish]\nName=Swish\n");
    auto& master = start("[cvserver]\nDelay=2500\n");
    TMakePayment outer = payment(10);
    TMakePayment nested = payment(20, "R2");
    nested.SetIsMultiPayment(true);
    nested.PaymentTerminalIndex = 2;
    bool nestedDone = false;
    int answerAfterNested = 0;
    QTimer host;
    QObject::connect(&host, &QTimer::timeout, [&] {
        if (nestedDone || countOf(home.received(), "cvserver 1 pay=") == 0)
            return;
        nestedDone = true;
        EXPECT_TRUE(master.MakePayment(nested)) << nested.GetResponseMessage();
        answerAfterNested = master.OnGoingReceipt(2, 0);
    });
    host.start(50);

    EXPECT_TRUE(master.MakePayment(outer)) << outer.GetResponseMessage();

    ASSERT_TRUE(nestedDone);
    EXPECT_EQ(answerAfterNested, 1);
    EXPECT_FALSE(master.PaymentRunning);
}

TEST_F(Client, ServerThatEndsRightAfterItsStartFailsWithItsOwnText) {
    home.script("[server]\nLifetimeMs=1\n");
    form = std::make_unique<TFormMasterProcess>(home.dir(), timings);
    form->LogError("an earlier fault");
    TMakePayment p = payment(10);

    EXPECT_FALSE(form->MakePayment(p));

    EXPECT_EQ(p.GetResponseMessage(), "### CVserver NOT STARTED " + home.file("cvserver"));
    EXPECT_FALSE(form->SlotOf(1)->IsInProcess());
}

// A server closing down runs a moment without its window: the next payment lets it end and
// starts a new server instead of failing on the missing window.
TEST_F(Client, PaymentAfterAServerClosingDownStartsANewOne) {
    auto& master = start();
    ASSERT_TRUE(
        platform::startDetached(home.file("cvserver"), {"--closing-ms", "4000"}, home.dir()));
    ASSERT_TRUE(pumpUntil([&] { return platform::fileExists(home.file("closing.started")); }, 45s));
    TMakePayment p = payment(10);

    EXPECT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();

    EXPECT_THAT(home.clientLog(), HasSubstr("runs without its window"));
    EXPECT_THAT(home.clientLog(), Not(HasSubstr("WINDOW NOT FOUND")));
}

// A server that ends between "alive=" and its answer (it had already left its event loop to
// close down) is let go and a new one takes the payment.
TEST_F(Client, HandshakeWithAServerThatIsEndingGoesToANewServer) {
    auto& master = start("EndOnAliveMs=300\nFaultOnce=1\n");
    TMakePayment p = payment(10);

    EXPECT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();

    EXPECT_EQ(p.GetResponseReference(), "REF123");
    EXPECT_THAT(home.clientLog(), HasSubstr("IS ENDING - alive="));
    const std::string received = home.received();
    EXPECT_EQ(countOf(received, " 1 alive="), 2) << received;
    EXPECT_EQ(countOf(received, " 1 pay="), 1) << received;
    EXPECT_TRUE(boxes.empty());
}

struct OutcomeCase {
    const char* name;
    const char* script;
    bool approved;
    int paySent; // how many "pay=" reached a server
    // As the till gives it; the request file carries it as R7 in every case.
    const char* reference = "R7";
};

void PrintTo(const OutcomeCase& c, std::ostream* out) {
    *out << c.name;
}

class OutcomeAskedAgain : public Client, public ::testing::WithParamInterface<OutcomeCase> {};

// A payment whose request reached the server without an answer may have been charged: before
// the till learns anything, the same receipt is sent once more (the manager answers a receipt
// it approved from its record). Only when that brings no outcome either is the till told that
// the outcome is unknown, never that the payment was declined.
TEST_P(OutcomeAskedAgain, BeforeTheTillIsTold) {
    auto& master = start(GetParam().script);
    TMakePayment p = payment(10, GetParam().reference);

    EXPECT_EQ(master.MakePayment(p), GetParam().approved) << p.GetResponseMessage();

    const std::string log = home.clientLog();
    EXPECT_THAT(log, HasSubstr(" - RECEIPT R7 IS ASKED AGAIN"));
    if (GetParam().approved) {
        EXPECT_EQ(p.GetResponseReference(), "REF123");
        EXPECT_TRUE(boxes.empty());
    } else {
        EXPECT_THAT(p.GetResponseMessage(),
                    StartsWith("*** OUTCOME UNKNOWN: PAYMENT OF RECEIPT R7 - REPEAT THE RECEIPT\r\n"
                               "No result came back. Check the terminal's own record of it.\r\n"
                               "Transaction "));
        EXPECT_TRUE(p.GetResponseOutcomeUnknown());
        ASSERT_FALSE(boxes.empty());
        EXPECT_THAT(boxes.back(), HasSubstr("Communication Problem Restart CV"));
    }
    // Every "pay=" is a transaction of its own, with the same receipt and amount.
    const std::string received = home.received();
    EXPECT_EQ(countOf(received, " 1 pay="), GetParam().paySent) << received;
    int requests = 0;
    for (const auto& entry : platform::listEntries(home.dir() + "TRANSDATA", "_In.dat")) {
        const std::string request = test::readFile(home.dir() + "TRANSDATA/" + entry.name);
        if (request.empty())
            continue;
        ++requests;
        const platform::ProfileText read(request);
        EXPECT_EQ(read.readString("DATA", "ReceiptReference"), "R7");
        EXPECT_THAT(request, HasSubstr("Amount=10"));
    }
    EXPECT_EQ(requests, GetParam().paySent);
    EXPECT_FALSE(master.SlotOf(1)->IsInProcess());
    EXPECT_EQ(master.SlotOf(1)->Payment(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutcomeAskedAgain,
    ::testing::Values(
        // The server died with the request: a new one is started and answers.
        OutcomeCase{"ServerDiedOnce", "DieOnRequest=1\nFaultOnce=1\n", true, 2},
        OutcomeCase{"EveryServerDies", "DieOnRequest=1\n", false, 2},
        // Blanks around a reference are not carried: the till is told of receipt R7.
        OutcomeCase{"BlanksAroundTheReference", "DieOnRequest=1\n", false, 2, " R7 "},
        // The server ran the payment and could not write its result.
        OutcomeCase{"ResultNotWrittenOnce", "Result=unwritten\nFaultOnce=1\n", true, 2},
        OutcomeCase{"ResultNeverWritten", "Result=unwritten\n", false, 2},
        // The server answers no status question in time and still holds the first request:
        // the repeat is refused.
        OutcomeCase{"SilentServer", "Answer=NONE\nStatusStallWhileBusyMs=60000\n", false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A payment without a receipt reference whose server died with it is not sent again: no
// manager can tell that repeat from a new payment, so it would be charged a second time. A
// reference of blanks alone is none, as the request file carries it. The till is told that the
// outcome is unknown, and to check the terminal.
TEST_F(Client, APaymentWithoutAReceiptReferenceIsNotAskedAgain) {
    const struct {
        const char* reference;
        double amount;
        const char* headline;
    } cases[] = {
        {"", 10, "*** OUTCOME UNKNOWN: PAYMENT - CHECK THE TERMINAL BEFORE TRYING AGAIN\r\n"},
        {"   ", 10, "*** OUTCOME UNKNOWN: PAYMENT - CHECK THE TERMINAL BEFORE TRYING AGAIN\r\n"},
        {"   ", -80, "*** OUTCOME UNKNOWN: REFUND - CHECK THE TERMINAL BEFORE TRYING AGAIN\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.amount) + " of [" + c.reference + "]");
        form.reset();
        home.stopServers();
        platform::removeFile(home.file("fault.done"));
        const int sentBefore = countOf(home.received(), " 1 pay=");
        const int toldBefore = countOf(home.clientLog(), "NO RECEIPT REFERENCE TO ASK AGAIN WITH");
        auto& master = start("DieOnRequest=1\nFaultOnce=1\n");
        TMakePayment p = payment(c.amount, c.reference);

        EXPECT_FALSE(master.MakePayment(p));

        EXPECT_THAT(p.GetResponseMessage(), StartsWith(c.headline));
        EXPECT_TRUE(p.GetResponseOutcomeUnknown());
        EXPECT_EQ(countOf(home.received(), " 1 pay=") - sentBefore, 1) << home.received();
        EXPECT_EQ(countOf(home.clientLog(), "NO RECEIPT REFERENCE TO ASK AGAIN WITH") - toldBefore,
                  1);
        EXPECT_FALSE(master.SlotOf(1)->IsInProcess());
    }
}

TEST_F(Client, UnreadableResultOfAnEndedServerIsAnErrorNamingTheFile) {
    const std::string target = home.file("elsewhere.dat");
    test::writeFile(target, "[DATA]\nResponseIsSuccess=1\n");
    auto& master = start("DieAfterResult=1\nResult=link\nResultFile=" + target + "\n");
    TMakePayment p = payment(10);

    EXPECT_FALSE(master.MakePayment(p));

    EXPECT_FALSE(p.ResponseIsSuccess);
    const std::string line =
        lineWith(home.clientLog(), "*** RESULT FILE UNREADABLE " + home.file("TRANSDATA/"));
    EXPECT_THAT(line, HasSubstr("ERROR"));
    EXPECT_THAT(line, HasSubstr("_Result.dat is a link"));
}

struct HostCallCase {
    const char* name;
    std::function<void(TFormMasterProcess&)> call;
};

void PrintTo(const HostCallCase& c, std::ostream* out) {
    *out << c.name;
}

class HostCallDuringAPayment : public Client, public ::testing::WithParamInterface<HostCallCase> {};

// The host's timers run while a payment waits; what they call must leave the payment alone.
TEST_P(HostCallDuringAPayment, LeavesItsResultToIt) {
    auto& master = start("Delay=600\n");
    TMakePayment p = payment(30);
    // Every phase: the server's start, the handshake, the wait for the answer.
    QTimer host;
    QObject::connect(&host, &QTimer::timeout, [&] { GetParam().call(master); });
    host.start(150);

    EXPECT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();

    EXPECT_EQ(p.GetResponseReference(), "REF123");
    EXPECT_FALSE(master.SlotOf(1)->IsInProcess());
    EXPECT_EQ(countOf(home.received(), " 1 pay="), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostCallDuringAPayment,
                         ::testing::Values(HostCallCase{"Collection",
                                                        [](TFormMasterProcess& master) {
                                                            TMakePayment other;
                                                            other.SetAmount(1);
                                                            EXPECT_FALSE(
                                                                master.LoadOnGoingReceipt(other));
                                                            EXPECT_THAT(
                                                                other.GetResponseMessage(),
                                                                StartsWith(AlreadyInProcessText));
                                                        }},
                                           HostCallCase{"ReceiptEnd",
                                                        [](TFormMasterProcess& master) {
                                                            TCVOrder end;
                                                            end.SetReceiptReference("R1");
                                                            end.ReceiptCommand = ReceiptEnd;
                                                            master.SendOrderInfo(&end);
                                                        }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A host call that settles while a settlement waits is refused: no terminal is settled twice,
// and the running call keeps its own answer.
TEST_F(Client, ASettlementDuringASettlementIsRefused) {
    auto& master = start("Delay=600\n");
    bool nestedOk = true;
    std::string nestedText;
    QTimer host;
    host.setSingleShot(true);
    QObject::connect(&host, &QTimer::timeout,
                     [&] { master.MakeSettle(0, "", nestedText, nestedOk); });
    host.start(150);

    bool ok = false;
    std::string text;
    master.MakeSettle(0, "", text, ok);

    EXPECT_TRUE(ok) << text;
    EXPECT_EQ(text, "SETTLED 0\r\nLine 2");
    EXPECT_FALSE(nestedOk);
    EXPECT_EQ(nestedText, "*** TRANSACTION ALREADY IN PROCESS Settle");
    EXPECT_EQ(countOf(home.received(), " 800 CMD="), 1) << home.received();
}

struct DecidedCase {
    const char* name;
    const char* script;
    const char* logged; // once for the payment, once for the reversal
};

void PrintTo(const DecidedCase& c, std::ostream* out) {
    *out << c.name;
}

class DecidedByItsResult : public Client, public ::testing::WithParamInterface<DecidedCase> {};

// A payment or reversal that the server may have carried out is decided by its result, never
// failed while the card may have been charged, and never sent twice.
TEST_P(DecidedByItsResult, AndSentOnce) {
    auto& master = start(GetParam().script);
    TMakePayment p = payment(10);
    TMakePayment r = payment(10);

    EXPECT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();
    EXPECT_TRUE(master.MakeReversal(r)) << r.GetResponseMessage();

    EXPECT_EQ(p.GetResponseReference(), "REF123");
    EXPECT_DOUBLE_EQ(p.ResponsePaidAmount, 10);
    EXPECT_EQ(r.GetResponseReference(), "REF123");
    EXPECT_EQ(countOf(home.received(), " 1 pay="), 1);
    EXPECT_EQ(countOf(home.received(), " 1 reversal="), 1);
    EXPECT_EQ(countOf(home.clientLog(), GetParam().logged), 2) << home.clientLog();
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(master.SlotOf(1)->IsInProcess());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecidedByItsResult,
    ::testing::Values(
        // The server got the request but answered too late: the payment goes on there.
        DecidedCase{"UnansweredRequest", "RequestStallMs=60000\n", " - WAIT FOR RESULT"},
        // The server wrote the result and ended before its answer file: the result it wrote
        // in one piece decides, and the cashier is not told NOT APPROVED.
        DecidedCase{"ServerEndedBeforeItsAnswer", "DieAfterResult=1\n",
                    "*** CVserver ENDED BEFORE ITS ANSWER - RESULT READ FROM "}),
    [](const auto& info) { return std::string(info.param.name); });

struct WaitCase {
    const char* name;
    const char* script;
    bool success;
    const char* logged;    // a line the client log must hold
    const char* notLogged; // one it must not
    std::chrono::seconds requestWait;
};

void PrintTo(const WaitCase& c, std::ostream* out) {
    *out << c.name;
}

class WaitForTheAnswer : public Client, public ::testing::WithParamInterface<WaitCase> {};

// What ended the wait shows in the client log. A wait that did not end so would run on until the
// server double ends by itself; the silent server's limit is as long.
TEST_P(WaitForTheAnswer, EndsAsTheServerShows) {
    timings.requestWait = GetParam().requestWait;
    auto& master = start(GetParam().script);
    TMakePayment p = payment(10);
    const auto begin = std::chrono::steady_clock::now();

    EXPECT_EQ(master.MakePayment(p), GetParam().success) << p.GetResponseMessage();

    EXPECT_LT(std::chrono::steady_clock::now() - begin, ServerLifetime);
    EXPECT_THAT(home.clientLog(), HasSubstr(GetParam().logged));
    EXPECT_THAT(home.clientLog(), Not(HasSubstr(GetParam().notLogged)));
    // A reply that did not come is never a reason to send the payment again.
    EXPECT_EQ(countOf(home.received(), " 1 pay="), 1);
}

// The first status question comes well within each limit, and a limit of a reply's wait (5 s)
// or more outlasts a status answer that comes late.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitForTheAnswer,
    ::testing::Values(
        // The server keeps reporting this transaction: the wait is extended past its limit.
        WaitCase{"Extended", "Delay=7500\n", true, "MORE TIME NEEDED", "NO RESPONSE", 5s},
        // A server that has lost the request does not hold the caller beyond the limit.
        WaitCase{"LostRequest", "Answer=NONE\nStatusAnswer=999\n", false, "NO KNOWN Process",
                 "MORE TIME NEEDED", 3s},
        // An answer of 0 is an answer, not a miss.
        WaitCase{"ZeroStatus", "Answer=NONE\nStatusAnswer=0\n", false, "FAIL RECIEVE PAYMENT",
                 "NO RESPONSE", 3s},
        // Two status questions without an answer in time end the wait, long before its limit;
        // a third is never asked.
        WaitCase{"SilentServer", "Answer=NONE\nStatusStallWhileBusyMs=60000\n", false,
                 "2 NO RESPONSE -- PROCESS TERMINATED?", "3 NO RESPONSE", 60s}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadResultCase {
    const char* name;
    const char* script;
    const char* resultFile; // content of the scripted result file, when Result=file
    const char* message;
};

void PrintTo(const BadResultCase& c, std::ostream* out) {
    *out << c.name;
}

class BadResult : public Client, public ::testing::WithParamInterface<BadResultCase> {};

TEST_P(BadResult, FailsClearlyInTheCallersObject) {
    const std::string resultPath = home.file("scripted_result.ini");
    test::writeFile(resultPath, GetParam().resultFile);
    auto& master = start(std::string(GetParam().script) + "ResultFile=" + resultPath + "\n");
    TMakePayment p = payment(10);
    p.SetTip(2);

    EXPECT_FALSE(master.MakePayment(p));

    EXPECT_FALSE(p.ResponseIsSuccess);
    EXPECT_THAT(p.GetResponseMessage(), StartsWith(GetParam().message));
    EXPECT_DOUBLE_EQ(p.Amount, 10);
    EXPECT_FALSE(master.SlotOf(1)->IsInProcess());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadResult,
    ::testing::Values(
        BadResultCase{"Garbage", "Result=file\n",
                      "[DATA]\nResponseIsSuccess=yes\nResponsePaidAmount=1.5e\nResponseType=x\n"
                      "ResponseFlags=999\n\x01\x02garbage\n",
                      ""},
        BadResultCase{"MissingResult", "Result=missing\n", "", "CV server No Result"},
        // A result is reported only when it answers this very request.
        BadResultCase{"OtherTransaction", "Result=file\n",
                      "[DATA]\nResponseIsSuccess=1\nTransactionProcessID=1410101099\n",
                      "*** RESULT NOT OF THIS TRANSACTION "},
        BadResultCase{"OtherAmount", "Result=file\n", "[DATA]\nResponseIsSuccess=1\nAmount=0\n",
                      "*** RESULT NOT OF THIS TRANSACTION "},
        BadResultCase{"LinkedResult", "Result=link\n", "[DATA]\nResponseIsSuccess=1\n",
                      "*** RESULT FILE UNREADABLE "},
        BadResultCase{"EmptyAnswer", "Answer=EMPTY\n", "", "*** FAIL RECIEVE PAYMENT"},
        BadResultCase{"RefusedAnswer", "Answer=CANCEL\n", "", "*** FAIL RECIEVE PAYMENT"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Client, OverlongResultTextsAreCutAndTheRestIsRead) {
    const std::string resultPath = home.file("scripted_result.ini");
    test::writeFile(resultPath, "[DATA]\nResponseIsSuccess=1\nResponseMessage=" +
                                    std::string(400, 'm') + "\nResponseReference=REF9\n" +
                                    "[ResponseCustReceiptTxt]\n0=" + std::string(600, 'a') +
                                    "\n1=" + std::string(600, 'b') + "\n");
    auto& master = start("Result=file\nResultFile=" + resultPath + "\n");
    TMakePayment p = payment(10);

    EXPECT_TRUE(master.MakePayment(p));

    EXPECT_EQ(p.GetResponseMessage(), std::string(255, 'm'));
    EXPECT_EQ(p.GetResponseCustReceiptTxt().size(), 1023u);
    EXPECT_EQ(p.GetResponseReference(), "REF9");
}

TEST_F(Client, InformationCommands) {
    auto& master = start();
    bool ok = true;
    std::string text = "old";

    master.RequestInfo(301, ok, text);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "");
    for (int refused : {0, 50, 99, 101, 800, 999, 8001, 9999}) {
        master.RequestInfo(refused, ok, text);
        EXPECT_FALSE(ok) << refused;
        EXPECT_EQ(text, "*** COMMAND NOT SUPPORTED " + std::to_string(refused));
    }
    EXPECT_EQ(home.received(), "") << "nothing may reach a server";

    master.RequestInfo(200, ok, text);
    EXPECT_TRUE(ok) << text;
    EXPECT_EQ(text, "INFO 200\r\nLine 2");
    EXPECT_EQ(countOf(home.received(), " 200 cmd="), 1);
}

struct ReservationCase {
    const char* name;
    const char* script;
    std::function<bool(TFormMasterProcess&)> run; // whether the operation succeeded
    bool succeeds;
    int requests; // request files left in the folder
};

void PrintTo(const ReservationCase& c, std::ostream* out) {
    *out << c.name;
}

class ReservedId : public Client, public ::testing::WithParamInterface<ReservationCase> {};

// Every operation reserves its transaction id with an empty request file. One that ends without
// writing a request takes that file with it; a written request stays for the server's pruning.
TEST_P(ReservedId, LeavesAFileOnlyWithItsRequest) {
    timings.serverStartPause = 1ms;
    auto& master = start(GetParam().script);

    EXPECT_EQ(GetParam().run(master), GetParam().succeeds);

    EXPECT_FALSE(master.SlotOf(1)->IsInProcess());
    int requests = 0;
    for (const auto& entry : platform::listEntries(home.dir() + "TRANSDATA", "_In.dat")) {
        EXPECT_NE(test::readFile(home.dir() + "TRANSDATA/" + entry.name), "")
            << entry.name << " is an empty reservation";
        ++requests;
    }
    EXPECT_EQ(requests, GetParam().requests);
}

bool requestInfo(TFormMasterProcess& master, int command) {
    bool ok = false;
    std::string text;
    master.RequestInfo(command, ok, text);
    return ok;
}

bool pay(TFormMasterProcess& master) {
    TMakePayment p;
    p.SetAmount(3);
    return master.MakePayment(p);
}

bool settle(TFormMasterProcess& master) {
    bool ok = false;
    std::string text;
    master.MakeSettle(0, "Kassa 1", text, ok);
    return ok;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReservedId,
    ::testing::Values(ReservationCase{"InformationCommand", "",
                                      [](auto& m) { return requestInfo(m, 200); }, true, 0},
                      ReservationCase{"FailedInformationCommand", "InfoSuccess=0\n",
                                      [](auto& m) { return requestInfo(m, 300); }, false, 0},
                      ReservationCase{"InformationRefusedAtItsHandshake",
                                      "StartUpReservationMs=60000\n",
                                      [](auto& m) { return requestInfo(m, 201); }, false, 0},
                      ReservationCase{"PaymentRefusedAtItsHandshake",
                                      "StartUpReservationMs=60000\n", pay, false, 0},
                      ReservationCase{"Payment", "", pay, true, 1},
                      ReservationCase{"Settlement", "", settle, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Client, SettlementOfTheMasterSolution) {
    auto& master = start();
    bool ok = false;
    std::string text;

    master.MakeSettle(3, "Kassa 1", text, ok);

    EXPECT_TRUE(ok) << text;
    EXPECT_EQ(text, "SETTLED 3 Kassa 1\r\nLine 2");
}

TEST_F(Client, OrderLinesTravelWithThePaymentOfTheirReceipt) {
    auto& master = start("Discount=5\n");
    TCVOrder order;
    order.SetReceiptReference("R1");
    order.ReceiptCommand = ReceiptCheck;
    TCVArticle* line = order.AddArticle(1);
    line->SetArticleText("Kaffe");
    line->Amount = 25;
    ASSERT_TRUE(master.SendOrderInfo(&order));
    EXPECT_TRUE(order.ResponseIsSuccess);

    TMakePayment other = payment(30, "R0");
    ASSERT_TRUE(master.MakePayment(other));
    EXPECT_FALSE(order.GetArticle(0)->IsUpdated) << "feedback of another receipt";

    TMakePayment p = payment(25, "R1");
    ASSERT_TRUE(master.MakePayment(p));
    EXPECT_TRUE(p.GetInfoIsCoupon());
    EXPECT_TRUE(order.GetArticle(0)->IsUpdated);
    EXPECT_DOUBLE_EQ(order.GetArticle(0)->Discount, 5);
    EXPECT_EQ(order.GetArticle(0)->GetDiscountResponse(), "RABATT");

    order.ReceiptCommand = ReceiptEnd;
    ASSERT_TRUE(master.SendOrderInfo(&order));
    EXPECT_EQ(master.SlotOf(1)->Order(), nullptr);
}

TEST_F(Client, RefusedRestartIsToldToTheCashier) {
    timings.requestWait = 1s;
    boxAnswer = platform::MessageResult::Yes;
    // The server lost the request (it reports no transaction of ours) and refuses to close.
    auto& master = start("Answer=NONE\nStatusAnswer=999\nRefuseCloseDown=1\n");
    TMakePayment p = payment(10);

    EXPECT_FALSE(master.MakePayment(p));

    // The repeat of the receipt the silent server refused came first.
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_THAT(boxes[boxes.size() - 2], HasSubstr("Communication Problem Restart CV"));
    EXPECT_THAT(boxes.back(), HasSubstr("CVServer REFUSE TO CLOSING DOWN"));
    EXPECT_THAT(home.received(), HasSubstr(" 9999 Please close down "));
}

// --- Multi-payment ----------------------------------------------------------------------------

class MultiPayment : public Client {
protected:
    TFormMasterProcess& startMulti(const std::string& script = {}) {
        home.config("[Master]\nISMULTIPAYMENT=1\n[MP_1]\nPaymentSolutionIndex=3\n"
                    "[MP_2]\nPaymentSolutionIndex=13\n[KX_3_Nets]\nName=Nets\n"
                    "[KX_13_Swish]\nName=Swish\n");
        return start(script);
    }
    static TMakePayment multi(int terminal, double amount) {
        std::string reference = std::to_string(terminal);
        reference.insert(reference.begin(), 'R');
        TMakePayment p = payment(amount, reference);
        p.SetIsMultiPayment(true);
        p.PaymentTerminalIndex = terminal;
        return p;
    }
};

TEST_F(MultiPayment, TwoTerminalsAtOnceAreCollectedWithTheirResults) {
    auto& master = startMulti("Delay=1000\n[cvserver]\nDelay=3000\n");
    ASSERT_TRUE(master.IsMultiPayment);
    struct stat copy {};
    ASSERT_EQ(::stat(home.file("CVS_2").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode & 0777, 0755u);

    TMakePayment first = multi(1, 11);
    TMakePayment second = multi(2, 22);
    ASSERT_TRUE(master.MakePayment(first)) << first.GetResponseMessage();
    EXPECT_EQ(master.OnGoingReceipt(1, 0), 0);
    ASSERT_TRUE(master.MakePayment(second)) << second.GetResponseMessage();
    EXPECT_EQ(first.PaymentSolutionIndex, 3);
    EXPECT_EQ(second.PaymentSolutionIndex, 13);

    ASSERT_TRUE(pumpUntil([&] {
        return master.OnGoingReceipt(1, 0) == StatusResultLoaded &&
               master.OnGoingReceipt(2, 0) == StatusResultLoaded;
    }));
    EXPECT_TRUE(master.LoadOnGoingReceipt(first));
    EXPECT_TRUE(master.LoadOnGoingReceipt(second));
    EXPECT_DOUBLE_EQ(first.ResponsePaidAmount, 11);
    EXPECT_DOUBLE_EQ(second.ResponsePaidAmount, 22);
    EXPECT_EQ(first.GetResponseSolutionName(), "Fake cvserver");
    EXPECT_EQ(second.GetResponseSolutionName(), "Fake CVS_2");
    EXPECT_EQ(master.OnGoingReceipt(1, 0), StatusHandedOver);
    EXPECT_FALSE(master.SlotOf(2)->IsInProcess());
    // A second collection of the same object hands its answer over again.
    EXPECT_TRUE(master.LoadOnGoingReceipt(first));
    EXPECT_EQ(first.CurrentProcessStatus, StatusHandedOver);
}

// Two tills on terminals 1 and 2 that start in the same millisecond share the transaction
// folder: each still gets a transaction of its own, and each collects its own payment.
TEST_F(MultiPayment, TwoTillsInTheSameMillisecondEachPayTheirOwnReceipt) {
    const QDateTime frozen = QDateTime::currentDateTime();
    platform::setWallClockForTesting([frozen] { return frozen; });
    const auto thaw = qScopeGuard([] { platform::setWallClockForTesting({}); });
    auto& firstTill = startMulti("Delay=800\n");
    TFormMasterProcess secondTill(home.dir(), timings);
    TMakePayment first = multi(1, 11);
    TMakePayment second = multi(2, 22);

    ASSERT_TRUE(firstTill.MakePayment(first)) << first.GetResponseMessage();
    ASSERT_TRUE(secondTill.MakePayment(second)) << second.GetResponseMessage();

    EXPECT_NE(firstTill.SlotOf(1)->TransactionProcessID(),
              secondTill.SlotOf(2)->TransactionProcessID());
    ASSERT_TRUE(pumpUntil([&] {
        return firstTill.OnGoingReceipt(1, 0) == StatusResultLoaded &&
               secondTill.OnGoingReceipt(2, 0) == StatusResultLoaded;
    }));
    EXPECT_TRUE(firstTill.LoadOnGoingReceipt(first)) << first.GetResponseMessage();
    EXPECT_TRUE(secondTill.LoadOnGoingReceipt(second)) << second.GetResponseMessage();
    EXPECT_DOUBLE_EQ(first.ResponsePaidAmount, 11);
    EXPECT_DOUBLE_EQ(second.ResponsePaidAmount, 22);
    EXPECT_EQ(first.GetResponseSolutionName(), "Fake cvserver");
    EXPECT_EQ(second.GetResponseSolutionName(), "Fake CVS_2");
}

TEST_F(MultiPayment, ResultOfAServerThatEndedBeforeItsAnswerIsCollected) {
    auto& master = startMulti("DieAfterResult=1\n");
    TMakePayment p = multi(1, 11);
    ASSERT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();

    ASSERT_TRUE(pumpUntil([&] { return master.OnGoingReceipt(1, 0) == StatusResultLoaded; }));
    EXPECT_TRUE(master.LoadOnGoingReceipt(p)) << p.GetResponseMessage();

    EXPECT_EQ(p.GetResponseReference(), "REF123");
    EXPECT_DOUBLE_EQ(p.ResponsePaidAmount, 11);
    EXPECT_THAT(home.clientLog(), HasSubstr("*** CVserver ENDED BEFORE ITS ANSWER"));
}

// Lines of the client's log that say its server process is gone, not those that only ask.
int processTerminatedLines(const std::string& log) {
    return countOf(log, "PROCESS TERMINATED") - countOf(log, "PROCESS TERMINATED?");
}

// The server took the payment and ended without an answer or a result: none will ever come, and
// the terminal may have charged it. The poll ends it as an outcome nobody knows, which the till
// collects into the running object or another one; the log says so once, however long the till
// goes on asking. Nothing sends the payment again.
TEST_F(MultiPayment, AServerThatEndedWithoutAResultEndsThePaymentAsUnknownOnce) {
    for (const bool intoTheRunningObject : {true, false}) {
        SCOPED_TRACE(intoTheRunningObject ? "the running object" : "another object");
        form.reset();
        home.stopServers();
        const int paidBefore = countOf(home.received(), "cvserver 1 pay=");
        const int terminatedBefore = processTerminatedLines(home.clientLog());
        auto& master = startMulti("[cvserver]\nDieOnRequest=1\n");
        TMakePayment p = multi(1, 11);
        ASSERT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();

        ASSERT_TRUE(
            pumpUntil([&] { return master.OnGoingReceipt(1, 0) == StatusResultLoaded; }, 60s))
            << home.clientLog();
        // The till goes on asking while the poll goes round: terminal 2's payment, started
        // afterwards, has been read.
        TMakePayment later = multi(2, 22);
        ASSERT_TRUE(master.MakePayment(later)) << later.GetResponseMessage();
        ASSERT_TRUE(pumpUntil([&] {
            return master.OnGoingReceipt(1, 0) == StatusResultLoaded &&
                   master.OnGoingReceipt(2, 0) == StatusResultLoaded;
        }));
        TMakePayment other = multi(1, 11);
        TMakePayment& collected = intoTheRunningObject ? p : other;
        EXPECT_FALSE(master.LoadOnGoingReceipt(collected));

        EXPECT_FALSE(collected.ResponseIsSuccess);
        EXPECT_TRUE(collected.GetResponseOutcomeUnknown());
        EXPECT_THAT(collected.GetResponseMessage(),
                    StartsWith("*** OUTCOME UNKNOWN: PAYMENT OF RECEIPT R1 - REPEAT THE RECEIPT\r\n"
                               "No result came back. Check the terminal's own record of it.\r\n"
                               "PROCESS TERMINATED"));
        EXPECT_FALSE(master.SlotOf(1)->IsInProcess());
        const std::string log = home.clientLog();
        EXPECT_EQ(processTerminatedLines(log) - terminatedBefore, 1) << log;
        // The poll ended it, not the collection of a payment still in progress.
        EXPECT_THAT(log, Not(HasSubstr("*** PAYMENT RESULT NOT RECEIVED"))) << log;
        EXPECT_EQ(countOf(home.received(), "cvserver 1 pay=") - paidBefore, 1);
    }
}

// The server ran the payment and could not write its result: its answer says so, and the
// payment ends as an outcome nobody knows, not as a refusal.
TEST_F(MultiPayment, AResultTheServerCouldNotWriteIsAnOutcomeNobodyKnows) {
    auto& master = startMulti("[cvserver]\nResult=unwritten\n");
    TMakePayment p = multi(1, 11);
    ASSERT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();

    ASSERT_TRUE(pumpUntil([&] { return master.OnGoingReceipt(1, 0) == StatusResultLoaded; }));
    EXPECT_FALSE(master.LoadOnGoingReceipt(p));

    EXPECT_TRUE(p.GetResponseOutcomeUnknown());
    EXPECT_THAT(p.GetResponseMessage(),
                StartsWith("*** OUTCOME UNKNOWN: PAYMENT OF RECEIPT R1 - REPEAT THE RECEIPT\r\n"));
    EXPECT_THAT(p.GetResponseMessage(), HasSubstr("*** RESULT NOT WRITTEN"));
    EXPECT_EQ(countOf(home.received(), "cvserver 1 pay="), 1);
}

// The server writes its answer, then ends: a poll that found no answer and then the process
// gone looks for the answer once more, so a refusal that came is the payment's end, never
// taken for an outcome nobody knows.
TEST_F(MultiPayment, AnAnswerWrittenJustBeforeTheServerEndedIsTheOneTaken) {
    auto& master = startMulti("[cvserver]\nAnswer=CANCEL\nResult=missing\n");
    TMakePayment p = multi(1, 11);
    ASSERT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();
    // No events are handled meanwhile, so the poll cannot read the answer before the end.
    ASSERT_TRUE(
        waitUntil([&] { return platform::fileExists(master.SlotOf(1)->OutFileName()); }, 20s));
    home.stopServers();

    EXPECT_EQ(master.SlotOf(1)->ResultOfEndedServer(), EndedServerResult::Answered);

    ASSERT_TRUE(pumpUntil([&] { return master.OnGoingReceipt(1, 0) == StatusResultLoaded; }));
    EXPECT_FALSE(master.LoadOnGoingReceipt(p));
    EXPECT_THAT(p.GetResponseMessage(), StartsWith("OUTDATA ERROR >CANCEL<"));
    EXPECT_FALSE(p.GetResponseOutcomeUnknown());
    EXPECT_EQ(processTerminatedLines(home.clientLog()), 0);
}

// The till's process ended after the server had answered but before the result was collected:
// the restarted library takes the payment up again from the terminal's section and the files,
// so the status it reports and the collection agree, and the result is collected once.
TEST_F(MultiPayment, ATillRestartedBeforeCollectingCollectsItsResultOnce) {
    auto& master = startMulti();
    TMakePayment p = multi(1, 11);
    ASSERT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();
    const std::string answer =
        home.file("TRANSDATA/" + master.SlotOf(1)->TransactionProcessID() + "_Out.dat");
    // No events are handled meanwhile, so the poll cannot read the answer before the end.
    ASSERT_TRUE(waitUntil([&] { return platform::fileExists(answer); }, 20s));
    form.reset();

    form = std::make_unique<TFormMasterProcess>(home.dir(), timings);
    EXPECT_EQ(form->OnGoingReceipt(1, 0), StatusResultLoaded);
    TMakePayment collected = multi(1, 11);
    EXPECT_TRUE(form->LoadOnGoingReceipt(collected)) << collected.GetResponseMessage();
    EXPECT_EQ(collected.GetResponseReference(), "REF123");
    EXPECT_DOUBLE_EQ(collected.ResponsePaidAmount, 11);
    EXPECT_EQ(form->OnGoingReceipt(1, 0), StatusHandedOver);

    form.reset();
    form = std::make_unique<TFormMasterProcess>(home.dir(), timings);
    TMakePayment late = multi(1, 11);
    EXPECT_FALSE(form->LoadOnGoingReceipt(late));
    EXPECT_THAT(late.GetResponseMessage(), StartsWith("*** NO ON GOING PAYMENT"));
    TMakePayment next = multi(1, 12);
    EXPECT_TRUE(form->MakePayment(next)) << next.GetResponseMessage();
    EXPECT_EQ(countOf(home.received(), " 1 pay="), 2);
}

// The till's process ended while its multi-payment ran, and the server then ended without an
// answer or a result. The restarted library takes the payment up again: before any object is
// given, its status tells the till that the payment has ended, and the collection that its
// outcome is unknown; the log says so once.
TEST_F(MultiPayment, ATillRestartedAfterItsServerEndedIsToldTheOutcomeIsUnknown) {
    auto& master = startMulti("[cvserver]\nDieOnRequest=1\n");
    TMakePayment p = multi(1, 11);
    ASSERT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();
    form.reset();

    form = std::make_unique<TFormMasterProcess>(home.dir(), timings);
    ASSERT_TRUE(pumpUntil([&] { return form->OnGoingReceipt(1, 0) == StatusResultLoaded; }, 60s))
        << home.clientLog();
    TMakePayment collected = multi(1, 11);
    EXPECT_FALSE(form->LoadOnGoingReceipt(collected));

    EXPECT_TRUE(collected.GetResponseOutcomeUnknown());
    EXPECT_THAT(collected.GetResponseMessage(),
                StartsWith("*** OUTCOME UNKNOWN: PAYMENT OF RECEIPT R1 - REPEAT THE RECEIPT\r\n"));
    EXPECT_THAT(collected.GetResponseMessage(), HasSubstr("PROCESS TERMINATED"));
    EXPECT_EQ(form->OnGoingReceipt(1, 0), StatusHandedOver);
    EXPECT_EQ(processTerminatedLines(home.clientLog()), 1) << home.clientLog();
    EXPECT_EQ(countOf(home.received(), "cvserver 1 pay="), 1);
}

// A multi-payment of receipt R1 is on-going, in this till or taken up after a restart of the
// till. A request of receipt RB is neither sent nor told R1's result: it is refused with what
// becomes of R1 (still in process, or how it ended), so the till collects R1 first; R1's
// result stays for R1.
TEST_F(MultiPayment, AnOnGoingPaymentIsHandedOnlyToItsOwnReceipt) {
    const struct {
        const char* name;
        const char* script;
        bool restarted;
        bool ended; // the server has ended the payment before the request of RB comes
        const char* state;
        const char* collected; // what R1's collection is told; nothing while it runs
    } cases[] = {
        {"approved, taken up", "", true, true, "HAS ENDED APPROVED", "Approved"},
        {"approved, this till's", "", false, true, "HAS ENDED APPROVED", "Approved"},
        {"declined, taken up", "Success=0\nMessage=Nekad\n", true, true, "HAS ENDED NOT APPROVED",
         "Nekad"},
        {"server gone, taken up", "[cvserver]\nDieOnRequest=1\n", true, true,
         "HAS ENDED, ITS OUTCOME UNKNOWN", "*** OUTCOME UNKNOWN: PAYMENT OF RECEIPT R1"},
        {"running, taken up", "Delay=60000\n", true, false, "IS STILL IN PROCESS", nullptr},
        {"running, this till's", "Delay=60000\n", false, false, "IS STILL IN PROCESS", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        home.stopServers();
        const int paidBefore = countOf(home.received(), "cvserver 1 pay=");
        auto& first = startMulti(c.script);
        TMakePayment r1 = multi(1, 11);
        ASSERT_TRUE(first.MakePayment(r1)) << r1.GetResponseMessage();
        const std::string id = first.SlotOf(1)->TransactionProcessID();
        // No events are handled meanwhile, so the poll cannot take the answer.
        if (c.ended) {
            ASSERT_TRUE(waitUntil(
                [&] {
                    return platform::fileExists(first.SlotOf(1)->OutFileName()) ||
                           !first.SlotOf(1)->IsServerRunning();
                },
                20s));
        }
        if (c.restarted) {
            form.reset();
            form = std::make_unique<TFormMasterProcess>(home.dir(), timings);
        }
        TFormMasterProcess& master = *form;
        const std::string refusal = "*** PAYMENT OF RECEIPT R1 ON TERMINAL 1 " +
                                    std::string(c.state) +
                                    " - COLLECT IT WITH ITS OWN RECEIPT FIRST; NOTHING WAS SENT "
                                    "FOR THE PAYMENT OF RECEIPT RB";

        TMakePayment rb = multi(1, 50);
        rb.SetReceiptReference("RB");
        EXPECT_FALSE(master.MakePayment(rb));
        EXPECT_EQ(rb.GetResponseMessage(), refusal);
        TMakePayment collectedForRb = multi(1, 50);
        collectedForRb.SetReceiptReference(" RB ");
        EXPECT_FALSE(master.LoadOnGoingReceipt(collectedForRb));
        EXPECT_EQ(collectedForRb.GetResponseMessage(), refusal);

        for (const TMakePayment* refused : {&rb, &collectedForRb}) {
            EXPECT_FALSE(refused->ResponseIsSuccess);
            EXPECT_FALSE(refused->GetResponseOutcomeUnknown());
            EXPECT_EQ(refused->GetResponseReference(), "");
            EXPECT_DOUBLE_EQ(refused->ResponsePaidAmount, 0);
        }
        EXPECT_EQ(countOf(home.received(), "cvserver 1 pay=") - paidBefore, 1);
        EXPECT_EQ(master.SlotOf(1)->TransactionProcessID(), id);
        EXPECT_THAT(home.clientLog(), HasSubstr(refusal));
        if (c.collected == nullptr) {
            EXPECT_LT(master.OnGoingReceipt(1, 0), StatusResultLoaded);
            continue;
        }
        // R1's own receipt collects its result, whichever object the till gives.
        ASSERT_TRUE(pumpUntil([&] { return master.OnGoingReceipt(1, 0) == StatusResultLoaded; }));
        TMakePayment collected = multi(1, 11);
        EXPECT_EQ(master.LoadOnGoingReceipt(collected), c.collected == std::string("Approved"));
        EXPECT_THAT(collected.GetResponseMessage(), StartsWith(c.collected));
        EXPECT_EQ(master.OnGoingReceipt(1, 0), StatusHandedOver);
    }
}

TEST_F(MultiPayment, SecondPaymentOnABusyTerminalIsRefusedUntouched) {
    auto& master = startMulti("Answer=NONE\n");
    TMakePayment running = multi(1, 11);
    ASSERT_TRUE(master.MakePayment(running));
    const std::string id = master.SlotOf(1)->TransactionProcessID();

    TMakePayment intruder = multi(1, 99);
    EXPECT_FALSE(master.MakePayment(intruder));
    EXPECT_FALSE(master.MakeReversal(intruder));

    EXPECT_EQ(intruder.GetResponseMessage(), "*** TRANSACTION ALREADY IN PROCESS " + id);
    EXPECT_EQ(master.SlotOf(1)->Payment(), &running);
    EXPECT_EQ(master.SlotOf(1)->TransactionProcessID(), id);
    EXPECT_EQ(countOf(home.received(), " 1 pay="), 1);
}

TEST_F(MultiPayment, RepeatedRequestWithTheRunningObjectKeepsItsResult) {
    auto& master = startMulti();
    TMakePayment p = multi(1, 11);
    ASSERT_TRUE(master.MakePayment(p));
    ASSERT_TRUE(pumpUntil([&] { return master.OnGoingReceipt(1, 0) == StatusResultLoaded; }));

    EXPECT_FALSE(master.MakePayment(p));
    EXPECT_FALSE(master.MakeReversal(p));

    EXPECT_TRUE(master.LoadOnGoingReceipt(p)) << p.GetResponseMessage();
    EXPECT_EQ(p.GetResponseReference(), "REF123");
    EXPECT_FALSE(p.GetResponseIsReversal());
    EXPECT_EQ(countOf(home.received(), " 1 pay="), 1);
}

// A result file need not repeat the request's flags; the object still belongs to its terminal.
TEST_F(MultiPayment, ResultWithoutTheRequestFlagsIsCollectedFromItsTerminal) {
    const std::string resultPath = home.file("scripted_result.ini");
    test::writeFile(resultPath, "[DATA]\nResponseIsSuccess=1\nResponseReference=REF7\n");
    auto& master = startMulti("Result=file\nResultFile=" + resultPath + "\n");
    TMakePayment p = multi(2, 11);
    ASSERT_TRUE(master.MakePayment(p));
    ASSERT_TRUE(pumpUntil([&] { return master.OnGoingReceipt(2, 0) == StatusResultLoaded; }));

    EXPECT_TRUE(master.LoadOnGoingReceipt(p));

    EXPECT_EQ(p.GetResponseReference(), "REF7");
    EXPECT_FALSE(master.SlotOf(2)->IsInProcess());
    EXPECT_EQ(master.OnGoingReceipt(2, 0), StatusHandedOver);
}

TEST_F(MultiPayment, UnansweredPaymentIsFollowedToItsResult) {
    auto& master = startMulti("[CVS_2]\nRequestStallMs=60000\n");
    TMakePayment p = multi(2, 11);

    ASSERT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();
    ASSERT_TRUE(pumpUntil([&] { return master.OnGoingReceipt(2, 0) == StatusResultLoaded; }));

    EXPECT_TRUE(master.LoadOnGoingReceipt(p));
    EXPECT_DOUBLE_EQ(p.ResponsePaidAmount, 11);
    EXPECT_EQ(countOf(home.received(), " 1 pay="), 1);
}

// The server took the payment and may still charge it: collected before its result, it is an
// outcome nobody knows, never a decline.
TEST_F(MultiPayment, CollectingBeforeTheResultTellsAnUnknownOutcomeAndFreesTheTerminal) {
    auto& master = startMulti("Answer=NONE\n");
    TMakePayment p = multi(2, 11);
    ASSERT_TRUE(master.MakePayment(p));

    EXPECT_FALSE(master.LoadOnGoingReceipt(p));

    EXPECT_FALSE(p.ResponseIsSuccess);
    EXPECT_THAT(p.GetResponseMessage(), StartsWith(OutcomeUnknownText));
    EXPECT_THAT(p.GetResponseMessage(), HasSubstr("\r\n*** PAYMENT RESULT NOT RECEIVED "));
    EXPECT_TRUE(p.GetResponseOutcomeUnknown());
    EXPECT_FALSE(master.SlotOf(2)->IsInProcess());
}

// The server has written the result and nothing has read it yet (no event loop ran, no status
// was asked): collected now, the result itself is handed over, not an unknown outcome.
TEST_F(MultiPayment, CollectedOnceItsResultIsWrittenTheTillGetsThatResult) {
    auto& master = startMulti();
    TMakePayment p = multi(2, 11);
    ASSERT_TRUE(master.MakePayment(p));
    const std::string answerFile = master.SlotOf(2)->OutFileName();
    ASSERT_TRUE(waitUntil([&] { return platform::fileExists(answerFile); }));

    EXPECT_TRUE(master.LoadOnGoingReceipt(p)) << p.GetResponseMessage();

    EXPECT_DOUBLE_EQ(p.ResponsePaidAmount, 11);
    EXPECT_EQ(p.GetResponseReference(), "REF123");
    EXPECT_FALSE(p.GetResponseOutcomeUnknown());
    EXPECT_FALSE(master.SlotOf(2)->IsInProcess());
}

TEST_F(MultiPayment, ResultIsReadIntoTheObjectGivenAtCollection) {
    auto& master = startMulti();
    TMakePayment p = multi(2, 44);
    ASSERT_TRUE(master.MakePayment(p));
    ASSERT_TRUE(pumpUntil([&] { return master.OnGoingReceipt(2, 0) == StatusResultLoaded; }));

    TMakePayment copy = multi(2, 44);
    EXPECT_TRUE(master.LoadOnGoingReceipt(copy));

    EXPECT_DOUBLE_EQ(copy.ResponsePaidAmount, 44);
    EXPECT_EQ(copy.GetResponseReference(), "REF123");
}

// A multi-payment of an amount a hair below a half cent is collected with the result that names
// it as the request file carried it.
TEST_F(MultiPayment, AResultNamingTheAmountAsTheRequestFileCarriedItIsCollected) {
    auto& master = startMulti();
    TMakePayment p = multi(2, 0.175 * 7);
    ASSERT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();
    ASSERT_TRUE(pumpUntil([&] { return master.OnGoingReceipt(2, 0) == StatusResultLoaded; }));

    EXPECT_TRUE(master.LoadOnGoingReceipt(p)) << p.GetResponseMessage();

    EXPECT_TRUE(p.ResponseIsSuccess);
    EXPECT_EQ(p.ResponsePaidAmount, 1.225);
    EXPECT_EQ(p.GetResponseReference(), "REF123");
}

TEST_F(MultiPayment, RefusedAnswerGoesIntoTheMessageAndIsLoggedOnce) {
    auto& master = startMulti("[cvserver]\nAnswer=CANCEL\n");
    TMakePayment p = multi(1, 11);
    ASSERT_TRUE(master.MakePayment(p));
    ASSERT_TRUE(pumpUntil([&] { return master.OnGoingReceipt(1, 0) == StatusResultLoaded; }));
    // The poll has gone round since: terminal 2's payment, started afterwards, has been read.
    TMakePayment later = multi(2, 22);
    ASSERT_TRUE(master.MakePayment(later));
    ASSERT_TRUE(pumpUntil([&] { return master.OnGoingReceipt(2, 0) == StatusResultLoaded; }));

    EXPECT_FALSE(master.LoadOnGoingReceipt(p));
    EXPECT_THAT(p.GetResponseMessage(), StartsWith("OUTDATA ERROR >CANCEL<"));
    EXPECT_EQ(countOf(home.clientLog(), "OUTDATA ERROR"), 1);
}

TEST_F(MultiPayment, UnconfiguredTerminalIsRefusedBeforeAnyServer) {
    auto& master = startMulti();
    TMakePayment p = multi(3, 11);
    master.SlotOf(1)->SetSolutionIndex(0); // slot 1 cannot stand in either

    EXPECT_FALSE(master.MakePayment(p));
    EXPECT_EQ(master.OnGoingReceipt(3, 0), -2);
    EXPECT_EQ(master.OnGoingReceipt(5, 0), -1);
    EXPECT_EQ(home.received(), "");
}

TEST_F(MultiPayment, SettlementSucceedsOnlyWhenEveryTerminalDid) {
    auto& master = startMulti("[CVS_2]\nInfoSuccess=0\n");
    bool ok = true;
    std::string text;

    master.MakeSettle(0, "A", text, ok);

    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "\nSETTLED 3 A\r\nLine 2\nSETTLED 13 A\r\nLine 2");
}

TEST_F(MultiPayment, EndedPaymentLeavesItsLateAnswerUnread) {
    auto& master = startMulti("Delay=300\n");
    TMakePayment p = multi(1, 11);
    ASSERT_TRUE(master.MakePayment(p));
    const std::string answerFile = master.SlotOf(1)->OutFileName();

    EXPECT_EQ(master.OnGoingReceipt(1, CmdEndOnGoing), 0);
    ASSERT_TRUE(pumpUntil([&] { return platform::fileExists(answerFile); }));
    // The poll has gone round after the late answer came: terminal 2's payment, started
    // afterwards, has been read.
    TMakePayment later = multi(2, 22);
    ASSERT_TRUE(master.MakePayment(later));
    ASSERT_TRUE(pumpUntil([&] { return master.OnGoingReceipt(2, 0) == StatusResultLoaded; }));

    EXPECT_TRUE(platform::fileExists(answerFile));
    EXPECT_EQ(p.CurrentProcessStatus, 0);
    EXPECT_FALSE(master.SlotOf(1)->IsInProcess());
}

TEST_F(MultiPayment, ReceiptEndWaitsForTheOnGoingPayment) {
    auto& master = startMulti("Answer=NONE\n");
    TMakePayment p = multi(2, 11);
    ASSERT_TRUE(master.MakePayment(p));
    TCVOrder order;
    order.SetReceiptReference("R2");
    order.OrderTerminalIndex = 2;
    order.ReceiptCommand = ReceiptEnd;

    EXPECT_TRUE(master.SendOrderInfo(&order));

    EXPECT_EQ(master.SlotOf(2)->Payment(), &p);
    EXPECT_TRUE(master.SlotOf(2)->IsInProcess());
    EXPECT_THAT(home.clientLog(), HasSubstr("## WAIT FOR End On Going Payment"));
}

TEST_F(MultiPayment, WindowCommandWithoutAServerSendsNothing) {
    auto& master = startMulti();

    EXPECT_EQ(master.OnGoingReceipt(2, CmdShowWindow), 0);
    EXPECT_EQ(home.received(), "");
}

TEST_F(MultiPayment, OutdatedServerCopyIsReplacedAtTheNextStart) {
    home.install("CVS_2");
    ASSERT_EQ(::system(("touch -d '2020-01-01' " + home.file("CVS_2")).c_str()), 0);
    auto& master = startMulti();
    EXPECT_FALSE(platform::fileExists(home.file("CVS_2")));
    EXPECT_THAT(home.clientLog(), HasSubstr("-- Delete Version CVS_2"));

    TMakePayment p = multi(2, 11);
    ASSERT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();
    EXPECT_THAT(home.clientLog(), HasSubstr("CREATE CVS_2 as CVserver at: " + home.file("CVS_2")));
}

// A moment on the steady clock, with how long the calling thread had by then waited for a
// processor: the time a loaded machine took from it, as opposed to time its own code held it.
struct ThreadMoment {
    std::chrono::steady_clock::time_point at;
    std::chrono::nanoseconds waitedForProcessor;

    static ThreadMoment now() {
        for (;;) {
            const auto before = waitedSoFar();
            const auto at = std::chrono::steady_clock::now();
            // Unchanged only if the thread was not put aside between the two readings.
            if (waitedSoFar() == before)
                return {at, before};
        }
    }
    // The time between two moments that the thread held or blocked in its own code.
    friend std::chrono::nanoseconds operator-(const ThreadMoment& later,
                                              const ThreadMoment& earlier) {
        return (later.at - earlier.at) - (later.waitedForProcessor - earlier.waitedForProcessor);
    }

private:
    // The kernel's count of the time the thread spent runnable but not running; zero where it
    // keeps none, which leaves the plain clock.
    static std::chrono::nanoseconds waitedSoFar() {
        std::ifstream stat("/proc/thread-self/schedstat");
        long long running = 0;
        long long waiting = 0;
        if (!(stat >> running >> waiting))
            return {};
        return std::chrono::nanoseconds(waiting);
    }
};

// A server that accepts the poll's status question but never answers it must not freeze the
// till: the host's timers keep their pace while the poll goes on, never held for the wait of a
// message's reply. Only the time the event loop was held counts, not the time the machine gave
// the thread no processor.
TEST_F(MultiPayment, SilentServerNeverHoldsTheHostsEventLoop) {
    auto& master = startMulti("Answer=NONE\nStatusStallWhileBusyMs=30000\n");
    TMakePayment p = multi(1, 11);
    ASSERT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();
    using Clock = std::chrono::steady_clock;
    std::chrono::nanoseconds longestGap{};
    auto last = ThreadMoment::now();
    QTimer host;
    QObject::connect(&host, &QTimer::timeout, [&] {
        const auto now = ThreadMoment::now();
        longestGap = std::max(longestGap, now - last);
        last = now;
    });
    host.start(20);
    const auto end = Clock::now() + 5s;

    pumpUntil([&] { return Clock::now() >= end; }, 10s);

    EXPECT_LT(longestGap, timings.replyTimeout / 5);
    EXPECT_THAT(home.clientLog(), HasSubstr("NO RESPONSE CheckIfPaymentRecivied"));
}

// A busy terminal 1 refuses a settlement before any terminal is settled, and the question for
// the multi-payment flag as well.
TEST_F(MultiPayment, BusyFirstTerminalRefusesSettlementAndFlagQuestion) {
    auto& master = startMulti("[cvserver]\nAnswer=NONE\n");
    TMakePayment running = multi(1, 11);
    ASSERT_TRUE(master.MakePayment(running));
    const std::string refusal = AlreadyInProcessText + master.SlotOf(1)->TransactionProcessID();
    bool ok = true;
    std::string text;

    master.MakeSettle(0, "A", text, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, refusal);
    EXPECT_THAT(home.received(), Not(HasSubstr(" 800 ")));

    ok = true;
    master.RequestInfo(301, ok, text);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, refusal);
    EXPECT_EQ(boxes.size(), 2u);
}

TEST(MultiPaymentSetup, MissingModeResetsEverySlot) {
    test::ClientHome home;
    home.config("[Master]\n[MP_2]\nPaymentSolutionIndex=7\n");
    TFormMasterProcess master(home.dir(), test::fastTimings());

    platform::ProfileFile config(home.file("CV_Master.config"));
    EXPECT_EQ(config.readString("Master", "ISMULTIPAYMENT"), "0");
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(config.readInteger("MP_" + std::to_string(n), "PaymentTerminalIndex", 0), n);
        EXPECT_EQ(config.readInteger("MP_" + std::to_string(n), "PaymentSolutionIndex", -1), 0);
    }
    EXPECT_FALSE(master.IsMultiPayment);
}

TEST(MultiPaymentSetup, AFreshInstallationStartsFromItsTemplate) {
    test::ClientHome home;
    test::writeFile(home.file("CV_Master.default"),
                    "[Master]\r\nTransDataVersion=7\r\n[KX_1_Kort]\r\nName=Kort\r\n");
    TFormMasterProcess master(home.dir(), test::fastTimings());

    EXPECT_EQ(master.TransDataVersion, 7);
    const std::string config = test::readFile(home.file("CV_Master.config"));
    EXPECT_TRUE(config.starts_with("[Master]\r\nTransDataVersion=7\r\n")) << config;
    EXPECT_NE(config.find("[KX_1_Kort]\r\nName=Kort\r\n"), std::string::npos) << config;
    EXPECT_EQ(
        platform::ProfileFile(home.file("CV_Master.config")).readString("Master", "ISMULTIPAYMENT"),
        "0");
}

TEST(MultiPaymentSetup, SameSolutionNameTwiceSwitchesMultiPaymentOff) {
    test::ClientHome home;
    home.config("[Master]\nISMULTIPAYMENT=1\n[MP_1]\nPaymentSolutionIndex=3\n"
                "[MP_2]\nPaymentSolutionIndex=4\n[KX_3_A]\nName=Nets\n[KX_4_B]\nName=NETS\n");
    TFormMasterProcess master(home.dir(), test::fastTimings());

    EXPECT_FALSE(master.IsMultiPayment);
    EXPECT_EQ(
        platform::ProfileFile(home.file("CV_Master.config")).readString("Master", "ISMULTIPAYMENT"),
        "0");
    EXPECT_FALSE(master.SlotOf(1)->IsConfigured());
}

// Solution sections are "KX_" exactly: another spelling names no solution.
TEST(MultiPaymentSetup, SolutionSectionsAreMatchedByTheirExactPrefix) {
    test::ClientHome home;
    home.config("[Master]\nISMULTIPAYMENT=1\n[MP_1]\nPaymentSolutionIndex=3\n"
                "[MP_2]\nPaymentSolutionIndex=4\n[kx_3_A]\nName=Nets\n[KX_4_B]\nName=Swish\n");
    TFormMasterProcess master(home.dir(), test::fastTimings());

    EXPECT_FALSE(master.IsMultiPayment);
    EXPECT_EQ(master.SlotOf(1)->SolutionName(), "");
}

// Whatever the client writes over the user's multi-payment set-up is said in its log with why,
// and a multi-payment it then cannot take tells the till why.
TEST(MultiPaymentSetup, EachSwitchOffAndSlotResetIsToldWithWhy) {
    const struct {
        const char* name;
        std::string config;
        bool multiAfter;
        std::vector<std::string> warnings; // CONFIG stands for the configuration file
        std::string answer;                // to a multi-payment on terminal 1; "" when taken
    } cases[] = {
        {"a second [MP_1] after the one a payment wrote",
         "[Master]\nISMULTIPAYMENT=1\n[MP_1]\nCurrentProcessStatus=0\n[MP_1]\n"
         "PaymentSolutionIndex=1\n[MP_2]\nPaymentSolutionIndex=2\n[KX_1_A]\nName=A\n"
         "[KX_2_B]\nName=B\n",
         false,
         {"[MP_1] is in CONFIG 2 times: only the first counts",
          "Multi-payment switched off: ISMULTIPAYMENT=0 written to CONFIG, as it needs two "
          "terminals whose solutions have different names (terminal 1: no solution; terminal 2: "
          "solution 2 \"B\"; terminal 3: no solution; terminal 4: no solution)",
          "Terminal 2 reset: [MP_2] PaymentSolutionIndex=2 written as 0 in CONFIG, as "
          "multi-payment was switched off"},
         "** Terminal Index (1) Not Found - multi-payment is off: switched off at the start, as "
         "it needs two terminals whose solutions have different names"},
        {"a terminal on a solution without a section",
         "[Master]\nISMULTIPAYMENT=1\n[MP_1]\nPaymentSolutionIndex=3\n[MP_2]\n"
         "PaymentSolutionIndex=13\n[MP_3]\nPaymentSolutionIndex=9\n[MP_4]\n"
         "PaymentTerminalIndex=2\nPaymentSolutionIndex=3\n[KX_3_Nets]\nName=Nets\n"
         "[KX_13_Swish]\nName=Swish\n",
         true,
         {"Terminal 3 reset: [MP_3] PaymentSolutionIndex=9 written as 0 in CONFIG, as no section "
          "KX_9_... with a Name names solution 9"},
         ""},
        {"ISMULTIPAYMENT no whole number",
         "[Master]\nISMULTIPAYMENT=True\n[MP_2]\nPaymentSolutionIndex=7\n",
         false,
         {"Multi-payment off: ISMULTIPAYMENT=True is no whole number in CONFIG; written as 0",
          "Terminal 2 reset: [MP_2] PaymentSolutionIndex=7 written as 0 in CONFIG, as "
          "multi-payment is off: ISMULTIPAYMENT=True is no whole number"},
         "** Terminal Index (1) Not Found - multi-payment is off: ISMULTIPAYMENT=True is no whole "
         "number"},
        {"ISMULTIPAYMENT=0 with a terminal set up",
         "[Master]\nISMULTIPAYMENT=0\n[MP_3]\nPaymentSolutionIndex=4\n",
         false,
         {"Terminal 3 reset: [MP_3] PaymentSolutionIndex=4 written as 0 in CONFIG, as "
          "multi-payment is off: ISMULTIPAYMENT=0"},
         "** Terminal Index (1) Not Found - multi-payment is off: ISMULTIPAYMENT=0"},
        {"a fresh home", "[Master]\n", false, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ClientHome home;
        home.config(c.config);
        const std::string config = home.file("CV_Master.config");
        TFormMasterProcess master(home.dir(), test::fastTimings());
        EXPECT_EQ(master.IsMultiPayment, c.multiAfter);
        TMakePayment p;
        p.SetAmount(1);
        p.SetIsMultiPayment(true);
        p.PaymentTerminalIndex = 1;
        if (!c.answer.empty()) {
            EXPECT_FALSE(master.MakePayment(p));
            EXPECT_EQ(p.GetResponseMessage(), c.answer);
        }

        const std::string log = home.clientLog();
        EXPECT_EQ(countOf(log, "WARNING   | "), static_cast<int>(c.warnings.size())) << log;
        for (std::string warning : c.warnings) {
            for (auto at = warning.find("CONFIG"); at != std::string::npos;
                 at = warning.find("CONFIG"))
                warning.replace(at, 6, config);
            EXPECT_THAT(log, HasSubstr("| -- *** " + warning + "\r\n")) << log;
        }
    }
}

} // namespace
} // namespace cv::client
