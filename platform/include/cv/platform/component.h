#pragma once

#include "cv/platform/export.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cv::platform {

// COM's in-process servers, CoCreateInstance, GetActiveObject and connection points, on shared
// libraries and the registry store.
//
// A component is a shared library that exports (CV_COMPONENT_EXPORTS below):
//   CvComponentClasses      the classes it offers (what an assembly's metadata tells RegAsm);
//   CvCreateComponentObject its factory: a new object of a class, or null;
//   DllRegisterServer, DllUnregisterServer
//                           self-registration as a COM server, as regsvr32 calls it.
//
// Registration data under HKEY_CLASSES_ROOT:
//   COM server: CLSID\<class>             default value: the class name
//               CLSID\<class>\InprocServer32  default value: the library's absolute path
//               TypeLib\<type library>\1.0\0\win32  default value: the library's path
//   assembly:   CLSID\<class>             default value: the class name
//               CLSID\<class>\InprocServer32  Class, Assembly (the file name) and, registered
//                                             with a code base, CodeBase ("file:///...")
// An assembly without a code base is looked for beside the running program.

struct ComponentClass {
    const char* classId;       // "{...}"
    const char* className;     // "Vendor.Class"
    const char* typeLibraryId; // "{...}", or null when the class has no type library
};

// Base of every object a component creates. Interfaces are abstract classes deriving from it,
// each with a static `kInterfaceId`; queryInterface answers the object as that interface, or
// null (no RTTI crosses the library boundary). An object made by createComponent can hand
// itself out with shared_from_this(), sharing the hold on its library; that is how an object
// registers itself as the active object of its class.
class CV_EXPORT ComponentObject : public std::enable_shared_from_this<ComponentObject> {
public:
    virtual ~ComponentObject();
    virtual void* queryInterface(std::string_view interfaceId) = 0;
};

template <class Interface> Interface* interfaceOf(ComponentObject& object) {
    return static_cast<Interface*>(object.queryInterface(Interface::kInterfaceId));
}

// A connection point: the sinks advised to one event source of an object. A sink is told each
// event until it is unadvised, also when that happens while an event is being told.
template <class Sink> class ConnectionPoint {
public:
    // A cookie for unadvise, never 0.
    unsigned advise(Sink* sink) {
        sinks_.push_back({++lastCookie_, sink});
        return lastCookie_;
    }
    bool unadvise(unsigned cookie) {
        const auto found = std::find_if(sinks_.begin(), sinks_.end(), [cookie](const auto& entry) {
            return entry.cookie == cookie;
        });
        if (found == sinks_.end())
            return false;
        sinks_.erase(found);
        return true;
    }
    bool empty() const { return sinks_.empty(); }

    // Calls `tell(sink)` for each sink advised now that is still advised when its turn comes.
    template <class Tell> void fire(Tell tell) const {
        std::vector<unsigned> cookies;
        for (const auto& entry : sinks_)
            cookies.push_back(entry.cookie);
        for (const unsigned cookie : cookies) {
            const auto found =
                std::find_if(sinks_.begin(), sinks_.end(),
                             [cookie](const auto& entry) { return entry.cookie == cookie; });
            if (found != sinks_.end())
                tell(*found->sink);
        }
    }

private:
    struct Entry {
        unsigned cookie;
        Sink* sink;
    };
    std::vector<Entry> sinks_;
    unsigned lastCookie_ = 0;
};

// Registry keys and the code-base form, written and read only through these.
CV_EXPORT std::string componentClassKey(std::string_view classId);
CV_EXPORT std::string componentServerKey(std::string_view classId);
CV_EXPORT std::string typeLibraryKey(std::string_view typeLibraryId);
CV_EXPORT std::string codeBaseOfPath(const std::string& absolutePath);
// Each "file:///" (in any letter case) becomes the '/' it stands for.
CV_EXPORT std::string pathOfCodeBase(const std::string& codeBase);

