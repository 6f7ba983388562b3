/*
 * Checks TModuleLibLoader: Load opens the named file, changes the working folder to the library's
 * and calls the OnLoadChange handler, whose result decides whether Load succeeds. Each failure is
 * kept in LastError, passed to OnMessage with the display name (the file's base name by default)
 * and a ";" in front, and shown once as an Error box with an Abort button. VersionedLibrary binds
 * its exports through a TExportTable: the version check comes first, and if it fails no other
 * export is bound. Unloading calls the same handler with false, and the handler clears the bound
 * pointers.
 */
#include "cv/lib_loader.h"

#include "cv/platform/message_box.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

using cv::TModuleLibLoader;

// A binding as the server and the manager write theirs: required and optional exports and a
// version check in the load handler.
class VersionedLibrary : public TModuleLibLoader {
public:
    // Registers MakePayment as required and MakeSettle as optional before anything is loaded; the
    // table fills both pointers only when the handler runs Bind.
    explicit VersionedLibrary(int wantedVersion) : wantedVersion_(wantedVersion) {
        exports_.Required(MakePayment, "MakePayment");
        exports_.Optional(MakeSettle, "MakeSettle");
        OnLoadChange = [this](bool loaded) {
            // On unload the event is "unbind while bound" when CheckVersion is still set, which
            // shows whether the handler runs before the table clears the pointers.
            events.push_back(loaded ? "bind" : CheckVersion ? "unbind while bound" : "unbind");
            // Bind's result becomes the handler's result and so decides Load. The lambda is the
            // version gate: a missing CheckVersion or a different number sets "*** Wrong version"
            // and refuses, and the tests show MakePayment then stays null.
            return exports_.Bind(*this, loaded, [this] {
                if (CheckVersion && CheckVersion() == wantedVersion_)
                    return true;
                SetError("*** Wrong version");
                return false;
            });
        };
    }
    // Unloads while this object's fields and handler still exist, so the handler can run and clear
    // them; the last tests show it runs even when nothing was ever loaded.
    ~VersionedLibrary() override { Unload(); }

    // Declared before exports_, which is built from it; members initialise in declaration order,
    // and the table sets this field when it binds the version export.
    cv::TExportTable::VersionCheck* CheckVersion = nullptr;
    int (*MakePayment)() = nullptr;
    int (*MakeSettle)() = nullptr;
    std::vector<std::string> events;

private:
    int wantedVersion_;
    cv::TExportTable exports_{CheckVersion};
};

class LibLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Load changes the process's working folder, so the starting folder is kept here and
        // restored in TearDown, where later tests rely on it.
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        startFolder = buffer;
        // Every box is recorded and answered with Abort, so no dialog waits for a user and the
        // tests can count the boxes.
        cv::platform::setMessageBoxAnswerer([this](const cv::platform::MessageBoxRequest& box) {
            boxes.push_back(box);
            return cv::platform::MessageResult::Abort;
        });
    }
    void TearDown() override {
        cv::platform::setMessageBoxAnswerer({});
        ASSERT_EQ(chdir(startFolder.c_str()), 0);
    }
    void collectMessages(TModuleLibLoader& loader) {
        loader.OnMessage = [this](const std::string& text) { messages.push_back(text); };
    }

    std::string startFolder;
    std::vector<cv::platform::MessageBoxRequest> boxes;
    std::vector<std::string> messages;
};

TEST_F(LibLoaderTest, MissingOrEmptyFileIsReportedAndShown) {
    TModuleLibLoader loader;
    collectMessages(loader);
    // A loader built with no file name fails, and its message ends with the empty name after " -
    // ".
    EXPECT_FALSE(loader.Load());
    EXPECT_EQ(loader.LastError(), "*** Library NOT found - ");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].textCp1252, "*** Library NOT found - ");
    EXPECT_EQ(boxes[0].dialogType, cv::platform::MessageDialogType::Error);
    EXPECT_EQ(boxes[0].buttons, cv::platform::MessageButton::Abort);
    EXPECT_FALSE(loader.IsLoaded());
}

