// The loader looks for a library in subfolders of each folder of a library search path before
// the folder itself (glibc-hwcaps/x86-64-v3, tls, x86_64 ...), and takes the first copy it
// finds: whoever may put a library there decides what runs, whatever lies in the folder itself.
#include "cv/platform/library.h"
#include "cv/platform/process.h"

#include "other_users_process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace cv::platform {
namespace {

using cv::test::TempDir;

const std::string library = "libcv_fixture_beside.so";
constexpr uid_t otherUser = cv::test::OtherUsersProcess::OtherUser;

// Subfolders that a loader may search; which of them this machine's does is found out by
// running a program whose library lies there alone.
constexpr const char* subfolderKinds[] = {
    "glibc-hwcaps/x86-64-v2",
    "glibc-hwcaps/x86-64-v3",
    "glibc-hwcaps/x86-64-v4",
    "tls",
    "x86_64",
    "tls/x86_64",
    "x86_64/x86_64",
    "tls/x86_64/x86_64",
    "haswell",
    "tls/haswell/x86_64",
};

// Makes `subfolder` of `folder` with `mode` and a copy of the fixture library in it; answers the
// subfolder's path.
std::string subfolderWithTheLibrary(const std::string& folder, const std::string& subfolder,
                                    unsigned mode) {
    const std::string path = cv::test::makeSubfolder(folder, subfolder, mode);
    cv::test::privateCopy(cv::test::fixtureFile(library), path + "/" + library);
    return path;
}

// Makes `link` a link to `missing`, which does not exist, in a new folder of `folder` where
// anybody may make entries but remove only their own (as in /tmp); answers that folder's path.
std::string linkToWhereOthersMayMakeIt(const std::string& folder, const std::string& link,
                                       const std::string& missing) {
    const std::string shared = cv::test::makeSubfolder(folder, "shared", 01777);
    EXPECT_EQ(::symlink((shared + "/" + missing).c_str(), link.c_str()), 0);
    return shared;
}

// A library and a program that need the fixture library, which lies beside them, as the home's
// files need libcv_config.so.
struct CodeAndItsLibrary {
    TempDir dir;
    const std::string code = cv::test::privateCopy(cv::test::fixtureFile("needs_beside.so"),
                                                   dir.file("needs_beside.so"));
    const std::string program = cv::test::privateCopy(cv::test::fixtureFile("needs_beside_program"),
                                                      dir.file("needs_beside_program"));
    const std::string beside =
        cv::test::privateCopy(cv::test::fixtureFile(library), dir.file(library));

