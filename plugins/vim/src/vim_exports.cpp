// CV_VIM.so: the framework's exports with the handler of the VIM terminals.
#include "vim_dialog.h"

#include "cv/plugin/plugin_library.h"

namespace cv::plugin {

std::unique_ptr<TTollgateHandler> CreatePluginHandler() {
    return std::make_unique<vim::TNetsPortalHandler>();
}

} // namespace cv::plugin
