/*
 * Tests the folder and path helpers: finding an entry whatever the case of its name, listing
 * entries by suffix in the order the directory gives them, reading a file's modification time,
 * checking and removing files, making nested folders, and working out a path's folder. Each
 * fixture test gets its own TempDir, so no test sees another's files.
 */
#include "cv/platform/files.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace cv::platform {
namespace {

using cv::test::TempDir;
using cv::test::writeFile;

// Reduces entries to their names, so whole listings can be compared with EXPECT_EQ.
std::vector<std::string> names(const std::vector<FolderEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries)
        result.push_back(entry.name);
    return result;
}

class FilesTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(FilesTest, FindsAnEntryWhateverTheCaseOfTheName) {
    writeFile(dir.file("CVServer"), "");
    makeFolders(dir.file("Logs"));

    EXPECT_EQ(findEntryIgnoringCase(dir.path(), "cvserver"), dir.file("CVServer"));
    // A trailing slash on the folder makes no difference to the path that comes back.
    EXPECT_EQ(findEntryIgnoringCase(dir.path() + "/", "LOGS"), dir.file("Logs"));
    EXPECT_EQ(findEntryIgnoringCase(dir.path(), "cvserver2"), std::nullopt);
    // "." is never a candidate, because the listing has no '.' or '..' entries.
    EXPECT_EQ(findEntryIgnoringCase(dir.path(), "."), std::nullopt);
    // A missing folder answers nothing rather than failing.
    EXPECT_EQ(findEntryIgnoringCase(dir.file("missing"), "cvserver"), std::nullopt);
}

// The order a directory gives its entries in differs between filesystems. The expected winner is
// therefore read from listEntries itself, which keeps the test true on any filesystem.
TEST_F(FilesTest, TakesTheFirstCandidateInDirectoryOrder) {
    for (const char* name : {"transdata", "TRANSDATA", "TransData", "other"})
        writeFile(dir.file(name), "");

    const auto all = names(listEntries(dir.path(), ""));
    const auto first = std::find_if(all.begin(), all.end(),
                                    [](const std::string& name) { return name != "other"; });
    ASSERT_NE(first, all.end());
    EXPECT_EQ(findEntryIgnoringCase(dir.path(), "TrAnSdAtA"), dir.file(*first));
}

TEST_F(FilesTest, ListsFilesAndFoldersBySuffixInDirectoryOrder) {
    writeFile(dir.file("a.so"), "");
    writeFile(dir.file("B.SO"), "");
    writeFile(dir.file("notes.txt"), "");
    writeFile(dir.file("so"), "");
    makeFolders(dir.file("Plug.So"));
    // The link leads to a folder, and below it is expected to be listed as a folder too.
    symlink(dir.file("Plug.So").c_str(), dir.file("link.so").c_str());

    const auto everything = listEntries(dir.path(), "");
    std::vector<std::string> expected;
    for (const auto& name : names(everything)) {
        // The expected list is the full listing with its order kept and the two names without the
        // ".so" ending taken out.
        if (name != "notes.txt" && name != "so")
            expected.push_back(name);
    }
    ASSERT_EQ(everything.size(), 6u) << "no '.' or '..'";

    const auto libraries = listEntries(dir.path(), ".so");
    EXPECT_EQ(names(libraries), expected);
    // Only "Plug.So" and the link to it count as folders, so isDirectory must follow links.
    for (const auto& entry : libraries)
        EXPECT_EQ(entry.isDirectory, entry.name == "Plug.So" || entry.name == "link.so")
            << entry.name;

    EXPECT_TRUE(listEntries(dir.file("missing"), "").empty());
}

TEST_F(FilesTest, ModificationTimeIsTheFilesMtimeInLocalTime) {
    writeFile(dir.file("stamped"), "x");
    // The first time is the access time and the second the modification time; 250000000 ns is 250
    // ms, so the stamp should read 1614834367 * 1000 + 250 ms.
    const timespec times[2] = {{1614834367, 0}, {1614834367, 250000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("stamped").c_str(), times, 0), 0);

    const auto stamp = modificationTime(dir.file("stamped"));
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->toMSecsSinceEpoch(), 1614834367250);
    EXPECT_EQ(stamp->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(modificationTime(dir.file("missing")), std::nullopt);
}

TEST_F(FilesTest, ExistenceAndRemovalOfFiles) {
    writeFile(dir.file("file"), "");
    makeFolders(dir.file("folder"));

    EXPECT_TRUE(fileExists(dir.file("file")));
    // A folder is no file here.
    EXPECT_FALSE(fileExists(dir.file("folder")));
    EXPECT_FALSE(fileExists(dir.file("missing")));

    EXPECT_TRUE(removeFile(dir.file("file")));
    EXPECT_FALSE(fileExists(dir.file("file")));
    EXPECT_FALSE(removeFile(dir.file("file")));
}

TEST_F(FilesTest, MakesFoldersWithTheirParents) {
    const std::string nested = dir.file("a/b/c");
    ASSERT_TRUE(makeFolders(nested));
    struct stat info {};
    ASSERT_EQ(stat(nested.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // With no mode given, every new folder is made 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Making a tree that already stands succeeds, even with a trailing slash.
    EXPECT_TRUE(makeFolders(nested + "/"));
    EXPECT_TRUE(makeFolders(dir.file("d"), 0750));
    ASSERT_EQ(stat(dir.file("d").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);

    writeFile(dir.file("plain"), "");
    // A plain file where a folder should be, or an empty path, makes the call fail.
    EXPECT_FALSE(makeFolders(dir.file("plain")));
    EXPECT_FALSE(makeFolders(dir.file("plain/below")));
    EXPECT_FALSE(makeFolders(""));
}

// folderOf answers with the trailing slash kept, and "./" for a bare name or an empty path.
TEST(FilesPaths, FolderOfAndTrailingSlash) {
    const struct {
        std::string path, folder;
    } folders[] = {
        {"/opt/cv/CV_Master.so", "/opt/cv/"},
        {"/opt/cv/", "/opt/cv/"},
        {"/cvserver", "/"},
        {"cvserver", "./"},
        {"Logs/today.log", "Logs/"},
        {"", "./"},
    };
    for (const auto& c : folders)
        EXPECT_EQ(folderOf(c.path), c.folder) << c.path;

    // withTrailingSlash folds a run of slashes into one and turns an empty folder into "./".
    const struct {
        std::string folder, withSlash;
    } slashes[] = {
        {"/opt/cv", "/opt/cv/"},
        {"/opt/cv/", "/opt/cv/"},
        {"/opt/cv///", "/opt/cv/"},
        {"/", "/"},
        {"//", "/"},
        {"Logs", "Logs/"},
        {"", "./"},
    };
    for (const auto& c : slashes)
        EXPECT_EQ(withTrailingSlash(c.folder), c.withSlash) << c.folder;
}

} // namespace
} // namespace cv::platform
