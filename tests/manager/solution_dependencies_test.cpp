// Component dependencies of a payment solution: presence, registration look-up, and
// registration through CV_Installer and the registration tools.
#include "solution_dependencies.h"

#include "cv/home.h"
#include "cv/platform/component.h"
#include "cv/platform/files.h"
#include "cv/platform/library.h"
#include "cv/platform/message_box.h"
#include "cv/platform/registry.h"

#include "../fixtures/libraries/component_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace cv::manager {
namespace {

using cv::platform::Registry;
using cv::platform::RegistryRoot;
using cv::test::kFixtureClassId;
using cv::test::kFixtureTypeLibraryId;

// A second class identifier, distinct from the fixture's. Nothing is registered under it unless a
// test writes its keys, so look-ups by it find nothing by default.
constexpr const char* kOtherClassId = "{0C8E57A1-93F2-4B6D-8E21-7A5B4C3D2E10}";

// Returns a new handle on the classes root each time it is called. Tests use it to write, read and
// delete class and type-library keys directly.
Registry classesRoot() {
    return Registry(RegistryRoot::ClassesRoot);
}

// Each test gets two temporary folders: the solution folder and a second one that tests use as the
// home. It also gets a message box recorder built with Abort as its answer, and a list of every
// text the registration reports.
class Dependencies : public ::testing::Test {
protected:
    // Clears any HomeOfCorvane a test set. Without this, files in one test's second folder could
    // count as present in the next test.
    ~Dependencies() override { unsetenv("HomeOfCorvane"); }

    // The trailing slash gives the folder form that LocateFile, IsPresent and AllPresent are given
    // as their folder argument.
    std::string solutionFolder() const { return solution.path() + "/"; }
    // Copies the loadable fixture component under a new name. It returns the copy's path, which
    // tests compare with the registered path afterwards.
    std::string copyComponent(const cv::test::TempDir& folder, const std::string& name) const {
        return cv::test::privateCopy(cv::test::fixtureFile("component_fixture.so"),
                                     folder.file(name));
    }
    // RegisterDependencies with the installer of the home directory, recording what it
    // reports.
    bool registerAll(const TPaymentSolutionDependecyHolder& holder,
                     const std::string& home = cv::test::homeFile("")) {
        // Every reported text is appended, empty ones included, so tests can compare the whole
        // sequence of reports.
        return RegisterDependencies(holder, solutionFolder(), home,
                                    [this](const std::string& text) { errors.push_back(text); });
    }

