// The stand-in registration tools regsvr32 and RegAsm, run as programs on the component fixture.
#include "cv/platform/component.h"
#include "cv/platform/process.h"
#include "cv/platform/registry.h"

#include "../fixtures/libraries/component_fixture.h"
#include "other_users_process.h"
#include "test_support.h"

#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using cv::platform::componentServerKey;
using cv::platform::Registry;
using cv::platform::RegistryRoot;
using cv::test::kFixtureClassId;

// Each test gets its own TempDir holding private copies of the component fixture, named
// KX_Fixture.so, and of a library without registration exports. Members initialise in declaration
// order, so dir exists before either copy is made.
class RegistrationTools : public ::testing::Test {
protected:
    // The tool runs with dir as its working folder, so a relative argument such as "KX_Fixture.so"
    // names the copy inside dir.
    std::optional<int> run(const std::string& tool, const std::vector<std::string>& arguments) {
        return cv::platform::runAndWait(cv::test::homeFile(tool), arguments, dir.path());
    }
    // Reads one value under the fixture class's server key in the classes root; an empty name
    // reads the default value.
    std::optional<std::string> serverValue(const char* name) const {
        return Registry(RegistryRoot::ClassesRoot)
            .readString(componentServerKey(kFixtureClassId), name);
    }
    // Checks the whole class key, so it sees what is left by either tool's form of registration.
    bool classKeyExists() const {
        return Registry(RegistryRoot::ClassesRoot)
            .keyExists(cv::platform::componentClassKey(kFixtureClassId));
    }

    cv::test::TempDir dir;
    const std::string component = cv::test::privateCopy(
        cv::test::fixtureFile("component_fixture.so"), dir.file("KX_Fixture.so"));
    const std::string plainLibrary =
        cv::test::privateCopy(cv::test::fixtureFile("version_probe.so"), dir.file("plain.so"));
};

TEST_F(RegistrationTools, Regsvr32RegistersAndUnregistersAComponent) {
    // One registration writes both the server path and the type library path, each equal to the
    // full path of the copy.
    ASSERT_EQ(run("regsvr32", {"/s", component}), 0);
    EXPECT_EQ(serverValue(""), component);
    EXPECT_EQ(Registry(RegistryRoot::ClassesRoot)
                  .readString(cv::platform::typeLibraryKey(cv::test::kFixtureTypeLibraryId), ""),
              component);
    // A relative name is taken from the current folder; switches ignore case.
    ASSERT_EQ(run("regsvr32", {"-U", "/S", "KX_Fixture.so"}), 0);
    EXPECT_FALSE(classKeyExists());
    ASSERT_EQ(run("regsvr32", {"KX_Fixture.so"}), 0);
    EXPECT_EQ(serverValue(""), component);
}

// regsvr32 exits with 1 for a bad command line, 3 when the file cannot be loaded as a library, and
// 4 when the library lacks the registration entry point. None of these leaves the class key
// behind.
TEST_F(RegistrationTools, Regsvr32TellsEachFailureByItsExitCode) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
    } cases[] = {
        {"no file", {"/s"}, 1},
        {"two files", {component, plainLibrary}, 1},
        {"switch it does not know", {"/i", component}, 1},
        {"missing file", {"/s", dir.file("missing.so")}, 3},
        {"library without the entry point", {"/s", plainLibrary}, 4},
        {"not a library", {"/s", cv::test::homeFile("regsvr32")}, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run("regsvr32", c.arguments), c.exitCode) << c.name;
    EXPECT_FALSE(classKeyExists());
}

TEST_F(RegistrationTools, Regsvr32ReportsARegistryItCannotWrite) {
    cv::test::writeFile(dir.file("not-a-folder"), "");
    // CV_REGISTRY_DIR is shared by the whole test process, so it is saved and restored around the
    // run. Pointing it beneath a plain file makes the store impossible to create, which regsvr32
    // reports as 5.
    const std::string saved = std::getenv("CV_REGISTRY_DIR");
    setenv("CV_REGISTRY_DIR", dir.file("not-a-folder/registry").c_str(), 1);
    const std::optional<int> exitCode = run("regsvr32", {"/s", component});
    setenv("CV_REGISTRY_DIR", saved.c_str(), 1);
    EXPECT_EQ(exitCode, 5);
}

