/*
 * Checks MasterConfig against real files in a fresh temporary folder per test. The fixture builds
 * a MasterConfig for that folder, and its helpers read back the raw bytes and permission bits of
 * the config file, so most expectations are about exact file content. The tests cover creating the
 * file from a template, getters that write corrected values back, listing solution sections,
 * tolerating junk lines, hashing service codes stored in clear, and leaving read-only files alone.
 * Getters may rewrite the file they read, so each case writes its file before it calls the getter.
 */
#include "cv/config/master_config.h"
#include "cv/config/service_code.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using cv::config::MasterConfig;

class MasterConfigTest : public testing::Test {
protected:
    std::string configPath() const { return home.file("CV_Master.config"); }
    std::string templatePath() const { return home.file("CV_Master.default"); }
    // Only checks that the file exists, so the tests can prove that a getter created no file at
    // all.
    bool configExists() const { return ::access(configPath().c_str(), F_OK) == 0; }
    std::string config() const { return cv::test::readFile(configPath()); }
    // The 07777 mask drops the file-type bits and keeps the permission, setuid, setgid and sticky
    // bits. If stat fails, the failure is recorded and the zeroed struct yields 0.
    unsigned configMode() const {
        struct stat info {};
        EXPECT_EQ(::stat(configPath().c_str(), &info), 0);
        return info.st_mode & 07777;
    }

    // home must be declared before master: members are built in declaration order, and master's
    // initializer uses home.path().
    cv::test::TempDir home;
    MasterConfig master = MasterConfig::inFolder(home.path());
};

TEST_F(MasterConfigTest, NamesTheFilesInTheHomeFolder) {
    EXPECT_EQ(master.filePath(), configPath());
    EXPECT_EQ(master.templatePath(), templatePath());
    // A trailing slash on the folder must not change the resulting file path.
    EXPECT_EQ(MasterConfig::inFolder(home.path() + "/").filePath(), configPath());
}

TEST_F(MasterConfigTest, FirstStartWithOnlyTheTemplateGivesAnExactPrivateCopy) {
    // The template mixes LF and CRLF endings, holds bytes outside ASCII and ends without a
    // newline, so only a byte-exact copy passes; the copy must also get 0600 although the template
    // is 0644.
    const std::string templateBytes =
        "\xEF\xBB\xBF; Standard\n[Master]\r\nLogDaysDelete=30\nno newline \xE5\xE4\xF6";
    cv::test::writeFile(templatePath(), templateBytes);
    ::chmod(templatePath().c_str(), 0644);

    EXPECT_TRUE(master.createFromTemplateIfMissing());
    EXPECT_EQ(config(), templateBytes);
    EXPECT_EQ(configMode(), 0600u);
    EXPECT_EQ(master.logDaysDelete(), 30);
}

TEST_F(MasterConfigTest, AnExistingConfigurationIsNotReplacedByTheTemplate) {
    cv::test::writeFile(templatePath(), "[Master]\nLogDaysDelete=30\n");
    cv::test::writeFile(configPath(), "[Master]\nLogDaysDelete=5\n");
    // Returns false when the config is already there, and the existing file is left byte for byte
    // as it was.
    EXPECT_FALSE(master.createFromTemplateIfMissing());
    EXPECT_EQ(config(), "[Master]\nLogDaysDelete=5\n");
}

// Something other than a file where the template belongs is no template, and is not waited on.
TEST_F(MasterConfigTest, ATemplateThatIsNoFileGivesNoConfiguration) {
    ASSERT_EQ(::mkfifo(templatePath().c_str(), 0600), 0);
    bool created = true;
    // created starts true, so a false afterwards can only come from the call itself, which runs
    // inside the helper watching the FIFO path.
    EXPECT_TRUE(cv::test::endsWithoutAWriter(
        templatePath(), [&] { created = master.createFromTemplateIfMissing(); }));
    EXPECT_FALSE(created);
    EXPECT_FALSE(configExists());
}

