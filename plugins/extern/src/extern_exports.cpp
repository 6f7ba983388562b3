// CV_Extern.so: the framework's exports, the handler of the stand-alone terminal and its
// SendOrderInfo.
#include "extern_dialog.h"

#include "cv/platform/export.h"
#include "cv/plugin/plugin_library.h"
#include "cv/plugin_exports.h"

#include <type_traits>

namespace cv::plugin {

std::unique_ptr<TTollgateHandler> CreatePluginHandler() {
    return std::make_unique<external::TCV_ExternPortalHandler>();
}

} // namespace cv::plugin

extern "C" CV_EXPORT bool SendOrderInfo(cv::TCVOrder* order) {
    return cv::plugin::GuardedExport("SendOrderInfo", false, [&] {
        cv::plugin::TTollgateHandler* handler = cv::plugin::PluginHandler();
        return order != nullptr && handler != nullptr && handler->ReceiveOrderInfo(*order);
    });
}

static_assert(std::is_same_v<decltype(SendOrderInfo), cv::plugin_exports::SendOrderInfo>);