TEST_F(RegistrationTools, RegAsmRegistersAssemblyClassesWithOrWithoutCodeBase) {
    ASSERT_EQ(run("RegAsm", {component, "/codebase"}), 0);
    EXPECT_EQ(serverValue("CodeBase"), "file://" + component);
    EXPECT_EQ(serverValue("Class"), cv::test::kFixtureClassName);
    EXPECT_EQ(cv::platform::registeredComponentLibrary(kFixtureClassId), component);
    EXPECT_NE(cv::platform::createComponent(kFixtureClassId).object, nullptr);

    // Registering again without /codebase drops the CodeBase value but keeps Class.
    ASSERT_EQ(run("RegAsm", {component}), 0);
    EXPECT_EQ(serverValue("CodeBase"), std::nullopt);
    EXPECT_EQ(serverValue("Class"), cv::test::kFixtureClassName);

    // "/U" unregisters, and a trailing /nologo is accepted alongside it.
    ASSERT_EQ(run("RegAsm", {"/U", component, "/nologo"}), 0);
    EXPECT_FALSE(classKeyExists());
}

TEST_F(RegistrationTools, RegAsmFailsWithItsErrorCode) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"no file", {"/codebase"}},
        {"option it does not know", {component, "/regfile"}},
        {"missing file", {dir.file("missing.so"), "/codebase"}},
        {"library that describes no classes", {plainLibrary, "/codebase"}},
    };
    // Unlike regsvr32, RegAsm exits with 100 for every kind of failure listed here.
    for (const auto& c : cases)
        EXPECT_EQ(run("RegAsm", c.arguments), 100) << c.name;
    EXPECT_FALSE(classKeyExists());
}

// Run by root with a CV_REGISTRY_DIR kept from another user (su -m, sudo -E) that names a folder
// under that user's link to a folder of root's: neither tool makes or writes anything there,
// and each says which store was refused and why before it fails.
TEST_F(RegistrationTools, NeitherToolMakesOrWritesAStoreOnAnotherUsersWay) {
    // Handing a folder and a link to another user with chown and lchown needs an effective uid of
    // 0.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another user";
    const auto other = cv::test::OtherUsersProcess::OtherUser;
    const std::string ours = dir.file("ours");
    const std::string their = dir.file("their");
    // "their" belongs to the other user and holds a link, also theirs, that points into root's
    // "ours". The store path therefore passes through that link.
    ASSERT_EQ(::mkdir(ours.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(their.c_str(), 0755), 0);
    ASSERT_EQ(::chown(their.c_str(), other, other), 0);
    ASSERT_EQ(::symlink(ours.c_str(), (their + "/cvreg").c_str()), 0);
    ASSERT_EQ(::lchown((their + "/cvreg").c_str(), other, other), 0);
    const std::string store = their + "/cvreg/made/by/root/HKEY_CLASSES_ROOT";
    const std::string refusal =
        store + " is not written: the folder " + their + " belongs to another user (4242)";
    const struct {
        const char* tool;
        QStringList arguments;
        int exitCode;
    } cases[] = {
        {"RegAsm", {QString::fromStdString(component), "/codebase"}, 100},
        {"regsvr32", {QString::fromStdString(component)}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        QProcess tool;
        // The environment is copied from the test process, so only CV_REGISTRY_DIR differs for the
        // tool.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("CV_REGISTRY_DIR",
                           QString::fromStdString(their + "/cvreg/made/by/root"));
        tool.setProcessEnvironment(environment);
        tool.start(QString::fromStdString(cv::test::homeFile(c.tool)), c.arguments);
        ASSERT_TRUE(tool.waitForFinished(60000));
        EXPECT_EQ(tool.exitCode(), c.exitCode);
        // The refusal must appear exactly once on standard error, naming both the store and the
        // folder that belongs to the other user.
        EXPECT_EQ(cv::test::countOf(tool.readAllStandardError().toStdString(), refusal), 1);
        // "ours" must stay empty: nothing, folder or file, may appear in it through the link.
        EXPECT_TRUE(std::filesystem::is_empty(ours)) << "made or written in root's folder";
    }
}

} // namespace
