// CV_Installer: its command line, its steps with the real registration tools, its window.
#include "installer_steps.h"
#include "installer_window.h"

#include "cv/platform/component.h"
#include "cv/platform/message_box.h"
#include "cv/platform/process.h"
#include "cv/platform/registry.h"

#include "../fixtures/libraries/component_fixture.h"
#include "test_support.h"

#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace cv::installer {
namespace {

using cv::platform::Registry;
using cv::platform::RegistryRoot;
using cv::test::kFixtureClassId;
using cv::test::kFixtureTypeLibraryId;

// Each case lists its expected parameters in the order of the struct's fields, and the five checks
// below compare them one by one.
TEST(InstallerParameters, AreTakenByTheFirstRuleTheyFit) {
    cv::test::TempDir dir;
    // The blank in this name checks that a path is taken as one whole argument.
    const std::string spaced = dir.file("Payment Component.so");
    const std::string other = dir.file("KX_Other.so");
    // Both files must exist, because the last two cases show that a path to a missing file is
    // passed over.
    cv::test::writeFile(spaced, "");
    cv::test::writeFile(other, "");
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        InstallerParameters expected;
    } cases[] = {
        {"library alone", {spaced}, {"", spaced, true, false, false}},
        {"assembly as the manager starts it",
         {"/ASM", spaced, "/codebase"},
         {"", spaced, true, true, false}},
        {"switches in lower case", {"/asm", "/s", "/u", spaced}, {"", spaced, false, true, true}},
        {"identifier", {"{ABC}", spaced}, {"{ABC}", spaced, true, false, false}},
        {"later file replaces earlier", {spaced, other}, {"", other, true, false, false}},
        {"missing file ignored",
         {spaced, dir.file("missing.so")},
         {"", spaced, true, false, false}},
        {"nothing that names a file",
         {"/codebase", dir.file("missing.so")},
         {"", "", true, false, false}},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the case name to any failure inside this iteration.
        SCOPED_TRACE(c.name);
        const InstallerParameters parsed = ParseInstallerParameters(c.arguments);
        EXPECT_EQ(parsed.Guid, c.expected.Guid);
        EXPECT_EQ(parsed.ComponentFile, c.expected.ComponentFile);
        EXPECT_EQ(parsed.CloseWhenDone, c.expected.CloseWhenDone);
        EXPECT_EQ(parsed.AssemblyMode, c.expected.AssemblyMode);
        EXPECT_EQ(parsed.ForceUnregister, c.expected.ForceUnregister);
    }
}

// The steps run in-process with the tools of the home directory on a private copy of the
// component fixture.
class InstallerRun : public ::testing::Test {
protected:
    // Runs the steps until the verdict; whether they asked to close.
    bool runSteps(std::vector<std::string> arguments,
                  const std::string& toolFolder = cv::test::homeFile("")) {
        // Each call replaces the earlier steps object, so later checks on steps see only the last
        // run.
        steps = std::make_unique<InstallerSteps>(std::move(arguments), toolFolder);
        // The spy is attached before start, so a close request sent while the steps run is
        // counted.
        QSignalSpy closing(steps.get(), &InstallerSteps::closeRequested);
        steps->start();
        // pumpUntil keeps the event loop turning for up to a minute until isDone holds; on a
        // timeout the check fails, and the count below still decides the return.
        EXPECT_TRUE(cv::test::pumpUntil([&] { return steps->isDone(); }, std::chrono::seconds(60)));
        // Exactly one close request means the steps asked to close; none, as with /S, means the
        // window would stay open.
        return closing.count() == 1;
    }
    std::string typeLibraryPath() const {
        // Gives the path registered for the fixture's type library, or empty when the registry
        // holds no such value, as after unregistering.
        return Registry(RegistryRoot::ClassesRoot)
            .readString(cv::platform::typeLibraryKey(kFixtureTypeLibraryId), "")
            .value_or("");
    }

    cv::test::TempDir dir;
    // dir is declared before component because members are initialised in declaration order, and
    // the copy is made inside dir.
    const std::string component = cv::test::privateCopy(
        cv::test::fixtureFile("component_fixture.so"), dir.file("KX_Fixture.so"));
    // Every message box is answered Ok and its text is collected in boxes.texts, so tests can
    // check which boxes appeared.
    cv::test::MessageBoxRecorder boxes{cv::platform::MessageResult::Ok};
    std::unique_ptr<InstallerSteps> steps;
};

