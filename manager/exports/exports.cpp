// The seven exports of CV_Server.so and the one dispatcher behind them.
#include "dispatcher.h"
#include "export_guard.h"

#include "cv/home.h"
#include "cv/manager_exports.h"

#include <QCoreApplication>

#include <memory>
#include <string>
#include <type_traits>

namespace cv::manager {

namespace {

using dispatch::TTollgateHandler;

// Created on the first call rather than while the library is being loaded: a failure of the
// start-up (an unreadable configuration, say) then meets the export's guard instead of the
// loader. Freed when the library is unloaded, or earlier when the application ends, while its
// widgets can still be freed.
class HandlerHolder {
public:
    ~HandlerHolder() {
        if (handler_ && QCoreApplication::instance() != nullptr)
            qRemovePostRoutine(&HandlerHolder::release);
        handler_.reset();
    }
    TTollgateHandler& get() {
        if (!handler_) {
            handler_ = std::make_unique<TTollgateHandler>(GetCorvaneHome());
            qAddPostRoutine(&HandlerHolder::release);
        }
        return *handler_;
    }
    static void release();

private:
    std::unique_ptr<TTollgateHandler> handler_;
};

HandlerHolder& holder() {
    // Qt's time data, used by the log, must outlive the holder (see the client's exports).
    static const std::string clockInUse = TRWHandleLogFile::EntryHeader("INFO");
    static HandlerHolder instance;
    return instance;
}

void HandlerHolder::release() {
    holder().handler_.reset();
}

TTollgateHandler& handler() {
    return holder().get();
}

// The failure answer of MakeSettle: the caller's own account text.
std::string settleFailureText;

} // namespace

} // namespace cv::manager

using cv::manager::guarded;
using cv::manager::handler;
using cv::manager::required;

extern "C" {

CV_EXPORT std::int32_t CheckVersion() {
    return cv::manager_exports::ExpectedVersion;
}

CV_EXPORT bool MakePayment(cv::TMakePayment* payment) {
    return guarded("MakePayment", false,
                   [&] { return handler().MakePayment(required(payment, "payment object")); });
}

CV_EXPORT bool MakeRefund(cv::TMakeRefund* refund) {
    return guarded("MakeRefund", false,
                   [&] { return handler().MakeRefund(required(refund, "refund object")); });
}

CV_EXPORT bool MakeReversal(cv::TMakePayment* payment) {
    return guarded("MakeReversal", false,
                   [&] { return handler().MakeReversal(required(payment, "payment object")); });
}

CV_EXPORT const char* MakeSettle(std::int32_t solutionIndex, const char* account, bool* success) {
    const std::string accountText = account != nullptr ? account : "";
    const char* reply = guarded("MakeSettle", static_cast<const char*>(nullptr), [&] {
        bool& answer = required(success, "success flag");
        answer = false;
        return handler().MakeSettle(solutionIndex, accountText, answer).c_str();
    });
    if (reply != nullptr)
        return reply;
    cv::manager::settleFailureText = accountText;
    return cv::manager::settleFailureText.c_str();
}

CV_EXPORT const char* RequestInfo(std::int32_t command, bool* success) {
    return guarded("RequestInfo", "", [&] {
        bool& answer = required(success, "success flag");
        answer = false;
        return handler().RequestInfo(command, answer).c_str();
    });
}

CV_EXPORT bool SendOrderInfo(cv::TCVOrder* order) {
    return guarded("SendOrderInfo", false,
                   [&] { return handler().SendOrderInfo(required(order, "order")); });
}

} // extern "C"

// The server binds these by name with its own types; a mismatch would be undefined behaviour.
static_assert(std::is_same_v<decltype(MakePayment), cv::manager_exports::MakePayment>);
static_assert(std::is_same_v<decltype(MakeRefund), cv::manager_exports::MakeRefund>);
static_assert(std::is_same_v<decltype(MakeReversal), cv::manager_exports::MakeReversal>);
static_assert(std::is_same_v<decltype(MakeSettle), cv::manager_exports::MakeSettle>);
static_assert(std::is_same_v<decltype(RequestInfo), cv::manager_exports::RequestInfo>);
static_assert(std::is_same_v<decltype(SendOrderInfo), cv::manager_exports::SendOrderInfo>);
static_assert(std::is_same_v<decltype(CheckVersion), cv::manager_exports::CheckVersion>);
