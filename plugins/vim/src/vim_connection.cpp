/*
 * Obtains the terminal component and keeps it for the dialog. RegisteredVimComponent takes the
 * running active object of the component's class, or creates a new one, and returns its interface
 * under a shared_ptr that shares the object's ownership. TVIMmain holds whatever its factory
 * yields: it connects lazily through Component() and drops the pointer on Disconnect, so the next
 * Connect asks the factory again.
 */
#include "vim_connection.h"

#include "cv/platform/component.h"

namespace cv::vim {

std::shared_ptr<IVimComponent> RegisteredVimComponent() {
    std::shared_ptr<platform::ComponentObject> object =
        platform::activeObject(kVimComponentClassId);
    // With no active object registered, a new instance is created; a failed creation raises with
    // the platform's error text.
    if (!object) {
        platform::ComponentInstance created = platform::createComponent(kVimComponentClassId);
        if (!created.object)
            throw VimComponentError("The VIM component cannot be created: " + created.error);
        object = std::move(created.object);
    }
    IVimComponent* component = platform::interfaceOf<IVimComponent>(*object);
    if (!component)
        throw VimComponentError("The VIM component does not offer its interface " +
                                std::string(IVimComponent::kInterfaceId));
    // Shares the object's ownership, so the library stays loaded while the interface is used.
    return std::shared_ptr<IVimComponent>(std::move(object), component);
}

TVIMmain::TVIMmain(VimComponentFactory factory) : factory_(std::move(factory)) {}

void TVIMmain::Connect() {
    if (component_)
        return;
    std::shared_ptr<IVimComponent> component = factory_();
    // A factory that returns null instead of raising is reported with the same VimComponentError.
    if (!component)
        throw VimComponentError("The VIM component is not available");
    component_ = std::move(component);
}

void TVIMmain::Disconnect() {
    component_.reset();
}

IVimComponent& TVIMmain::Component() {
    Connect();
    return *component_;
}

} // namespace cv::vim