TEST_F(InstallerRun, RegistersALibraryThatIsNotRegisteredAndChecksTheRegistry) {
    // Given the identifier of a library not yet registered, the steps register it, and the
    // registry then points at the private copy.
    EXPECT_TRUE(runSteps({kFixtureTypeLibraryId, component}));
    EXPECT_EQ(typeLibraryPath(), component);
    EXPECT_TRUE(steps->RegisterMode());
    EXPECT_EQ(steps->screen().status, "Register KX_Fixture.so - DONE");
    EXPECT_EQ(steps->screen().statusColour, StatusColour::Success);
    EXPECT_EQ(steps->screen().modePanel, "Register");
    EXPECT_EQ(steps->screen().stepPanel, component);
    EXPECT_FALSE(steps->screen().progressVisible);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(InstallerRun, UnregistersARegisteredLibraryWithoutBeingForced) {
    // The first run, without an identifier, registers; the second, with the identifier now found
    // registered, turns to unregistering without /U.
    ASSERT_TRUE(runSteps({component}));
    ASSERT_EQ(typeLibraryPath(), component);

    EXPECT_TRUE(runSteps({kFixtureTypeLibraryId, component}));
    EXPECT_FALSE(steps->RegisterMode());
    EXPECT_EQ(typeLibraryPath(), "");
    EXPECT_EQ(steps->screen().status, "UnRegister KX_Fixture.so - DONE");
}

TEST_F(InstallerRun, ForcedUnregisteringOfWhatIsNotRegisteredStillRunsAndIsDone) {
    // /U forces unregistering even though the library was never registered here.
    EXPECT_TRUE(runSteps({"/U", kFixtureTypeLibraryId, component}));
    EXPECT_FALSE(steps->RegisterMode());
    EXPECT_EQ(steps->screen().status, "UnRegister KX_Fixture.so - DONE");
}

TEST_F(InstallerRun, RegistersAnAssemblyWithItsCodeBase) {
    // In assembly mode the class identifier, not the type library, is looked up in the registry
    // afterwards.
    EXPECT_TRUE(runSteps({"/ASM", kFixtureClassId, component, "/codebase"}));
    EXPECT_EQ(steps->RegisteredPath(), component);
    EXPECT_EQ(cv::platform::registeredComponentLibrary(kFixtureClassId), component);
    EXPECT_EQ(steps->screen().status, "Register KX_Fixture.so - DONE");
}

TEST_F(InstallerRun, FailuresEndInAFailVerdict) {
    const std::string plainLibrary =
        cv::test::privateCopy(cv::test::fixtureFile("version_probe.so"), dir.file("plain.so"));
    // An empty folder gives the steps no registration tools to run.
    cv::test::TempDir noTools;
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string toolFolder;
        std::string status;
        std::vector<std::string> boxes;
    } cases[] = {
        {"library without self-registration",
         {plainLibrary},
         cv::test::homeFile(""),
         "Register plain.so - FAIL",
         {}},
        {"identifier still unregistered",
         {kFixtureTypeLibraryId, plainLibrary},
         cv::test::homeFile(""),
         "Register plain.so - FAIL",
         {}},
        {"tool missing",
         {"/ASM", component},
         noTools.path(),
         "Register KX_Fixture.so - FAIL",
         {"Unable to register .NET Class " + noTools.path() + "/RegAsm"}},
        {"regsvr32 missing", {component}, noTools.path(), "Register KX_Fixture.so - FAIL", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is cleared for each case so it holds only that case's texts; only the missing
        // RegAsm case shows a box.
        boxes.texts.clear();
        // Each failure still ends in a close request.
        EXPECT_TRUE(runSteps(c.arguments, c.toolFolder));
        EXPECT_EQ(steps->screen().status, c.status);
        EXPECT_EQ(steps->screen().modePanel, "FAIL Register");
        EXPECT_EQ(steps->screen().statusColour, StatusColour::Failure);
        EXPECT_EQ(boxes.texts, c.boxes);
    }
}

TEST_F(InstallerRun, WithoutAFileItSaysSoAndCloses) {
    // With no existing file there is nothing to register: one box says so, and the steps still ask
    // to close.
    EXPECT_TRUE(runSteps({"/ASM", dir.file("missing.so"), "/codebase"}));
    EXPECT_EQ(boxes.texts,
              std::vector<std::string>{"Not enough actual paramters closing the application."});
}

TEST_F(InstallerRun, WithStayOpenTheVerdictLeavesTheWindowOpen) {
    // /S leaves the verdict in place but sends no close request.
    EXPECT_FALSE(runSteps({"/S", component}));
    EXPECT_EQ(steps->screen().status, "Register KX_Fixture.so - DONE");
}

TEST_F(InstallerRun, TheWindowShowsTheStepsAndClosesAfterTheVerdict) {
    // The steps are built here instead of through runSteps, so the form can be joined to them
    // before they start.
    steps = std::make_unique<InstallerSteps>(
        std::vector<std::string>{kFixtureTypeLibraryId, component}, cv::test::homeFile(""));
    TFormCVInstaller form(*steps);
    QSignalSpy closed(&form, &TFormCVInstaller::closed);
    form.show();
    EXPECT_EQ(form.windowTitle(), "Payment Component Installer");
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
    steps->start();
    // The bar is visible while the steps run and is hidden again once the verdict is shown.
    ASSERT_TRUE(cv::test::pumpUntil([&] { return form.progressBar()->isVisible(); }));
    ASSERT_TRUE(cv::test::pumpUntil([&] { return closed.count() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(form.statusLabel()->text(), "Register KX_Fixture.so - DONE");
    // The success colour shows up in the label's style sheet as lime.
    EXPECT_TRUE(form.statusLabel()->styleSheet().contains("lime"));
    EXPECT_EQ(form.modePanel()->text(), "Register");
    EXPECT_EQ(form.stepPanel()->text(), QString::fromStdString(component));
    EXPECT_FALSE(form.progressBar()->isVisible());
    EXPECT_FALSE(form.isVisible());
}

TEST(InstallerProgram, EndsWithZeroAfterRegisteringAsTheManagerStartsIt) {
    cv::test::TempDir dir;
    const std::string component = cv::test::privateCopy(
        cv::test::fixtureFile("component_fixture.so"), dir.file("KX_Fixture.so"));
    // The installed program, run as its own process with the arguments the manager gives it, must
    // end with 0.
    EXPECT_EQ(cv::platform::runAndWait(cv::test::homeFile("CV_Installer"),
                                       {"/ASM", component, "/codebase"}, ""),
              0);
    EXPECT_EQ(cv::platform::registeredComponentLibrary(kFixtureClassId), component);
    // A command line without a file: the box is closed unanswered on the offscreen platform.
    EXPECT_EQ(cv::platform::runAndWait(cv::test::homeFile("CV_Installer"), {"/ASM"}, ""), 0);
}

} // namespace
} // namespace cv::installer
