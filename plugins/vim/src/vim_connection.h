#pragma once

// The dialog's connection to the terminal component (TVIMmain): the component is obtained on
// the first call that needs it and released on disconnect.

#include "cv/vim/vim_component.h"

#include <functional>
#include <memory>

namespace cv::vim {

// Obtains one instance of the component; raises VimComponentError when there is none.
using VimComponentFactory = std::function<std::shared_ptr<IVimComponent>()>;

// The registered component: the running instance registered as the class's active object when
// there is one (so a connection test never starts a second terminal beside a live one), else a
// new instance. The pointer keeps the component's library loaded.
std::shared_ptr<IVimComponent> RegisteredVimComponent();

class TVIMmain {
public:
    explicit TVIMmain(VimComponentFactory factory = RegisteredVimComponent);

    // Does nothing when connected; raises VimComponentError when the component cannot be had.
    void Connect();
    void Disconnect();
    bool Connected() const { return component_ != nullptr; }

    // The component's operations, connecting first when not connected.
    IVimComponent& Component();

private:
    VimComponentFactory factory_;
    std::shared_ptr<IVimComponent> component_;
};

} // namespace cv::vim
