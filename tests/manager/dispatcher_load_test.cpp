// Loading the configured solutions: sections, the master fix-up, the multi-payment slots.
#include "manager_home.h"

#include "cv/platform/files.h"
#include "cv/platform/profile_file.h"

#include <gmock/gmock.h>

#include <vector>

namespace cv::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The fixture adds nothing to ManagerHome; each case of the table restarts it itself.
class Load : public ManagerHome {};

// Builds one solution section; for example, section(7, "VIM", 19) gives
// "[KX_7_VIM]\nName=VIM\nIndex=7\nPaymentSolutionIndex=19\n".
std::string section(int index, const std::string& name, int kind) {
    return "[KX_" + std::to_string(index) + "_" + name + "]\nName=" + name +
           "\nIndex=" + std::to_string(index) + "\nPaymentSolutionIndex=" + std::to_string(kind) +
           "\n";
}

TEST_F(Load, SolutionsMasterAndSlotsTable) {
    // Each case gives a configuration and what loading it must leave: the list order, the held
    // master, the slot values and multi-payment as read back from the file, the error list, and
    // the logged warnings.
    const struct {
        const char* name;
        std::string config;
        std::vector<int> indexes;     // in list order
        int master;                   // as held and as written
        std::vector<int> slotIndexes; // [MP_1] .. [MP_4] afterwards
        bool multiAfter;
        std::vector<std::string> errors;
        // The WARNING of each slot reset and of multi-payment switched off, with why.
        std::vector<std::string> warnings = {};
    } cases[] = {
        {"no solution section",
         "[Master]\nPaymentSolutionIndex=3\nISMULTIPAYMENT=1\n[MP_2]\n"
         "PaymentSolutionIndex=3\n",
         {},
         3,
         {0, 0, 0, 0},
         false,
         {},
         {"Terminal 2 reset: [MP_2] PaymentSolutionIndex=3 written as 0 in CONFIG, as "
          "multi-payment needs two configured solutions and there are 0",
          "Multi-payment switched off: ISMULTIPAYMENT=0 written to CONFIG, as no terminal "
          "[MP_1] .. [MP_4] names a configured solution"}},
        {"sorted by Index, lower-case prefix ignored",
         "[Master]\nPaymentSolutionIndex=4\n" + section(7, "VIM", 19) + section(4, "Extern", 15) +
             "[kx_1_Extern]\nName=Extern\nIndex=1\nPaymentSolutionIndex=15\n",
         {4, 7},
         4,
         {0, 0, 0, 0},
         false,
         {}},
        {"no master: the first section becomes it",
         section(6, "Extern", 15) + section(2, "SEQR", 8),
         {2, 6},
         6,
         {0, 0, 0, 0},
         false,
         {}},
        {"a master that names no solution: the last section",
         "[Master]\nPaymentSolutionIndex=9\n" + section(6, "Extern", 15) + section(2, "SEQR", 8),
         {2, 6},
         2,
         {0, 0, 0, 0},
         false,
         {}},
        {"a name that does not match its section is loaded and reported",
         "[Master]\nPaymentSolutionIndex=3\n[KX_3_Kassa]\nName=Extern\nIndex=3\n"
         "PaymentSolutionIndex=15\n",
         {3},
         3,
         {0, 0, 0, 0},
         false,
         {"*** Configuration KX_3_Extern <> (KX_3_Kassa)"}},
        {"multi-payment with two solutions keeps its configured slots",
         "[Master]\nPaymentSolutionIndex=1\nISMULTIPAYMENT=1\n" + section(1, "Extern", 15) +
             section(2, "SEQR", 8) +
             "[MP_1]\nPaymentSolutionIndex=1\n[MP_2]\n"
             "PaymentSolutionIndex=2\n[MP_3]\nPaymentSolutionIndex=8\n",
         {1, 2},
         1,
         {1, 2, 0, 0},
         true,
         {},
         {"Terminal 3 reset: [MP_3] PaymentSolutionIndex=8 written as 0 in CONFIG, as no "
          "configured solution has Index 8"}},
        {"multi-payment with one solution loses every slot",
         "[Master]\nPaymentSolutionIndex=1\nISMULTIPAYMENT=1\n" + section(1, "Extern", 15) +
             "[MP_1]\nPaymentSolutionIndex=1\n",
         {1},
         1,
         {0, 0, 0, 0},
         false,
         {},
         {"Terminal 1 reset: [MP_1] PaymentSolutionIndex=1 written as 0 in CONFIG, as "
          "multi-payment needs two configured solutions and there are 1",
          "Multi-payment switched off: ISMULTIPAYMENT=0 written to CONFIG"}},
        {"slots without multi-payment are cleared",
         "[Master]\nPaymentSolutionIndex=1\n" + section(1, "Extern", 15) + section(2, "SEQR", 8) +
             "[MP_1]\nPaymentSolutionIndex=2\n",
         {1, 2},
         1,
         {0, 0, 0, 0},
         false,
         {},
         {"Terminal 1 reset: [MP_1] PaymentSolutionIndex=2 written as 0 in CONFIG, as "
          "multi-payment is off (ISMULTIPAYMENT is not 1)"}},
    };
    // Joins every .log file under Logs. The length taken before a case and the substring after it
    // give only the text that case logged.
    const auto logs = [this] {
        std::string all;
        for (const auto& entry : platform::listEntries(dir() + "Logs", ".log"))
            all += readFile(dir() + "Logs/" + entry.name);
        return all;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restarts and writes its own configuration before handler() is asked for the
        // manager, so no case sees another's solutions or files.
        restart();
        config(c.config);
        const std::size_t logged = logs().size();
        auto& manager = handler();
        std::vector<int> indexes;
        for (const auto* solution : manager.Solutions())
            indexes.push_back(solution->Index());
        EXPECT_THAT(indexes, ElementsAreArray(c.indexes));
        EXPECT_EQ(manager.MasterIndex(), c.master);
        const platform::ProfileFile written(file("CV_Master.config"));
        // With no solution configured, only the held master is compared; the file's master entry
        // is not checked.
        if (!c.indexes.empty()) {
            EXPECT_EQ(written.readInteger("Master", "PaymentSolutionIndex", -1), c.master);
        }
        // A missing [MP_n] section and one reset to 0 both read as 0, because 0 is the default.
        std::vector<int> slotIndexes;
        for (int slot = 1; slot <= 4; ++slot)
            slotIndexes.push_back(
                written.readInteger("MP_" + std::to_string(slot), "PaymentSolutionIndex", 0));
        EXPECT_THAT(slotIndexes, ElementsAreArray(c.slotIndexes));
        EXPECT_EQ(written.readBool("Master", "ISMULTIPAYMENT", false), c.multiAfter);
        EXPECT_THAT(manager.ErrorList(), ElementsAreArray(c.errors));
        // Flushing puts the buffered log lines into the file before the log is read.
        manager.Log().Flush();
        const std::string log = logs().substr(logged);
        // The number of reset and switched-off lines must equal the listed warnings, so an extra
        // or missing warning fails as well.
        EXPECT_EQ(countOf(log, " reset: [MP_") + countOf(log, "Multi-payment switched off"),
                  static_cast<int>(c.warnings.size()))
            << log;
        // Each warning is copied so that every CONFIG in it can be replaced by the configuration
        // file's path; the search starts again from the beginning after each replacement.
        for (std::string warning : c.warnings) {
            for (auto at = warning.find("CONFIG"); at != std::string::npos;
                 at = warning.find("CONFIG"))
                warning.replace(at, 6, file("CV_Master.config"));
            EXPECT_THAT(log, HasSubstr("| *** " + warning)) << log;
        }
    }
}