// Registration writers; false when a key could not be written or deleted (rights). The
// unregistering ones also answer true when there was nothing to remove.
CV_EXPORT bool registerComponentServer(const std::string& absolutePath,
                                       const std::vector<ComponentClass>& classes);
CV_EXPORT bool unregisterComponentServer(const std::vector<ComponentClass>& classes);
CV_EXPORT bool registerAssembly(const std::string& absolutePath,
                                const std::vector<ComponentClass>& classes, bool withCodeBase);
CV_EXPORT bool unregisterAssembly(const std::vector<ComponentClass>& classes);

// The library registered for a class, empty when the class is not registered.
CV_EXPORT std::string registeredComponentLibrary(std::string_view classId);

// The absolute path of the shared library that holds `address`.
CV_EXPORT std::string libraryPathOf(const void* address);

// DllRegisterServer and DllUnregisterServer of the component library holding `anchor`: 0
// (S_OK), or SELFREG_E_CLASS when the registry could not be written.
CV_EXPORT int selfRegister(const void* anchor, const ComponentClass* classes, std::size_t count,
                           bool registering) noexcept;

// The classes a loaded component library offers; empty when it is no component.
CV_EXPORT std::vector<ComponentClass> componentClassesOf(void* libraryHandle);

struct ComponentInstance {
    std::shared_ptr<ComponentObject> object; // keeps its library loaded while it lives
    std::string error;                       // why there is no object
};

// CoCreateInstance: looks the class up in the registry, loads its library under the loader's
// rules and calls the factory.
CV_EXPORT ComponentInstance createComponent(std::string_view classId);

// The active-object table of this process (RegisterActiveObject, RevokeActiveObject,
// GetActiveObject). Class ids ignore ASCII case; a class registered twice answers the later
// object until that one is revoked. The cookie is 0 (nothing registered) for a null object.
CV_EXPORT unsigned registerActiveObject(std::string_view classId,
                                        std::shared_ptr<ComponentObject> object);
CV_EXPORT bool revokeActiveObject(unsigned cookie);
CV_EXPORT std::shared_ptr<ComponentObject> activeObject(std::string_view classId);

} // namespace cv::platform

// Names of the component exports.
#define CV_COMPONENT_CLASSES_EXPORT "CvComponentClasses"
#define CV_COMPONENT_FACTORY_EXPORT "CvCreateComponentObject"

using CvComponentClassesFunction = const cv::platform::ComponentClass* (*)(std::size_t* count);
using CvCreateComponentObjectFunction = cv::platform::ComponentObject* (*)(const char* classId);

// The exports of a component library: `classes` is an array of ComponentClass, `create` a
// function (std::string_view classId) -> ComponentObject* (null for a class it does not offer).
#define CV_COMPONENT_EXPORTS(classes, create)                                                      \
    static const int cvComponentAnchor = 0;                                                        \
    extern "C" CV_EXPORT const cv::platform::ComponentClass* CvComponentClasses(                   \
        std::size_t* count) {                                                                      \
        *count = std::size(classes);                                                               \
        return classes;                                                                            \
    }                                                                                              \
    extern "C" CV_EXPORT cv::platform::ComponentObject* CvCreateComponentObject(                   \
        const char* classId) {                                                                     \
        try {                                                                                      \
            return classId ? create(std::string_view(classId)) : nullptr;                          \
        } catch (...) {                                                                            \
            return nullptr;                                                                        \
        }                                                                                          \
    }                                                                                              \
    extern "C" CV_EXPORT int DllRegisterServer() {                                                 \
        return cv::platform::selfRegister(&cvComponentAnchor, classes, std::size(classes), true);  \
    }                                                                                              \
    extern "C" CV_EXPORT int DllUnregisterServer() {                                               \
        return cv::platform::selfRegister(&cvComponentAnchor, classes, std::size(classes), false); \
    }
