/*
 * Checks the catalogue of payment-solution kinds: the factory by stored kind number and by type
 * name, the per-kind flags, the network address and port packed into the ComPort text, and the
 * copying of a component's daily logs. Kind numbers the catalogue does not make come back as a
 * kind-0 object, never as null, while an unknown type name gives null. Each test builds its own
 * SolutionHome, whose config() and folder() the factory and FileName use. The log tests write
 * files into that home and a separate log folder, then check the copies, the deletions and the
 * lines written to the manager's log.
 */
#include "solution_catalogue.h"
#include "solution_dependencies.h"
#include "solution_home.h"

#include "cv/log_file.h"

#include <QDate>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace cv::manager {
namespace {

using ::testing::HasSubstr;

// What the factory makes of a kind number read from a solution section.
struct FactoryCase {
    int stored;
    int kind;
    const char* typeName;
    const char* library;
    // An empty dependency also means HasCompleteDependency must be false.
    const char* dependency; // "" when none
    // The Kind expected on the single dependency item.
    int registration;
};

void PrintTo(const FactoryCase& c, std::ostream* out) {
    *out << "stored kind " << c.stored;
}

class Factory : public ::testing::TestWithParam<FactoryCase> {};

// A fresh solution of any stored number is expected non-null, not examined for availability and
// not loaded.
TEST_P(Factory, MakesTheKindsClassWithItsPluginAndComponent) {
    const FactoryCase& c = GetParam();
    const test::SolutionHome home;
    const auto solution = CreateSolutionOfKind(c.stored, home.config());
    ASSERT_NE(solution, nullptr);
    EXPECT_EQ(solution->SolutionKind(), c.kind);
    EXPECT_EQ(solution->GetTypeName(), c.typeName);
    EXPECT_EQ(solution->GetLibraryName(), c.library);
    // FileName is the home folder joined directly with the library name.
    EXPECT_EQ(solution->FileName(), home.folder() + c.library);
    // Named after the kind until the configuration names it.
    EXPECT_EQ(solution->GetDisplayName(), c.kind ? c.typeName : "");
    const TPaymentSolutionDependecyHolder& dependencies = solution->Dependencies();
    if (*c.dependency == '\0') {
        EXPECT_TRUE(dependencies.Empty());
        EXPECT_FALSE(solution->HasCompleteDependency());
    } else {
        ASSERT_EQ(dependencies.Count(), 1u);
        EXPECT_EQ(dependencies.Item(0).FileName, c.dependency);
        EXPECT_EQ(dependencies.Item(0).Kind, c.registration);
        EXPECT_TRUE(solution->HasCompleteDependency());
    }
    EXPECT_EQ(solution->Availability(), AvailabilityNotExamined);
    EXPECT_FALSE(solution->IsLoaded());
}

// The numbers -1, 1, 3, 6, 7, 13, 21 and 132 all fall back to kind 0.
INSTANTIATE_TEST_SUITE_P(
    KindNumbers, Factory,
    ::testing::Values(FactoryCase{-1, 0, "", "", "", 0}, FactoryCase{0, 0, "", "", "", 0},
                      FactoryCase{1, 0, "", "", "", 0},
                      FactoryCase{2, 2, "Point API", "CV_PayPoint.so", "paypointAPI.so", 1},
                      FactoryCase{3, 0, "", "", "", 0},
                      FactoryCase{4, 4, "Nets", "CV_Nets.so", "KX_Nets.so", 2},
                      FactoryCase{5, 5, "Bambora", "CV_Samport.so", "KX_Samport.so", 2},
                      FactoryCase{6, 0, "", "", "", 0}, FactoryCase{7, 0, "", "", "", 0},
                      FactoryCase{8, 8, "SEQR", "ZN_SEQR.so", "", 0},
                      FactoryCase{9, 9, "Samport v1.x", "ZN_SamportV1.so", "", 0},
                      FactoryCase{10, 10, "Room Debit", "CV_RoomDebit.so", "KX_RoomDebit.so", 2},
                      FactoryCase{11, 11, "ClearOn", "CV_ClearOn.so", "KX_ClearOn.so", 2},
                      FactoryCase{12, 12, "Retain24", "CV_Retain24.so", "KX_Retain24.so", 2},
                      FactoryCase{13, 0, "", "", "", 0},
                      FactoryCase{14, 14, "Qliro", "CV_Qliro.so", "KX_Qliro.so", 2},
                      FactoryCase{15, 15, "Extern", "CV_Extern.so", "", 0},
                      FactoryCase{16, 16, "Coupons", "CV_Coupons.so", "KX_Coupons.so", 2},
                      FactoryCase{17, 17, "Resurs", "CV_Resurs.so", "KX_Resurs.so", 2},
                      FactoryCase{18, 18, "Norvale", "CV_Norvale.so", "KX_Norvale.so", 2},
                      FactoryCase{19, 19, "VIM", "CV_VIM.so", "KX_VIM.so", 2},
                      FactoryCase{20, 20, "Westpay", "CV_Westpay.so", "KX_WESTPAY.so", 2},
                      FactoryCase{21, 0, "", "", "", 0}, FactoryCase{132, 0, "", "", "", 0}),
    [](const auto& info) {
        // gtest parameter names allow only letters, digits and underscores, so -1 is spelled
        // "Minus1".
        return "Stored" +
               std::string(info.param.stored < 0 ? "Minus1" : std::to_string(info.param.stored));
    });

// For each kind 0 to 20, its catalogue type name creates a solution exactly when creation by
// number gives a non-zero kind; the match is exact, so lower case or a trailing space fails.
TEST(FactoryByTypeName, MakesOnlyTheFifteenConfigurableKinds) {
    const test::SolutionHome home;
    for (int kind = 0; kind <= 20; ++kind) {
        const std::string name(CatalogueEntry(kind).typeName);
        const auto solution = CreateSolutionOfTypeName(name, home.config());
        if (CreateSolutionOfKind(kind, home.config())->SolutionKind() == 0) {
            EXPECT_EQ(solution, nullptr) << name;
        } else {
            ASSERT_NE(solution, nullptr) << name;
            EXPECT_EQ(solution->SolutionKind(), kind);
        }
    }
    EXPECT_EQ(CreateSolutionOfTypeName("vim", home.config()), nullptr);
    EXPECT_EQ(CreateSolutionOfTypeName("Nets ", home.config()), nullptr);
}

TEST(KindProperties, FollowTheCatalogue) {
    // Per kind 0..20: EFT, not a card payment, balance, add value, receipt solution.
    const std::string expected[] = {
        "-N---", "E----", "E----", "E----", "E-SA-", "E----", "E----",
        "E----", "-N---", "E----", "EN--R", "ENS-R", "-NSA-", "EN---",
        "EN--R", "E----", "ENS--", "ENS-R", "ENSA-", "E----", "E----",
    };
    for (int kind = 0; kind <= 20; ++kind) {
        const SolutionKindEntry& e = CatalogueEntry(kind);
        const std::string flags = std::string(e.eft ? "E" : "-") + (e.nonCard ? "N" : "-") +
                                  (e.saldo ? "S" : "-") + (e.addValue ? "A" : "-") +
                                  (e.receiptSolution ? "R" : "-");
        EXPECT_EQ(flags, expected[kind]) << "kind " << kind;
    }
    // The solution object answers for its own kind: kind 13 loads as kind 0.
    const test::SolutionHome home;
    const auto swish = CreateSolutionOfKind(13, home.config());
    EXPECT_FALSE(swish->IsEFTKind());
    EXPECT_TRUE(swish->IsNonCardKind());
    const auto norvale = CreateSolutionOfKind(18, home.config());
    EXPECT_TRUE(norvale->SupportsSaldo());
    EXPECT_TRUE(norvale->SupportsAddValue());
}

// Address and port of a network terminal inside ComPort.
struct NetworkCase {
    int kind;
    const char* comPort;
    const char* address;
    const char* port;
};

void PrintTo(const NetworkCase& c, std::ostream* out) {
    *out << c.kind << " " << c.comPort;
}

class NetworkAddress : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(NetworkAddress, IsReadFromComPort) {
    const NetworkCase& c = GetParam();
    const test::SolutionHome home;
    auto solution = CreateSolutionOfKind(c.kind, home.config());
    // A reference dynamic_cast throws std::bad_cast if the kind is not a TComPortSolution, which
    // fails the test.
    auto& terminal = dynamic_cast<TComPortSolution&>(*solution);
    terminal.SetComPort(c.comPort);
    EXPECT_EQ(terminal.GetAddress(), c.address);
    EXPECT_EQ(terminal.GetPort(), c.port);
}

// A port name gives the kind's fixed address and no port; leading zeros are dropped ("0080" gives
// "80"); a missing or non-numeric port gives the kind's fixed port, "9500" for kind 2 and "1337"
// for kind 5.
INSTANTIATE_TEST_SUITE_P(Kinds, NetworkAddress,
                         ::testing::Values(NetworkCase{2, "COM1", "192.168.1.100", ""},
                                           NetworkCase{2, "10.0.0.5", "10.0.0.5", ""},
                                           NetworkCase{2, "10.0.0.5:0080", "10.0.0.5", "80"},
                                           NetworkCase{2, "10.0.0.5:port", "10.0.0.5", "9500"},
                                           NetworkCase{2, "10.0.0.5:", "10.0.0.5", "9500"},
                                           // Only eight characters after the colon count.
                                           NetworkCase{2, "h:123456789", "h", "12345678"},
                                           NetworkCase{5, "10.0.0.6:x1", "10.0.0.6", "1337"},
                                           NetworkCase{5, "COM 3", "192.168.1.200", ""}));

TEST(NetworkAddress, IsWrittenIntoComPort) {
    const test::SolutionHome home;
    TPaymentSolutionPoint point(home.config());
    // Spaces around address and port are removed when they are packed into ComPort.
    point.SetAddress(" 10.0.0.5 : 99");
    EXPECT_EQ(point.ComPort(), "10.0.0.5:99");
    point.SetAddress("10.0.0.7");
    // Spaces inside the port are removed too, so " 12 34 " becomes 1234; a port of "0" or ""
    // leaves the bare address.
    point.SetPort(" 12 34 ");
    EXPECT_EQ(point.ComPort(), "10.0.0.7:1234");
    point.SetPort("0");
    EXPECT_EQ(point.ComPort(), "10.0.0.7");
    point.SetPort("");
    EXPECT_EQ(point.ComPort(), "10.0.0.7");
    EXPECT_FALSE(point.IsEthernet());
    // Ethernet follows the Protocol setting, 3 here, not the ComPort text.
    point.Settings().SetInteger("Protocol", 3);
    EXPECT_TRUE(point.IsEthernet());
}

TEST(BamboraSolution, IsOnTheNetworkWhenComPortHoldsADottedAddress) {
    const test::SolutionHome home;
    TPaymentSolutionSamport bambora(home.config());
    for (const auto& [comPort, network] :
         {std::pair{"COM1", false}, std::pair{"10.1.1.1", true}, std::pair{".1.1.1", false}}) {
        bambora.SetComPort(comPort);
        EXPECT_EQ(bambora.IsNetwork(), network) << comPort;
        EXPECT_EQ(bambora.GetProtocol(), network ? 2 : 1) << comPort;
    }
}

// The component's logs beside the configuration, and the manager's log folder.
class ComponentLog : public ::testing::Test {
protected:
    // Creates the log folder first, then the manager's daily log inside it.
    ComponentLog() {
        std::filesystem::create_directory(logs_.file("Logs"));
        log_ = TRWHandleLogFile::CreateDaily(logs_.file("Logs"), "Manager");
    }

