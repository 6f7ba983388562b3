/*
 * Tests a Registry that keeps Windows-style registry keys, addressed by backslash-separated paths,
 * in one file per root. The tests cover where each root's file lies depending on the environment,
 * case-insensitive keys and names, and that reads never create or change a file. They also cover
 * exact round trips of awkward text, key trees, file replacement in one piece beside a lock file,
 * concurrent writers in child processes, refusal of stores or folders others may have written, and
 * a size limit. EnvironmentValue sets a variable for a scope and restores it afterwards.
 * RegistryTest points CV_REGISTRY_DIR at a not-yet-existing folder inside a TempDir, so each test
 * starts from an empty store.
 */
#include "cv/platform/process_log.h"
#include "cv/platform/registry.h"

#include "cv/platform/file_bytes.h"
#include "cv/platform/profile_file.h"

#include "other_users_process.h"
#include "test_support.h"
#include "warning_recorder.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

namespace cv::platform {
namespace {

using cv::test::TempDir;

// Sets (or with nothing, unsets) an environment variable for one test and puts it back.
class EnvironmentValue {
public:
    // The old value is copied into old_ before apply runs, because setenv may replace the storage
    // that getenv's pointer refers to; a variable that was unset stays nullopt and is unset again
    // on destruction.
    EnvironmentValue(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        apply(value);
    }
    // Nested objects for the same name, as in the path test, restore in reverse order, so each
    // scope's end brings back the value the enclosing scope set.
    ~EnvironmentValue() { apply(old_); }
    // Copies are deleted because each copy would restore the variable again on its own
    // destruction.
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    void apply(const std::optional<std::string>& value) {
        if (value)
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
    }