    // Where the fixture library's code ran: it leaves a mark beside itself.
    bool ranIn(const std::string& folder) const {
        return std::filesystem::exists(folder + "/beside-ran");
    }
};

TEST(LoaderSubfolders, EachOneTheLoaderSearchesFollowsTheRule) {
    const struct {
        const char* name;
        // Makes the subfolder, and what lies in it, in the folder of the code; answers its path,
        // or where a link in it leads, or the folder where the loader takes the library from.
        std::function<std::string(const std::string& folder, const std::string& subfolder)> plant;
        // A part of the reason, with "SUB" for the path answered and "DIR" for the code's
        // folder; empty: loaded from the subfolder.
        std::string reasonPart;
        bool asRoot; // needs root to hand entries to another user
    } situations[] = {
        {"others may write it, and have put their library in it",
         [](const std::string& folder, const std::string& subfolder) {
             return subfolderWithTheLibrary(folder, subfolder, 0777);
         },
         "the folder SUB may be written by others than its owner", false},
        {"another user owns it and their library in it",
         [](const std::string& folder, const std::string& subfolder) {
             const std::string path = subfolderWithTheLibrary(folder, subfolder, 0755);
             for (const std::string& entry : {path, path + "/" + library})
                 EXPECT_EQ(::chown(entry.c_str(), otherUser, otherUser), 0);
             return path;
         },
         "the folder SUB belongs to another user (" + std::to_string(otherUser) + ")", true},
        {"others may write it, and have not put anything in it yet",
         [](const std::string& folder, const std::string& subfolder) {
             return cv::test::makeSubfolder(folder, subfolder, 0777);
         },
         "the folder SUB may be written by others than its owner", false},
        {"it is ours and holds another machine's copy, which the loader passes over, while "
         "others may write the library beside the code",
         [](const std::string& folder, const std::string& subfolder) {
             const std::string path = cv::test::makeSubfolder(folder, subfolder, 0700);
             // Built for another machine: the loader passes over a file of another class or
             // machine.
             std::string copy = cv::test::readFile(cv::test::fixtureFile(library));
             const Elf64_Half otherMachine = EM_386;
             copy.replace(offsetof(Elf64_Ehdr, e_machine), sizeof otherMachine,
                          reinterpret_cast<const char*>(&otherMachine), sizeof otherMachine);
             cv::test::writeFile(path + "/" + library, copy);
             EXPECT_EQ(::chmod((folder + "/" + library).c_str(), 0775), 0);
             return path;
         },
         "the file DIR/" + library + " may be written by others than its owner", false},
        {"it is a link to a folder not made yet, where others may make it",
         [](const std::string& folder, const std::string& subfolder) {
             const std::string link = folder + "/" + subfolder;
             std::filesystem::create_directories(std::filesystem::path(link).parent_path());
             return linkToWhereOthersMayMakeIt(folder, link, "cvlibs");
         },
         "the folder SUB may be written by others than its owner", false},
        {"it is ours and holds a link for the library to a file not made yet, where others may "
         "make it",
         [](const std::string& folder, const std::string& subfolder) {
             const std::string path = cv::test::makeSubfolder(folder, subfolder, 0700);
             return linkToWhereOthersMayMakeIt(folder, path + "/" + library, "missing.so");
         },
         "the folder SUB may be written by others than its owner", false},
        {"it is a link to another user's file in a folder where others may make entries, "
         "which they may swap for a folder of theirs",
         [](const std::string& folder, const std::string& subfolder) {
             const std::string link = folder + "/" + subfolder;
             std::filesystem::create_directories(std::filesystem::path(link).parent_path());
             const std::string file = linkToWhereOthersMayMakeIt(folder, link, "stale") + "/stale";
             cv::test::writeFile(file, "");
             EXPECT_EQ(::chown(file.c_str(), otherUser, otherUser), 0);
             return file;
         },
         "the file SUB belongs to another user (" + std::to_string(otherUser) + ")", true},
        {"it is a file of ours that nobody else may replace: the loader passes it over for the "
         "library beside the code",
         [](const std::string& folder, const std::string& subfolder) {
             const std::string file = folder + "/" + subfolder;
             std::filesystem::create_directories(std::filesystem::path(file).parent_path());
             cv::test::writeFile(file, "");
             return folder;
         },
         "", false},
        {"it is ours, and our library in it",
         [](const std::string& folder, const std::string& subfolder) {
             return subfolderWithTheLibrary(folder, subfolder, 0700);
         },
         "", false},
    };
    int searched = 0;
    for (const char* subfolder : subfolderKinds) {
        if (!cv::test::loaderSearchesSubfolder(subfolder))
            continue;
        ++searched;
        for (const auto& situation : situations) {
            SCOPED_TRACE(std::string(subfolder) + ": " + situation.name);
            if (situation.asRoot && ::geteuid() != 0)
                continue;
            const CodeAndItsLibrary files;
            const std::string path = situation.plant(files.dir.path(), subfolder);
            const LoadedLibrary loaded = loadLibrary(files.code);
            std::string startError;
            const std::optional<int> exitCode = runAndWait(files.program, {}, "", &startError);
            if (situation.reasonPart.empty()) {
                EXPECT_NE(loaded.handle, nullptr) << loaded.error;
                EXPECT_EQ(exitCode, 42) << startError;
                EXPECT_TRUE(files.ranIn(path)) << "the loader took another copy";
            } else {
                std::string reasonPart = situation.reasonPart;
                for (const auto& [placeholder, text] :
                     {std::pair<std::string, std::string>{"SUB", path},
                      {"DIR", files.dir.path()}}) {
                    if (const auto at = reasonPart.find(placeholder); at != std::string::npos)
                        reasonPart.replace(at, placeholder.size(), text);
                }
                EXPECT_EQ(loaded.handle, nullptr);
                // Whichever library the code needs first: any of them could be put there.
                EXPECT_NE(loaded.error.find(" that " + files.code + " needs: " + reasonPart),
                          std::string::npos)
                    << loaded.error;
                EXPECT_EQ(exitCode, std::nullopt);
                EXPECT_NE(startError.find(" that " + files.program + " needs: " + reasonPart),
                          std::string::npos)
                    << startError;
                EXPECT_FALSE(files.ranIn(path)) << "the planted library ran";
            }
            if (path != files.dir.path()) {
                EXPECT_FALSE(files.ranIn(files.dir.path())) << "the loader took the copy beside it";
            }
            if (loaded.handle)
                freeLibrary(loaded.handle);
        }
    }
    EXPECT_GT(searched, 0) << "the loader searches none of the subfolders tried";
}

// Which subfolders to check is the program's own loader's to say (its program interpreter): a
// program whose loader names none is not started.
// Makes the program of `files` name `interpreter`, no longer than the real one's path, as its
// loader.
void giveLoader(const CodeAndItsLibrary& files, const std::string& interpreter) {
    std::string program = cv::test::readFile(files.program);
    const std::string loader = "/lib64/ld-linux-x86-64.so.2";
    const auto at = program.find(loader + '\0');
    ASSERT_NE(at, std::string::npos) << "the program's interpreter is another";
    ASSERT_LE(interpreter.size(), loader.size());
    program.replace(at, loader.size(),
                    interpreter + std::string(loader.size() - interpreter.size(), '\0'));
    cv::test::writeFile(files.program, program);
}

void expectNotStartedAsItsLoaderDidNotNameThem(const CodeAndItsLibrary& files,
                                               const std::string& loader) {
    std::string error;
    EXPECT_EQ(runAndWait(files.program, {}, "", &error), std::nullopt);

    EXPECT_NE(error.find(" that " + files.program +
                         " needs: cannot tell which folders the loader " + loader +
                         " searches: it did not name them"),
              std::string::npos)
        << error;
    EXPECT_FALSE(files.ranIn(files.dir.path()));
}

TEST(LoaderSubfolders, AProgramWhoseLoaderDoesNotNameThemIsNotStarted) {
    const CodeAndItsLibrary files;
    const std::string silent = "/bin/true";
    giveLoader(files, silent);

    expectNotStartedAsItsLoaderDidNotNameThem(files, silent);
}

// A subfolder is a folder inside the search folder: an answer that names one outside it, or the
// search folder again, is no answer.
TEST(LoaderSubfolders, AProgramWhoseLoaderNamesAPlaceOutsideTheSearchFolderIsNotStarted) {
    for (const char* subfolder : {"..", "../lib64", "x86_64/../..", ".", "x86_64//tls"}) {
        SCOPED_TRACE(subfolder);
        const CodeAndItsLibrary files;
        // Short enough to stand for the real loader's path; a new one each time, as the answer
        // of each loader is kept.
        const TempDir loaderFolder("/tmp");
        const std::string loader = loaderFolder.file("ld");
        const std::string probe = "/dev/null/cv-loader-probe";
        cv::test::writeFile(loader, "#!/bin/sh\nprintf '      search path=" + probe +
                                        "/x86_64:" + probe + "/" + subfolder + ":" + probe +
                                        "\\t\\t(LD_LIBRARY_PATH)\\n' >&2\n");
        ASSERT_EQ(::chmod(loader.c_str(), 0700), 0);
        giveLoader(files, loader);

        expectNotStartedAsItsLoaderDidNotNameThem(files, loader);
    }
}

} // namespace
} // namespace cv::platform
