#include "cv/platform/file_bytes.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace cv::platform {
namespace {

using cv::test::TempDir;

// The refusal of an append that was answered `refusal`: one holding `refusalPart` (with "DIR"
// for `dir`), or none at all for a path that leads nowhere.
void expectRefusal(const std::string& refusal, bool written, const std::string& refusalPart,
                   const TempDir& dir) {
    if (!refusalPart.empty()) {
        std::string part = refusalPart;
        part.replace(part.find("DIR"), 3, dir.path());
        EXPECT_NE(refusal.find(part), std::string::npos) << refusal;
    } else if (!written) {
        EXPECT_EQ(refusal, "untouched") << "a path that leads nowhere is no refusal";
    }
}

// Appending (the logs) follows the path of the file's folder only through folders and links
// that nobody else may change, from "/" down: whoever may change one of them may lead the
// lines into a folder of their choice.
TEST(AppendToFile, WritesOnlyWhereEveryFolderOnTheWayIsBeyondOthersReach) {
    constexpr uid_t otherUser = 65534;
    const auto folder = [](const std::string& path, mode_t mode) {
        std::filesystem::create_directories(path);
        EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
    };
    const struct {
        const char* name;
        // Builds the case in `dir`, answers the file to append to.
        std::function<std::string(const TempDir& dir)> plant;
        // Where the lines must land; empty: nowhere.
        std::string landsIn;
        // A part of the refusal, with "DIR" for the folder; empty: none.
        std::string refusalPart;
        bool asRoot; // needs root to hand entries to another user
    } cases[] = {
        {"a folder of our own",
         [&](const TempDir& dir) {
             folder(dir.file("Logs"), 0700);
             return dir.file("Logs/x.log");
         },
         "Logs/x.log", "", false},
        {"through a link of our own",
         [&](const TempDir& dir) {
             folder(dir.file("real"), 0700);
             std::filesystem::create_symlink(dir.file("real"), dir.file("Logs"));
             return dir.file("Logs/x.log");
         },
         "real/x.log", "", false},
        {"a folder higher up that anyone may write",
         [&](const TempDir& dir) {
             folder(dir.file("open/Logs"), 0700);
             folder(dir.file("open"), 0777);
             return dir.file("open/Logs/x.log");
         },
         "", "the folder DIR/open may be written by others", false},
        {"a link into a folder that anyone may write",
         [&](const TempDir& dir) {
             folder(dir.file("open/Logs"), 0700);
             folder(dir.file("open"), 0777);
             std::filesystem::create_symlink(dir.file("open/Logs"), dir.file("Logs"));
             return dir.file("Logs/x.log");
         },
         "", "the folder DIR/open may be written by others", false},
        {"its own folder as shared as /tmp",
         [&](const TempDir& dir) {
             folder(dir.file("shared"), 01777);
             return dir.file("shared/x.log");
         },
         "", "the folder DIR/shared may be written by others", false},
        {"a missing folder", [](const TempDir& dir) { return dir.file("missing/x.log"); }, "", "",
         false},
        {"a folder higher up of another user",
         [&](const TempDir& dir) {
             folder(dir.file("theirs/Logs"), 0700);
             EXPECT_EQ(chown(dir.file("theirs").c_str(), otherUser, otherUser), 0);
             return dir.file("theirs/Logs/x.log");
         },
         "", "the folder DIR/theirs belongs to another user (65534)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRoot && geteuid() != 0)
            continue;
        TempDir dir;
        const std::string file = c.plant(dir);
        std::string refusal = "untouched";
        const bool written = appendToFile(file, "line\n", 0640, false, &refusal);
        EXPECT_EQ(written, !c.landsIn.empty());
        if (!c.landsIn.empty())
            EXPECT_EQ(cv::test::readFile(dir.file(c.landsIn)), "line\n");
        else
            EXPECT_FALSE(std::filesystem::exists(file));
        expectRefusal(refusal, written, c.refusalPart, dir);
    }
}

// A folder appended to again and again goes where its path leads at each append, as a fresh
// append would, once the folder held is no longer the one the path finds.
TEST(AppendFolder, FollowsItsPathToAnotherFolderOnlyThroughTheWalk) {
    const struct {
        const char* name;
        // Changes `dir`'s "Logs" after the first append.
        std::function<void(const TempDir& dir)> change;
        // Where the second append must land; empty: nowhere.
        std::string landsIn;
        // A part of the refusal, with "DIR" for the folder; empty: none.
        std::string refusalPart;
    } cases[] = {
        {"unchanged", [](const TempDir&) {}, "Logs/x.log", ""},
        {"removed and made again",
         [](const TempDir& dir) {
             std::filesystem::remove_all(dir.file("Logs"));
             std::filesystem::create_directory(dir.file("Logs"));
         },
         "Logs/x.log", ""},
        {"moved away, another made in its place",
         [](const TempDir& dir) {
             std::filesystem::rename(dir.file("Logs"), dir.file("Moved"));
             std::filesystem::create_directory(dir.file("Logs"));
         },
         "Logs/x.log", ""},
        {"moved away for a link to a folder of our own",
         [](const TempDir& dir) {
             std::filesystem::rename(dir.file("Logs"), dir.file("Moved"));
             std::filesystem::create_directory(dir.file("real"));
             std::filesystem::create_symlink(dir.file("real"), dir.file("Logs"));
         },
         "real/x.log", ""},
        {"moved away for a link into a folder anyone may write",
         [](const TempDir& dir) {
             std::filesystem::rename(dir.file("Logs"), dir.file("Moved"));
             std::filesystem::create_directories(dir.file("open/Logs"));
             chmod(dir.file("open").c_str(), 0777);
             std::filesystem::create_symlink(dir.file("open/Logs"), dir.file("Logs"));
         },
         "", "the folder DIR/open may be written by others"},
        {"removed", [](const TempDir& dir) { std::filesystem::remove_all(dir.file("Logs")); }, "",
         ""},
        {"opened to its group", [](const TempDir& dir) { chmod(dir.file("Logs").c_str(), 0770); },
         "", "the folder DIR/Logs may be written by others"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directory(dir.file("Logs"));
        AppendFolder folder(dir.file("Logs"));
        ASSERT_TRUE(folder.append("x.log", "first\n", 0640, false));
        c.change(dir);
        std::string refusal = "untouched";
        const bool written = folder.append("x.log", "second\n", 0640, false, &refusal);
        EXPECT_EQ(written, !c.landsIn.empty());
        if (!c.landsIn.empty()) {
            EXPECT_TRUE(cv::test::readFile(dir.file(c.landsIn)).ends_with("second\n"));
        }
        EXPECT_EQ(cv::test::readFile(dir.file("open/Logs/x.log")), "");
        if (std::filesystem::exists(dir.file("Moved"))) {
            EXPECT_EQ(cv::test::readFile(dir.file("Moved/x.log")), "first\n");
        }
        expectRefusal(refusal, written, c.refusalPart, dir);
    }
}

// A settings or state file is read only when no other user can have written it or put it where
// it is: what another user may have left there is passed over, and the reason names it.
TEST(ReadTrustedData, ReadsOnlyWhatNoOtherUserCanHaveWritten) {
    constexpr uid_t otherUser = 4242;
    const auto folder = [](const std::string& path, mode_t mode) {
        std::filesystem::create_directories(path);
        EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
    };
    const auto file = [](const std::string& path, mode_t mode) {
        cv::test::writeFile(path, "[Till]\nCashier=Kassa 1\n");
        EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
        return path;
    };
    const struct {
        const char* name;
        // Builds the case in `dir`, answers the file to read.
        std::function<std::string(const TempDir& dir)> plant;
        ReadRefusal refusal;
        // A part of the reason, with "DIR" for the folder; empty: none.
        std::string reasonPart;
        bool asRoot; // needs root to hand entries to another user, or to own a sticky folder
    } cases[] = {
        {"ours, in a folder of ours",
         [&](const TempDir& dir) { return file(dir.file("s.ini"), 0600); }, ReadRefusal::None, "",
         false},
        {"ours, read by all, through a link to a folder of ours",
         [&](const TempDir& dir) {
             folder(dir.file("real"), 0755);
             file(dir.file("real/s.ini"), 0644);
             std::filesystem::create_directory_symlink(dir.file("real"), dir.file("folder"));
             return dir.file("folder/s.ini");
         },
         ReadRefusal::None, "", false},
        {"ours, in a folder of ours inside one as shared as /tmp",
         [&](const TempDir& dir) {
             folder(dir.file("shared/mine"), 0700);
             folder(dir.file("shared"), 01777);
             return file(dir.file("shared/mine/s.ini"), 0600);
         },
         ReadRefusal::None, "", true},
        {"missing", [](const TempDir& dir) { return dir.file("s.ini"); }, ReadRefusal::Missing, "",
         false},
        {"in a missing folder", [](const TempDir& dir) { return dir.file("gone/s.ini"); },
         ReadRefusal::Missing, "", false},
        {"writable by its group", [&](const TempDir& dir) { return file(dir.file("s.ini"), 0620); },
         ReadRefusal::OthersMayWrite, "the file DIR/s.ini may be written by others", false},
        {"writable by others", [&](const TempDir& dir) { return file(dir.file("s.ini"), 0606); },
         ReadRefusal::OthersMayWrite, "the file DIR/s.ini may be written by others", false},
        {"another user's",
         [&](const TempDir& dir) {
             file(dir.file("s.ini"), 0644);
             EXPECT_EQ(chown(dir.file("s.ini").c_str(), otherUser, otherUser), 0);
             return dir.file("s.ini");
         },
         ReadRefusal::OthersMayWrite, "the file DIR/s.ini belongs to another user (4242)", true},
        {"ours, in a folder anyone may write",
         [&](const TempDir& dir) {
             folder(dir.file("open"), 0777);
             return file(dir.file("open/s.ini"), 0600);
         },
         ReadRefusal::OthersMayWrite, "the folder DIR/open may be written by others", false},
        // Only an entry that stands there is passed over (and named in a WARNING).
        {"missing, in a folder anyone may write",
         [&](const TempDir& dir) {
             folder(dir.file("open"), 0777);
             return dir.file("open/s.ini");
         },
         ReadRefusal::Missing, "", false},
        {"missing, in a folder of ours inside one anyone may write",
         [&](const TempDir& dir) {
             folder(dir.file("open/mine"), 0700);
             folder(dir.file("open"), 0777);
             return dir.file("open/mine/s.ini");
         },
         ReadRefusal::Missing, "", false},
        {"a link to nowhere, in a folder anyone may write",
         [&](const TempDir& dir) {
             folder(dir.file("open"), 0777);
             std::filesystem::create_symlink(dir.file("gone.ini"), dir.file("open/s.ini"));
             return dir.file("open/s.ini");
         },
         ReadRefusal::OthersMayWrite, "the folder DIR/open may be written by others", false},
        // Anyone could have put it there first, or left a link to a file of ours elsewhere.
        {"ours, in a folder as shared as /tmp",
         [&](const TempDir& dir) {
             folder(dir.file("shared"), 01777);
             return file(dir.file("shared/s.ini"), 0600);
         },
         ReadRefusal::OthersMayWrite, "the folder DIR/shared may be written by others", true},
        {"ours, in a folder of ours inside one anyone may write",
         [&](const TempDir& dir) {
             folder(dir.file("open/mine"), 0700);
             folder(dir.file("open"), 0777);
             return file(dir.file("open/mine/s.ini"), 0600);
         },
         ReadRefusal::OthersMayWrite, "the folder DIR/open may be written by others", false},
        {"a link to a file open to others",
         [&](const TempDir& dir) {
             std::filesystem::create_symlink(file(dir.file("open.ini"), 0666), dir.file("s.ini"));
             return dir.file("s.ini");
         },
         ReadRefusal::Link, "DIR/s.ini is a link", false},
        {"a link to another user's file",
         [&](const TempDir& dir) {
             file(dir.file("theirs.ini"), 0644);
             EXPECT_EQ(chown(dir.file("theirs.ini").c_str(), otherUser, otherUser), 0);
             std::filesystem::create_symlink(dir.file("theirs.ini"), dir.file("s.ini"));
             return dir.file("s.ini");
         },
         ReadRefusal::Link, "DIR/s.ini is a link", true},
        {"a FIFO",
         [](const TempDir& dir) {
             EXPECT_EQ(mkfifo(dir.file("s.ini").c_str(), 0600), 0);
             return dir.file("s.ini");
         },
         ReadRefusal::NotRegular, "DIR/s.ini is not a regular file", false},
        {"beyond the bound",
         [&](const TempDir& dir) {
             cv::test::writeFile(dir.file("s.ini"), std::string(65, 'x'));
             return dir.file("s.ini");
         },
         ReadRefusal::TooLarge, "DIR/s.ini is too large", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRoot && geteuid() != 0)
            continue;
        TempDir dir;
        const std::string path = c.plant(dir);

        const TrustedDataRead read = readTrustedData(path, 64);

        EXPECT_EQ(read.refusal, c.refusal) << read.reason;
        EXPECT_EQ(read.bytes, read.ok() ? "[Till]\nCashier=Kassa 1\n" : "");
        if (c.reasonPart.empty()) {
            EXPECT_EQ(read.reason, "");
        } else {
            std::string part = c.reasonPart;
            part.replace(part.find("DIR"), 3, dir.path());
            EXPECT_NE(read.reason.find(part), std::string::npos) << read.reason;
        }
    }
}

// The state file is written only where no other user can put a file of theirs in its place,
// and so that it reads back.
TEST(ReplaceTrustedData, WritesOnlyWhereNoOtherUserCanPutAFile) {
    TempDir dir;
    std::string refusal = "untouched";
    ASSERT_TRUE(replaceTrustedData(dir.file("state"), "one", 0666, &refusal));
    EXPECT_EQ(refusal, "untouched");
    EXPECT_EQ(readTrustedData(dir.file("state"), 64).bytes, "one");

    std::filesystem::create_directory(dir.file("open"));
    ASSERT_EQ(chmod(dir.file("open").c_str(), 0777), 0);
    EXPECT_FALSE(replaceTrustedData(dir.file("open/state"), "two", 0600, &refusal));
    EXPECT_EQ(refusal, "the folder " + dir.file("open") +
                           " may be written by others than its "
                           "owner");
    EXPECT_FALSE(std::filesystem::exists(dir.file("open/state")));

    refusal = "untouched";
    EXPECT_FALSE(replaceTrustedData(dir.file("missing/state"), "three", 0600, &refusal));
    EXPECT_EQ(refusal, "untouched") << "a path that leads nowhere is no refusal";
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing"))) << "nothing is made on the way";

    // Nothing its readers would refuse: the file stays as it was.
    EXPECT_FALSE(replaceTrustedData(dir.file("state"), std::string(mostTrustedDataBytes + 1, 'x'),
                                    0600, &refusal));
    EXPECT_EQ(refusal, dir.file("state") +
                           " would hold 1048577 bytes, more than the 1048576 its readers take");
    EXPECT_EQ(readTrustedData(dir.file("state"), mostTrustedDataBytes).bytes, "one");
}

} // namespace
} // namespace cv::platform
