/*
 * Tests loading shared libraries by path, looking up their exports, and finding modules that are
 * already loaded. Most cases build files in a TempDir and expect loadLibrary to answer a null
 * handle with an error naming why. Refused cases include relative paths, files or folders that
 * others may write, files of another user, links into open folders, libraries beside the code that
 * break the same rules, and paths holding '$'. Tests that hand entries to another user skip
 * themselves without root, except one case in the refusal table. The fixture version_probe.so
 * exports CheckVersion answering 5000, and version_five.so answers 5, so each call shows which of
 * the two was loaded.
 */
#include "cv/platform/library.h"

#include "../fixtures/beside/code_with_library_beside.h"
#include "folder_swapper.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace cv::platform {
namespace {

using cv::test::TempDir;

// A private copy of the fixture library, so that the permissions of the build tree do not
// matter.
std::string copyOfProbe(const TempDir& dir, const std::string& name) {
    // The copy is set to 0755, so only its owner may write it, and a case can then loosen that one
    // setting.
    const std::string copy = dir.file(name);
    std::filesystem::copy_file(cv::test::fixtureFile("version_probe.so"), copy);
    chmod(copy.c_str(), 0755);
    return copy;
}

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(Library, LoadsBindsAndCallsAnExport) {
    TempDir dir;
    const LoadedLibrary library = loadLibrary(copyOfProbe(dir, "version_probe.so"));
    ASSERT_NE(library.handle, nullptr) << library.error;
    EXPECT_TRUE(library.error.empty());

    using CheckVersion = int (*)();
    // findSymbol answers an untyped pointer, which has to be cast to the export's real type before
    // it is called.
    auto checkVersion = reinterpret_cast<CheckVersion>(findSymbol(library.handle, "CheckVersion"));
    ASSERT_NE(checkVersion, nullptr);
    EXPECT_EQ(checkVersion(), 5000);
    // An export the library lacks, or a null handle, gives a null pointer and no crash.
    EXPECT_EQ(findSymbol(library.handle, "MakeSettle"), nullptr);
    EXPECT_EQ(findSymbol(nullptr, "CheckVersion"), nullptr);

    freeLibrary(library.handle);
}

TEST(Library, RefusesWhatMustNotBeLoaded) {
    const struct {
        const char* name;
        std::function<std::string(const TempDir&)> candidate;
        // A part that loadLibrary's error must contain for the case to pass.
        std::string errorPart;
    } cases[] = {
        {"empty path", [](const TempDir&) { return std::string(); }, "relative path"},
        {"relative path", [](const TempDir&) { return std::string("version_probe.so"); },
         "relative path"},
        {"dot path", [](const TempDir&) { return std::string("./version_probe.so"); },
         "relative path"},
        {"missing file", [](const TempDir& dir) { return dir.file("missing.so"); }, "not found"},
        {"text file",
         [](const TempDir& dir) {
             cv::test::writeFile(dir.file("x.so"), "not a library\n");
             return dir.file("x.so");
         },
         "x.so: "},
        {"file others can write",
         [](const TempDir& dir) {
             const std::string copy = copyOfProbe(dir, "version_probe.so");
             chmod(copy.c_str(), 0757);
             return copy;
         },
         "may be written"},
        {"file the group can write",
         [](const TempDir& dir) {
             const std::string copy = copyOfProbe(dir, "version_probe.so");
             chmod(copy.c_str(), 0775);
             return copy;
         },
         "may be written"},
        {"file of another user",
         [](const TempDir& dir) {
             const std::string copy = copyOfProbe(dir, "version_probe.so");
             EXPECT_EQ(chown(copy.c_str(), 65534, 65534), 0);
             return copy;
         },
         "belongs to another user"},
        {"folder others can write",
         [](const TempDir& dir) {
             std::filesystem::create_directory(dir.file("open"));
             chmod(dir.file("open").c_str(), 0777);
             return copyOfProbe(dir, "open/version_probe.so");
         },
         "folder"},
        {"link into a folder others can write",
         [](const TempDir& dir) {
             std::filesystem::create_directory(dir.file("open"));
             chmod(dir.file("open").c_str(), 0777);
             const std::string target = copyOfProbe(dir, "open/version_probe.so");
             std::filesystem::create_directory(dir.file("closed"));
             // The link stands in a closed folder, but it leads into an open one, so the checks
             // have to follow the link to its target.
             std::filesystem::create_symlink(target, dir.file("closed/version_probe.so"));
             return dir.file("closed/version_probe.so");
         },
         "folder"},
    };
    // Each case gets a fresh TempDir, so a file made by one case cannot pass or fail another.
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = c.candidate(dir);
        const LoadedLibrary library = loadLibrary(path);
        EXPECT_EQ(library.handle, nullptr) << c.name;
        EXPECT_NE(library.error.find(c.errorPart), std::string::npos)
            << c.name << ": " << library.error;
        // dlopen of an empty name would answer with the program itself.
        if (!path.empty()) {
            // RTLD_NOLOAD only asks whether the file is already loaded, which shows that the
            // refusal left nothing loaded behind it.
            EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
                << c.name << " was loaded";
        }
    }
}

