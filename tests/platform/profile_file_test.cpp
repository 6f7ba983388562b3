/*
 * Pins down how ProfileFile and ProfileText read, write and guard sectioned key=value
 * configuration files. ProfileText holds the bytes of one file and is read and edited in memory.
 * ProfileFile is bound to a path and reads it whole on each call. Its writes edit only the lines
 * concerned, keep every other byte and swap the result in whole under a lock beside the real file.
 * The fixture gives each test a fresh TempDir, so every case starts from no file unless it writes
 * one first; several tests unlink the path between cases for the same reason.
 */
#include "cv/platform/profile_file.h"

#include "cv/platform/file_bytes.h"
#include "cv/platform/process_log.h"

#include "test_support.h"

#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using cv::platform::ProfileFile;
using cv::platform::ProfileText;

// The default handed to readers, chosen so that a value in a case can never be mistaken for it;
// the read tables also use it to mean the key is not there at all.
constexpr const char* missing = "<default>";

class ProfileFileTest : public testing::Test {
protected:
    // Every fixture helper works on this one name inside the test's own folder, so a case that
    // does not unlink first sees what the previous case left.
    std::string path() const { return dir.file("test.ini"); }
    // Replaces the file's bytes before binding a ProfileFile, so the object reads exactly the
    // content given to it.
    ProfileFile withContent(const std::string& content) {
        cv::test::writeFile(path(), content);
        return ProfileFile(path());
    }
    // Masks to the permission, setuid, setgid and sticky bits so tests can compare against plain
    // octal modes such as 0600; a failed stat is reported with the file name and leaves the zeroed
    // mode.
    unsigned modeOf(const std::string& file) const {
        struct stat info {};
        EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
        return info.st_mode & 07777;
    }

    cv::test::TempDir dir;
};

// One read expectation: raw file bytes, the section and key asked for, and what readString should
// answer, which is `missing` when the pair must not be found.
struct ReadCase {
    const char* name;
    std::string content;
    const char* section;
    const char* key;
    std::string expected;
};

