/*
 * Records component classes in the registry under their class ids, either as a server library or
 * as an assembly, and turns a class id back into a library path. createComponent loads that
 * library and calls its exported factory. The key layout built by componentClassKey,
 * componentServerKey and typeLibraryKey is shared by the writers and by
 * registeredComponentLibrary. A process-wide table, guarded by one mutex, keeps active objects
 * under increasing cookies until they are revoked.
 */
#include "cv/platform/component.h"

#include "cv/platform/files.h"
#include "cv/platform/library.h"
#include "cv/platform/registry.h"

#include "ascii_case.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <mutex>

namespace cv::platform {

namespace {

// Used by both codeBaseOfPath and pathOfCodeBase, so the two undo each other for an absolute path
// that does not itself contain this text.
constexpr std::string_view kCodeBasePrefix = "file:///";

// Every registry read and write in this file goes through this root.
Registry classesRoot() {
    return Registry(RegistryRoot::ClassesRoot);
}

// A key removed, or never there; false only when it is still there afterwards.
bool removeKey(Registry& registry, const std::string& key) {
    registry.deleteKey(key);
    return !registry.keyExists(key);
}

// One registration in the active-object table; the shared reference keeps the object alive while
// it stays registered.
struct ActiveEntry {
    unsigned cookie;
    std::string classId;
    std::shared_ptr<ComponentObject> object;
};

struct ActiveObjects {
    std::mutex lock;
    std::vector<ActiveEntry> entries;
    // Pre-incremented before use, so the first cookie is 1 and 0 is left to mean that nothing was
    // registered.
    unsigned lastCookie = 0;
};

ActiveObjects& activeObjects() {
    // Built on the first call; C++ initialises a function-local static once, even when first calls
    // run concurrently.
    static ActiveObjects table;
    return table;
}

} // namespace

ComponentObject::~ComponentObject() = default;

// The class id is used as given: "{A}" gives CLSID\{A}.
std::string componentClassKey(std::string_view classId) {
    return "CLSID\\" + std::string(classId);
}

std::string componentServerKey(std::string_view classId) {
    return componentClassKey(classId) + "\\InprocServer32";
}

// Only version 1.0, locale 0 and the win32 subkey are written, while unregisterComponentServer
// removes the whole TypeLib\<id> key.
std::string typeLibraryKey(std::string_view typeLibraryId) {
    return "TypeLib\\" + std::string(typeLibraryId) + "\\1.0\\0\\win32";
}

std::string codeBaseOfPath(const std::string& absolutePath) {
    const std::string_view withoutSlash =
        absolutePath.starts_with('/') ? std::string_view(absolutePath).substr(1) : absolutePath;
    return std::string(kCodeBasePrefix) + std::string(withoutSlash);
}

std::string pathOfCodeBase(const std::string& codeBase) {
    std::string path;
    std::size_t i = 0;
    while (i < codeBase.size()) {
        // substr clamps its length at the end of the string, so a tail shorter than the prefix
        // compares unequal.
        if (asciiEqualNoCase(std::string_view(codeBase).substr(i, kCodeBasePrefix.size()),
                             kCodeBasePrefix)) {
            path += '/';
            i += kCodeBasePrefix.size();
        } else {
            path += codeBase[i++];
        }
    }
    return path;
}

bool registerComponentServer(const std::string& absolutePath,
                             const std::vector<ComponentClass>& classes) {
    Registry registry = classesRoot();
    bool ok = true;
    // Each "ok = step && ok" puts the call first, so every step still runs after an earlier
    // failure, and the result tells whether all of them succeeded.
    for (const ComponentClass& entry : classes) {
        const std::string serverKey = componentServerKey(entry.classId);
        // Values of an earlier registration as an assembly would point elsewhere.
        ok = removeKey(registry, serverKey) && ok;
        ok = registry.writeString(componentClassKey(entry.classId), "", entry.className) && ok;
        ok = registry.writeString(serverKey, "", absolutePath) && ok;
        ok = registry.writeString(serverKey, "ThreadingModel", "Apartment") && ok;
        // The type library keys are written only when the class names a type library; the server's
        // path is registered as its file.
        if (entry.typeLibraryId) {
            ok = registry.writeString(typeLibraryKey(entry.typeLibraryId), "", absolutePath) && ok;
            ok = registry.writeString(componentClassKey(entry.classId) + "\\TypeLib", "",
                                      entry.typeLibraryId) &&
                 ok;
        }
    }
    return ok;
}

bool unregisterComponentServer(const std::vector<ComponentClass>& classes) {
    Registry registry = classesRoot();
    bool ok = true;
    for (const ComponentClass& entry : classes) {
        ok = removeKey(registry, componentClassKey(entry.classId)) && ok;
        if (entry.typeLibraryId)
            ok = removeKey(registry, "TypeLib\\" + std::string(entry.typeLibraryId)) && ok;
    }
    return ok;
}

// The server key's default value is not written, so registeredComponentLibrary moves on to
// CodeBase, or to Assembly and Class.
bool registerAssembly(const std::string& absolutePath, const std::vector<ComponentClass>& classes,
                      bool withCodeBase) {
    Registry registry = classesRoot();
    // Only the file name is stored as Assembly; without a CodeBase, readers look for it in the
    // program's folder.
    const std::string fileName(detail::fileNamePart(absolutePath));
    bool ok = true;
    for (const ComponentClass& entry : classes) {
        const std::string serverKey = componentServerKey(entry.classId);
        ok = removeKey(registry, serverKey) && ok;
        ok = registry.writeString(componentClassKey(entry.classId), "", entry.className) && ok;
        ok = registry.writeString(serverKey, "Class", entry.className) && ok;
        ok = registry.writeString(serverKey, "Assembly", fileName) && ok;
        if (withCodeBase)
            ok = registry.writeString(serverKey, "CodeBase", codeBaseOfPath(absolutePath)) && ok;
    }
    return ok;
}

// Removing the class key also removes its server subkey.
bool unregisterAssembly(const std::vector<ComponentClass>& classes) {
    Registry registry = classesRoot();
    bool ok = true;
    for (const ComponentClass& entry : classes)
        ok = removeKey(registry, componentClassKey(entry.classId)) && ok;
    return ok;
}

// The default value is taken when it starts with '/'. Otherwise a non-empty CodeBase is turned
// into a path. Otherwise both Assembly and Class must be set, and Assembly is matched by name,
// ignoring case, in the program's folder. An empty result means the class is not registered.
std::string registeredComponentLibrary(std::string_view classId) {
    const Registry registry = classesRoot();
    const std::string key = componentServerKey(classId);
    const std::string server = registry.readString(key, "").value_or("");
    if (server.starts_with('/'))
        return server;
    const std::string codeBase = registry.readString(key, "CodeBase").value_or("");
    if (!codeBase.empty())
        return pathOfCodeBase(codeBase);
    const std::string assembly = registry.readString(key, "Assembly").value_or("");
    if (assembly.empty() || registry.readString(key, "Class").value_or("").empty())
        return {};
    const std::string programFolder = folderOf(programPath());
    // With no matching entry, the folder and the name are joined without a check, and the later
    // load reports any failure.
    return findEntryIgnoringCase(programFolder, assembly).value_or(programFolder + assembly);
}

// dladdr finds the loaded object that contains the address, and realpath resolves it, falling back
// to the name dladdr gave. The result is empty when no loaded object contains the address.
std::string libraryPathOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return {};
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(info.dli_fname, nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string(info.dli_fname);
}

// `anchor` is any address inside the calling library, used to find its own path. Returns 0 on
// success and kSelfRegClassError on failure or on any exception, since nothing may leave this
// noexcept function.
int selfRegister(const void* anchor, const ComponentClass* classes, std::size_t count,
                 bool registering) noexcept {
    constexpr int kSelfRegClassError = static_cast<int>(0x80040201u);
    try {
        const std::vector<ComponentClass> all(classes, classes + count);
        const bool done = registering ? registerComponentServer(libraryPathOf(anchor), all)
                                      : unregisterComponentServer(all);
        return done ? 0 : kSelfRegClassError;
    } catch (...) {
        return kSelfRegClassError;
    }
}

// The exported function reports the count through its argument; a missing export or a null list
// gives an empty vector, and the entries are copied.
std::vector<ComponentClass> componentClassesOf(void* libraryHandle) {
    const auto classes = reinterpret_cast<CvComponentClassesFunction>(
        findSymbol(libraryHandle, CV_COMPONENT_CLASSES_EXPORT));
    if (!classes)
        return {};
    std::size_t count = 0;
    const ComponentClass* first = classes(&count);
    if (!first)
        return {};
    return {first, first + count};
}

// Failure comes back as a null object with a message: the class is not registered, the load
// failed, there is no factory, or the factory does not make this class.
ComponentInstance createComponent(std::string_view classId) {
    const std::string id(classId);
    const std::string path = registeredComponentLibrary(id);
    if (path.empty())
        return {nullptr, "class " + id + " is not registered"};
    LoadedLibrary library = loadLibrary(path);
    if (!library.handle)
        return {nullptr, library.error};
    const auto factory = reinterpret_cast<CvCreateComponentObjectFunction>(
        findSymbol(library.handle, CV_COMPONENT_FACTORY_EXPORT));
    ComponentObject* object = factory ? factory(id.c_str()) : nullptr;
    if (!object) {
        // The failed attempt releases its load of the library.
        freeLibrary(library.handle);
        return {nullptr, factory ? path + " does not offer class " + id
                                 : path + " has no component factory"};
    }
    // The returned pointer owns the library load as well, which is released by its deleter after
    // the last reference goes, not when this function returns.
    void* handle = library.handle;
    return {std::shared_ptr<ComponentObject>(object,
                                             [handle](ComponentObject* done) {
                                                 // The object's code lives in the library.
                                                 delete done;
                                                 freeLibrary(handle);
                                             }),
            {}};
}

// A null object is refused with cookie 0.
unsigned registerActiveObject(std::string_view classId, std::shared_ptr<ComponentObject> object) {
    if (!object)
        return 0;
    ActiveObjects& table = activeObjects();
    const std::lock_guard guard(table.lock);
    table.entries.push_back({++table.lastCookie, std::string(classId), std::move(object)});
    return table.lastCookie;
}

// Removes the first entry with this cookie; false when none matches, for example when the same
// cookie is revoked a second time.
bool revokeActiveObject(unsigned cookie) {
    std::shared_ptr<ComponentObject> released;
    bool found = false;
    {
        ActiveObjects& table = activeObjects();
        const std::lock_guard guard(table.lock);
        for (auto entry = table.entries.begin(); entry != table.entries.end(); ++entry) {
            if (entry->cookie == cookie) {
                released = std::move(entry->object);
                table.entries.erase(entry);
                found = true;
                break;
            }
        }
    }
    // Released outside the lock: its destructor may call back into the table.
    return found;
}

// Searches from the newest entry, so a class id registered twice yields the later object; the
// returned pointer keeps the object alive even if it is revoked meanwhile.
std::shared_ptr<ComponentObject> activeObject(std::string_view classId) {
    ActiveObjects& table = activeObjects();
    const std::lock_guard guard(table.lock);
    for (auto entry = table.entries.rbegin(); entry != table.entries.rend(); ++entry) {
        if (asciiEqualNoCase(entry->classId, classId))
            return entry->object;
    }
    return nullptr;
}

} // namespace cv::platform