TEST_F(Load, StartUpWritesTheMasterDefaultsAndLogsTheSession) {
    // The file holds only LogDaysDelete=1. After start-up it reads 14 there and
    // StopAndShowErrorMessage=1.
    config("[Master]\nLogDaysDelete=1\n");
    auto& manager = handler();
    EXPECT_TRUE(manager.StopAndShowErrorMessage());
    const platform::ProfileFile written(file("CV_Master.config"));
    EXPECT_EQ(written.readString("Master", "StopAndShowErrorMessage"), "1");
    EXPECT_EQ(written.readInteger("Master", "LogDaysDelete", 0), 14);
    EXPECT_EQ(manager.LastResultFile(), dir() + "Logs/Last_Result.dat");
    EXPECT_THAT(managerLog(), HasSubstr("--- CV session started " + dir()));
}

TEST_F(Load, AFreshInstallTakesTheTemplate) {
    // The template uses CRLF line ends, and its master is Index 2.
    const std::string text = "[Master]\r\nPaymentSolutionIndex=2\r\n" + section(2, "Extern", 15);
    writeFile(file("CV_Master.default"), text);
    EXPECT_EQ(handler().MasterIndex(), 2);
    // The template reached the file before anything was written into it.
    EXPECT_THAT(configText(), HasSubstr("[KX_2_Extern]"));
}