    std::string logText() const { return test::readFile(log_->FileName()); }

    // A fixed date makes today's and the older log file names predictable.
    const QDate today_{2023, 1, 3};
    test::SolutionHome home_;
    test::TempDir logs_;
    std::unique_ptr<TRWHandleLogFile> log_;
};

// Today's and older logs are copied into the log folder under a kind suffix; only the older ones
// are deleted, and an unrelated file is left alone.
TEST_F(ComponentLog, CopiesTodaysAndOlderLogsAndDeletesOnlyTheOlderOnes) {
    test::writeFile(home_.file("Log_2023-01-03.txt"), "today");
    test::writeFile(home_.file("Log_2023-01-01.txt"), "first");
    test::writeFile(home_.file("Log_2023-01-02.txt"), "second!");
    test::writeFile(home_.file("Other.txt"), "kept");

    TPaymentSolutionSamport(home_.config()).CollectComponentLog(*log_, today_);
    log_->Flush();

    const std::string target = logs_.file("Logs") + "/";
    EXPECT_EQ(test::readFile(target + "Log_2023-01-03_Bambora.log"), "today");
    EXPECT_EQ(test::readFile(target + "Log_2023-01-01_Bambora.log"), "first");
    EXPECT_EQ(test::readFile(target + "Log_2023-01-02_Bambora.log"), "second!");
    EXPECT_TRUE(std::filesystem::exists(home_.file("Log_2023-01-03.txt")));
    EXPECT_FALSE(std::filesystem::exists(home_.file("Log_2023-01-01.txt")));
    EXPECT_FALSE(std::filesystem::exists(home_.file("Log_2023-01-02.txt")));
    EXPECT_TRUE(std::filesystem::exists(home_.file("Other.txt")));

    const std::string text = logText();
    EXPECT_THAT(text, HasSubstr("Bambora"));
    EXPECT_THAT(text, HasSubstr("Copy Log_2023-01-03.txt"));
    // The sizes logged are byte counts: 5 for "today" and "first", 7 for "second!".
    EXPECT_THAT(text, HasSubstr("Current Log_2023-01-03.txt Size 5"));
    EXPECT_THAT(text, HasSubstr("Delete " + home_.file("Log_2023-01-01.txt") + " Size 5"));
    EXPECT_THAT(text, HasSubstr("Delete " + home_.file("Log_2023-01-02.txt") + " Size 7"));
}

// Without today's log nothing is copied or deleted, and the manager's log stays absent or empty.
TEST_F(ComponentLog, DoesNothingWithoutTodaysLog) {
    test::writeFile(home_.file("Log_2023-01-01.txt"), "first");
    TPaymentSolutionSamport(home_.config()).CollectComponentLog(*log_, today_);
    log_->Flush();
    EXPECT_TRUE(std::filesystem::exists(home_.file("Log_2023-01-01.txt")));
    EXPECT_FALSE(std::filesystem::exists(log_->FileName()) && !logText().empty());
}

TEST_F(ComponentLog, KeepsAnOlderLogThatCannotBeCopied) {
    test::writeFile(home_.file("Log_2023-01-03.txt"), "today");
    test::writeFile(home_.file("Log_2023-01-01.txt"), "first");
    // A folder where the copy must go: the copy fails.
    std::filesystem::create_directory(logs_.file("Logs") + "/Log_2023-01-01_Bambora.log");

    TPaymentSolutionSamport(home_.config()).CollectComponentLog(*log_, today_);
    log_->Flush();
    EXPECT_TRUE(std::filesystem::exists(home_.file("Log_2023-01-01.txt")));
    EXPECT_THAT(logText(), HasSubstr("*** FAIL Copy " + home_.file("Log_2023-01-01.txt")));
}

} // namespace
} // namespace cv::manager
