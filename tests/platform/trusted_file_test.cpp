#include "cv/platform/trusted_file.h"

#include "../fixtures/crafted_library.h"
#include "other_users_process.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <string>

namespace cv::platform {
namespace {

using cv::test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// What a program must be beyond the rule libraries follow: a regular file that may be run.
TEST(TrustedCode, ProgramIsARegularFileWithAnExecuteBit) {
    const struct {
        const char* name;
        std::function<std::string(const TempDir&)> candidate;
        const char* reasonPart; // empty: may be started
    } cases[] = {
        {"program",
         [](const TempDir& dir) {
             cv::test::writeFile(dir.file("cvserver"), "#!/bin/sh\n");
             chmod(dir.file("cvserver").c_str(), 0755);
             return dir.file("cvserver");
         },
         ""},
        {"file without an execute bit",
         [](const TempDir& dir) {
             cv::test::writeFile(dir.file("cvserver"), "#!/bin/sh\n");
             chmod(dir.file("cvserver").c_str(), 0644);
             return dir.file("cvserver");
         },
         "not executable"},
        {"folder named like the program",
         [](const TempDir& dir) {
             std::filesystem::create_directory(dir.file("cvserver"));
             return dir.file("cvserver");
         },
         "not a regular file"},
        {"link to a folder",
         [](const TempDir& dir) {
             std::filesystem::create_directory(dir.file("elsewhere"));
             std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("cvserver"));
             return dir.file("cvserver");
         },
         "not a regular file"},
        {"missing program", [](const TempDir& dir) { return dir.file("cvserver"); },
         "cannot reach"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string reason = untrustedCodeReason(c.candidate(dir), CodeKind::Program);
        if (*c.reasonPart == '\0')
            EXPECT_EQ(reason, "") << c.name;
        else
            EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << c.name << ": " << reason;
    }
}

// Each folder from "/" down and each link on the way decides too, not only the folders next to
// the path and to the file it leads to: whoever may change any of them may put their own file
// in its place.
TEST(TrustedCode, EveryFolderAndLinkOnTheWayIsBeyondOthersReach) {
    constexpr uid_t otherUser = 65534;
    const struct {
        const char* name;
        // Builds the case in `dir`, answers the path to check.
        std::function<std::string(const TempDir& dir)> plant;
        // Empty: may be started; else a part of the reason, with "DIR" for the folder.
        std::string reasonPart;
        bool asRoot; // needs root to hand entries to another user
    } cases[] = {
        {"folders of our own all the way",
         [](const TempDir&) { return std::string("DIR/own/deeper/prog"); }, "", false},
        {"links of our own, relative and absolute",
         [](const TempDir& dir) {
             std::filesystem::create_symlink("../own/link2", dir.file("own/link1"));
             std::filesystem::create_symlink(dir.file("own/deeper/prog"), dir.file("own/link2"));
             return dir.file("own/./link1");
         },
         "", false},
        {"a folder of root's that anyone may write, sticky as /tmp",
         [](const TempDir& dir) {
             std::filesystem::create_directory(dir.file("shared"));
             chmod(dir.file("shared").c_str(), 01777);
             std::filesystem::copy_file(dir.file("own/deeper/prog"), dir.file("shared/prog"));
             return dir.file("shared/prog");
         },
         "", false},
        {"a folder higher up that anyone may write",
         [](const TempDir& dir) {
             std::filesystem::create_directories(dir.file("open/home"));
             chmod(dir.file("open").c_str(), 0777);
             std::filesystem::copy_file(dir.file("own/deeper/prog"), dir.file("open/home/prog"));
             return dir.file("open/home/prog");
         },
         "the folder DIR/open may be written by others", false},
        {"a link in the middle of a chain in a folder anyone may write",
         [](const TempDir& dir) {
             std::filesystem::create_directory(dir.file("open"));
             chmod(dir.file("open").c_str(), 0777);
             std::filesystem::create_symlink(dir.file("open/middle"), dir.file("own/first"));
             std::filesystem::create_symlink(dir.file("own/deeper/prog"), dir.file("open/middle"));
             return dir.file("own/first");
         },
         "the folder DIR/open may be written by others", false},
        {"links in a loop",
         [](const TempDir& dir) {
             std::filesystem::create_symlink("loop2", dir.file("own/loop1"));
             std::filesystem::create_symlink("loop1", dir.file("own/loop2"));
             return dir.file("own/loop1");
         },
         "Too many levels of symbolic links", false},
        {"a file taken for a folder",
         [](const TempDir& dir) { return dir.file("own/deeper/prog/prog"); }, "Not a directory",
         false},
        {"a folder higher up of another user",
         [](const TempDir& dir) {
             std::filesystem::create_directories(dir.file("theirs/home"));
             EXPECT_EQ(chown(dir.file("theirs").c_str(), otherUser, otherUser), 0);
             std::filesystem::copy_file(dir.file("own/deeper/prog"), dir.file("theirs/home/prog"));
             return dir.file("theirs/home/prog");
         },
         "the folder DIR/theirs belongs to another user (65534)", true},
        {"a sticky folder of another user that anyone may write",
         [](const TempDir& dir) {
             std::filesystem::create_directory(dir.file("shared"));
             chmod(dir.file("shared").c_str(), 01777);
             EXPECT_EQ(chown(dir.file("shared").c_str(), otherUser, otherUser), 0);
             std::filesystem::copy_file(dir.file("own/deeper/prog"), dir.file("shared/prog"));
             return dir.file("shared/prog");
         },
         "the folder DIR/shared may be written by others", true},
        {"a link of another user in root's sticky folder",
         [](const TempDir& dir) {
             std::filesystem::create_directory(dir.file("shared"));
             chmod(dir.file("shared").c_str(), 01777);
             std::filesystem::create_symlink(dir.file("own/deeper/prog"), dir.file("shared/link"));
             EXPECT_EQ(lchown(dir.file("shared/link").c_str(), otherUser, otherUser), 0);
             return dir.file("shared/link");
         },
         "the link DIR/shared/link belongs to another user (65534)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRoot && geteuid() != 0)
            continue;
        TempDir dir;
        std::filesystem::create_directories(dir.file("own/deeper"));
        cv::test::writeFile(dir.file("own/deeper/prog"), "#!/bin/sh\n");
        chmod(dir.file("own/deeper/prog").c_str(), 0755);
        const auto inDir = [&](std::string text) {
            for (auto at = text.find("DIR"); at != std::string::npos; at = text.find("DIR"))
                text.replace(at, 3, dir.path());
            return text;
        };
        const std::string path = inDir(c.plant(dir));
        const std::string reason = untrustedCodeReason(path, CodeKind::Program);
        if (c.reasonPart.empty())
            EXPECT_EQ(reason, "");
        else
            EXPECT_NE(reason.find(inDir(c.reasonPart)), std::string::npos) << reason;
    }
}

// A search folder's way may stop at a file where a folder would be: the loader finds nothing
// there, until whoever may replace the file puts a folder of theirs in its place. The file is
// judged as a missing folder is, by the folder it stands in after every link, and by its owner.
TEST(TrustedCode, AFileWhereASearchFolderWouldBeIsJudgedByWhoMayReplaceIt) {
    constexpr uid_t otherUser = cv::test::OtherUsersProcess::OtherUser;
    const auto theirs = [](const std::string& file) {
        cv::test::writeFile(file, "");
        EXPECT_EQ(chown(file.c_str(), otherUser, otherUser), 0);
    };
    // Root's folder where anybody may make entries (as /tmp), with a link DIR/stale into it.
    const auto sharedFolder = [](const TempDir& dir) {
        const std::string shared = cv::test::makeSubfolder(dir.path(), "shared", 01777);
        EXPECT_EQ(symlink((shared + "/stale").c_str(), dir.file("stale").c_str()), 0);
        return shared + "/stale";
    };
    const struct {
        const char* name;
        // Makes DIR/stale, or what it leads to.
        std::function<void(const TempDir&)> plant;
        std::string reasonPart; // with "DIR" for the folder; empty: may be loaded
        bool asRoot;            // needs root to make root's sticky folder or hand a file over
    } cases[] = {
        {"our file in a folder only we may write",
         [](const TempDir& dir) { cv::test::writeFile(dir.file("stale"), ""); }, "", false},
        {"another user's file in a folder only we may write",
         [&](const TempDir& dir) { theirs(dir.file("stale")); },
         "the file DIR/stale belongs to another user (4242), who could put libcv-crafted-0.so "
         "there",
         true},
        {"our file in a folder where anybody may make entries",
         [&](const TempDir& dir) { cv::test::writeFile(sharedFolder(dir), ""); },
         "the folder DIR/shared may be written by others than its owner, who could put "
         "libcv-crafted-0.so there",
         true},
        {"another user's file in a folder where anybody may make entries",
         [&](const TempDir& dir) { theirs(sharedFolder(dir)); },
         "the file DIR/shared/stale belongs to another user (4242), who could put "
         "libcv-crafted-0.so there",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRoot && geteuid() != 0)
            continue;
        TempDir dir;
        c.plant(dir);
        const std::string library = dir.file("crafted.so");
        cv::test::writeFile(library, cv::test::libraryNeedingMany(1, dir.file("stale/lib")));
        ASSERT_EQ(chmod(library.c_str(), 0600), 0);
        const TrustedCode code = openTrustedCode(library, CodeKind::Library);
        std::string reasonPart = c.reasonPart;
        for (auto at = reasonPart.find("DIR"); at != std::string::npos; at = reasonPart.find("DIR"))
            reasonPart.replace(at, 3, dir.path());
        if (reasonPart.empty()) {
            EXPECT_TRUE(code.ok()) << code.refusal();
        } else {
            EXPECT_FALSE(code.ok());
            EXPECT_THAT(code.refusal(), HasSubstr("the library libcv-crafted-0.so that " + library +
                                                  " needs: " + reasonPart));
        }
    }
}

// One check holds each folder it passes open, and passes no more than 256. A program that lies
// deep takes most of them: when the way to its interpreter passes the last one, the refusal
// names the deep way, not the interpreter's.
TEST(TrustedCode, AWayTooDeepForOneCheckIsNamed) {
    TempDir dir;
    const std::string base = std::filesystem::canonical(dir.path()).string();
    // "/" and the folders down to `base`.
    const auto foldersOfBase = static_cast<int>(1 + std::count(base.begin(), base.end(), '/'));
    std::filesystem::create_directory(base + "/i");
    const std::string interpreter = base + "/i/interp";
    cv::test::writeFile(interpreter, "no script, no ELF file\n");
    ASSERT_EQ(chmod(interpreter.c_str(), 0755), 0);
    for (const bool oneTooMany : {false, true}) {
        SCOPED_TRACE(oneTooMany ? "one folder too many" : "as many folders as a check passes");
        // With the base's and the interpreter's folder, 256 in all or one more.
        const int deep = 256 - foldersOfBase - 1 + (oneTooMany ? 1 : 0);
        std::string folder = base + (oneTooMany ? "/over" : "/fits");
        for (int i = 1; i < deep; ++i)
            folder += "/a";
        std::filesystem::create_directories(folder);
        const std::string program = folder + "/prog";
        cv::test::writeFile(program, "#!" + interpreter + "\n");
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);

        const std::string reason = untrustedCodeReason(program, CodeKind::Program);

        if (!oneTooMany) {
            EXPECT_EQ(reason, "");
            continue;
        }
        EXPECT_THAT(reason, HasSubstr("this check would pass more than 256 folders, 256 of them "
                                      "on the way to " +
                                      folder));
        EXPECT_THAT(reason, Not(HasSubstr("reaching " + interpreter)));
    }
}

// Every load and every start reads what the file needs, also from a file that names a library
// by a huge text again and again: the reader takes its string table once, bounded, and refuses
// what lies beyond its bounds instead of reading on for minutes and gigabytes.
TEST(TrustedCode, TheDependencyReaderRefusesWhatLiesBeyondItsBounds) {
    const struct {
        const char* name;
        std::size_t neededEntries;
        std::size_t textBytes;
        std::string reason; // after the path; empty: may be loaded
    } cases[] = {
        {"65,530 needed libraries named by one text of 1 MiB", 65530, 1 << 20,
         " names 65530 libraries it needs, more than the 1024 allowed"},
        {"1,000 needed libraries named by one text of 64 KiB", 1000, 64 << 10,
         " names a library it needs by a text longer than a path can be"},
        {"a string table larger than any real library's", 1, 16 << 20,
         " has a string table of 16777218 bytes, more than the 16777216 allowed"},
        {"as many needed libraries as allowed, named by a text as long as a path can be", 1024,
         PATH_MAX - 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string library = dir.file("crafted.so");
        cv::test::writeFile(library, cv::test::libraryNeedingOneText(c.neededEntries, c.textBytes));
        ASSERT_EQ(chmod(library.c_str(), 0600), 0);
        const TrustedCode code = openTrustedCode(library, CodeKind::Library);
        EXPECT_EQ(code.refusal(), c.reason.empty() ? c.reason : library + c.reason);
        EXPECT_EQ(code.ok(), c.reason.empty());
    }
}

// The places the loader would look at for the libraries a file needs are its names times its
// search folders times the subfolders tried in each: the check looks at each folder once for a
// name, and refuses a file that would have it look at more than a bounded number of places.
TEST(TrustedCode, TheSearchForNeededLibrariesIsBounded) {
    TempDir dir;
    const auto namingFolders = [&](int count, bool distinct) {
        std::string searchPath;
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                searchPath += ':';
            searchPath += dir.file(distinct ? std::to_string(i) : "0");
        }
        return searchPath;
    };
    const struct {
        const char* name;
        std::string searchPath;
        bool refused;
    } cases[] = {
        {"1,024 needed libraries, one folder named 1,024 times", namingFolders(1024, false), false},
        {"1,024 needed libraries, 65 folders", namingFolders(65, true), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string library = dir.file("crafted.so");
        cv::test::writeFile(library, cv::test::libraryNeedingMany(1024, c.searchPath));
        ASSERT_EQ(chmod(library.c_str(), 0600), 0);
        const TrustedCode code = openTrustedCode(library, CodeKind::Library);
        EXPECT_EQ(code.ok(), !c.refused) << code.refusal();
        if (c.refused) {
            EXPECT_NE(code.refusal().find(" that " + library +
                                          " needs: the loader would look for the libraries "
                                          "needed in more than 65536 places"),
                      std::string::npos)
                << code.refusal();
        }
    }
}

} // namespace
} // namespace cv::platform