TEST_F(MasterConfigTest, WithNeitherFileEveryValueTakesItsDefaultUntilTheFirstWrite) {
    EXPECT_FALSE(master.createFromTemplateIfMissing());
    // Defaults with no file: master index -1, no multi-payment, every slot 0, no sections, and
    // none of these getters creates the file.
    EXPECT_EQ(master.masterSolutionIndex(), -1);
    EXPECT_FALSE(master.isMultiPayment());
    for (int slot = 1; slot <= cv::config::multiPaymentSlotCount; ++slot)
        EXPECT_EQ(master.slotSolutionIndex(slot), 0);
    EXPECT_TRUE(master.solutionSections().empty());
    EXPECT_FALSE(configExists());

    // Unlike the getters above, this one stores its default, creating a CRLF file with mode 0600.
    EXPECT_TRUE(master.stopAndShowErrorMessage());
    EXPECT_EQ(config(), "[Master]\r\nStopAndShowErrorMessage=1\r\n");
    EXPECT_EQ(configMode(), 0600u);
}

// One row of a write-back table; expected doubles as a bool in the StopAndShowErrorMessage test,
// where any nonzero value means true.
struct WriteBackCase {
    const char* name;
    std::optional<std::string> stored; // the [Master] line, or no line at all
    int expected;
    bool writtenBack;
};

// Puts the key line, when there is one, between the section header and a trailing Other=x line, so
// the tests can see where a rewritten key ends up.
std::string masterWith(const std::optional<std::string>& line) {
    return "[Master]\r\n" + (line ? *line + "\r\n" : std::string()) + "Other=x\r\n";
}

std::string masterAfterWriteBack(const std::optional<std::string>& line, const std::string& key,
                                 int value) {
    const std::string written = key + "=" + std::to_string(value) + "\r\n";
    // An existing key is rewritten in place, before Other=x; a missing key is appended at the end
    // of the section. For example, no line, key LogDaysDelete and value 14 gives
    // "[Master]\r\nOther=x\r\nLogDaysDelete=14\r\n".
    return "[Master]\r\n" + (line ? written + "Other=x\r\n" : "Other=x\r\n" + written);
}

// Values of 1 or below, a missing key and unparsable text all read as 14 and are stored back; 2
// and 90 are returned as they are, with the file left untouched.
TEST_F(MasterConfigTest, LogDaysDeleteOfOneOrLessBecomesFourteenWrittenBack) {
    const WriteBackCase cases[] = {
        {"one", "LogDaysDelete=1", 14, true},       {"two stays", "LogDaysDelete=2", 2, false},
        {"missing", std::nullopt, 14, true},        {"zero", "LogDaysDelete=0", 14, true},
        {"negative", "LogDaysDelete=-5", 14, true}, {"not a number", "LogDaysDelete=abc", 14, true},
        {"ninety", "LogDaysDelete=90", 90, false},
    };
    // The same master object is reused while the file is overwritten for each case, so the getter
    // must reread the file on every call.
    for (const auto& c : cases) {
        cv::test::writeFile(configPath(), masterWith(c.stored));
        EXPECT_EQ(master.logDaysDelete(), c.expected) << c.name;
        EXPECT_EQ(config(), c.writtenBack ? masterAfterWriteBack(c.stored, "LogDaysDelete", 14)
                                          : masterWith(c.stored))
            << c.name;
    }
}

// Here the limit is zero: 1 stays as it is, while 0, negative values and a missing key become 15.
TEST_F(MasterConfigTest, UseMaxComPortOfZeroOrLessBecomesFifteenWrittenBack) {
    const WriteBackCase cases[] = {
        {"zero", "UseMaxComPort=0", 15, true},      {"negative", "UseMaxComPort=-3", 15, true},
        {"missing", std::nullopt, 15, true},        {"eight stays", "UseMaxComPort=8", 8, false},
        {"one stays", "UseMaxComPort=1", 1, false},
    };
    for (const auto& c : cases) {
        cv::test::writeFile(configPath(), masterWith(c.stored));
        EXPECT_EQ(master.useMaxComPort(), c.expected) << c.name;
        EXPECT_EQ(config(), c.writtenBack ? masterAfterWriteBack(c.stored, "UseMaxComPort", 15)
                                          : masterWith(c.stored))
            << c.name;
    }
}