TEST_F(LibLoaderTest, AFileThatIsNoLibraryFailsWithHandleZero) {
    cv::test::TempDir folder;
    const std::string path = folder.file("CV_Extern.so");
    cv::test::writeFile(path, "this is text");
    TModuleLibLoader loader(path);
    collectMessages(loader);
    EXPECT_FALSE(loader.Load());
    // The system's reason follows, as the loader's first report gave it.
    ASSERT_GE(messages.size(), 2u);
    // The second-to-last message is the loader's first report of the system's reason; cutting off
    // the "CV_Extern.so;*** " prefix leaves only that reason, which names the path.
    const std::string reason =
        messages[messages.size() - 2].substr(std::strlen("CV_Extern.so;*** "));
    EXPECT_NE(reason.find(path), std::string::npos) << reason;
    EXPECT_EQ(loader.LoadFailure(), reason);
    // The "(0)" is the handle the failed open gave; the same text goes to the last message, yet
    // only one box was shown for the two reports.
    EXPECT_EQ(loader.LastError(), "*** Load Library FAILED (0) - " + path + " - " + reason);
    EXPECT_EQ(messages.back(),
              "CV_Extern.so;*** Load Library FAILED (0) - " + path + " - " + reason);
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(LibLoaderTest, BindingReportsMissingExportsAndDecidesTheLoad) {
    VersionedLibrary library(5);
    library.SetFileName(cv::test::fixtureFile("version_five.so"));
    library.SetDisplayName("Extern terminal");
    collectMessages(library);
    EXPECT_TRUE(library.Load());
    EXPECT_TRUE(boxes.empty());
    // The fixture's MakePayment returns 1; the missing optional MakeSettle stays null and adds no
    // message.
    EXPECT_EQ(library.MakePayment(), 1);
    EXPECT_EQ(library.MakeSettle, nullptr);
    EXPECT_TRUE(messages.empty()) << "an optional export is looked up quietly";

    // An explicit GetProc, unlike an optional binding, reports the missing name, with the display
    // name in front.
    EXPECT_EQ(library.GetProc("MakeSettle"), nullptr);
    EXPECT_EQ(messages.back(), "Extern terminal;*** GetProcAddress (MakeSettle) NOT found");
}

TEST_F(LibLoaderTest, AVersionMismatchFailsButStaysLoaded) {
    VersionedLibrary library(6);
    library.SetFileName(cv::test::fixtureFile("version_five.so"));
    EXPECT_FALSE(library.Load());
    // A version refusal leaves the library open: Load returns false, IsLoaded stays true, and the
    // handler's own error text is what LastError and the single box show.
    EXPECT_TRUE(library.IsLoaded());
    EXPECT_EQ(library.LastError(), "*** Wrong version");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].textCp1252, "*** Wrong version");
}

TEST_F(LibLoaderTest, TheVersionIsFoundUnderItsOldNameTooAndGatesEveryOtherExport) {
    VersionedLibrary legacy(5);
    legacy.SetFileName(cv::test::fixtureFile("fixture_plugin_legacy.so"));
    EXPECT_TRUE(legacy.Load());
    // This fixture exports the version check under the name "1000" rather than its usual name, and
    // binding still finds it.
    EXPECT_NE(legacy.CheckVersion, nullptr) << "the version exported as \"1000\"";

    VersionedLibrary refused(6);
    refused.SetFileName(cv::test::fixtureFile("version_five.so"));
    EXPECT_FALSE(refused.Load());
    EXPECT_NE(refused.CheckVersion, nullptr);
    EXPECT_EQ(refused.MakePayment, nullptr) << "nothing else is bound for a refused version";
    // Unload runs the handler with false, and only then is the version pointer cleared.
    refused.Unload();
    EXPECT_EQ(refused.CheckVersion, nullptr);
}

TEST_F(LibLoaderTest, NewFileNameUnloadsFirstAndTheHandlerSeesTheLibraryStillBound) {
    VersionedLibrary library(5);
    library.SetFileName(cv::test::fixtureFile("version_five.so"));
    ASSERT_TRUE(library.Load());
    // Giving a loaded library a new name unloads it and returns true. The handler saw CheckVersion
    // still set during that unload, and renaming an unloaded library returns false.
    EXPECT_TRUE(library.SetFileName("/nowhere/other.so"));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.events, (std::vector<std::string>{"bind", "unbind while bound"}));
    EXPECT_FALSE(library.SetFileName("/nowhere/third.so")) << "nothing was loaded";
}

TEST_F(LibLoaderTest, DestroyingAnObjectThatNeverLoadedStillReportsUnload) {
    std::vector<std::string> seen;
    {
        VersionedLibrary library(5);
        // Replaces the handler built in the constructor; the destructor's Unload still calls it
        // once with false, although Load was never called.
        library.OnLoadChange = [&seen](bool loaded) {
            seen.push_back(loaded ? "load" : "unload");
            return true;
        };
    }
    EXPECT_EQ(seen, std::vector<std::string>{"unload"});
}

TEST_F(LibLoaderTest, LoadChangesToTheLibrarysFolder) {
    TModuleLibLoader loader(cv::test::fixtureFile("version_five.so"));
    ASSERT_TRUE(loader.Load());
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    // After a successful Load the working folder is the fixture folder. A slash is appended to
    // both sides so that the comparison is of the same form.
    EXPECT_EQ(std::string(buffer) + "/", std::string(CV_TEST_FIXTURE_DIR) + "/");
}

TEST_F(LibLoaderTest, ErrorsWithoutALibraryAndClearing) {
    TModuleLibLoader loader;
    collectMessages(loader);
    loader.SetDisplayName("VIM");
    // With no library, GetProc reports "Library Not Loaded" together with the missing name, while
    // GetProcQuiet returns null and adds no message.
    EXPECT_EQ(loader.GetProc("MakePayment"), nullptr);
    EXPECT_EQ(messages.back(),
              "VIM;*** Library Not Loaded -- GetProcAddress (MakePayment) NOT found");
    EXPECT_EQ(loader.GetProcQuiet("MakePayment"), nullptr);
    EXPECT_EQ(messages.size(), 1u);
    // Setting an empty error clears HasError and sends nothing to OnMessage.
    loader.SetError("");
    EXPECT_FALSE(loader.HasError());
    EXPECT_EQ(messages.size(), 1u);
}

} // namespace
