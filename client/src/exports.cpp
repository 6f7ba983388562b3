// The exported functions of CV_Master.so and the one object behind them.
#include "cv/cv_master.h"

#include "master_process.h"

#include "cv/log_file.h"
#include "cv/platform/application.h"
#include "cv/platform/files.h"
#include "cv/platform/library.h"
#include "cv/platform/message_box.h"
#include "cv/ui_support.h"

#include <QCoreApplication>

#include <unistd.h>

#include <climits>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace cv::client {

namespace {

std::string currentFolder() {
    char folder[PATH_MAX];
    return ::getcwd(folder, sizeof folder) != nullptr ? std::string(folder) : std::string();
}

// Forwards each export to the controller and afterwards puts the host program's current
// folder back, whatever changed it.
class TMaster_CVserver {
public:
    TMaster_CVserver()
        : HostDir(platform::folderOf(platform::programPath())),
          Form(TFormMasterProcess::FindHomeDir(platform::programPath()),
               ClientTimings::fromEnvironment()) {}

    TFormMasterProcess& form() { return Form; }

    void RestoreCurrentDir() {
        const std::string current = platform::withTrailingSlash(currentFolder());
        if (current == HostDir)
            return;
        Form.LogWarning("*** Adjusting Current Directory \nFrom " + current + "\nTo   " + HostDir);
        if (::chdir(HostDir.c_str()) != 0)
            Form.LogWarning("*** FAILED Adjusting Current Directory " + HostDir);
    }

private:
    const std::string HostDir;
    TFormMasterProcess Form;
};

// Created on the first call rather than while the library is being loaded: the host's
// application object may not exist yet then, and work under the loader's lock is unsafe.
// Freed when the library is unloaded, or earlier when the host's application ends, while
// the application's services still work for the closing steps.
class MasterHolder {
public:
    ~MasterHolder() {
        if (master_ && QCoreApplication::instance() != nullptr)
            qRemovePostRoutine(&MasterHolder::release);
        master_.reset();
    }
    TMaster_CVserver& get() {
        if (!master_) {
            master_ = std::make_unique<TMaster_CVserver>();
            qAddPostRoutine(&MasterHolder::release);
        }
        return *master_;
    }
    static void release();

private:
    std::unique_ptr<TMaster_CVserver> master_;
};

MasterHolder& holder() {
    // The log's time stamps use Qt's locale and time-zone data, which the process frees at its
    // end in the reverse order of first use: used before the holder exists, they outlive it and
    // the closing log lines keep their time.
    static const std::string clockInUse = TRWHandleLogFile::EntryHeader("INFO");
    static MasterHolder instance;
    return instance;
}

void MasterHolder::release() {
    holder().master_.reset();
}

TMaster_CVserver& master() {
    platform::ensureApplication();
    return holder().get();
}

void ShowExportException(const char* name, const char* message) {
    ShowMessageOnTopLocal(std::string("** FAIL CV_MASTER *** \r\n") + name + " Exception " +
                              message,
                          platform::MessageDialogType::Error, platform::MessageButton::Abort);
}

// Runs an export's body; any exception becomes the error box and the failure result.
template <typename Result, typename Body>
Result guarded(const char* name, Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& error) {
        try {
            ShowExportException(name, error.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            ShowExportException(name, "unknown");
        } catch (...) {
        }
    }
    return failure;
}

template <typename Object> Object& required(Object* object, const char* what) {
    if (object == nullptr)
        throw std::invalid_argument(std::string("no ") + what);
    return *object;
}

bool runPayment(TBasePayment* payment) {
    TMaster_CVserver& wrapper = master();
    const bool result = wrapper.form().MakePayment(required(payment, "payment object"));
    wrapper.RestoreCurrentDir();
    return result;
}

// Each text export keeps its answer until its next call.
std::string settleText;
std::string infoText;

} // namespace

} // namespace cv::client

using cv::client::guarded;
using cv::client::master;

extern "C" {

CV_EXPORT int CheckVersion() {
    return 5;
}

CV_EXPORT bool MakePayment(cv::TBasePayment* payment) {
    return guarded("MakePayment", false, [&] { return cv::client::runPayment(payment); });
}

CV_EXPORT bool MakeAddValue(cv::TBasePayment* payment) {
    return guarded("MakeAddValue", false, [&] { return cv::client::runPayment(payment); });
}

CV_EXPORT bool MakeSaldoRequest(cv::TBasePayment* payment) {
    return guarded("MakeSaldoRequest", false, [&] { return cv::client::runPayment(payment); });
}

CV_EXPORT bool MakeRefund(cv::TBasePayment* payment) {
    return guarded("MakeRefund", false, [&] {
        auto& wrapper = master();
        cv::TBasePayment& object = cv::client::required(payment, "payment object");
        wrapper.form().LogError("REFUNFD NOT SUPPORTED IN THIS CALL \"MakeRefund\"");
        object.ResponseIsSuccess = false;
        object.StoreResultText(cv::ResultText::ResponseMessage, wrapper.form().LastError);
        wrapper.RestoreCurrentDir();
        return false;
    });
}

CV_EXPORT bool MakeReversal(cv::TBasePayment* payment) {
    return guarded("MakeReversal", false, [&] {
        auto& wrapper = master();
        const bool result =
            wrapper.form().MakeReversal(cv::client::required(payment, "payment object"));
        wrapper.RestoreCurrentDir();
        return result;
    });
}

// The answer is built in a local text and published at the end: a host call that runs meanwhile
// (the waits pump the host's events) must not change the text of the call below it.
CV_EXPORT const char* MakeSettle(int solutionIndex, const char* account, bool* ok) {
    cv::client::settleText.clear();
    return guarded("MakeSettle", "", [&] {
        bool& answer = cv::client::required(ok, "Ok flag");
        answer = false;
        auto& wrapper = master();
        std::string text;
        wrapper.form().MakeSettle(solutionIndex, account != nullptr ? account : "", text, answer);
        wrapper.RestoreCurrentDir();
        cv::client::settleText = std::move(text);
        return cv::client::settleText.c_str();
    });
}

CV_EXPORT const char* RequestInfo(int command, bool* ok) {
    cv::client::infoText.clear();
    return guarded("RequestInfo", "", [&] {
        bool& answer = cv::client::required(ok, "Ok flag");
        answer = false;
        auto& wrapper = master();
        std::string text;
        wrapper.form().RequestInfo(command, answer, text);
        wrapper.RestoreCurrentDir();
        cv::client::infoText = std::move(text);
        return cv::client::infoText.c_str();
    });
}

CV_EXPORT bool SendOrderInfo(cv::TCVOrder* order) {
    return guarded("SendOrderInfo", false, [&] {
        auto& wrapper = master();
        const bool result = wrapper.form().SendOrderInfo(order);
        wrapper.RestoreCurrentDir();
        return result;
    });
}

CV_EXPORT int OnGoingReceipt(int terminal, int command) {
    return guarded("OnGoingReceipt", -1, [&] {
        auto& wrapper = master();
        const int result = wrapper.form().OnGoingReceipt(terminal, command);
        wrapper.RestoreCurrentDir();
        return result;
    });
}

CV_EXPORT bool LoadOnGoingReceipt(cv::TBasePayment* payment) {
    return guarded("LoadOnGoingReceipt", false, [&] {
        auto& wrapper = master();
        const bool result =
            wrapper.form().LoadOnGoingReceipt(cv::client::required(payment, "payment object"));
        wrapper.RestoreCurrentDir();
        return result;
    });
}

} // extern "C"