// Only a missing key or an empty value is switched on and written back; non-numeric text reads as
// off and is not rewritten, and 2 reads as on without a rewrite.
TEST_F(MasterConfigTest, StopAndShowErrorMessageIsSwitchedOnWhenEmptyOrMissing) {
    const WriteBackCase cases[] = {
        {"missing", std::nullopt, true, true},
        {"empty", "StopAndShowErrorMessage=", true, true},
        {"zero", "StopAndShowErrorMessage=0", false, false},
        {"one", "StopAndShowErrorMessage=1", true, false},
        {"two", "StopAndShowErrorMessage=2", true, false},
        {"not a number", "StopAndShowErrorMessage=yes", false, false},
    };
    for (const auto& c : cases) {
        cv::test::writeFile(configPath(), masterWith(c.stored));
        EXPECT_EQ(master.stopAndShowErrorMessage(), c.expected != 0) << c.name;
        EXPECT_EQ(config(), c.writtenBack
                                ? masterAfterWriteBack(c.stored, "StopAndShowErrorMessage", 1)
                                : masterWith(c.stored))
            << c.name;
    }
}

TEST_F(MasterConfigTest, WritesAndReadsTheMasterAndSlotSettings) {
    // Starting with no file, each setter must succeed. Slot values go into [MP_n] sections,
    // created in the order they are written.
    ASSERT_TRUE(master.setMasterSolutionIndex(3));
    ASSERT_TRUE(master.setMultiPayment(true));
    ASSERT_TRUE(master.setSlotSolutionIndex(2, 5));
    ASSERT_TRUE(master.setSlotSolutionIndex(4, 1));
    EXPECT_EQ(master.masterSolutionIndex(), 3);
    EXPECT_TRUE(master.isMultiPayment());
    // Slot 1 was never written, so it falls back to 0.
    EXPECT_EQ(master.slotSolutionIndex(1), 0);
    EXPECT_EQ(master.slotSolutionIndex(2), 5);
    EXPECT_EQ(master.slotSolutionIndex(4), 1);
    EXPECT_EQ(config(), "[Master]\r\nPaymentSolutionIndex=3\r\nISMULTIPAYMENT=1\r\n"
                        "[MP_2]\r\nPaymentSolutionIndex=5\r\n[MP_4]\r\nPaymentSolutionIndex=1\r\n");

    // Turning multi-payment off must also succeed and read back as false.
    ASSERT_TRUE(master.setMultiPayment(false));
    EXPECT_FALSE(master.isMultiPayment());
}

// Only names beginning with uppercase "KX_" count. Spaces inside the brackets are trimmed, a bare
// "KX_" counts, and "kx_3_lower" and "XKX_4" do not. The result follows file order, not the number
// in the name.
TEST_F(MasterConfigTest, SolutionSectionsAreThoseBeginningWithKxInFileOrder) {
    cv::test::writeFile(configPath(), "[Master]\n[KX_2_VIM]\nIndex=2\n[MP_1]\n[kx_3_lower]\n"
                                      "[ KX_1_Extern ]\n[XKX_4]\n[KX_]\n");
    EXPECT_EQ(master.solutionSections(),
              (std::vector<std::string>{"KX_2_VIM", "KX_1_Extern", "KX_"}));
}

TEST_F(MasterConfigTest, GarbageLinesDoNotHideTheGoodKeys) {
    // The content holds junk before any section, an unclosed bracket, control bytes, a ';' comment
    // carrying the same key, and a final line with no line end. Valid values read this way must
    // leave the file byte-identical.
    const std::string content = "garbage before any section\r\n[Master]\r\nthis is garbage\r\n"
                                "[broken\r\nLogDaysDelete=30\r\n\x01\x02\x03\r\n"
                                "UseMaxComPort=4\r\n;StopAndShowErrorMessage=1\r\n"
                                "StopAndShowErrorMessage=0\r\nPaymentSolutionIndex=2";
    cv::test::writeFile(configPath(), content);
    EXPECT_EQ(master.logDaysDelete(), 30);
    EXPECT_EQ(master.useMaxComPort(), 4);
    EXPECT_FALSE(master.stopAndShowErrorMessage());
    EXPECT_EQ(master.masterSolutionIndex(), 2);
    EXPECT_EQ(config(), content);
}

