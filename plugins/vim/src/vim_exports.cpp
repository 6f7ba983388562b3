// CV_VIM.so: the framework's exports with the handler of the VIM terminals, and MakeReversal,
// which only this plug-in offers.
#include "vim_dialog.h"

#include "cv/platform/export.h"
#include "cv/plugin/plugin_library.h"
#include "cv/plugin_exports.h"

#include <type_traits>

namespace cv::plugin {

std::unique_ptr<TTollgateHandler> CreatePluginHandler() {
    return std::make_unique<vim::TNetsPortalHandler>();
}

} // namespace cv::plugin

extern "C" CV_EXPORT bool MakeReversal(cv::TBasePayment* payment) {
    return cv::plugin::RunRecordExport("MakeReversal", payment,
                                       &cv::plugin::TTollgateHandler::DoMakeReversal);
}

static_assert(std::is_same_v<decltype(MakeReversal), cv::plugin_exports::MakeReversal>);
