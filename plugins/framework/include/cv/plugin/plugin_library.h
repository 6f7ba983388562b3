#pragma once

#include "cv/log_file.h"
#include "cv/plugin/terminal_handler.h"

#include <exception>
#include <memory>
#include <string>

namespace cv::plugin {

// Defined by each plug-in library: its handler, made once when the library is loaded.
std::unique_ptr<TTollgateHandler> CreatePluginHandler();

// The library's handler; null only while the library is being loaded or unloaded.
TTollgateHandler* PluginHandler();

// The payment and refund exports: the record is failed with the reason when the call throws.
bool RunRecordExport(const char* name, TBasePayment* record,
                     bool (TTollgateHandler::*operation)(TBasePayment&));

// Runs an export's work; an exception never leaves the export: it is logged and the export
// answers `failure`.
template <typename Result, typename Work>
Result GuardedExport(const char* name, Result failure, Work&& work) noexcept {
    try {
        return work();
    } catch (const std::exception& error) {
        try {
            if (TTollgateHandler* handler = PluginHandler())
                handler->Log().Error(std::string("**** Exception in ") + name + ": " +
                                     error.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            if (TTollgateHandler* handler = PluginHandler())
                handler->Log().Error(std::string("**** Exception in ") + name);
        } catch (...) {
        }
    }
    return failure;
}

} // namespace cv::plugin