using CodeState = MasterConfig::ServiceCodeState;

// The [Master] line of a key, without its line end.
std::string lineOf(const std::string& content, const std::string& key) {
    // The search pattern starts with "\n", so the key must begin a line that is not the file's
    // first line; an absent key gives an empty string, and a missing line end makes substr take
    // the rest of the content.
    const auto start = content.find("\n" + key);
    if (start == std::string::npos)
        return {};
    const auto end = content.find_first_of("\r\n", start + 1);
    return content.substr(start + 1, end - start - 1);
}

TEST_F(MasterConfigTest, ServiceCodesInClearAreReplacedByTheirHashesAndNothingElseChanges) {
    const std::string before = "\xEF\xBB\xBF; site settings\r\n[Master]\r\nLogDaysDelete=30\n";
    const std::string after = "\r\nCloseDownMinutes=90\r\n[MP_1]\r\nServiceCode2=keep\r\n";
    // ServiceCode1 is quoted with spaces around "=", while the ServiceCode2 under [MP_1] is
    // outside [Master] and must stay in clear.
    cv::test::writeFile(configPath(),
                        before + "ServiceCode1 = \"qwerty\"\r\nServiceCode2=ZxCvBn" + after);
    // The rewrite must keep this 0640 mode rather than apply the 0600 given to new files.
    ASSERT_EQ(::chmod(configPath().c_str(), 0640), 0);

    using States = std::array<CodeState, 2>;
    EXPECT_EQ(master.hashServiceCodesInClear(),
              (States{CodeState::HashedNow, CodeState::HashedNow}));
    const std::string hashed = config();
    // Every byte outside the two code lines survives, including the LF-only line and the leading
    // bytes.
    EXPECT_EQ(hashed.substr(0, before.size()), before);
    EXPECT_EQ(hashed.substr(hashed.size() - after.size()), after);
    EXPECT_EQ(configMode(), 0640u);
    const std::string code1 = master.profile().readString("Master", "ServiceCode1");
    const std::string code2 = master.profile().readString("Master", "ServiceCode2");
    EXPECT_TRUE(cv::config::ServiceCodeHash::parse(code1)) << code1;
    EXPECT_TRUE(cv::config::ServiceCodeHash::parse(code2)) << code2;
    // Neither the clear text nor its uppercase form may remain anywhere in the file.
    for (const char* clear : {"qwerty", "QWERTY", "ZxCvBn", "ZXCVBN"})
        EXPECT_EQ(hashed.find(clear), std::string::npos) << clear;

    // Codes match without regard to case: both spellings of the first code and a lowercase form of
    // the second are accepted.
    for (const char* code : {"QWERTY", "qwerty", "zxcvbn"})
        EXPECT_TRUE(master.isServiceCode(code)) << code;
    // A near miss, the value from [MP_1], the empty string and the stored hash itself are all
    // rejected.
    for (const char* code : {"QWERTZ", "KEEP", "", code1.c_str()})
        EXPECT_FALSE(master.isServiceCode(code)) << code;

    // Hashed once: a later load finds nothing to do.
    EXPECT_EQ(master.hashServiceCodesInClear(), (States{CodeState::Hashed, CodeState::Hashed}));
    EXPECT_EQ(config(), hashed);

    // The other writers of [Master] and [MP_n] carry the stored hashes over as they stand.
    const std::string line1 = lineOf(hashed, "ServiceCode1");
    // Each setter rewrites the file, yet the ServiceCode1 line must come out identical and still
    // accept the code.
    ASSERT_TRUE(master.setMultiPayment(true));
    ASSERT_TRUE(master.setCheckProcess(false));
    ASSERT_TRUE(master.setMasterSolutionIndex(3));
    ASSERT_TRUE(master.setSlotSolutionIndex(1, 2));
    EXPECT_EQ(lineOf(config(), "ServiceCode1"), line1);
    EXPECT_TRUE(master.isServiceCode("qwerty"));
}