    cv::test::TempDir solution;
    cv::test::TempDir elsewhere;
    // Collects the text of each message box in `texts`, so tests can check how many boxes were
    // shown and what they said.
    cv::test::MessageBoxRecorder boxes{cv::platform::MessageResult::Abort};
    std::vector<std::string> errors;
};

// An empty holder passes both checks vacuously and leaves no failed name. Even so,
// HasCompleteDependency stays false for it.
TEST_F(Dependencies, ASolutionWithoutDependenciesPassesBothChecks) {
    TPaymentSolutionDependecyHolder holder;
    EXPECT_TRUE(holder.Empty());
    EXPECT_TRUE(holder.AllPresent(solutionFolder()));
    EXPECT_TRUE(holder.AllRegistered());
    EXPECT_EQ(holder.FailedName(), "");
    EXPECT_FALSE(holder.HasCompleteDependency());
}

TEST_F(Dependencies, PresenceIsTheFileInTheFolderOrInTheHomeOfCorvaneOrARegistrationElsewhere) {
    cv::test::writeFile(solution.file("KX_Here.so"), "");
    cv::test::writeFile(elsewhere.file("KX_Home.so"), "");
    const std::string registered = copyComponent(elsewhere, "KX_Registered.so");
    ASSERT_TRUE(cv::platform::registerAssembly(
        registered, {{kFixtureClassId, cv::test::kFixtureClassName, nullptr}}, true));
    setenv("HomeOfCorvane", elsewhere.path().c_str(), 1);

    // `located` is the path LocateFile leaves behind. When the file is in the solution folder, it
    // is that file, under its real spelling even when asked for as kx_here.SO. Otherwise it is the
    // candidate in HomeOfCorvane, even when that file is missing too, as for KX_Nowhere. An empty
    // file name leaves the path empty and counts as present and registered. A present file under
    // an unregistered class, like KX_Here with kOtherClassId, is present but not registered.
    const struct {
        const char* fileName;
        const char* guid;
        bool present;
        bool registered;
        std::string located; // where LocateFile looked last
    } cases[] = {
        {"KX_Here.so", "", true, true, solution.file("KX_Here.so")},
        {"kx_here.SO", "", true, true, solution.file("KX_Here.so")},
        {"KX_Home.so", "", true, true, elsewhere.file("KX_Home.so")},
        {"KX_Nowhere.so", "", false, true, elsewhere.file("KX_Nowhere.so")},
        {"", kOtherClassId, true, true, ""},
        {"KX_Registered.so", kFixtureClassId, true, true, elsewhere.file("KX_Registered.so")},
        {"KX_Unregistered.so", kOtherClassId, false, false, elsewhere.file("KX_Unregistered.so")},
        {"KX_Here.so", kOtherClassId, true, false, solution.file("KX_Here.so")},
    };
    for (const auto& c : cases) {
        // The trace names the file and identifier, so a failing row can be told apart from the
        // others.
        SCOPED_TRACE(c.fileName + std::string(" ") + c.guid);
        TPaymentSolutionDependsOn dependency(c.fileName);
        dependency.Guid = c.guid;
        dependency.Kind = kDependencyAssemblyClass;
        std::string path;
        dependency.LocateFile(solutionFolder(), path);
        EXPECT_EQ(path, c.located);
        EXPECT_EQ(dependency.IsPresent(solutionFolder()), c.present);
        EXPECT_EQ(dependency.IsRegistered(), c.registered);
    }

    // With no home variable, LocateFile fails. The path falls back to the solution-folder
    // candidate, although that file does not exist.
    unsetenv("HomeOfCorvane");
    TPaymentSolutionDependsOn atHome("KX_Home.so");
    std::string path;
    EXPECT_FALSE(atHome.LocateFile(solutionFolder(), path));
    EXPECT_EQ(path, solution.file("KX_Home.so"));

    // The home that Set Home stored for the user counts as the variable does.
    Registry user(RegistryRoot::CurrentUser);
    // The home stored under the user environment key is found while the variable is unset.
    ASSERT_TRUE(user.writeString(cv::UserEnvironmentKey, cv::HomeOfCorvaneName, elsewhere.path()));
    EXPECT_TRUE(atHome.LocateFile(solutionFolder(), path));
    EXPECT_EQ(path, elsewhere.file("KX_Home.so"));
    // Removes the stored home, so later tests see no home at all.
    user.deleteValue(cv::UserEnvironmentKey, cv::HomeOfCorvaneName);
}

TEST_F(Dependencies, TheRegisteredPathFollowsTheRegistrationForm) {
    Registry classes = classesRoot();
    const std::string serverKey = cv::platform::componentServerKey(kOtherClassId);
    const std::string programFolder = cv::platform::folderOf(cv::platform::programPath());
    const struct {
        const char* name;
        std::uint8_t kind;
        std::vector<std::pair<std::string, std::string>> values; // name, text under serverKey
        std::string typeLibraryPath;                             // empty: no type library key
        std::string expected;
    } cases[] = {
        {"not registered", kDependencyAssemblyClass, {}, "", ""},
        {"code base",
         kDependencyAssemblyClass,
         {{"CodeBase", "FILE:///opt/cv/KX_Nets.so"}, {"Class", "Nets.Terminal"}},
         "",
         "/opt/cv/KX_Nets.so"},
        {"class without code base",
         kDependencyAssemblyClass,
         {{"Class", "Nets.Terminal"}},
         "",
         programFolder + "KX_Nets.so"},
        {"key without values", kDependencyAssemblyClass, {{"ThreadingModel", "Both"}}, "", ""},
        {"type library", kDependencyTypeLibrary, {}, "/opt/cv/KX_Nets.so", "/opt/cv/KX_Nets.so"},
        {"type library asked, class registered",
         kDependencyTypeLibrary,
         {{"CodeBase", "file:///opt/cv/KX_Nets.so"}},
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both trees are cleared before each case, so keys written by an earlier row cannot change
        // this row's answer.
        classes.deleteKey("CLSID");
        classes.deleteKey("TypeLib");
        for (const auto& [name, value] : c.values)
            ASSERT_TRUE(classes.writeString(serverKey, name, value));
        // An empty typeLibraryPath means the row has no type-library key at all.
        if (!c.typeLibraryPath.empty()) {
            ASSERT_TRUE(classes.writeString(cv::platform::typeLibraryKey(kOtherClassId), "",
                                            c.typeLibraryPath));
        }
        TPaymentSolutionDependsOn dependency("KX_Nets.so");
        dependency.Guid = kOtherClassId;
        dependency.Kind = c.kind;
        EXPECT_EQ(dependency.GetRegisteredPath(), c.expected);
        // None of these files exists.
        EXPECT_FALSE(dependency.IsRegistered());
    }
    // A look-up never creates a key.
    classes.deleteKey("CLSID");
    TPaymentSolutionDependsOn dependency("KX_Nets.so");
    dependency.Guid = kOtherClassId;
    // The result is ignored here. Only the key tree afterwards is checked.
    dependency.GetRegisteredPath();
    EXPECT_FALSE(classes.keyExists("CLSID"));
}

TEST_F(Dependencies, TheChecksStopAtTheFirstFailureAndNameIt) {
    cv::test::writeFile(solution.file("KX_First.so"), "");
    TPaymentSolutionDependecyHolder holder;
    holder.Add("KX_First.so", kFixtureClassId, kDependencyAssemblyClass);
    holder.Add("KX_Second.so", kOtherClassId, kDependencyAssemblyClass);
    EXPECT_EQ(holder.Count(), 2u);
    EXPECT_EQ(holder.Item(1).FileName, "KX_Second.so");
    EXPECT_TRUE(holder.HasCompleteDependency());

    // KX_First is in the solution folder and KX_Second is nowhere, so the presence check fails on
    // the second entry and names it.
    EXPECT_FALSE(holder.AllPresent(solutionFolder()));
    EXPECT_EQ(holder.FailedName(), "KX_Second.so");
    // Neither class is registered, so the registration check fails on the first entry. Its name
    // replaces the one the presence check left.
    EXPECT_FALSE(holder.AllRegistered());
    EXPECT_EQ(holder.FailedName(), "KX_First.so");

    cv::test::writeFile(solution.file("KX_Second.so"), "");
    // A passing check resets the failed name to "".
    EXPECT_TRUE(holder.AllPresent(solutionFolder()));
    EXPECT_EQ(holder.FailedName(), "");
}

TEST_F(Dependencies, TheInstallerCommandLinesAreThoseOfTheInstaller) {
    // The library installer gets the path as a single argument, space included. The assembly
    // installer gets /ASM, the path and /codebase, in that order.
    EXPECT_EQ(LibraryInstallerArguments("/opt/cv/Pay API.so"),
              std::vector<std::string>{"/opt/cv/Pay API.so"});
    EXPECT_EQ(AssemblyInstallerArguments("/opt/cv/KX_VIM.so"),
              (std::vector<std::string>{"/ASM", "/opt/cv/KX_VIM.so", "/codebase"}));
}

TEST_F(Dependencies, RegistersALibraryAndAnAssemblyThroughTheInstaller) {
    const std::string library = copyComponent(solution, "paypointAPI.so");
    TPaymentSolutionDependecyHolder holder;
    // The name is given in a different case from the copied file. The registered path must still
    // be the copy's real path.
    holder.Add("PAYPOINTAPI.so", kFixtureTypeLibraryId, kDependencyTypeLibrary);
    ASSERT_FALSE(holder.AllRegistered());

    EXPECT_TRUE(registerAll(holder));
    EXPECT_TRUE(holder.AllRegistered());
    EXPECT_EQ(holder.Item(0).GetRegisteredPath(), library);
    // A successful registration reports two empty texts and shows no message box.
    EXPECT_EQ(errors, (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(boxes.texts.empty());

    // The same component as an assembly class, found only in the HomeOfCorvane folder.
    const std::string assembly = copyComponent(elsewhere, "KX_Fixture.so");
    // The assembly exists only in the second folder, so it is found through HomeOfCorvane and
    // registered from there.
    setenv("HomeOfCorvane", elsewhere.path().c_str(), 1);
    TPaymentSolutionDependecyHolder assemblies;
    assemblies.Add("KX_Fixture.so", kFixtureClassId, kDependencyAssemblyClass);
    ASSERT_TRUE(assemblies.AllPresent(solutionFolder()));
    ASSERT_FALSE(assemblies.AllRegistered());
    EXPECT_TRUE(registerAll(assemblies));
    EXPECT_EQ(assemblies.Item(0).GetRegisteredPath(), assembly);
    // The CodeBase written for the class is the code-base form of the copy's path.
    EXPECT_EQ(
        classesRoot().readString(cv::platform::componentServerKey(kFixtureClassId), "CodeBase"),
        cv::platform::codeBaseOfPath(assembly));
}

TEST_F(Dependencies, AFailedRegistrationNamesOnlyTheFilesStillUnregistered) {
    const std::string good = copyComponent(solution, "KX_Fixture.so");
    // A library without self-registration stays unregistered.
    const std::string bad = cv::test::privateCopy(cv::test::fixtureFile("version_probe.so"),
                                                  solution.file("KX_Broken.so"));
    TPaymentSolutionDependecyHolder holder;
    holder.Add("KX_Fixture.so", kFixtureClassId, kDependencyAssemblyClass);
    holder.Add("KX_Broken.so", kOtherClassId, kDependencyAssemblyClass);
    holder.Add("KX_Absent.so", kOtherClassId, kDependencyAssemblyClass);
    holder.Add("KX_NoIdentifier.so", "", kDependencyAssemblyClass);

    // Of the four entries, KX_Fixture registers and only KX_Broken is named in the error. The
    // absent file and the entry without an identifier produce no message. The same text goes to
    // the second report and to the one message box.
    EXPECT_FALSE(registerAll(holder));
    EXPECT_EQ(holder.Item(0).GetRegisteredPath(), good);
    const std::string expected = "*** ERROR UNABLE TO REGISTER \r\n" + bad +
                                 "\r\n\r\n Try run application as Administrator or register "
                                 "dependency manually";
    EXPECT_EQ(errors, (std::vector<std::string>{"", expected}));
    EXPECT_EQ(boxes.texts, std::vector<std::string>{expected});
}

TEST_F(Dependencies, AnInstallerThatCannotStartLeavesTheRegistrationMissing) {
    const std::string library = copyComponent(solution, "KX_Fixture.so");
    TPaymentSolutionDependecyHolder holder;
    holder.Add("KX_Fixture.so", kFixtureClassId, kDependencyAssemblyClass);
    cv::test::TempDir emptyHome;
    // An empty folder given as the home holds no CV_Installer, so the registration cannot run.
    EXPECT_FALSE(registerAll(holder, emptyHome.path()));
    ASSERT_EQ(errors.size(), 2u);
    // The second report names the library, followed by CRLF.
    EXPECT_NE(errors[1].find(library + "\r\n"), std::string::npos) << errors[1];
    EXPECT_EQ(boxes.texts.size(), 1u);
    // RunAndWait returns false for a program that does not exist.
    EXPECT_FALSE(RunAndWait(emptyHome.file("CV_Installer"), {}));
}

} // namespace
} // namespace cv::manager
