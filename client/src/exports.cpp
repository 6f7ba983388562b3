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

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace cv::client {

namespace {

// Forwards each export to the controller and afterwards puts the host program's current
// folder back, whatever changed it.
class TMaster_CVserver {
public:
    explicit TMaster_CVserver(const HomeSearch& home)
        : HostDir(platform::folderOf(platform::programPath())),
          Form(home.homeDir, ClientTimings::fromEnvironment(), home.skipped) {}

    TFormMasterProcess& form() { return Form; }

    void RestoreCurrentDir() {
        const std::string current = platform::withTrailingSlash(platform::currentFolder());
        if (current == HostDir)
            return;
        // One line that names both folders, so that a search of the log finds them with it.
        Form.LogWarning("*** Adjusting Current Directory From " + current + " To   " + HostDir);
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
// the application's services still work for the closing steps. Once closing has begun, no
// call creates another controller (it would start a new log, and perhaps in another folder).
class MasterHolder {
public:
    ~MasterHolder() {
        if (master_ && QCoreApplication::instance() != nullptr)
            qRemovePostRoutine(&MasterHolder::release);
        close();
    }
    bool closing() const { return closing_; }
    TMaster_CVserver& get() {
        if (!master_) {
            master_ = std::make_unique<TMaster_CVserver>(
                TFormMasterProcess::FindHomeDir(platform::programPath()));
            qAddPostRoutine(&MasterHolder::release);
        }
        return *master_;
    }
    static void release();

private:
    void close() {
        closing_ = true;
        master_.reset();
    }

    bool closing_ = false;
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
    holder().close();
}

void ShowExportException(const char* name, const char* message) {
    ShowMessageOnTopLocal(std::string("** FAIL CV_MASTER *** \r\n") + name + " Exception " +
                              message,
                          platform::MessageDialogType::Error, platform::MessageButton::Abort);
}

// Runs an export's body on the controller, then restores the host's current folder. Any
// exception becomes the error box and the failure result; once the library has begun to close,
// the answer is `closing` and nothing is created.
template <typename Result, typename Body>
Result onMaster(const char* name, Result failure, Result closing, Body&& body) noexcept {
    try {
        if (holder().closing())
            return closing;
        platform::ensureApplication();
        TMaster_CVserver& wrapper = holder().get();
        Result result = body(wrapper.form());
        wrapper.RestoreCurrentDir();
        return result;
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

bool runPayment(const char* name, TBasePayment* payment, TerminalRequest request) {
    return onMaster(name, false, false, [&](TFormMasterProcess& form) {
        return form.MakePayment(required(payment, "payment object"), request);
    });
}

// Each text export keeps its answer until its next call. The answer is built in a local text
// and published at the end: a host call that runs meanwhile (the waits pump the host's events)
// must not change the text of the call below it.
std::string settleText;
std::string infoText;

const char* publish(std::string& answer, std::string text) {
    answer = std::move(text);
    return answer.c_str();
}

} // namespace

} // namespace cv::client

using cv::client::onMaster;
using cv::client::TFormMasterProcess;

extern "C" {

CV_EXPORT int CheckVersion() {
    return 5;
}

CV_EXPORT bool MakePayment(cv::TBasePayment* payment) {
    return cv::client::runPayment("MakePayment", payment, cv::TerminalRequest::Payment);
}

CV_EXPORT bool MakeAddValue(cv::TBasePayment* payment) {
    return cv::client::runPayment("MakeAddValue", payment, cv::TerminalRequest::CardLoad);
}

CV_EXPORT bool MakeSaldoRequest(cv::TBasePayment* payment) {
    return cv::client::runPayment("MakeSaldoRequest", payment, cv::TerminalRequest::Balance);
}

CV_EXPORT bool MakeRefund(cv::TBasePayment* payment) {
    return onMaster("MakeRefund", false, false, [&](TFormMasterProcess& form) {
        cv::TBasePayment& object = cv::client::required(payment, "payment object");
        form.LogError("REFUNFD NOT SUPPORTED IN THIS CALL \"MakeRefund\"");
        object.ResponseIsSuccess = false;
        object.StoreResultText(cv::ResultText::ResponseMessage, form.LastError);
        return false;
    });
}

CV_EXPORT bool MakeReversal(cv::TBasePayment* payment) {
    return onMaster("MakeReversal", false, false, [&](TFormMasterProcess& form) {
        return form.MakeReversal(cv::client::required(payment, "payment object"));
    });
}

CV_EXPORT const char* MakeSettle(int solutionIndex, const char* account, bool* ok) {
    cv::client::settleText.clear();
    if (ok != nullptr)
        *ok = false;
    return onMaster("MakeSettle", "", "", [&](TFormMasterProcess& form) {
        bool& answer = cv::client::required(ok, "Ok flag");
        std::string text;
        form.MakeSettle(solutionIndex, account != nullptr ? account : "", text, answer);
        return cv::client::publish(cv::client::settleText, std::move(text));
    });
}

CV_EXPORT const char* RequestInfo(int command, bool* ok) {
    cv::client::infoText.clear();
    if (ok != nullptr)
        *ok = false;
    return onMaster("RequestInfo", "", "", [&](TFormMasterProcess& form) {
        bool& answer = cv::client::required(ok, "Ok flag");
        std::string text;
        form.RequestInfo(command, answer, text);
        return cv::client::publish(cv::client::infoText, std::move(text));
    });
}

CV_EXPORT bool SendOrderInfo(cv::TCVOrder* order) {
    return onMaster("SendOrderInfo", false, false,
                    [&](TFormMasterProcess& form) { return form.SendOrderInfo(order); });
}

CV_EXPORT int OnGoingReceipt(int terminal, int command) {
    return onMaster("OnGoingReceipt", -1, -10, [&](TFormMasterProcess& form) {
        return form.OnGoingReceipt(terminal, command);
    });
}

CV_EXPORT bool LoadOnGoingReceipt(cv::TBasePayment* payment) {
    return onMaster("LoadOnGoingReceipt", false, false, [&](TFormMasterProcess& form) {
        return form.LoadOnGoingReceipt(cv::client::required(payment, "payment object"));
    });
}

} // extern "C"