TEST_F(MasterConfigTest, WithoutCodesNothingIsHashedAndNoFileIsMade) {
    using States = std::array<CodeState, 2>;
    // With no file, both codes are Missing and hashing creates no file.
    EXPECT_EQ(master.hashServiceCodesInClear(), (States{CodeState::Missing, CodeState::Missing}));
    EXPECT_FALSE(configExists());
    EXPECT_FALSE(master.isServiceCode("QWERTY"));

    // An empty value and a pair of empty quotes both count as Missing; neither is accepted as a
    // code, and the file stays as written.
    cv::test::writeFile(configPath(), "[Master]\nServiceCode1=\nServiceCode2=\"\"\n");
    EXPECT_EQ(master.hashServiceCodesInClear(), (States{CodeState::Missing, CodeState::Missing}));
    EXPECT_FALSE(master.isServiceCode(""));
    EXPECT_FALSE(master.isServiceCode("\"\""));
    EXPECT_EQ(config(), "[Master]\nServiceCode1=\nServiceCode2=\"\"\n");
}

TEST_F(MasterConfigTest, AMalformedHashIsLeftAsItIsAndOpensNothing) {
    // This value fails ServiceCodeHash parsing, so it reports Malformed and stays untouched, while
    // the clear code beside it is still hashed.
    const std::string malformed = "pbkdf2-sha256$1000$AAAA$BBBB";
    cv::test::writeFile(configPath(),
                        "[Master]\nServiceCode1=" + malformed + "\nServiceCode2=asdfgh\n");

    using States = std::array<CodeState, 2>;
    EXPECT_EQ(master.hashServiceCodesInClear(),
              (States{CodeState::Malformed, CodeState::HashedNow}));
    EXPECT_EQ(lineOf(config(), "ServiceCode1"), "ServiceCode1=" + malformed);
    EXPECT_FALSE(master.isServiceCode(malformed));
    EXPECT_TRUE(master.isServiceCode("ASDFGH"));
}

} // namespace

TEST(MasterConfigReadOnly, AReadOnlyConfigurationIsReadButNeverReplaced) {
    // Both modes deny writing to the owner, so every write attempt must fail without changing the
    // bytes or the mode.
    for (const unsigned mode : {0444u, 0400u}) {
        SCOPED_TRACE(mode);
        cv::test::TempDir home;
        MasterConfig master = MasterConfig::inFolder(home.path());
        const std::string path = home.file("CV_Master.config");
        const std::string content = "[Master]\r\nLogDaysDelete=1\r\nCloseDownMinutes=90\r\n";
        cv::test::writeFile(path, content);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);

        // A failed setter reports false instead of replacing the file.
        EXPECT_FALSE(master.setCloseDownMinutes(30));
        EXPECT_EQ(master.logDaysDelete(), 14) << "the write-back fails, the value still holds";
        // The stored 90 is still read, although the setter above tried to store 30.
        EXPECT_EQ(master.closeDownMinutes(0), 90);
        EXPECT_EQ(cv::test::readFile(path), content);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
    }
}

TEST(MasterConfigReadOnly, AServiceCodeInClearInAReadOnlyConfigurationStaysAndStillOpens) {
    cv::test::TempDir home;
    MasterConfig master = MasterConfig::inFolder(home.path());
    const std::string path = home.file("CV_Master.config");
    const std::string content = "[Master]\r\nServiceCode2=qwerty\r\n";
    cv::test::writeFile(path, content);
    ASSERT_EQ(::chmod(path.c_str(), 0400), 0);

    using State = MasterConfig::ServiceCodeState;
    // A clear code that cannot be hashed reports KeptInClear, the absent ServiceCode1 reports
    // Missing, and the clear code still opens regardless of case.
    EXPECT_EQ(master.hashServiceCodesInClear(),
              (std::array<State, 2>{State::Missing, State::KeptInClear}));
    EXPECT_EQ(cv::test::readFile(path), content);
    EXPECT_TRUE(master.isServiceCode("QWERTY"));
    EXPECT_FALSE(master.isServiceCode("QWERTZ"));
}
