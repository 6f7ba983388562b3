/*
 * Tests component classes from registration to use. Registration is done either through a
 * library's exported entry points or in assembly form, with or without a code base. The tests then
 * create objects with createComponent, deliver events to advised sinks, and keep a table of active
 * objects. Each test copies the fixture library into its own TempDir and registers that copy under
 * the classes root. Registration state lives in the shared registry, so tests rely on a new
 * registration replacing the earlier form, and on deleting a class key before using it.
 */
#include "cv/platform/component.h"

#include "cv/platform/files.h"
#include "cv/platform/library.h"
#include "cv/platform/registry.h"

#include "../fixtures/libraries/component_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace cv::platform {
namespace {

using cv::test::FixtureCounter;
using cv::test::kFixtureClassId;
using cv::test::TempDir;

// The file name matters: the registry's Assembly value and loadedModulePath both refer to it.
std::string copyOfComponent(const TempDir& dir, const std::string& name) {
    return cv::test::privateCopy(cv::test::fixtureFile("component_fixture.so"), dir.file(name));
}

// Calls one of the component's registration exports, as regsvr32 does.
int callRegistrationExport(const std::string& path, const char* name) {
    // The result is -1 when the library cannot be loaded, -2 when the export is absent, and
    // otherwise the export's own return value. The library is freed afterwards, so only the
    // registry entries it wrote remain.
    const LoadedLibrary library = loadLibrary(path);
    if (!library.handle)
        return -1;
    const auto entry = reinterpret_cast<int (*)()>(findSymbol(library.handle, name));
    const int result = entry ? entry() : -2;
    freeLibrary(library.handle);
    return result;
}

// The fixture's class id, class name and type library id, as registerAssembly and
// unregisterAssembly take them.
std::vector<ComponentClass> fixtureClasses() {
    return {{kFixtureClassId, cv::test::kFixtureClassName, cv::test::kFixtureTypeLibraryId}};
}

TEST(ComponentCodeBase, IsAFileUrlOfTheAbsolutePath) {
    EXPECT_EQ(codeBaseOfPath("/opt/cv/KX_VIM.so"), "file:///opt/cv/KX_VIM.so");
    const struct {
        const char* codeBase;
        const char* path;
    } cases[] = {
        {"file:///opt/cv/KX_VIM.so", "/opt/cv/KX_VIM.so"},
        {"FILE:///opt/cv/KX_VIM.so", "/opt/cv/KX_VIM.so"},
        {"File:///opt/cv/file:///x.so", "/opt/cv//x.so"},
        {"/opt/cv/KX_VIM.so", "/opt/cv/KX_VIM.so"},
        {"file://", "file://"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pathOfCodeBase(c.codeBase), c.path) << c.codeBase;
}

TEST(Component, SelfRegistrationWritesTheServerAndTypeLibraryAndUnregistrationRemovesThem) {
    TempDir dir;
    const std::string path = copyOfComponent(dir, "KX_Fixture.so");
    ASSERT_EQ(callRegistrationExport(path, "DllRegisterServer"), 0);

    const Registry classes(RegistryRoot::ClassesRoot);
    EXPECT_EQ(classes.readString(componentServerKey(kFixtureClassId), ""), path);
    EXPECT_EQ(classes.readString(typeLibraryKey(cv::test::kFixtureTypeLibraryId), ""), path);
    EXPECT_EQ(classes.readString(componentClassKey(kFixtureClassId), ""),
              cv::test::kFixtureClassName);
    EXPECT_EQ(registeredComponentLibrary(kFixtureClassId), path);

    ASSERT_EQ(callRegistrationExport(path, "DllUnregisterServer"), 0);
    EXPECT_FALSE(classes.keyExists(componentClassKey(kFixtureClassId)));
    // The type library key is spelled out here so the key itself, not just its value, is checked
    // as gone.
    EXPECT_FALSE(classes.keyExists(std::string("TypeLib\\") + cv::test::kFixtureTypeLibraryId));
    EXPECT_EQ(registeredComponentLibrary(kFixtureClassId), "");
    // Unregistering what is not registered is no failure.
    EXPECT_EQ(callRegistrationExport(path, "DllUnregisterServer"), 0);
}

TEST(Component, CreatesAnObjectOfARegisteredClassAndKeepsItsLibraryWhileItLives) {
    TempDir dir;
    const std::string path = copyOfComponent(dir, "KX_Fixture.so");
    ASSERT_EQ(callRegistrationExport(path, "DllRegisterServer"), 0);

    ComponentInstance instance = createComponent(kFixtureClassId);
    ASSERT_NE(instance.object, nullptr) << instance.error;
    // The loader's reference of the registration call is gone; the object holds its own.
    EXPECT_EQ(loadedModulePath("KX_Fixture.so"), path);
    FixtureCounter* counter = interfaceOf<FixtureCounter>(*instance.object);
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->increment(), 1);
    EXPECT_EQ(counter->increment(), 2);
    EXPECT_EQ(instance.object->queryInterface("{00000000-0000-0000-0000-000000000000}"), nullptr);

    // Each creation is a new object.
    ComponentInstance second = createComponent(kFixtureClassId);
    ASSERT_NE(second.object, nullptr);
    EXPECT_EQ(interfaceOf<FixtureCounter>(*second.object)->increment(), 1);

    instance.object.reset();
    // The module stays loaded while any object from it lives, and is unloaded only once the last
    // one is released.
    EXPECT_EQ(loadedModulePath("KX_Fixture.so"), path);
    second.object.reset();
    EXPECT_EQ(loadedModulePath("KX_Fixture.so"), std::nullopt);
}

TEST(Component, AnAssemblyClassIsCreatedFromItsCodeBase) {
    TempDir dir;
    const std::string path = copyOfComponent(dir, "KX_Fixture.so");
    // The third argument asks for a code base. CodeBase holds the URL form of the path, and
    // Assembly holds only the file name.
    ASSERT_TRUE(registerAssembly(path, fixtureClasses(), true));
    const Registry classes(RegistryRoot::ClassesRoot);
    const std::string key = componentServerKey(kFixtureClassId);
    EXPECT_EQ(classes.readString(key, "CodeBase"), "file://" + path);
    EXPECT_EQ(classes.readString(key, "Class"), cv::test::kFixtureClassName);
    EXPECT_EQ(classes.readString(key, "Assembly"), "KX_Fixture.so");

    ComponentInstance instance = createComponent(kFixtureClassId);
    ASSERT_NE(instance.object, nullptr) << instance.error;
    EXPECT_EQ(interfaceOf<FixtureCounter>(*instance.object)->increment(), 1);

    ASSERT_TRUE(unregisterAssembly(fixtureClasses()));
    EXPECT_FALSE(classes.keyExists(componentClassKey(kFixtureClassId)));
}

TEST(Component, AnAssemblyWithoutCodeBaseIsLookedForBesideTheProgram) {
    TempDir dir;
    const std::string path = copyOfComponent(dir, "KX_Fixture.so");
    ASSERT_TRUE(registerAssembly(path, fixtureClasses(), false));
    EXPECT_FALSE(Registry(RegistryRoot::ClassesRoot)
                     .valueExists(componentServerKey(kFixtureClassId), "CodeBase"));
    // Without a code base the library is the program's folder plus the assembly name. No such file
    // lies there, so creation yields no object.
    EXPECT_EQ(registeredComponentLibrary(kFixtureClassId),
              folderOf(programPath()) + "KX_Fixture.so");
    // Nothing of that name lies beside the test program.
    EXPECT_EQ(createComponent(kFixtureClassId).object, nullptr);
}

TEST(Component, RegisteringAgainReplacesTheEarlierForm) {
    TempDir dir;
    const std::string path = copyOfComponent(dir, "KX_Fixture.so");
    // First an assembly registration with a code base at another path; then self-registration of
    // the real copy must remove CodeBase and point the class at the copy.
    ASSERT_TRUE(registerAssembly(dir.file("elsewhere/KX_Fixture.so"), fixtureClasses(), true));
    ASSERT_EQ(callRegistrationExport(path, "DllRegisterServer"), 0);
    EXPECT_FALSE(Registry(RegistryRoot::ClassesRoot)
                     .valueExists(componentServerKey(kFixtureClassId), "CodeBase"));
    EXPECT_EQ(registeredComponentLibrary(kFixtureClassId), path);
}

TEST(Component, CreationFailuresSayWhy) {
    TempDir dir;
    const std::string component = copyOfComponent(dir, "KX_Fixture.so");
    const std::string plainLibrary =
        cv::test::privateCopy(cv::test::fixtureFile("version_probe.so"), dir.file("plain.so"));
    const std::string otherClass = "{11111111-2222-3333-4444-555555555555}";

    // Each case registers progressively more, so each error names the first step that fails: no
    // key, no file, no factory, then a factory lacking the class.
    const struct {
        const char* name;
        std::string classId;
        std::string registeredPath; // empty: not registered
        std::string errorPart;
    } cases[] = {
        {"class not registered", otherClass, "", "is not registered"},
        {"registered file missing", otherClass, dir.file("missing.so"), "not found"},
        {"library without factory", otherClass, plainLibrary, "has no component factory"},
        {"class the library does not offer", otherClass, component, "does not offer class"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Registry classes(RegistryRoot::ClassesRoot);
        // The class key is deleted first so that nothing left by an earlier case changes which
        // failure is reached. Only the server's default value is then written.
        classes.deleteKey(componentClassKey(c.classId));
        if (!c.registeredPath.empty()) {
            ASSERT_TRUE(classes.writeString(componentServerKey(c.classId), "", c.registeredPath));
        }
        const ComponentInstance instance = createComponent(c.classId);
        EXPECT_EQ(instance.object, nullptr);
        EXPECT_NE(instance.error.find(c.errorPart), std::string::npos) << instance.error;
    }
}

// Records each counted value; onEvent lets a test act from inside the event while it is being
// delivered.
class RecordingSink : public cv::test::FixtureCounterEvents {
public:
    void counted(int value) override {
        values.push_back(value);
        if (onEvent)
            onEvent();
    }
    std::vector<int> values;
    std::function<void()> onEvent;
};

TEST(Component, EventsReachEachAdvisedSinkUntilItIsUnadvised) {
    TempDir dir;
    ASSERT_TRUE(registerAssembly(copyOfComponent(dir, "KX_Fixture.so"), fixtureClasses(), true));
    ComponentInstance instance = createComponent(kFixtureClassId);
    ASSERT_NE(instance.object, nullptr) << instance.error;
    FixtureCounter& counter = *interfaceOf<FixtureCounter>(*instance.object);

    RecordingSink first;
    RecordingSink second;
    const unsigned firstCookie = counter.advise(&first);
    const unsigned secondCookie = counter.advise(&second);
    // Each cookie is nonzero and distinct, so unadvise can tell the sinks apart.
    EXPECT_NE(firstCookie, 0u);
    EXPECT_NE(firstCookie, secondCookie);
    // The first sink unadvises the second while the event is being told: the second is not
    // told any more, not even this event.
    first.onEvent = [&] { counter.unadvise(secondCookie); };
    // First records 1 and unadvises second mid-event; second receives nothing. The next increment
    // reaches first alone, giving 2.
    counter.increment();
    first.onEvent = nullptr;
    counter.increment();
    EXPECT_TRUE(counter.unadvise(firstCookie));
    // A cookie works once; its second unadvise returns false. The following increment reaches no
    // sink, so first stays at {1, 2}.
    EXPECT_FALSE(counter.unadvise(firstCookie));
    counter.increment();

    EXPECT_EQ(first.values, (std::vector<int>{1, 2}));
    EXPECT_TRUE(second.values.empty());
}

TEST(ActiveObjects, AnswerTheLatestRegistrationOfAClassUntilItIsRevoked) {
    TempDir dir;
    ASSERT_TRUE(registerAssembly(copyOfComponent(dir, "KX_Fixture.so"), fixtureClasses(), true));
    std::shared_ptr<ComponentObject> first = createComponent(kFixtureClassId).object;
    std::shared_ptr<ComponentObject> second = createComponent(kFixtureClassId).object;
    ASSERT_TRUE(first && second);

    EXPECT_EQ(activeObject(kFixtureClassId), nullptr);
    // Registering a null object is refused with cookie 0.
    EXPECT_EQ(registerActiveObject(kFixtureClassId, nullptr), 0u);
    const unsigned firstCookie = registerActiveObject(kFixtureClassId, first);
    const unsigned secondCookie = registerActiveObject(kFixtureClassId, second);
    ASSERT_NE(firstCookie, 0u);
    ASSERT_NE(secondCookie, firstCookie);

    std::string lowerCaseId = kFixtureClassId;
    for (char& c : lowerCaseId)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Lookup ignores the case of the class id, and the latest registration answers.
    EXPECT_EQ(activeObject(lowerCaseId), second);
    EXPECT_EQ(activeObject("{11111111-2222-3333-4444-555555555555}"), nullptr);

    EXPECT_TRUE(revokeActiveObject(secondCookie));
    EXPECT_FALSE(revokeActiveObject(secondCookie));
    // Revoking the latest registration brings the earlier one back as the answer.
    EXPECT_EQ(activeObject(kFixtureClassId), first);

    // The table holds its own reference.
    const std::weak_ptr<ComponentObject> watched = first;
    // After the local reference is dropped, the table's own reference keeps first alive until it
    // is revoked.
    first.reset();
    EXPECT_FALSE(watched.expired());
    EXPECT_TRUE(revokeActiveObject(firstCookie));
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(activeObject(kFixtureClassId), nullptr);
}

} // namespace
} // namespace cv::platform