    // Kept as a pointer, not copied: the caller's string must outlive the object, which holds for
    // the string literals every caller here passes.
    const char* name_;
    std::optional<std::string> old_;
};

class RegistryTest : public testing::Test {
protected:
    // Declared before storeFolder, whose value is a path inside it, so members initialise in the
    // order the paths need.
    TempDir dir;
    // A store folder that does not exist yet: the first write creates it.
    EnvironmentValue storeFolder{"CV_REGISTRY_DIR", dir.file("registry")};
    // Both registries resolve to files in the same store folder, one file per root.
    Registry user{RegistryRoot::CurrentUser};
    Registry machine{RegistryRoot::LocalMachine};
};

// Masks with 07777 to keep the permission, setuid, setgid and sticky bits and drop the file-type
// bits; on a failed stat the zeroed struct gives 0, which fails the caller's comparison too.
unsigned modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A plain TEST, because it sets its own variables and needs no store folder.
TEST(RegistryFiles, EachRootHasItsOwnFileInTheFolderItBelongsTo) {
    EnvironmentValue config("XDG_CONFIG_HOME", "/config/of/user");
    EnvironmentValue home("HOME", "/home/someone");
    {
        // With a trailing slash the root's name is appended with no doubled slash.
        EnvironmentValue store("CV_REGISTRY_DIR", "/tmp/store/");
        EXPECT_EQ(Registry::filePath(RegistryRoot::ClassesRoot), "/tmp/store/HKEY_CLASSES_ROOT");
        EXPECT_EQ(Registry::filePath(RegistryRoot::LocalMachine), "/tmp/store/HKEY_LOCAL_MACHINE");
        EXPECT_EQ(Registry::filePath(RegistryRoot::CurrentUser), "/tmp/store/HKEY_CURRENT_USER");
    }
    // Unsetting CV_REGISTRY_DIR falls back to a fixed machine-wide folder for the shared roots,
    // and to the user's configuration folder for CurrentUser.
    EnvironmentValue store("CV_REGISTRY_DIR", std::nullopt);
    EXPECT_EQ(Registry::filePath(RegistryRoot::ClassesRoot),
              "/var/lib/cv/registry/HKEY_CLASSES_ROOT");
    EXPECT_EQ(Registry::filePath(RegistryRoot::LocalMachine),
              "/var/lib/cv/registry/HKEY_LOCAL_MACHINE");
    // The member filePath() of an instance gives the same path as the static filePath(root).
    EXPECT_EQ(Registry(RegistryRoot::CurrentUser).filePath(),
              "/config/of/user/cv/registry/HKEY_CURRENT_USER");
    // Without XDG_CONFIG_HOME, HOME/.config stands in for it.
    EnvironmentValue noConfig("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(Registry::filePath(RegistryRoot::CurrentUser),
              "/home/someone/.config/cv/registry/HKEY_CURRENT_USER");
}

TEST_F(RegistryTest, MachineAndUserRootsHoldSeparateValues) {
    const std::string machineKey =
        "System\\CurrentControlSet\\Control\\Session Manager\\Environment";
    ASSERT_TRUE(machine.writeString(machineKey, "HomeOfCorvane", "/opt/machine/"));
    ASSERT_TRUE(user.writeString("Environment", "HomeOfCorvane", "/home/me/cv/"));

    EXPECT_EQ(machine.readString(machineKey, "HomeOfCorvane"), "/opt/machine/");
    EXPECT_EQ(user.readString("Environment", "HomeOfCorvane"), "/home/me/cv/");
    // Writes under one root are invisible through another, even for a key written in full
    // elsewhere.
    EXPECT_FALSE(user.keyExists(machineKey));
    EXPECT_FALSE(machine.keyExists("Environment"));
    EXPECT_FALSE(Registry(RegistryRoot::ClassesRoot).keyExists("System"));

    // The machine's store is readable by every user, the user's by its owner only.
    EXPECT_EQ(modeOf(machine.filePath()), 0644u);
    // 0600: only the owner may read or write the user's file.
    EXPECT_EQ(modeOf(user.filePath()), 0600u);
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCase) {
    ASSERT_TRUE(user.writeString("Software\\Corvane\\Server", "HomeOfCorvane", "first"));
    // The same key and name in other cases address the existing value, so this replaces "first"
    // instead of adding a second entry.
    ASSERT_TRUE(user.writeString("SOFTWARE\\corvane\\SERVER", "HOMEOFCORVANE", "second"));
    ASSERT_TRUE(user.writeInteger("software\\CORVANE", "Count", 3));

    EXPECT_EQ(user.readString("software\\CORVANE\\server", "homeofcorvane"), "second");
    EXPECT_EQ(user.readInteger("Software\\Corvane", "COUNT"), 3);
    EXPECT_TRUE(user.keyExists("SOFTWARE\\CORVANE\\SERVER"));
    // Subkeys keep the spelling of their first write: "Corvane" from the earlier write, not
    // "CORVANE" or "corvane".
    EXPECT_EQ(user.subkeys("software"), std::vector<std::string>{"Corvane"});
    EXPECT_EQ(user.subkeys("SOFTWARE\\corvane"), std::vector<std::string>{"Server"});

    ASSERT_TRUE(user.deleteValue("SOFTWARE\\CORVANE\\SERVER", "homeofcorvane"));
    EXPECT_FALSE(user.valueExists("Software\\Corvane\\Server", "HomeOfCorvane"));
    // Deleting the top key removes the whole subtree beneath it, values included.
    ASSERT_TRUE(user.deleteKey("SOFTWARE"));
    EXPECT_FALSE(user.keyExists("Software"));
}

// Before any write the store folder does not exist, and every read reports nothing without
// creating it.
TEST_F(RegistryTest, ReadersFindNothingMissingAndNeverWrite) {
    EXPECT_FALSE(user.keyExists("Environment"));
    EXPECT_FALSE(user.readString("Environment", "HomeOfCorvane"));
    EXPECT_FALSE(user.readInteger("Environment", "HomeOfCorvane"));
    EXPECT_TRUE(user.subkeys("").empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("registry")));