// Another user who may rename the entries of a folder on the library's way swaps the library's
// folder with one of their own while it is loaded again and again: checking the folders near
// the library and then loading it by its path again loaded theirs now and then.
TEST(Library, AFolderSwappedOnTheLibrarysWayNeverLoadsAnotherUsersLibrary) {
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    TempDir work;
    // Only "A" is opened to everyone, so the other user can rename the entries of that one folder
    // and of no other on the way.
    ASSERT_EQ(chmod(work.path().c_str(), 0755), 0);
    for (const char* folder : {"A", "A/home", "A/theirs"})
        ASSERT_TRUE(std::filesystem::create_directory(work.file(folder)));
    ASSERT_EQ(chmod(work.file("A").c_str(), 0777), 0);
    const std::string ours = copyOfProbe(work, "A/home/probe.so");
    const std::string theirs = work.file("A/theirs/probe.so");
    // Their copy answers 5 where ours answers 5000, so every successful load shows whose file it
    // was.
    std::filesystem::copy_file(cv::test::fixtureFile("version_five.so"), theirs);
    for (const std::string& path : {work.file("A/theirs"), theirs})
        ASSERT_EQ(chown(path.c_str(), cv::test::FolderSwapper::OtherUser,
                        cv::test::FolderSwapper::OtherUser),
                  0);

    // The swapper runs while the loop does, swapping "A/home" with the other user's folder.
    const cv::test::FolderSwapper swapper(work.file("A/home"), work.file("A/theirs"));
    ASSERT_EQ(swapper.error(), "");
    int loadedOurs = 0, loadedTheirs = 0, refused = 0;
    // The loop stops after 10000 attempts or 90 seconds, whichever comes first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // A load is quicker than a start, and its window for a swap narrower: more attempts.
    for (int attempt = 0; attempt < 10000 && std::chrono::steady_clock::now() < deadline;
         ++attempt) {
        const LoadedLibrary library = loadLibrary(ours);
        // A refusal is not a failure here: only loading their file fails the test.
        if (!library.handle) {
            ++refused;
            continue;
        }
        using CheckVersion = int (*)();
        const auto version =
            reinterpret_cast<CheckVersion>(findSymbol(library.handle, "CheckVersion"))();
        // Picks which counter goes up from the version the loaded file reports.
        ++(version == 5 ? loadedTheirs : loadedOurs);
        freeLibrary(library.handle);
    }
    EXPECT_EQ(loadedTheirs, 0) << "their library was loaded " << loadedTheirs << " times; ours "
                               << loadedOurs << ", refused " << refused;
}

