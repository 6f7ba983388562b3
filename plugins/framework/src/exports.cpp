// The exports every terminal plug-in offers the payment-solution manager, bound by name
// (cv/plugin_exports.h). Each forwards to the library's one handler.
#include "cv/platform/application.h"
#include "cv/platform/export.h"
#include "cv/plugin/plugin_library.h"
#include "cv/plugin_exports.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace cv::plugin {

namespace {

// The library's one handler. Only the library's load and unload make and free it: no exit
// handler of its own may free it a second time or after Qt is gone.
TTollgateHandler* libraryHandler = nullptr;

// Texts returned by MakeSettle and RequestInfo stay valid until the next of these calls.
std::string& replyText() {
    static std::string reply;
    return reply;
}

const char* publishReply(std::string reply) {
    replyText() = std::move(reply);
    return replyText().c_str();
}

// The dialogs are widgets: they go when the host's application ends, before Qt is gone.
void releaseTerminalsAtApplicationEnd() {
    if (TTollgateHandler* handler = PluginHandler())
        handler->ReleaseTerminals();
}

void writeRegistrationError(char* buffer, const std::string& error) {
    if (buffer == nullptr)
        return;
    const std::size_t length =
        std::min(error.size(), cv::plugin_exports::RegistrationErrorSize - 1);
    std::memcpy(buffer, error.data(), length);
    buffer[length] = '\0';
}

std::string textOrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

__attribute__((constructor)) void createHandlerAtLoad() {
    try {
        if (libraryHandler == nullptr)
            libraryHandler = CreatePluginHandler().release();
    } catch (...) {
        // A library without its handler answers every export with failure.
    }
}

__attribute__((destructor)) void freeHandlerAtUnload() {
    qRemovePostRoutine(releaseTerminalsAtApplicationEnd);
    TTollgateHandler* handler = std::exchange(libraryHandler, nullptr);
    try {
        delete handler;
    } catch (...) {
    }
}

// Dialogs need the application; the first call that may make one makes sure it exists.
TTollgateHandler& readyHandler() {
    TTollgateHandler* handler = PluginHandler();
    if (handler == nullptr)
        throw std::runtime_error("the plug-in has no handler");
    static bool watched = false;
    if (!watched && cv::platform::ensureApplication() != nullptr) {
        qAddPostRoutine(releaseTerminalsAtApplicationEnd);
        watched = true;
    }
    return *handler;
}

} // namespace

TTollgateHandler* PluginHandler() {
    return libraryHandler;
}

bool RunRecordExport(const char* name, TBasePayment* record,
                     bool (TTollgateHandler::*operation)(TBasePayment&)) {
    return GuardedExport(name, false, [&] {
        if (record == nullptr)
            return false;
        try {
            return (readyHandler().*operation)(*record);
        } catch (const std::exception& error) {
            record->ResponseIsSuccess = false;
            record->StoreResultText(ResultText::ResponseMessage, error.what());
            throw;
        }
    });
}

} // namespace cv::plugin

using cv::plugin::GuardedExport;
using cv::plugin::readyHandler;

extern "C" {

CV_EXPORT std::int32_t CheckVersion() {
    return cv::plugin_exports::ExpectedVersion;
}

CV_EXPORT bool MakePayment(cv::TBasePayment* payment) {
    return cv::plugin::RunRecordExport("MakePayment", payment,
                                       &cv::plugin::TTollgateHandler::DoMakePayment);
}

CV_EXPORT bool MakeRefund(cv::TBasePayment* refund) {
    return cv::plugin::RunRecordExport("MakeRefund", refund,
                                       &cv::plugin::TTollgateHandler::DoMakeRefund);
}

CV_EXPORT const char* MakeSettle(std::int32_t solutionIndex, const char* account, bool* success) {
    bool succeeded = false;
    const char* reply = GuardedExport("MakeSettle", static_cast<const char*>(""), [&] {
        std::string text;
        readyHandler().DoMakeSettle(solutionIndex, cv::plugin::textOrEmpty(account), succeeded,
                                    text);
        return cv::plugin::publishReply(std::move(text));
    });
    if (success != nullptr)
        *success = succeeded;
    return reply;
}

CV_EXPORT const char* RequestInfo(std::int32_t command, bool* success) {
    bool succeeded = false;
    const char* reply = GuardedExport("RequestInfo", static_cast<const char*>(""), [&] {
        std::string text;
        readyHandler().DoRequestInfo(command, succeeded, text);
        return cv::plugin::publishReply(std::move(text));
    });
    if (success != nullptr)
        *success = succeeded;
    return reply;
}

CV_EXPORT bool RegisterTerminal(std::int32_t solutionIndex, const char* configFile,
                                const char* section, char* error) {
    return GuardedExport("RegisterTerminal", false, [&] {
        std::string text;
        const bool registered =
            readyHandler().DoRegisterTerminal(solutionIndex, cv::plugin::textOrEmpty(configFile),
                                              cv::plugin::textOrEmpty(section), text);
        if (!registered)
            cv::plugin::writeRegistrationError(error, text);
        return registered;
    });
}

CV_EXPORT bool UNRegisterTerminal(std::int32_t solutionIndex, const char* /*configFile*/,
                                  const char* /*section*/, char* error) {
    return GuardedExport("UNRegisterTerminal", false, [&] {
        std::string text;
        const bool done = readyHandler().DoUnregisterTerminal(solutionIndex, text);
        cv::plugin::writeRegistrationError(error, text);
        return done;
    });
}

} // extern "C"

// The signatures the manager binds.
static_assert(std::is_same_v<decltype(CheckVersion), cv::plugin_exports::CheckVersion>);
static_assert(std::is_same_v<decltype(MakePayment), cv::plugin_exports::MakePayment>);
static_assert(std::is_same_v<decltype(MakeRefund), cv::plugin_exports::MakeRefund>);
static_assert(std::is_same_v<decltype(MakeSettle), cv::plugin_exports::MakeSettle>);
static_assert(std::is_same_v<decltype(RequestInfo), cv::plugin_exports::RequestInfo>);
static_assert(std::is_same_v<decltype(RegisterTerminal), cv::plugin_exports::RegisterTerminal>);
static_assert(std::is_same_v<decltype(UNRegisterTerminal), cv::plugin_exports::UnregisterTerminal>);