    ASSERT_TRUE(user.writeString("Environment", "Text", "12"));
    ASSERT_TRUE(user.writeInteger("Environment", "Number", 12));
    // Snapshot of the file, compared at the end to prove that none of the failed calls below
    // rewrote it.
    const std::string before = cv::test::readFile(user.filePath());
    struct Case {
        const char* key;
        const char* name;
    };
    // Each pair misses: an absent name, a subkey, another key, a prefix of the key, the unset
    // default value, and a path with an empty segment inside.
    const Case missing[] = {{"Environment", "Other"}, {"Environment\\Below", "Text"},
                            {"Other", "Text"},        {"Environ", "Text"},
                            {"Environment\\\\", ""},  {"Env\\\\ironment", "Text"}};
    for (const auto& c : missing) {
        EXPECT_FALSE(user.readString(c.key, c.name)) << c.key << " " << c.name;
        EXPECT_FALSE(user.readInteger(c.key, c.name)) << c.key << " " << c.name;
        EXPECT_FALSE(user.deleteValue(c.key, c.name)) << c.key << " " << c.name;
    }
    EXPECT_FALSE(user.keyExists("Environ"));
    EXPECT_FALSE(user.deleteKey("Environment\\Below"));
    // A value of the other type is not found either.
    EXPECT_FALSE(user.readInteger("Environment", "Text"));
    // Types are kept apart: the integer 12 is not returned as text, just as the text "12" is not
    // parsed as an integer.
    EXPECT_FALSE(user.readString("Environment", "Number"));
    EXPECT_EQ(cv::test::readFile(user.filePath()), before);
}

// Two adjacent backslashes inside a path make an empty segment, which is refused for writing and
// for lookup alike.
TEST_F(RegistryTest, APathWithAnEmptyNameInsideIsRefused) {
    EXPECT_FALSE(user.writeString("Software\\\\Corvane", "x", "y"));
    EXPECT_FALSE(user.keyExists("Software\\\\Corvane"));
    // Backslashes at either end are no part of the path.
    ASSERT_TRUE(user.writeString("\\TypeLib\\{ABC}\\1.0\\0\\win32\\", "", "/opt/x.so"));
    // The leading and trailing backslashes are dropped, so both spellings name the same key; the
    // empty name is the key's default value.
    EXPECT_EQ(user.readString("TypeLib\\{ABC}\\1.0\\0\\win32", ""), "/opt/x.so");
}

TEST_F(RegistryTest, TextsAndNamesComeBackExactlyWithoutBreakingTheFile) {
    // Names and values carry what a line-based file could misread: brackets, '=', ';', line
    // breaks, blanks at the ends, quotes, percent signs, a NUL, and bytes above 0x7F.
    const std::map<std::string, std::string> values = {
        {"", "the default value"},
        {"@", "at"},
        {"Empty", ""},
        {"Lines", "one\r\ntwo\nthree\r"},
        {"Forged", "x\r\n[Injected]\r\nHomeOfCorvane=/evil/"},
        {"Blanks", "  both ends  "},
        {"Quoted", "\"quoted\""},
        {"Percent", "100% %41 %"},
        {"Brackets", "[not a section] a=b ;no comment"},
        {"Windows-1252", "K\xF6p f\xF6r 10 \x80"},
        {"Control", std::string("nul\0tab\tbell\a", 13)},
        {"Backslashes", "C:\\Program Files\\Corvane\\"},
        {"a=b", "name with '='"},
        {"[x]", "name like a section"},
        {";c", "name like a comment"},
        {" edge ", "name with blanks at its ends"},
        {"two\r\nlines", "name with a line break"},
    };
    // Segments keep inner and trailing blanks and brackets: "Odd ]Name[ " comes back from subkeys
    // with its trailing blank.
    const std::string key = "Software\\Odd ]Name[ \\ end ";
    for (const auto& [name, value] : values)
        ASSERT_TRUE(user.writeString(key, name, value)) << name;
    // INT_MIN and INT_MAX check the integer encoding at both ends of its range.
    ASSERT_TRUE(user.writeInteger(key, "Lowest", INT_MIN));
    ASSERT_TRUE(user.writeInteger(key, "Highest", INT_MAX));

    // A second Registry object reads, so the results come from the file and not from anything the
    // writing object holds.
    const Registry reader(RegistryRoot::CurrentUser);
    for (const auto& [name, value] : values)
        EXPECT_EQ(reader.readString(key, name), value) << name;
    EXPECT_EQ(reader.readInteger(key, "Lowest"), INT_MIN);
    EXPECT_EQ(reader.readInteger(key, "Highest"), INT_MAX);
    EXPECT_EQ(reader.subkeys(""), std::vector<std::string>{"Software"});
    EXPECT_EQ(reader.subkeys("Software"), std::vector<std::string>{"Odd ]Name[ "});
    // The forged value's embedded "[Injected]" line did not become a key.
    EXPECT_FALSE(reader.keyExists("Injected"));

    // Every value is one line of the key's one section.
    const std::string file = cv::test::readFile(user.filePath());
    // One section header plus one line per value: 1 + 17 map entries + the 2 integers = 20 line
    // feeds, so every line break inside names and values was encoded.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1 + std::ssize(values) + 2) << file;
    // Parsing the file back shows a single section.
    EXPECT_EQ(ProfileFile(user.filePath()).sections().size(), 1u) << file;
}

TEST_F(RegistryTest, KeysFormATreeThatIsDeletedWithItsSubkeys) {
    ASSERT_TRUE(machine.createKey("CLSID\\{11}\\InprocServer32"));
    EXPECT_TRUE(machine.keyExists("CLSID\\{11}\\InprocServer32"));
    // createKey makes a key with no default value.
    EXPECT_FALSE(machine.readString("CLSID\\{11}\\InprocServer32", ""));
    // Creating an existing key succeeds and changes nothing.
    ASSERT_TRUE(machine.createKey("CLSID\\{11}\\InprocServer32")); // already there
    ASSERT_TRUE(machine.writeString("CLSID\\{11}", "", "first class"));
    ASSERT_TRUE(machine.writeString("CLSID\\{11}\\ProgID", "", "Corvane.One"));
    ASSERT_TRUE(machine.writeString("CLSID\\{12}\\InprocServer32", "", "/opt/two.so"));
    ASSERT_TRUE(machine.writeString("CLSID\\{11}0", "", "a name that starts alike"));

    // Parents of a written key exist without having been created.
    EXPECT_TRUE(machine.keyExists("CLSID"));
    // "\\" trims to the empty path, the root, which exists.
    EXPECT_TRUE(machine.keyExists("\\"));
    // Subkeys come back in the order they were first written: sorted, "{11}0" would precede
    // "{12}".
    EXPECT_EQ(machine.subkeys("CLSID"), (std::vector<std::string>{"{11}", "{12}", "{11}0"}));
    EXPECT_EQ(machine.subkeys("CLSID\\{11}"),
              (std::vector<std::string>{"InprocServer32", "ProgID"}));
    EXPECT_TRUE(machine.subkeys("CLSID\\{11}\\ProgID").empty());

    // The deletion ignores case and takes InprocServer32 and ProgID with it; a second deletion
    // finds nothing and returns false.
    ASSERT_TRUE(machine.deleteKey("clsid\\{11}"));
    EXPECT_FALSE(machine.keyExists("CLSID\\{11}"));
    EXPECT_FALSE(machine.keyExists("CLSID\\{11}\\InprocServer32"));
    EXPECT_FALSE(machine.deleteKey("CLSID\\{11}"));
    EXPECT_EQ(machine.readString("CLSID\\{12}\\InprocServer32", ""), "/opt/two.so");
    EXPECT_EQ(machine.readString("CLSID\\{11}0", ""), "a name that starts alike");

    // The root stays.
    EXPECT_FALSE(machine.deleteKey(""));
    // The root refuses deletion, and its content stays.
    EXPECT_TRUE(machine.keyExists("CLSID"));
}

// The hard link keeps the old inode; a write in place would change the linked content, whereas
// writing a new file and renaming it over the store leaves the old content intact.
TEST_F(RegistryTest, AWriteReplacesTheFileInOnePiece) {
    ASSERT_TRUE(user.writeString("Environment", "HomeOfCorvane", "/old/"));
    const std::string before = cv::test::readFile(user.filePath());
    // A link keeps the file a reader may have open; it must never see the new content.
    const std::string held = dir.file("held");
    ASSERT_EQ(::link(user.filePath().c_str(), held.c_str()), 0);

    ASSERT_TRUE(user.writeString("Environment", "HomeOfCorvane", "/new/"));
    EXPECT_EQ(cv::test::readFile(held), before);
    EXPECT_EQ(user.readString("Environment", "HomeOfCorvane"), "/new/");
    // No temporary file is left behind: only the store and its lock file.
    std::vector<std::string> names;
    // The store folder holds only what the writes made there.
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("registry")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Sorted, because the order of directory_iterator is unspecified.
    EXPECT_EQ(names, (std::vector<std::string>{"HKEY_CURRENT_USER", "HKEY_CURRENT_USER.lock"}));
}

// A hand-edited file whose last line ends with a carriage return and no line feed.
TEST_F(RegistryTest, AHandEditedStoreEndingInALoneCarriageReturnKeepsTheNextValue) {
    std::filesystem::create_directories(dir.file("registry"));
    cv::test::writeFile(user.filePath(), "; note\r");
    ASSERT_TRUE(user.writeString("Environment", "HomeOfCorvane", "/home/me/cv/"));
    EXPECT_EQ(user.readString("Environment", "HomeOfCorvane"), "/home/me/cv/");
    // The lone carriage return is completed to CRLF before the new section, so the section header
    // starts its own line.
    EXPECT_TRUE(cv::test::readFile(user.filePath()).starts_with("; note\r\n["));
}

// Three child processes each write 300 values under their own prefix into one key; a writer that
// read and rewrote the file without exclusion would lose others' values.
TEST_F(RegistryTest, WritersInSeveralProcessesLoseNothing) {
    constexpr int valuesPerWriter = 300;
    const QString writer = QString::fromStdString(cv::test::fixtureFile("registry_writer"));
    const QString count = QString::number(valuesPerWriter);
    // QProcess passes on this process's environment by default, so the children use the fixture's
    // store folder.
    QProcess writers[3];
    const char* prefixes[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i)
        writers[i].start(writer, {"Software\\Shared", prefixes[i], count});
    for (auto& process : writers) {
        // Each child has 60 seconds; a child that crashes or exits non-zero fails the test and
        // shows its standard error.
        ASSERT_TRUE(process.waitForFinished(60000));
        ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }
    for (const char* prefix : prefixes) {
        // Each writer stored the integer n under its prefix followed by n, so all 900 values must
        // be present.
        for (int n = 0; n < valuesPerWriter; ++n)
            ASSERT_EQ(user.readInteger("Software\\Shared", prefix + std::to_string(n)), n);
    }
}

// A user's store found through a HOME or XDG_CONFIG_HOME kept from another user, or anything at
// its place that is no file of ours alone, is passed over: named with the reason in a WARNING,
// read as an empty store (a FIFO never holds the reader) and never written.
TEST_F(RegistryTest, AStoreOthersMayHaveWrittenIsPassedOverAndNeverWritten) {
    // A well-formed store holding the value, so a reader that did use the file would return it;
    // nullopt proves it was passed over.
    const std::string stored = "[Environment]\r\nHomeOfCorvane=text:/elsewhere/\r\n";
    const auto other = test::OtherUsersProcess::OtherUser;
    struct Case {
        const char* what;
        const char* reason;
        // Handing a file or folder to another user needs root; those cases are skipped otherwise.
        bool needsRoot;
        std::function<void(const std::string& folder, const std::string& file)> spoil;
    };
    const std::vector<Case> cases = {
        {"a FIFO", "is not a regular file", false,
         [](const std::string&, const std::string& file) {
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         }},
        {"a link", "is a link", false,
         [&](const std::string& folder, const std::string& file) {
             cv::test::writeFile(folder + "/real", stored);
             // A relative link to a valid store file in the same folder.
             ASSERT_EQ(::symlink("real", file.c_str()), 0);
         }},
        {"a file others may write", "may be written by others than its owner", false,
         [&](const std::string&, const std::string& file) {
             cv::test::writeFile(file, stored);
             ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
         }},
        {"a folder others may add to", "may be written by others than its owner", false,
         [&](const std::string& folder, const std::string& file) {
             cv::test::writeFile(file, stored);
             // World-writable with the sticky bit, as shared temporary folders are.
             ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
         }},
        {"another user's file", "belongs to another user", true,
         [&](const std::string&, const std::string& file) {
             cv::test::writeFile(file, stored);
             ASSERT_EQ(::chown(file.c_str(), other, other), 0);
         }},
        {"another user's folder", "belongs to another user", true,
         [&](const std::string& folder, const std::string& file) {
             cv::test::writeFile(file, stored);
             ASSERT_EQ(::chown(folder.c_str(), other, other), 0);
         }},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        // Each case gets its own folder, store1 and onwards, because earlier cases leave their
        // spoiled entries behind.
        const std::string folder = dir.file("store" + std::to_string(++number));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        EnvironmentValue store("CV_REGISTRY_DIR", folder);
        Registry registry(RegistryRoot::CurrentUser);
        // The spoiling runs after the Registry exists, so it uses the very path the registry
        // resolves.
        c.spoil(folder, registry.filePath());
        struct stat before {};
        // lstat, not stat, so for the link case the link itself is compared, not its target.
        ASSERT_EQ(::lstat(registry.filePath().c_str(), &before), 0);

        const test::WarningRecorder warnings;
        std::string logged;
        // Collects each log line as "level text" for the duration of the scope.
        const ProcessLogWriterScope log([&](std::string_view level, std::string_view text) {
            logged += std::string(level) + " " + std::string(text) + "\n";
        });
        EXPECT_EQ(registry.readString("Environment", "HomeOfCorvane"), std::nullopt);
        EXPECT_FALSE(registry.keyExists("Environment"));
        EXPECT_TRUE(registry.subkeys("").empty());
        // The write fails and the deletions find nothing to delete.
        EXPECT_FALSE(registry.writeString("Environment", "HomeOfCorvane", "/mine/"));
        EXPECT_FALSE(registry.deleteKey("Environment"));
        EXPECT_FALSE(registry.deleteValue("Environment", "HomeOfCorvane"));

        struct stat after {};
        ASSERT_EQ(::lstat(registry.filePath().c_str(), &after), 0);
        // The same inode shows that no rename replaced the entry.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
        // An unchanged modification time shows that nothing was written in place.
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        // Six calls produce a single warning for this file, not one per call.
        EXPECT_EQ(test::countOf(warnings.text(),
                                "WARNING: registry file " + registry.filePath() + " passed over: "),
                  1)
            << warnings.text();
        EXPECT_THAT(warnings.text(), ::testing::HasSubstr(c.reason));
        // Also in the process's log, where a server without standard error keeps it.
        EXPECT_EQ(test::countOf(logged,
                                "WARNING registry file " + registry.filePath() + " passed over: "),
                  1)
            << logged;
    }
}

// What a store's writers made where a write of theirs may land: every entry below `folder`.
std::vector<std::string> entriesBelow(const std::string& folder) {
    // An empty result shows that no write created anything below the folder.
    std::vector<std::string> found;
    // recursive_directory_iterator does not follow directory links by default, so this lists only
    // entries physically below the folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        found.push_back(entry.path().string());
    return found;
}

// Nothing is made or written on the way to a store whose folder, or a folder or link on the way
// to it, the rule refuses, even where the store itself is missing and reads as an empty one: the
// write fails and says which store and why (also in the process's log), and the folder of ours
// that the way leads to stays as it was. Set Home writes the user's value so; CV_REGISTRY_DIR
// or HOME kept from another user (su -m, sudo -E) name such a way.
TEST_F(RegistryTest, NothingIsMadeOrWrittenOnTheWayToAStoreTheRuleRefuses) {
    const auto other = test::OtherUsersProcess::OtherUser;
    struct Way {
        std::optional<std::string> storeFolder; // CV_REGISTRY_DIR, or unset
        std::optional<std::string> home;        // HOME, when the store folder is unset
        std::string reached;                    // the folder of ours the way leads to
    };
    struct Case {
        const char* what;
        bool needsRoot;
        // Builds the case's layout in a fresh TempDir and returns the way to the store.
        std::function<Way(const TempDir& dir)> plant;
        std::string reason; // with DIR for the test's folder
    };
    // A folder of ours as any other user may find it, and an entry handed to the other user.
    const auto folder = [](const std::string& path, mode_t mode) {
        std::filesystem::create_directories(path);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    };
    // lchown changes the owner of a link itself rather than of its target, so links can be handed
    // to the other user.
    const auto theirs = [&](const std::string& path) {
        EXPECT_EQ(::lchown(path.c_str(), other, other), 0) << path;
        return path;
    };
    const auto linkTo = [](const std::string& target, const std::string& link) {
        EXPECT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
        return link;
    };
    const std::vector<Case> cases = {
        {"a folder named under their link, in their folder, to a folder of ours", true,
         [&](const TempDir& dir) {
             const std::string ours = folder(dir.file("ours"), 0755);
             theirs(folder(dir.file("their"), 0755));
             theirs(linkTo(ours, dir.file("their/cvreg")));
             // The refusal names the first foreign part of the way, their folder, before the link
             // inside it.
             return Way{dir.file("their/cvreg/made/by/root"), std::nullopt, ours};
         },
         "the folder DIR/their belongs to another user (4242)"},
        {"a folder named under their link, in a folder of ours, to a folder of ours", true,
         [&](const TempDir& dir) {
             const std::string ours = folder(dir.file("ours"), 0755);
             folder(dir.file("home"), 0755);
             theirs(linkTo(ours, dir.file("home/cvreg")));
             // Here the folder is ours, so the foreign link itself is named.
             return Way{dir.file("home/cvreg/made/by/root"), std::nullopt, ours};
         },
         "the link DIR/home/cvreg belongs to another user (4242)"},
        {"their HOME, whose .config/cv is their link to a folder of ours", true,
         [&](const TempDir& dir) {
             const std::string ours = folder(dir.file("ours"), 0755);
             theirs(folder(dir.file("their"), 0755));
             theirs(folder(dir.file("their/.config"), 0700));
             theirs(linkTo(ours, dir.file("their/.config/cv")));
             // With CV_REGISTRY_DIR unset, the user's store lies under HOME/.config, here a way
             // through their folder.
             return Way{std::nullopt, dir.file("their"), ours};
         },
         "the folder DIR/their belongs to another user (4242)"},
        {"a folder anyone may write, without the store", false,
         [&](const TempDir& dir) {
             const std::string open = folder(dir.file("open"), 0777);
             // The store folder itself is writable by anyone, even though the store file does not
             // exist yet.
             return Way{open, std::nullopt, open};
         },
         "the folder DIR/open may be written by others than its owner"},
        {"a folder still to be made in a folder anyone may write", false,
         [&](const TempDir& dir) {
             const std::string open = folder(dir.file("open"), 0777);
             // The store folder would have to be made inside a folder anyone may write.
             return Way{dir.file("open/registry"), std::nullopt, open};
         },
         "the folder DIR/open may be written by others than its owner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        // A fresh TempDir per case keeps the layouts apart.
        const TempDir place;
        const Way way = c.plant(place);
        EnvironmentValue store("CV_REGISTRY_DIR", way.storeFolder);
        // XDG_CONFIG_HOME is unset so that HOME decides the user's folder; "/nonexistent" stands
        // where the case has no home.
        EnvironmentValue config("XDG_CONFIG_HOME", std::nullopt);
        EnvironmentValue home("HOME", way.home.value_or("/nonexistent"));
        Registry registry(RegistryRoot::CurrentUser);
        std::string reason = c.reason;
        // Replaces the DIR placeholder with the case's actual folder.
        reason.replace(reason.find("DIR"), 3, place.path());
        std::string logged;
        const ProcessLogWriterScope log([&](std::string_view level, std::string_view text) {
            logged += std::string(level) + " " + std::string(text) + "\n";
        });

        EXPECT_FALSE(registry.writeString("Environment", "HomeOfCorvane", "/opt/corvane/"));
        EXPECT_EQ(registry.failure(), registry.filePath() + " is not written: " + reason);
        EXPECT_FALSE(registry.createKey("Software\\Corvane"));
        // Every write on the way is refused the same way.
        EXPECT_FALSE(registry.writeInteger("Software\\Corvane", "Count", 1));

        // No folder such as made/by/root was created through the link or in the open folder.
        EXPECT_EQ(entriesBelow(way.reached), std::vector<std::string>{});
        EXPECT_EQ(registry.readString("Environment", "HomeOfCorvane"), std::nullopt);
        // The three failed writes, writeString, createKey and writeInteger, each log one ERROR
        // line with the same text.
        EXPECT_EQ(test::countOf(logged, "ERROR " + registry.failure() + "\n"), 3) << logged;
    }
}

// No write makes a store its readers refuse: one that would grow beyond what they take is not
// written, and the store reads as before.
TEST_F(RegistryTest, AWriteBeyondWhatItsReadersTakeLeavesTheStoreAsItWas) {
    // A filler 64 bytes short of mostTrustedDataBytes; with its section and line overhead, a
    // 64-byte value added in another section crosses the limit.
    const std::string filler(mostTrustedDataBytes - 64, 'x');
    ASSERT_TRUE(user.writeString("Filler", "", filler));
    const std::string before = cv::test::readFile(user.filePath());

    // Refused before writing; the message gives the would-be size and the 1048576-byte limit.
    EXPECT_FALSE(user.writeString("Environment", "HomeOfCorvane", std::string(64, '/')));
    EXPECT_THAT(user.failure(),
                ::testing::HasSubstr(user.filePath() + " is not written: it would hold "));
    EXPECT_THAT(user.failure(),
                ::testing::EndsWith("bytes, more than the 1048576 its readers take"));
    EXPECT_EQ(cv::test::readFile(user.filePath()), before);
    // Both the file and the earlier value stay as they were.
    EXPECT_EQ(user.readString("Filler", ""), filler);
    // A value small enough still fits, and success clears failure() to empty.
    EXPECT_TRUE(user.writeString("Environment", "HomeOfCorvane", "/"));
    EXPECT_EQ(user.failure(), "");
}

} // namespace
} // namespace cv::platform