TEST(Library, TheLibrariesItFindsBesideItFollowTheSameRule) {
    const struct {
        const char* name;
        mode_t besideMode;
        const char* errorPart; // empty: loaded
    } cases[] = {
        {"a library beside it that nobody else may change", 0755, ""},
        {"a library beside it that others may write", 0757, "may be written by others"},
        {"a library beside it that its group may write", 0775, "may be written by others"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::test::CodeWithALibraryBesideIt files("needs_beside.so");
        // Only the mode of the library beside the code differs from case to case; the code itself
        // keeps the fixture's mode.
        ASSERT_EQ(chmod(files.beside.c_str(), c.besideMode), 0);
        const LoadedLibrary library = loadLibrary(files.code);
        // An empty errorPart means the load must succeed.
        if (*c.errorPart == '\0') {
            ASSERT_NE(library.handle, nullptr) << library.error;
            using CheckVersion = int (*)();
            EXPECT_EQ(reinterpret_cast<CheckVersion>(findSymbol(library.handle, "CheckVersion"))(),
                      42);
            EXPECT_TRUE(files.besideRan());
            freeLibrary(library.handle);
            continue;
        }
        EXPECT_EQ(library.handle, nullptr);
        // The error must name both the library beside it and the code that needs it, so a refusal
        // can be traced to that dependency.
        EXPECT_NE(library.error.find("libcv_fixture_beside.so that " + files.code + " needs"),
                  std::string::npos)
            << library.error;
        EXPECT_NE(library.error.find(c.errorPart), std::string::npos) << library.error;
        // The refusal must come before any code of the library beside it has run.
        EXPECT_FALSE(files.besideRan());
    }
}

// A home unpacked with the owners of an archive kept: another user owns a library beside a
// library of root's, and may have put code of theirs in it.
TEST(Library, AnotherUsersLibraryBesideItNeverRuns) {
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    const cv::test::CodeWithALibraryBesideIt files("needs_beside.so");
    // Hands the library beside the code to another user; root keeps owning the code that needs it.
    ASSERT_EQ(chown(files.beside.c_str(), cv::test::FolderSwapper::OtherUser,
                    cv::test::FolderSwapper::OtherUser),
              0);
    const LoadedLibrary library = loadLibrary(files.code);
    EXPECT_EQ(library.handle, nullptr);
    EXPECT_NE(library.error.find("the file " + files.beside + " belongs to another user (" +
                                 std::to_string(cv::test::FolderSwapper::OtherUser) + ")"),
              std::string::npos)
        << library.error;
    EXPECT_FALSE(files.besideRan());
    // The library is freed in case the load succeeded, so a failing run leaves nothing loaded.
    if (library.handle)
        freeLibrary(library.handle);
}

// The loader puts in $PLATFORM, $LIB and $ORIGIN wherever a path names them: a home at such a
// path would load whatever another user put where the variable leads.
TEST(Library, APathTheLoaderWouldExpandIsNeverLoaded) {
    TempDir dir;
    // getauxval(AT_PLATFORM) gives the text the loader would put in for $PLATFORM.
    const std::string platform = reinterpret_cast<const char*>(getauxval(AT_PLATFORM));
    // Two folders are made: one literally named "$PLATFORM", and one named as the loader would
    // expand it, which holds the copy answering 5.
    for (const std::string& folder : {dir.file("$PLATFORM"), dir.file(platform)})
        ASSERT_TRUE(std::filesystem::create_directory(folder)) << folder;
    const std::string path = copyOfProbe(dir, "$PLATFORM/probe.so");
    std::filesystem::copy_file(cv::test::fixtureFile("version_five.so"),
                               dir.file(platform + "/probe.so"));
    // Both spellings the loader expands, $PLATFORM and ${PLATFORM}, must be refused.
    for (const std::string& candidate : {path, dir.file("${PLATFORM}/probe.so")}) {
        const LoadedLibrary library = loadLibrary(candidate);
        EXPECT_EQ(library.handle, nullptr) << candidate;
        // The error must quote the '$' that caused the refusal.
        EXPECT_NE(library.error.find("'$'"), std::string::npos) << library.error;
        if (library.handle)
            freeLibrary(library.handle);
    }
}

TEST(Library, FindsALoadedModuleByFileNameIgnoringCase) {
    TempDir dir;
    const std::string path = copyOfProbe(dir, "Version_Probe.so");
    // Before loading, the lookup finds nothing.
    EXPECT_EQ(loadedModulePath("VERSION_PROBE.SO"), std::nullopt);
    // The lookup must not have loaded the file itself, which RTLD_NOLOAD confirms.
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "loaded by asking";

    const LoadedLibrary library = loadLibrary(path);
    ASSERT_NE(library.handle, nullptr) << library.error;
    // The name is matched ignoring case, and the answer is the full path it was loaded from.
    EXPECT_EQ(loadedModulePath("VERSION_PROBE.SO"), path);
    // Only the whole file name matches; a name without the ".so" ending does not.
    EXPECT_EQ(loadedModulePath("version_probe"), std::nullopt);
    freeLibrary(library.handle);
}

// A host may load a module by a relative name and change its folder later; the module's path
// (the home folder is taken from it) must still name the file that was loaded.
TEST(Library, AModuleLoadedByARelativeNameIsFoundByItsFullPath) {
    TempDir dir;
    const std::string path = copyOfProbe(dir, "Version_Probe.so");
    const std::filesystem::path before = std::filesystem::current_path();
    // The module is loaded by a name relative to this folder, and the folder is then changed to
    // "/" before the lookup. A path built from the relative name would then name the wrong file.
    std::filesystem::current_path(dir.path());
    void* handle = dlopen("./Version_Probe.so", RTLD_NOW | RTLD_LOCAL);
    std::filesystem::current_path("/");
    const auto found = loadedModulePath("version_probe.so");
    // The old folder is restored before any assertion, so a failure cannot leave later tests in
    // "/".
    std::filesystem::current_path(before);
    ASSERT_NE(handle, nullptr) << dlerror();
    dlclose(handle);

    // The lookup's answer is compared with the canonical path, since the TempDir's own path may
    // pass through links.
    EXPECT_EQ(found, std::filesystem::canonical(path).string());
}

TEST(Library, TheProgramItselfIsALoadedModule) {
    const std::string program = programPath();
    ASSERT_FALSE(program.empty());
    // programPath answers an absolute path.
    EXPECT_EQ(program.front(), '/');
    const std::string fileName = program.substr(program.rfind('/') + 1);
    EXPECT_EQ(fileName, "platform_library_test");
    // Looking up the program's file name in upper case finds the program's own path.
    EXPECT_EQ(loadedModulePath(upper(fileName)), program);
}

} // namespace
} // namespace cv::platform