TEST_F(Load, OldCountryVersionsAreCleanedByAbsolutePath) {
    writeFile(file("CV_Master.default.SE"), "[Master]\nPaymentSolutionIndex=1\n");
    writeFile(file("CV_Master.default.NO"), "[Master]\nPaymentSolutionIndex=2\n");
    // Each old plug-in file is created in the home directory and must be deleted by its full path.
    for (const char* old : {"paypointAPI.so", "KX_Samport.so", "samport.connect2t.so"})
        writeFile(file(old), "old");
    handler();
    EXPECT_FALSE(platform::fileExists(file("paypointAPI.so")));
    EXPECT_FALSE(platform::fileExists(file("KX_Samport.so")));
    EXPECT_FALSE(platform::fileExists(file("samport.connect2t.so")));
    // SE became the template (and the configuration); NO stays.
    EXPECT_THAT(readFile(file("CV_Master.default")), HasSubstr("PaymentSolutionIndex=1"));
    EXPECT_TRUE(platform::fileExists(file("CV_Master.default.NO")));
    EXPECT_FALSE(platform::fileExists(file("CV_Master.default.SE")));
    EXPECT_THAT(managerLog(), HasSubstr("--- Clean SE Version " + file("CV_Master.default.SE")));
}

TEST_F(Load, SolutionListLinesAndRemoval) {
    installTwoSolutions();
    // A solution with an empty Name and Index 9 is added to the two installed ones.
    config(std::string(TwoSolutions) + "[KX_9_]\nName=\nIndex=9\nPaymentSolutionIndex=15\n");
    auto& manager = handler();
    const std::string list = manager.GetSolutionList();
    // Each list line holds, separated by semicolons, the Index, the name, the section, the kind's
    // name, the kind, the state, an empty text field and the MASTER mark, and ends in CRLF.
    EXPECT_THAT(list, HasSubstr("2;\"Extern\";\"KX_2_Extern\";\"Extern\";15;\"Closed\";\"\";"
                                "\"MASTER\";\r\n"));
    EXPECT_THAT(list, HasSubstr("5;\"SEQR\";\"KX_5_SEQR\";\"SEQR\";8;\"Closed\";\"\";\"\";\r\n"));
    // Without a name the plug-in's file name stands in.
    EXPECT_THAT(list, HasSubstr("9;\"CV_Extern.so\";\"KX_9_CV_Extern.so\";"));

    manager::TPaymentSolution* seqr = manager.SelectSolution(5);
    ASSERT_NE(seqr, nullptr);
    // SEQR was just selected, so removing it leaves no active solution and takes Index 5 off the
    // list.
    manager.RemoveSolution(seqr);
    EXPECT_EQ(manager.ActiveSolution(), nullptr);
    EXPECT_FALSE(manager.HasIndex(5));
}

} // namespace
} // namespace cv::test
