// The file of receipts whose outcome is unknown, as people, other tools and damage leave it.
#include "unknown_outcomes.h"

#include "cv/log_file.h"

#include "receipt_file_home.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using cv::manager::UnknownOutcomes;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* KeptAsItStands = "is kept as it stands";

struct Home : cv::test::ReceiptFileHome {
    std::string file() const { return folder.file("Unknown_Outcomes.dat"); }
    UnknownOutcomes outcomes(std::size_t bound = 100) {
        return UnknownOutcomes(file(), bound, *log);
    }
};

bool remember(UnknownOutcomes& outcomes, const std::string& reference) {
    return outcomes.Mark({reference}, 20).has_value();
}

std::vector<std::string> referencesOf(const std::vector<UnknownOutcomes::Entry>& entries) {
    std::vector<std::string> references;
    for (const auto& entry : entries)
        references.push_back(entry.reference);
    return references;
}

// A receipt entered stays held while another receipt is entered and answered, whatever the file
// held before; what it held stays as it stood, and a section that is no entry of this file's
// own form is named in a WARNING.
TEST(UnknownOutcomesFile, AReceiptEnteredIsHeldWhateverTheFileHeld) {
    const std::string since = "Since=2024-05-02 10:00:00\r\n";
    const struct {
        const char* name;
        std::string before;
        const char* warnedSection; // none: every section is an entry of the file's own form
        std::vector<std::string> alsoHeld;
    } cases[] = {
        {"a section name in capitals",
         "[RECEIPT1]\r\nReceiptReference=OLD\r\nAmount=5\r\n" + since,
         nullptr,
         {"OLD"}},
        {"a section name in small letters",
         "[receipt1]\r\nReceiptReference=OLD\r\nAmount=5\r\n" + since,
         nullptr,
         {"OLD"}},
        {"the highest number",
         "[Receipt18446744073709551615]\r\nReceiptReference=OLD\r\nAmount=5\r\n" + since,
         nullptr,
         {"OLD"}},
        {"the highest number and the first in capitals",
         "[Receipt18446744073709551615]\r\nReceiptReference=OLD\r\nAmount=5\r\n" + since +
             "[RECEIPT1]\r\nReceiptReference=OLD1\r\nAmount=5\r\n" + since,
         nullptr,
         {"OLD", "OLD1"}},
        {"lines that are no section or key",
         "[Receipt1]\r\nReceiptReference=OLD\r\n\x01\x02 torn\r\nAmount=5\r\n" + since +
             "[Recei\r\n",
         nullptr,
         {"OLD"}},
        {"a number beyond the range",
         "[Receipt18446744073709551616]\r\nReceiptReference=OLD\r\nAmount=5\r\n" + since,
         "Receipt18446744073709551616",
         {"OLD"}},
        {"a name without a number",
         "[ReceiptX]\r\nReceiptReference=OLD\r\nAmount=5\r\n" + since,
         "ReceiptX",
         {"OLD"}},
        {"a signed number",
         "[Receipt-1]\r\nReceiptReference=OLD\r\nAmount=5\r\n" + since,
         "Receipt-1",
         {"OLD"}},
        {"no receipt reference", "[Receipt1]\r\nAmount=5\r\n" + since, "Receipt1", {}},
        {"an amount that is no number",
         "[Receipt1]\r\nReceiptReference=OLD\r\nAmount=five\r\n" + since,
         "Receipt1",
         {"OLD"}},
        // Readers of a profile file see only the first section of a name and the first key in
        // it; every receipt reference counts all the same.
        {"a section twice",
         "[Receipt1]\r\nReceiptReference=OLD\r\nAmount=5\r\n" + since +
             "[Receipt1]\r\nReceiptReference=SECOND\r\nAmount=5\r\n" + since,
         "Receipt1",
         {"OLD", "SECOND"}},
        {"one name in two spellings",
         "[Receipt1]\r\nReceiptReference=OLD\r\nAmount=5\r\n" + since +
             "[RECEIPT1]\r\nReceiptReference=SECOND\r\nAmount=5\r\n" + since,
         "Receipt1",
         {"OLD", "SECOND"}},
        {"a key twice (a lost section line)",
         "[Receipt1]\r\nReceiptReference=OLD\r\nAmount=5\r\n" + since +
             "ReceiptReference=SECOND\r\nAmount=5\r\n" + since,
         "Receipt1",
         {"OLD", "SECOND"}},
        {"a key twice in two spellings",
         "[Receipt1]\r\nReceiptReference=OLD\r\nRECEIPTREFERENCE=SECOND\r\nAmount=5\r\n" + since,
         "Receipt1",
         {"OLD", "SECOND"}},
        {"a key twice in another section",
         "[Notes]\r\nreceiptreference=OLD\r\nReceiptReference=SECOND\r\n",
         "Notes",
         {"OLD", "SECOND"}},
        {"another section", "[Notes]\r\nText=written by hand\r\n", "Notes", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        cv::test::writeFile(home.file(), c.before);
        UnknownOutcomes outcomes = home.outcomes();
        ASSERT_TRUE(remember(outcomes, "U2"));
        // Another receipt paid meanwhile: entered when it started, answered by its result.
        ASSERT_TRUE(remember(outcomes, "OTHER"));
        ASSERT_TRUE(outcomes.Forget("OTHER"));

        EXPECT_TRUE(outcomes.Holds("U2"));
        EXPECT_FALSE(outcomes.Holds("OTHER"));
        for (const std::string& held : c.alsoHeld)
            EXPECT_TRUE(outcomes.Holds(held)) << held;
        const std::string after = cv::test::readFile(home.file());
        EXPECT_EQ(after.substr(0, c.before.size()), c.before);
        EXPECT_EQ(cv::test::countOf(after, "ReceiptReference=U2\r\n"), 1) << after;
        const std::string log = home.logText();
        if (c.warnedSection) {
            EXPECT_THAT(log, HasSubstr("WARNING"));
            EXPECT_THAT(log,
                        HasSubstr(home.file() + ": [" + c.warnedSection + "] " + KeptAsItStands));
        } else {
            EXPECT_THAT(log, Not(HasSubstr(KeptAsItStands)));
        }
    }
}

// Marks push nothing out, also those of a return entered together beyond the bound; trimming
// drops the oldest entries beyond it and hands them back, never a section that is no entry of the
// file's own form.
TEST(UnknownOutcomesFile, MarksDropNothingAndTheBoundDropsOnlyWhatTheFileItselfEntered) {
    Home home;
    const std::string damaged = "[Receipt1]\r\nReceiptReference=OLD\r\nAmount=five\r\n";
    cv::test::writeFile(home.file(), damaged);
    UnknownOutcomes outcomes = home.outcomes(1);
    std::vector<UnknownOutcomes::Entry> dropped;
    ASSERT_TRUE(remember(outcomes, "A"));
    ASSERT_TRUE(outcomes.Trim(1, dropped));
    EXPECT_TRUE(dropped.empty());
    // A receipt held already keeps its place: only B and C are entered, after A.
    EXPECT_EQ(outcomes.Mark({"B", "A", "C"}, 20), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(referencesOf(outcomes.Entries()), (std::vector<std::string>{"OLD", "A", "B", "C"}));

    // Only as many go as receipts were newly held: the other marks may be running elsewhere.
    ASSERT_TRUE(outcomes.Trim(1, dropped));
    EXPECT_EQ(referencesOf(dropped), (std::vector<std::string>{"A"}));
    ASSERT_TRUE(outcomes.Trim(2, dropped));
    EXPECT_EQ(referencesOf(dropped), (std::vector<std::string>{"B"}));
    EXPECT_EQ(referencesOf(outcomes.Entries()), (std::vector<std::string>{"OLD", "C"}));
    UnknownOutcomes nothingBeyond = home.outcomes(0);
    ASSERT_TRUE(nothingBeyond.Trim(0, dropped));
    EXPECT_TRUE(dropped.empty());
    ASSERT_TRUE(nothingBeyond.Trim(1, dropped));
    EXPECT_EQ(referencesOf(dropped), std::vector<std::string>{"C"});
    EXPECT_EQ(cv::test::readFile(home.file()), damaged);
}

// A section the file cannot understand holds a receipt, wherever in it the receipt stands: a mark
// enters no entry of its own beside it, and an answer leaves it held; the log says why.
TEST(UnknownOutcomesFile, AnAnsweredReceiptStaysHeldWhileASectionItCannotUnderstandHoldsIt) {
    const struct {
        const char* name;
        std::string byHand;
        const char* section;
    } cases[] = {
        {"a name without a number", "[ReceiptX]\r\nReceiptReference=U2\r\nAmount=20\r\n",
         "ReceiptX"},
        {"the second of one name in two spellings",
         "[Receipt1]\r\nReceiptReference=A\r\nAmount=20\r\n"
         "[RECEIPT1]\r\nReceiptReference=U2\r\nAmount=20\r\n",
         "RECEIPT1"},
        {"the second key in another spelling",
         "[Receipt1]\r\nReceiptReference=A\r\nRECEIPTREFERENCE=U2\r\nAmount=20\r\n", "Receipt1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        cv::test::writeFile(home.file(), c.byHand);
        UnknownOutcomes outcomes = home.outcomes();
        EXPECT_EQ(outcomes.Mark({"U2"}, 20), std::vector<bool>{true});
        EXPECT_EQ(cv::test::readFile(home.file()), c.byHand);
        ASSERT_TRUE(outcomes.Forget("U2"));
        EXPECT_TRUE(outcomes.Holds("U2"));
        EXPECT_EQ(cv::test::readFile(home.file()), c.byHand);
        EXPECT_THAT(home.logText(),
                    HasSubstr("Receipt U2 stays remembered as unknown: " + home.file() + ": [" +
                              c.section + "] " + KeptAsItStands));
    }
}

// However many sections the file holds that are no entries, an entry beside them names the first
// few in one WARNING of a bounded length, and how many more there are.
TEST(UnknownOutcomesFile, TheWarningOfSectionsKeptAsTheyStandIsBounded) {
    Home home;
    const std::string longName(100000, 'N');
    std::string byHand = "[" + longName + "]\r\nReceiptReference=" + longName + "\r\n";
    for (int section = 1; section < 1000; ++section)
        byHand += "[Notes" + std::to_string(section) + "]\r\nText=x\r\n";
    cv::test::writeFile(home.file(), byHand);
    UnknownOutcomes outcomes = home.outcomes();
    ASSERT_TRUE(remember(outcomes, "U2"));
    const std::string log = home.logText();
    EXPECT_EQ(cv::test::countOf(log, home.file() + ": ["), 1) << log.substr(0, 2000);
    EXPECT_LT(log.size(), 4000u);
    EXPECT_THAT(log, HasSubstr("[Notes4] is kept as it stands"));
    EXPECT_THAT(log, Not(HasSubstr("[Notes5]")));
    EXPECT_THAT(log, HasSubstr(" and 995 more sections are kept as they stand."));
    EXPECT_TRUE(outcomes.Holds(longName));
}

// An entry is answered whatever amount it was entered with, one that was no number included.
TEST(UnknownOutcomesFile, AReceiptOfAnyAmountIsAnsweredByItsResult) {
    constexpr double Infinity = std::numeric_limits<double>::infinity();
    using limits = std::numeric_limits<double>;
    for (const double amount : {limits::quiet_NaN(), Infinity, -Infinity, 1e300, -0.5,
                                limits::max(), limits::lowest(), limits::denorm_min()}) {
        SCOPED_TRACE(amount);
        Home home;
        UnknownOutcomes outcomes = home.outcomes();
        ASSERT_TRUE(outcomes.Mark({"U2"}, amount));
        ASSERT_TRUE(outcomes.Forget("U2"));
        EXPECT_FALSE(outcomes.Holds("U2"));
        EXPECT_THAT(home.logText(), Not(HasSubstr(KeptAsItStands)));
    }
}

// Nothing can be entered into a file that cannot be read: the payment that needs the entry is
// refused rather than sent without it.
TEST(UnknownOutcomesFile, NothingIsEnteredIntoAFileThatCannotBeRead) {
    const struct {
        const char* name;
        void (*make)(const std::string& path);
    } cases[] = {
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
        {"a link to itself",
         [](const std::string& path) { std::filesystem::create_symlink(path, path); }},
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        c.make(home.file());
        UnknownOutcomes outcomes = home.outcomes();
        EXPECT_FALSE(remember(outcomes, "U2"));
        EXPECT_FALSE(outcomes.Forget("U2"));
        // Whether a receipt is held cannot be told either, and the mark of a payment says why.
        std::string unreadable;
        EXPECT_FALSE(outcomes.Holds("U2", unreadable));
        EXPECT_THAT(unreadable, HasSubstr(home.file() + " "));
        std::string why;
        EXPECT_FALSE(outcomes.Mark({"U2"}, 20, true, why));
        EXPECT_EQ(why, unreadable);
    }
}

} // namespace