// The table covers trimming, quote removal, case-blind names, first-match rules and every
// line-ending mix; a case such as "[A]\nk=a\rb\n" shows that a lone CR ends a line, so k reads "a"
// and "b" becomes a line of its own.
TEST_F(ProfileFileTest, ReadsValuesWithPrivateProfileSemantics) {
    const ReadCase cases[] = {
        {"trims blanks and tabs", "[Master]\r\nKey=  value \t\r\n", "Master", "Key", "value"},
        {"blanks around names", "[ Master ]\n  Key  =  v w  \n", "Master", "Key", "v w"},
        {"double quotes", "[S]\nk=\"  quoted  \"\n", "S", "k", "  quoted  "},
        {"single quotes", "[S]\nk= 'x' \n", "S", "k", "x"},
        {"one pair only", "[S]\nk=\"\"x\"\"\n", "S", "k", "\"x\""},
        {"mismatched quotes", "[S]\nk=\"x'\n", "S", "k", "\"x'"},
        {"lone quote", "[S]\nk=\"\n", "S", "k", "\""},
        {"names ignore case", "[MASTER]\nkey=1\n", "master", "KEY", "1"},
        {"names given with blanks and tabs", "[S]\nk=1\n", " S\t", "\tk ", "1"},
        {"a section name runs to the last ']'", "[KX_1_Kort [ny]]\r\nk=1\r\n", "KX_1_Kort [ny]",
         "k", "1"},
        {"text after the last ']' is not part of the name", "[S] ; old]\nk=1\n", "S] ; old", "k",
         "1"},
        {"first key wins", "[A]\nk=1\nK=2\n", "A", "k", "1"},
        {"first section wins", "[A]\nk=1\n[a]\nk=3\nj=4\n", "A", "k", "1"},
        {"later duplicate section unseen", "[A]\nk=1\n[a]\nj=4\n", "A", "j", missing},
        {"missing key", "[A]\nk=1\n", "A", "x", missing},
        {"missing section", "[A]\nk=1\n", "B", "k", missing},
        {"empty value is a value", "[A]\nk=\n", "A", "k", ""},
        {"key before any section", "k=1\n[A]\n", "A", "k", missing},
        {"key of the next section", "[A]\n[B]\nk=1\n", "A", "k", missing},
        {"comment line", "[A]\n;k=1\nk=2\n", "A", "k", "2"},
        {"value keeps '=' and ';'", "[A]\nk=a=b;c\n", "A", "k", "a=b;c"},
        {"garbage lines", "[A]\ngarbage line\n[broken\n\x01\x02\nk=1\n", "A", "k", "1"},
        {"no final newline", "[A]\nk=last", "A", "k", "last"},
        {"CRLF endings", "[A]\r\nj=0\r\nk=1\r\n", "A", "k", "1"},
        {"CR CR LF endings", "[A]\r\r\nj=0\r\r\nk=1\r\r\n", "A", "k", "1"},
        {"every CR before the LF", "[A]\r\r\r\nk=1 \r\r\r\n", "A", "k", "1"},
        {"CR CR LF after a quoted value", "[A]\r\nk=\" x \"\r\r\n", "A", "k", " x "},
        {"a lone CR ends the line", "[A]\nk=a\rb\n", "A", "k", "a"},
        {"what follows a lone CR is a line of its own", "[A]\nk=\r\x01\nj=1\rx=2\n", "A", "x", "2"},
        {"lone CR endings", "[A]\rj=0\rk=1\r", "A", "k", "1"},
        {"CRs before a CR", "[A]\nk=a \r\rb\n", "A", "k", "a"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF[A]\r\nk=1\r\n", "A", "k", "1"},
        {"Windows-1252 bytes", "[A]\nk=K\xF6p \x80\n", "A", "k", "K\xF6p \x80"},
    };
    // Each case rewrites the file and binds a new object, so no case can depend on what an earlier
    // one left in memory.
    for (const auto& c : cases) {
        const ProfileFile profile = withContent(c.content);
        EXPECT_EQ(profile.readString(c.section, c.key, missing), c.expected) << c.name;
        // valueExists must agree with the read: true exactly when the expected value is not the
        // default, so an empty value such as "k=" still counts as present.
        EXPECT_EQ(profile.valueExists(c.section, c.key), c.expected != missing) << c.name;
    }
}

// readInteger and readFloat return the default when a value is empty, missing or does not parse
// whole. readFloat takes a comma as the decimal mark, so "12,5" reads 12.5 while "12.5" falls
// back.
TEST_F(ProfileFileTest, TypedReadersFallBackToTheDefaultOnEmptyOrMalformedValues) {
    const ProfileFile profile = withContent("[T]\nint=42\nblank= 7 \nquoted=\"5\"\nempty=\n"
                                            "text=abc\nfloat=12,5\npoint=12.5\nzero=0\n"
                                            "two=2\nminus=-1\n");
    EXPECT_EQ(profile.readInteger("T", "int", -1), 42);
    EXPECT_EQ(profile.readInteger("T", "blank", -1), 7);
    EXPECT_EQ(profile.readInteger("T", "quoted", -1), 5);
    EXPECT_EQ(profile.readInteger("T", "empty", -1), -1);
    EXPECT_EQ(profile.readInteger("T", "text", -1), -1);
    EXPECT_EQ(profile.readInteger("T", "float", -1), -1);
    EXPECT_EQ(profile.readInteger("T", "nothing", -1), -1);

    EXPECT_EQ(profile.readFloat("T", "float", -1), 12.5);
    EXPECT_EQ(profile.readFloat("T", "point", -1), -1);
    EXPECT_EQ(profile.readFloat("T", "int", -1), 42);

    // readBool treats any integer other than zero as true, including -1. A value that is not a
    // number, or an empty one, returns the default, which is why "text" and "empty" follow the
    // argument.
    EXPECT_FALSE(profile.readBool("T", "zero", true));
    EXPECT_TRUE(profile.readBool("T", "two", false));
    EXPECT_TRUE(profile.readBool("T", "minus", false));
    EXPECT_TRUE(profile.readBool("T", "text", true));
    EXPECT_FALSE(profile.readBool("T", "text", false));
    EXPECT_TRUE(profile.readBool("T", "empty", true));
}

// Lists each section name once, in first-seen order and with its first spelling, so "[b]" folds
// into "B". Keys come from the first matching section only, with case-blind duplicates such as X
// folded into x, so w under "[b]" is not listed.
TEST_F(ProfileFileTest, ListsSectionsAndKeysInFileOrderOnce) {
    const ProfileFile profile =
        withContent("[B]\nx=1\ny=2\nX=3\n;z=4\ngarbage\n[A]\n[b]\nw=1\n[C]\n[broken\n");
    EXPECT_EQ(profile.sections(), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(profile.keys("b"), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(profile.keys("A").empty());
    EXPECT_TRUE(profile.sectionExists("c"));
    // "[broken" has no closing bracket, so it never opens a section.
    EXPECT_FALSE(profile.sectionExists("broken"));
}

// One write expectation: the file before (empty means no file), the call to make, which must
// succeed, and the exact bytes afterwards.
struct WriteCase {
    const char* name;
    std::string before;
    std::function<bool(ProfileFile&)> change;
    std::string after;
};

// Lines that are added get CRLF endings, while a changed line keeps its own ending, so files
// written with either ending stay consistent where they were not touched.
TEST_F(ProfileFileTest, WritesChangeOnlyTheLinesConcerned) {
    const WriteCase cases[] = {
        {"new file", "", [](ProfileFile& p) { return p.writeString("S", "k", "v"); },
         "[S]\r\nk=v\r\n"},
        {"changed value keeps the other lines byte for byte", "; note\n[Master]\nA=1\n B = 2\n",
         [](ProfileFile& p) { return p.writeString("Master", "A", "9"); },
         "; note\n[Master]\nA=9\n B = 2\n"},
        {"key matched ignoring case keeps its spelling", "[master]\r\nLogDays=1\r\n",
         [](ProfileFile& p) { return p.writeInteger("MASTER", "logdays", 14); },
         "[master]\r\nLogDays=14\r\n"},
        {"only the first key of the first section changes", "[A]\nk=1\nk=2\n[a]\nk=3\n",
         [](ProfileFile& p) { return p.writeString("a", "K", "x"); }, "[A]\nk=x\nk=2\n[a]\nk=3\n"},
        {"new key goes after the last line of its section", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n",
         [](ProfileFile& p) { return p.writeString("A", "z", "3"); },
         "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"},
        {"new key in a last section without final newline", "[A]\nx=1",
         [](ProfileFile& p) { return p.writeString("A", "y", "2"); }, "[A]\nx=1\r\ny=2\r\n"},
        {"new section at the end", "[A]\nx=1",
         [](ProfileFile& p) { return p.writeString("B", "k", "v"); }, "[A]\nx=1\r\n[B]\r\nk=v\r\n"},
        {"line breaks in names and values become blanks", "",
         [](ProfileFile& p) { return p.writeString("A\nB", "k\r", "x\r\ny"); },
         "[A B]\r\nk=x  y\r\n"},
        {"names given with blanks are the file's names", "[S]\r\nk=1\r\n",
         [](ProfileFile& p) { return p.writeString(" S\t", "\tk ", "2"); }, "[S]\r\nk=2\r\n"},
        {"a second write with blanks adds nothing", "",
         [](ProfileFile& p) {
             // Three writes through blank-padded and plain names must all land on one line, so
             // only the last value, 3, remains.
             return p.writeString(" S ", " k ", "1") && p.writeString(" S ", " k ", "2") &&
                    p.writeString("S", "k", "3");
         },
         "[S]\r\nk=3\r\n"},
        {"a key deleted by a name with blanks", "[S]\r\nk=1\r\nj=2\r\n",
         [](ProfileFile& p) { return p.deleteKey(" S", "k\t"); }, "[S]\r\nj=2\r\n"},
        {"a section erased by a name with blanks", "[S]\r\nk=1\r\n[T]\r\n",
         [](ProfileFile& p) { return p.eraseSection("\tS "); }, "[T]\r\n"},
        {"a last line ending in a lone CR is finished before a new key", "[S]\r\na=1\r",
         [](ProfileFile& p) { return p.writeString("S", "b", "2"); }, "[S]\r\na=1\r\nb=2\r\n"},
        {"a last line ending in a lone CR is finished before a new section", "; note\r",
         [](ProfileFile& p) { return p.writeString("T", "k", "v"); }, "; note\r\n[T]\r\nk=v\r\n"},
        {"a changed line keeps its CR CR LF ending", "[A]\r\r\nx=1\r\r\ny=2\r\r\n",
         [](ProfileFile& p) { return p.writeString("A", "x", "9"); },
         "[A]\r\r\nx=9\r\r\ny=2\r\r\n"},
        {"a value in quotes gets one more pair", "",
         [](ProfileFile& p) { return p.writeString("S", "k", "'R1'"); }, "[S]\r\nk=\"'R1'\"\r\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[A]\r\nx=1\r\n",
         [](ProfileFile& p) { return p.writeString("A", "x", "2"); }, "\xEF\xBB\xBF[A]\r\nx=2\r\n"},
        {"typed writers", "",
         [](ProfileFile& p) {
             // The typed writers format through the same text rules the readers use: a float is
             // written with a comma and a bool as 1 or 0.
             return p.writeInteger("T", "i", -3) && p.writeFloat("T", "f", 12.5) &&
                    p.writeBool("T", "t", true) && p.writeBool("T", "n", false);
         },
         "[T]\r\ni=-3\r\nf=12,5\r\nt=1\r\nn=0\r\n"},
        {"every section of the name erased", "[A]\r\na=1\r\n;c\r\n[B]\r\nb=1\r\n[a]\r\nc=1\r\n",
         [](ProfileFile& p) { return p.eraseSection("a"); }, "[B]\r\nb=1\r\n"},
        {"every section of several names erased at once",
         "; top\r\n[A]\r\na=1\r\n[B]\r\nb=1\r\n[c]\r\n[a]\r\nc=1\r\n[D]\r\nd=1\r\n",
         [](ProfileFile& p) {
             // change() hands a ProfileText to the callback and writes it back in one go. Names
             // are matched trimmed and case-blind, a name that is not there, such as "X", is
             // ignored, and every duplicate section of a matched name goes.
             return p.change([](ProfileText& t) { return t.eraseSections({"a", " C\t", "X"}); });
         },
         "; top\r\n[B]\r\nb=1\r\n[D]\r\nd=1\r\n"},
        {"key deleted from the section reads see", "[A]\nk=1\nj=2\nK=3\n[a]\nk=4\n",
         [](ProfileFile& p) { return p.deleteKey("a", "k"); }, "[A]\nj=2\n[a]\nk=4\n"},
    };
    // The file is removed before each case so that an empty `before` really means no file and not
    // the previous case's result.
    for (const auto& c : cases) {
        ::unlink(path().c_str());
        if (!c.before.empty())
            cv::test::writeFile(path(), c.before);
        ProfileFile profile(path());
        EXPECT_TRUE(c.change(profile)) << c.name;
        EXPECT_EQ(cv::test::readFile(path()), c.after) << c.name;
    }
}

// Names holding brackets, '=', ';' or runs of blanks must come back the same through sections(),
// readString and keys(), and erasing must remove them so fully that only the Master section is
// left byte for byte.
TEST_F(ProfileFileTest, SectionNamesPeopleTypeAreWrittenReadAndErasedAsOne) {
    const std::string names[] = {"KX_1_Kort [ny]", "KX_2_a]b",         "KX_3_[x", "KX_4_a=b",
                                 "KX_5_a;b",       "KX_6_two  blanks", "]",       "[[x]]"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ::unlink(path().c_str());
        ProfileFile profile(path());
        // A Master section written first makes the later erase prove that it removes only the
        // named section.
        ASSERT_TRUE(profile.writeString("Master", "k", "m"));
        ASSERT_TRUE(profile.writeString(name, "Name", "first"));
        ASSERT_TRUE(profile.writeString(name, "Name", "second"));
        ASSERT_TRUE(profile.writeInteger(name, "Index", 1));
        EXPECT_EQ(profile.sections(), (std::vector<std::string>{"Master", name}));
        EXPECT_EQ(profile.readString(name, "Name"), "second");
        EXPECT_EQ(profile.keys(name), (std::vector<std::string>{"Name", "Index"}));
        ASSERT_TRUE(profile.deleteKey(name, "Index"));
        EXPECT_FALSE(profile.valueExists(name, "Index"));
        ASSERT_TRUE(profile.eraseSection(name));
        EXPECT_EQ(cv::test::readFile(path()), "[Master]\r\nk=m\r\n");
    }
}

// Each key would read back under another name or not at all: empty or blank keys, one holding '=',
// or one that starts with ';' (a comment) or '[' (a section). Every writer refuses it and leaves
// both the file and the in-memory text unchanged.
TEST_F(ProfileFileTest, AKeyThatCannotReadBackUnderItsNameIsRefused) {
    for (const char* key : {"", " \t", "a=b", ";c", "[d"}) {
        SCOPED_TRACE(key);
        ProfileFile profile = withContent("[S]\r\nk=1\r\n");
        EXPECT_FALSE(profile.writeString("S", key, "v"));
        EXPECT_FALSE(profile.writeInteger("S", key, 1));
        cv::platform::ProfileText text(cv::test::readFile(path()));
        EXPECT_FALSE(text.writeString("S", key, "v"));
        EXPECT_EQ(text.content(), "[S]\r\nk=1\r\n");
        EXPECT_EQ(cv::test::readFile(path()), "[S]\r\nk=1\r\n");
    }
}

// The readers take one pair of enclosing quotes and the surrounding blanks off; whatever a
// writer is given reads back as it was given, blanks around an unquoted value excepted.
TEST_F(ProfileFileTest, EveryWrittenValueReadsBackAsWritten) {
    // Values made of quotes, blanks and quote fragments. The writer must add a pair of quotes
    // whenever stripping one pair, or trimming, would otherwise change what reads back.
    const std::string values[] = {
        "plain",
        "'R1'",
        "\"R1\"",
        "''",
        "\"\"",
        "'",
        "\"",
        "'x\"",
        "\"x'",
        "\"'x'\"",
        "''R1''",
        " 'R1' ",
        "\t\"a b\"\t",
        "\"a\" \"b\"",
        "a'b'",
        "'a'b",
        "",
        "x",
        "\"\"\"",
        "'''",
        "\" inner \"",
        "\"\xE5\xE4\xF6\"",
        "=';'",
        "'['",
    };
    for (const std::string& value : values) {
        SCOPED_TRACE("value [" + value + "]");
        ::unlink(path().c_str());
        // A fresh binding per value, after the unlink, so each value is written into a new file.
        ProfileFile profile(path());
        ASSERT_TRUE(profile.writeString("S", "k", value));
        EXPECT_EQ(profile.readString("S", "k"), value);
        // Written again over itself, as a dialog saves what it read: still the same.
        ASSERT_TRUE(profile.writeString("S", "k", profile.readString("S", "k")));
        EXPECT_EQ(profile.readString("S", "k"), value);

        // The same round trip through a text held only in memory, with two keys in one section, so
        // that values() on a reparsed copy can be compared against both.
        cv::platform::ProfileText text;
        text.writeString("DATA", "0", value);
        text.writeString("DATA", "1", value);
        EXPECT_EQ(text.readString("DATA", "0"), value);
        EXPECT_EQ(cv::platform::ProfileText(text.content()).values("DATA"),
                  (std::vector<std::string>{value, value}));
    }
}

// A dialog saves what it read: whatever a file holds, a value written back as it was read reads
// back the same, through either writer, and the keys around it stay as they were.
TEST_F(ProfileFileTest, AValueReadsBackTheSameAfterASave) {
    // Each file holds a lone CR in or near k's value, or no final line end. Whatever k reads as
    // beforehand is written back, and neither k nor its neighbour j may change afterwards.
    const std::string contents[] = {
        "[A]\r\nk=a\rb\r\nj=2\r\n",  "[A]\r\nk=\r\x01\r\nj=2\r\n",
        "[A]\nk=a\r\rb\nj=2\n",      "[A]\r\nk= x \r\r\nj=2\r\n",
        "[A]\rk=a\rj=2\r",           "[A]\r\nk=\"a\rb\"\r\nj=2\r\n",
        "[A]\r\nk='a\r'\r\nj=2\r\n", "[A]\r\nk=a\rj=3\r\nj=2\r\n",
        "[A]\r\nj=2\r\nk=a\rb",
    };
    for (const std::string& content : contents) {
        std::string shown;
        // Shows CR and LF as escapes so the trace names each content readably.
        for (char c : content)
            shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
        SCOPED_TRACE(shown);
        // Taking the expected values from a ProfileText of the same bytes keeps the test
        // independent of how each odd ending is read.
        const ProfileText before(content);
        const std::string value = before.readString("A", "k", missing);
        const std::string other = before.readString("A", "j", missing);

        ProfileFile file = withContent(content);
        ASSERT_TRUE(file.writeString("A", "k", value));
        EXPECT_EQ(file.readString("A", "k", missing), value);
        EXPECT_EQ(file.readString("A", "j", missing), other);

        ProfileText text(content);
        text.writeString("A", "k", value);
        EXPECT_EQ(text.readString("A", "k", missing), value);
        EXPECT_EQ(text.readString("A", "j", missing), other);
    }
}

// Each CR and LF in a value is written as a blank, so "\r\n" becomes two blanks. No second line
// appears, so no "Injected" key can be created. In "\r\x01" the CR becomes a leading blank that
// the reader trims, leaving "\x01".
TEST_F(ProfileFileTest, AWrittenValueWithLineBreaksReadsBackOnOneLine) {
    const struct {
        const char* value;
        const char* readBack;
    } cases[] = {
        {"first\r\nInjected=1", "first  Injected=1"},
        {"first\rInjected=1", "first Injected=1"},
        {"first\nInjected=1", "first Injected=1"},
        {"\r\x01", "\x01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ::unlink(path().c_str());
        ProfileFile profile(path());
        ASSERT_TRUE(profile.writeString("S", "k", c.value));
        EXPECT_EQ(profile.readString("S", "k"), c.readBack);
        EXPECT_FALSE(profile.valueExists("S", "Injected"));
        ProfileText text;
        text.writeString("S", "k", c.value);
        EXPECT_EQ(text.readString("S", "k"), c.readBack);
        EXPECT_EQ(text.keys("S"), std::vector<std::string>{"k"});
    }
}

// Both calls succeed when there is nothing to remove, yet neither may create the file.
TEST_F(ProfileFileTest, ErasingOrDeletingWhatIsNotThereLeavesTheFileAlone) {
    ProfileFile profile(path());
    EXPECT_TRUE(profile.eraseSection("A"));
    EXPECT_TRUE(profile.deleteKey("A", "k"));
    EXPECT_NE(::access(path().c_str(), F_OK), 0);
}

// A file the writer creates gets 0600. A file that already exists keeps the mode it had, here 0640
// set between the writes, even though the write replaces its content.
TEST_F(ProfileFileTest, NewFileIsPrivateAndAnExistingFileKeepsItsMode) {
    ProfileFile profile(path());
    ASSERT_TRUE(profile.writeString("A", "k", "1"));
    EXPECT_EQ(modeOf(path()), 0600u);

    ASSERT_EQ(::chmod(path().c_str(), 0640), 0);
    ASSERT_TRUE(profile.writeString("A", "k", "2"));
    EXPECT_EQ(modeOf(path()), 0640u);
}

// Reads on an absent file return defaults and must create neither the file nor the ".lock" file
// beside it.
TEST_F(ProfileFileTest, ReadersNeverWrite) {
    const ProfileFile profile(path());
    EXPECT_EQ(profile.readString("A", "k", "d"), "d");
    EXPECT_EQ(profile.readInteger("A", "k", 3), 3);
    EXPECT_TRUE(profile.sections().empty());
    EXPECT_NE(::access(path().c_str(), F_OK), 0);
    EXPECT_NE(::access((path() + ".lock").c_str(), F_OK), 0);
}

// A write fails rather than throwing when the folder is missing.
TEST_F(ProfileFileTest, WriteFailureReturnsFalse) {
    ProfileFile inMissingFolder(dir.file("no/such/folder/test.ini"));
    EXPECT_FALSE(inMissingFolder.writeString("A", "k", "1"));

    // A file that cannot be read is never replaced by one holding only the new key.
    ASSERT_EQ(::mkdir(path().c_str(), 0700), 0);
    // A folder at the path cannot be read as a file, so both writing a key and erasing a section
    // must fail instead of replacing it with a file built from nothing.
    ProfileFile unreadable(path());
    EXPECT_FALSE(unreadable.writeString("A", "k", "2"));
    EXPECT_FALSE(unreadable.eraseSection("A"));
}

// Only a regular file of the bound is read: a FIFO (which would block the reader until someone
// writes to it), a device, a folder or a file too large read as no file, and no write replaces
// what stands there.
TEST_F(ProfileFileTest, AnythingButARegularFileOfTheBoundReadsAsNoFileAndIsNeverReplaced) {
    // Each case plants something at the path, along with the reason that read() must give for
    // refusing it.
    const struct {
        const char* name;
        void (*make)(const std::string& path);
        const char* reason;
    } cases[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "is not a regular file"},
        {"a link to a FIFO",
         [](const std::string& path) {
             ASSERT_EQ(::mkfifo((path + ".fifo").c_str(), 0600), 0);
             ASSERT_EQ(::symlink((path + ".fifo").c_str(), path.c_str()), 0);
         },
         "is not a regular file"},
        {"a link to a device",
         [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); },
         "is not a regular file"},
        {"a folder", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
         "is not a regular file"},
        {"a file beyond 16 MiB",
         [](const std::string& path) {
             cv::test::writeFile(path, "[A]\r\nk=1\r\n");
             // Extends a valid file to one byte past 16 MiB (16 << 20 is 16777216), the smallest
             // size that must be refused.
             ASSERT_EQ(::truncate(path.c_str(), (16 << 20) + 1), 0);
         },
         "is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own per case, so what one case plants cannot meet another's.
        cv::test::TempDir home;
        const std::string path = home.file("test.ini");
        c.make(path);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        ProfileFile profile(path);
        std::string value = "unread";
        bool written = true;
        // The read and the write run inside cv::test::endsWithoutAWriter, which must return true;
        // a read that blocked on a FIFO would never get past it.
        EXPECT_TRUE(cv::test::endsWithoutAWriter(path, [&] {
            value = profile.readString("A", "k", missing);
            written = profile.writeString("A", "k", "2");
        }));
        EXPECT_EQ(value, missing);
        EXPECT_FALSE(written);
        std::string unreadable;
        // read() returns no text and fills the reason with the path and why it was refused;
        // ProfileText::load refuses the same entries.
        EXPECT_FALSE(profile.read(unreadable));
        EXPECT_EQ(unreadable, path + " " + c.reason);
        EXPECT_FALSE(ProfileText::load(path));
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        // The same inode before and after proves the write neither replaced nor renamed anything
        // over the planted entry.
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

// A missing file is no fault: it reads as empty, and a link at the name is read where it leads.
TEST_F(ProfileFileTest, AMissingFileReadsAsEmptyAndALinkAsItsFile) {
    std::string unreadable;
    // A missing file yields an empty text rather than no text, and leaves the reason empty, which
    // is what tells it apart from an unreadable one.
    const std::optional<ProfileText> none = ProfileFile(path()).read(unreadable);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->content().empty());
    EXPECT_TRUE(unreadable.empty());

    cv::test::writeFile(dir.file("elsewhere.ini"), "[A]\r\nk=1\r\n");
    // The link is read where it leads, so the key written to elsewhere.ini is found under the
    // link's name.
    ASSERT_EQ(::symlink(dir.file("elsewhere.ini").c_str(), path().c_str()), 0);
    EXPECT_EQ(ProfileFile(path()).readString("A", "k", missing), "1");
}

// A 1 MiB line with no '=' and a 1 MiB value must neither truncate reading nor disturb the keys
// around them. After the write, only the last line changes, and it still has no final line end.
TEST_F(ProfileFileTest, AOneMegabyteLineBreaksNothing) {
    const std::string longGarbage(1 << 20, 'x');
    const std::string longValue(1 << 20, 'v');
    ProfileFile profile =
        withContent("[A]\r\nbefore=1\r\n" + longGarbage + "\r\nlong=" + longValue + "\r\nafter=2");
    EXPECT_EQ(profile.readString("A", "before"), "1");
    EXPECT_EQ(profile.readString("A", "long"), longValue);
    EXPECT_EQ(profile.readString("A", "after"), "2");

    ASSERT_TRUE(profile.writeString("A", "after", "3"));
    EXPECT_EQ(cv::test::readFile(path()),
              "[A]\r\nbefore=1\r\n" + longGarbage + "\r\nlong=" + longValue + "\r\nafter=3");
}

// What the writers below produce: "[Shared]" and then lines "<a|b><n>=<n>", all ended by CRLF.
bool isCompleteWriterFile(const std::string& content) {
    std::size_t position = 0;
    bool first = true;
    while (position < content.size()) {
        const auto end = content.find("\r\n", position);
        if (end == std::string::npos)
            return false;
        const std::string line = content.substr(position, end - position);
        position = end + 2;
        if (first) {
            first = false;
            if (line == "[Shared]")
                continue;
        }
        const auto equals = line.find('=');
        const auto isNumber = [](const std::string& text) {
            // std::all_of returns true on an empty range, hence the separate check for empty text.
            return !text.empty() && std::all_of(text.begin(), text.end(), ::isdigit);
        };
        if (line.size() < 3 || (line[0] != 'a' && line[0] != 'b') || equals == std::string::npos ||
            !isNumber(line.substr(1, equals - 1)) || !isNumber(line.substr(equals + 1)))
            return false;
    }
    return true;
}

// Two processes each write 1,000 different keys into one file: no write may be lost and a
// reader may never see a partly written file.
// The first write to a missing file races with another process that creates the file whole
// (the configuration copied from its template): neither may wipe out the other.
TEST_F(ProfileFileTest, FirstWriteKeepsAFileCreatedMeanwhile) {
    // The exact bytes a template copy would put at the path.
    const std::string created = "[Template]\r\nkept=1\r\n";
    // 300 rounds make the race between the first write and the atomic create likely to go either
    // way at least once.
    for (int round = 0; round < 300; ++round) {
        ::unlink(path().c_str());
        std::atomic<int> ready = 0;
        // Each thread increments the counter and spins until both have arrived, so the create and
        // the first write begin as close together as possible.
        const auto startTogether = [&ready] {
            ++ready;
            while (ready < 2) {
            }
        };
        bool createdWhole = false;
        std::thread creator([&] {
            startTogether();
            // createFileAtomically reports whether it made the file; when the write got there
            // first it may report false, and then the template is not checked.
            createdWhole = cv::platform::createFileAtomically(path(), created, 0600);
        });
        startTogether();
        ProfileFile profile(path());
        ASSERT_TRUE(profile.writeString("Master", "written", "1"));
        creator.join();

        // Whichever side won, the key written through ProfileFile must survive, and a template the
        // creator made whole must not be wiped out by the write.
        EXPECT_EQ(profile.readString("Master", "written", missing), "1") << "round " << round;
        if (createdWhole) {
            ASSERT_EQ(profile.readString("Template", "kept", missing), "1") << "round " << round;
        }
    }
}

// A link at the name stands for the file it leads to, for reads and writes alike: a write
// changes that file and keeps the link, so files linked together stay one file. A link that
// leads nowhere yet (to a removed file) gets its file made where it leads.
TEST_F(ProfileFileTest, AWriteGoesThroughALinkAtTheNameToTheFileItsReadsRead) {
    // The link is relative, so it resolves inside the test folder; gone.ini points at a file in
    // another folder that does not exist.
    cv::test::writeFile(dir.file("shared.config"), "[Master]\r\nkept=1\r\n");
    ASSERT_EQ(::symlink("shared.config", path().c_str()), 0);
    const cv::test::TempDir elsewhere;
    const std::string removed = elsewhere.file("removed.ini");
    ASSERT_EQ(::symlink(removed.c_str(), dir.file("gone.ini").c_str()), 0);
    const auto isLink = [](const std::string& file) {
        struct stat entry {};
        return ::lstat(file.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
    };

    ProfileFile linked(path());
    ASSERT_TRUE(linked.writeString("Master", "written", "2"));
    // snapshot() is edited in memory and saved through the link name with saveAs, the second way a
    // write can reach the shared file.
    cv::platform::ProfileText saved = linked.snapshot();
    saved.writeString("Master", "saved", "3");
    ASSERT_TRUE(saved.saveAs(path()));
    ProfileFile toNowhere(dir.file("gone.ini"));
    // The write to the dangling link must create the file where the link points, not replace the
    // link.
    ASSERT_TRUE(toNowhere.writeString("Master", "written", "1"));

    EXPECT_TRUE(isLink(path()));
    // Both writes landed, in order, in the file the link leads to, and the link itself is still a
    // link.
    EXPECT_EQ(cv::test::readFile(dir.file("shared.config")),
              "[Master]\r\nkept=1\r\nwritten=2\r\nsaved=3\r\n");
    EXPECT_EQ(linked.readString("Master", "saved", missing), "3");
    EXPECT_TRUE(isLink(dir.file("gone.ini")));
    EXPECT_EQ(cv::test::readFile(removed), "[Master]\r\nwritten=1\r\n");
    // The file made through the dangling link gets the same 0600 as any new file.
    EXPECT_EQ(modeOf(removed), 0600u);
    // The lock is taken beside the file itself, which writers by either name share.
    EXPECT_EQ(::access(dir.file("shared.config.lock").c_str(), F_OK), 0);
    EXPECT_NE(::access((path() + ".lock").c_str(), F_OK), 0);
}

// A file found through a link is read and written only where no other user can change it, as a
// settings file of outside the home is: through any other link it reads as a file that cannot
// be read, with the reason, and no write reaches or makes anything where the link leads.
TEST_F(ProfileFileTest, ALinkToWhereOthersMayWriteIsNeitherReadNorWrittenThrough) {
    const std::string content = "[Master]\r\nk=theirs\r\n";
    // Makes a folder writable by everyone; the chmod follows the mkdir because the umask may strip
    // bits from the mode passed to mkdir.
    const auto openFolder = [](const cv::test::TempDir& dir) {
        EXPECT_EQ(::mkdir(dir.file("open").c_str(), 0777), 0);
        EXPECT_EQ(::chmod(dir.file("open").c_str(), 0777), 0);
        return dir.file("open");
    };
    const struct {
        const char* name;
        // Answers the file the link at the name leads to.
        std::function<std::string(const cv::test::TempDir& dir)> plant;
        // The placeholder DIR is replaced below by the folder that holds the target.
        const char* refusal; // what the read and the write say, with DIR for the folder
        // Giving a file to another owner needs root, so that case is skipped for other users.
        bool needsRoot;
    } cases[] = {
        {"a file in a folder anyone may write",
         [&](const cv::test::TempDir& dir) {
             cv::test::writeFile(openFolder(dir) + "/x.ini", content);
             return dir.file("open/x.ini");
         },
         "the folder DIR/open may be written by others than its owner", false},
        {"no file yet, in a folder anyone may write",
         [&](const cv::test::TempDir& dir) { return openFolder(dir) + "/x.ini"; },
         "the folder DIR/open may be written by others than its owner", false},
        {"a file others may write",
         [&](const cv::test::TempDir& dir) {
             cv::test::writeFile(dir.file("x.ini"), content);
             EXPECT_EQ(::chmod(dir.file("x.ini").c_str(), 0666), 0);
             return dir.file("x.ini");
         },
         "the file DIR/x.ini may be written by others than its owner", false},
        {"another link",
         [&](const cv::test::TempDir& dir) {
             cv::test::writeFile(dir.file("x.ini"), content);
             EXPECT_EQ(::symlink(dir.file("x.ini").c_str(), dir.file("y.ini").c_str()), 0);
             return dir.file("y.ini");
         },
         "DIR/y.ini is a link", false},
        {"another user's file",
         [&](const cv::test::TempDir& dir) {
             cv::test::writeFile(dir.file("x.ini"), content);
             // Hands the file to a uid the test does not run as; the refusal must name that uid.
             EXPECT_EQ(::chown(dir.file("x.ini").c_str(), 4242, 4242), 0);
             return dir.file("x.ini");
         },
         "the file DIR/x.ini belongs to another user (4242)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        // home holds the link and there holds whatever it points at, so the target's folder is
        // distinct from the link's folder.
        const cv::test::TempDir home;
        const cv::test::TempDir there;
        const std::string target = c.plant(there);
        // The target's bytes, or "(none)" when no file exists yet, to compare against at the end.
        const std::string before =
            ::access(target.c_str(), F_OK) == 0 ? cv::test::readFile(target) : "(none)";
        const std::string linkPath = home.file("CV_Master.config");
        ASSERT_EQ(::symlink(target.c_str(), linkPath.c_str()), 0);
        std::string refusal = c.refusal;
        refusal.replace(refusal.find("DIR"), 3, there.path());
        std::string logged;
        // Collects every process log line as "LEVEL text" for the count below; the scope ends with
        // the loop body.
        const cv::platform::ProcessLogWriterScope log(
            [&](std::string_view level, std::string_view text) {
                logged += std::string(level) + " " + std::string(text) + "\n";
            });

        ProfileFile profile(linkPath);
        EXPECT_EQ(profile.readString("Master", "k", missing), missing);
        std::string unreadable;
        const bool anyFile = before != "(none)";
        // read() refuses a target that exists, naming both the link and the reason. With no file
        // at the target, it reads as an empty file instead.
        EXPECT_EQ(profile.read(unreadable).has_value(), !anyFile);
        if (anyFile) {
            EXPECT_THAT(unreadable, ::testing::HasSubstr(linkPath + " "));
            EXPECT_THAT(unreadable, ::testing::HasSubstr(refusal));
        }
        EXPECT_FALSE(profile.writeString("Master", "k", "ours"));
        // The write fails, keeps the failure text in failure() and logs that text exactly once as
        // an ERROR.
        EXPECT_THAT(profile.failure(), ::testing::StartsWith(linkPath + " is not written: "));
        EXPECT_THAT(profile.failure(), ::testing::HasSubstr(refusal));
        EXPECT_EQ(cv::test::countOf(logged, "ERROR " + profile.failure() + "\n"), 1) << logged;
        cv::platform::ProfileText text;
        text.writeString("Master", "k", "saved");
        // saveAs through the same link is refused too.
        EXPECT_FALSE(text.saveAs(linkPath));

        EXPECT_EQ(::access(target.c_str(), F_OK) == 0 ? cv::test::readFile(target) : "(none)",
                  before);
        // No lock file may appear beside the target, since writing one would already put a file
        // where others can write.
        EXPECT_NE(::access((target + ".lock").c_str(), F_OK), 0) << "a lock file was made there";
        struct stat entry {};
        ASSERT_EQ(::lstat(linkPath.c_str(), &entry), 0);
        EXPECT_TRUE(S_ISLNK(entry.st_mode));
    }
}

// No write makes a file its readers refuse: one that would take it beyond 16 MiB fails, the file
// stays as it was and reads as before, and the refusal is in the process's log.
TEST_F(ProfileFileTest, AWriteBeyondTheReadersBoundLeavesTheFileAsItWas) {
    // The filler leaves the file 44 bytes under the bound: "[Foreign]\r\nfiller=" is 18 bytes and
    // the CRLF 2, so the size is 16777216 - 64 + 20.
    constexpr std::size_t bound = 16 << 20;
    const std::string filler(bound - 64, 'x');
    const std::string content = "[Foreign]\r\nfiller=" + filler + "\r\n";
    ProfileFile profile = withContent(content);
    std::string logged;
    const cv::platform::ProcessLogWriterScope log(
        [&](std::string_view level, std::string_view text) {
            logged += std::string(level) + " " + std::string(text) + "\n";
        });

    // The new section's lines "[Receipt1]\r\n" (12 bytes), "Reference=" (10), 40 R's and a CRLF
    // (2) add exactly 64 bytes, 20 beyond the bound, so the write is refused and the size is named
    // in the failure text.
    EXPECT_FALSE(profile.writeString("Receipt1", "Reference", std::string(40, 'R')));
    EXPECT_EQ(profile.failure(), path() + " is not written: it would hold " +
                                     std::to_string(content.size() + 64) +
                                     " bytes, more than the 16777216 its readers take");
    EXPECT_EQ(cv::test::countOf(logged, "ERROR " + profile.failure() + "\n"), 1) << logged;
    std::string unreadable;
    const std::optional<ProfileText> read = profile.read(unreadable);
    ASSERT_TRUE(read) << unreadable;
    // The file still reads back whole and unchanged after the refused write.
    EXPECT_TRUE(read->content() == content);

    // Written whole, the same.
    const ProfileText whole(content + "[More]\r\nk=" + std::string(64, 'v') + "\r\n");
    EXPECT_FALSE(whole.saveAs(dir.file("whole.ini")));
    EXPECT_NE(::access(dir.file("whole.ini").c_str(), F_OK), 0);
}

// Each write is flushed to the disk twice; on a disk other work keeps busy, the thousands of
// writes here take minutes. Locking and replacing behave the same in memory, where they take
// seconds.
std::optional<cv::test::TempDir> folderInMemory() {
    const std::string memory = "/dev/shm";
    // Both write and search permission are needed to create files there; without them the test
    // falls back to the fixture's folder.
    if (::access(memory.c_str(), W_OK | X_OK) != 0)
        return std::nullopt;
    return std::optional<cv::test::TempDir>(std::in_place, memory);
}

// Two child processes run the profile_writer fixture, each given the file, the "Shared" section, a
// key prefix and a key count. The parent keeps reading the file while they run.
TEST_F(ProfileFileTest, ConcurrentWritersLoseNothingAndNeverTearTheFile) {
    constexpr int keysPerWriter = 1000;
    const std::optional<cv::test::TempDir> memory = folderInMemory();
    const std::string shared = memory ? memory->file("test.ini") : path();
    QProcess first;
    QProcess second;
    const QString writer = QString::fromStdString(cv::test::fixtureFile("profile_writer"));
    const QString file = QString::fromStdString(shared);
    const QString count = QString::number(keysPerWriter);
    first.start(writer, {file, "Shared", "a", count});
    second.start(writer, {file, "Shared", "b", count});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(second.waitForStarted());

    std::size_t seenLines = 0;
    int snapshots = 0;
    // Reads at least once while either child runs. waitForFinished(1) waits at most a millisecond
    // per child per pass, so the loop keeps sampling the file.
    while (first.state() != QProcess::NotRunning || second.state() != QProcess::NotRunning) {
        const std::string content = cv::test::readFile(shared);
        // Every sample must be whole, with no cut last line and no foreign bytes, so the parent
        // never sees a file that is partly written.
        ASSERT_TRUE(isCompleteWriterFile(content)) << content.substr(0, 200);
        const auto lines =
            static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
        // The line count may never go down between samples, since each write only adds a key; a
        // drop would mean a write replaced a newer file with an older one.
        ASSERT_GE(lines, seenLines) << "a write was lost";
        seenLines = lines;
        ++snapshots;
        first.waitForFinished(1);
        second.waitForFinished(1);
    }
    // More than one snapshot shows the checks ran while the writers were still at work.
    EXPECT_GT(snapshots, 1);
    ASSERT_EQ(first.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    const ProfileFile profile(shared);
    // In the end both writers' 2000 keys are present, and each key a<n> or b<n> holds n.
    EXPECT_EQ(profile.keys("Shared").size(), 2u * keysPerWriter);
    for (int n = 0; n < keysPerWriter; ++n) {
        const std::string number = std::to_string(n);
        EXPECT_EQ(profile.readInteger("Shared", std::string("a").append(number), -1), n);
        EXPECT_EQ(profile.readInteger("Shared", std::string("b").append(number), -1), n);
    }
}

} // namespace

namespace {

// ProfileText places each new key at the end of its section, not at the end of the text, and
// updates an existing key in place under its first spelling.
TEST(ProfileTextTest, WritesInAnyOrderReadBackAsOnDisk) {
    cv::platform::ProfileText text;
    text.writeString("A", "one", "1");
    text.writeString("B", "x", "first");
    text.writeString("B", "y", "2");
    text.writeString("b", "X", "second"); // an existing key of the appended section
    text.writeString("A", "two", "2");    // goes into the earlier section
    text.writeString("B", "z", "3");
    EXPECT_EQ(text.content(), "[A]\r\none=1\r\ntwo=2\r\n[B]\r\nx=second\r\ny=2\r\nz=3\r\n");
    EXPECT_EQ(text.readString("a", "TWO"), "2");
    EXPECT_EQ(text.readString("B", "x"), "second");

    // The copy owns its content, so a later write to the original leaves it alone.
    const cv::platform::ProfileText copy = text;
    text.writeString("B", "z", "changed");
    EXPECT_EQ(copy.readString("B", "z"), "3");
    EXPECT_EQ(text.readString("B", "z"), "changed");
}

// Keys written to a section created in memory are matched trimmed and case-blind, just as a file
// read back would match them, so "a ", "a" and "\tA" all update one line.
TEST(ProfileTextTest, KeysAppendedToANewSectionMatchAsTheFileReadsThemBack) {
    cv::platform::ProfileText text;
    text.writeString("S", "a ", "1");
    text.writeString("S", "a", "2");
    text.writeString(" s", "\tA", "3");
    text.writeString("S", "b", "4");
    EXPECT_EQ(text.content(), "[S]\r\na=3\r\nb=4\r\n");
    // The object's own readers and a fresh read of the same text agree.
    const cv::platform::ProfileText reread(text.content());
    // The object that did the writing and a fresh parse of its content must give the same answers.
    for (const cv::platform::ProfileText* reader : {&std::as_const(text), &reread}) {
        EXPECT_EQ(reader->readString("S", "a"), "3");
        EXPECT_EQ(reader->values("S"), (std::vector<std::string>{"3", "4"}));
    }
}

// readString and valueExists look only at the first section matching case-blind, here S, and at
// its first k. values() returns every line of that first section, duplicates included, and
// layout() lists every section as written, with its keys and values in line order.
TEST(ProfileTextTest, ReadersSeeOnlyTheFirstSectionAndKeyButValuesListsEveryLine) {
    const cv::platform::ProfileText text(
        "[S]\r\nk=1\r\nk=2\r\n[T]\r\nk=t\r\n[s]\r\nk=3\r\nother=4\r\n");
    EXPECT_EQ(text.readString("S", "k"), "1");
    EXPECT_EQ(text.readString("S", "other", "none"), "none");
    EXPECT_FALSE(text.valueExists("S", "other"));
    EXPECT_EQ(text.values("S"), (std::vector<std::string>{"1", "2"}));
    using Layout = cv::platform::ProfileText::SectionLayout;
    const std::vector<Layout> layout = text.layout();
    ASSERT_EQ(layout.size(), 3u);
    EXPECT_EQ(layout[0].name, "S");
    EXPECT_EQ(layout[0].keys, (std::vector<std::string>{"k", "k"}));
    EXPECT_EQ(layout[1].name, "T");
    EXPECT_EQ(layout[1].keys, std::vector<std::string>{"k"});
    EXPECT_EQ(layout[2].name, "s");
    EXPECT_EQ(layout[2].keys, (std::vector<std::string>{"k", "other"}));
    EXPECT_EQ(layout[0].values, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(layout[2].values, (std::vector<std::string>{"3", "4"}));
}

// What a writer leaves is whole, a BOM, comments, blank lines, tabs and text any writer may write
// included; a line no reader takes, or a last line without its end, tells of damage.
TEST(ProfileTextTest, DamageIsWhatNoWriterLeaves) {
    const struct {
        const char* name;
        std::string content;
        std::size_t linesNoReaderTakes;
        bool lastLineCut;
    } cases[] = {
        {"written", "\xEF\xBB\xBF; note\r\n\r\n[S]\r\nk=a\tb \xC3\xA9\r\n[T]\n", 0, false},
        {"nothing", "", 0, false},
        {"no section or key", "[S]\r\nk=1\r\ntorn\r\n[half\r\n", 2, false},
        {"a key before the first section", "k=1\r\n[S]\r\n", 1, false},
        {"a control character", "[S]\r\nk=\x01\r\n" + std::string(1, '\0') + "[T]\r\nv=\x7f\n", 3,
         false},
        {"cut off", "[S]\r\nk=1\r\nk", 1, true},
        {"cut off in a key", "[S]\r\nk=1", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::platform::ProfileText::Damage damage =
            cv::platform::ProfileText(c.content).damage();
        EXPECT_EQ(damage.linesNoReaderTakes, c.linesNoReaderTakes);
        EXPECT_EQ(damage.lastLineCut, c.lastLineCut);
        EXPECT_EQ(damage.any(), c.linesNoReaderTakes > 0 || c.lastLineCut);
    }
}

// saveAs writes the text to a new file and load reads it back. Unlike ProfileFile::read, load
// returns nothing for a missing file.
TEST(ProfileTextTest, SavedAndLoadedInOnePiece) {
    cv::test::TempDir folder;
    cv::platform::ProfileText text;
    text.writeInteger("DATA", "Items", 3);
    ASSERT_TRUE(text.saveAs(folder.file("t.dat")));
    EXPECT_EQ(
        cv::platform::ProfileText::load(folder.file("t.dat"))->readInteger("DATA", "Items", 0), 3);
    EXPECT_FALSE(cv::platform::ProfileText::load(folder.file("missing.dat")));
}

} // namespace
