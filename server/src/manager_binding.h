#pragma once

#include "cv/lib_loader.h"
#include "cv/manager_exports.h"
#include "cv/records.h"

#include <string>

namespace cv::server {

struct ManagerText {
    bool success = false;
    std::string text;
};

// The server's binding to the payment-solution manager CV_Server.so: found once, loaded on the
// first call that needs it, bound only when its version is 5. Every call reports a missing
// library or export as a failure text instead of failing itself.
class TModuleMasterCV : public TModuleLibLoader {
public:
    explicit TModuleMasterCV(const std::string& libraryPath);
    ~TModuleMasterCV() override;

    // The first existing candidate of: the current folder, its Plugins/CV, the program folder,
    // its Plugins/CV, $HomeOfCorvane; else the program folder's file whether it exists or not.
    static std::string FindLibrary(const std::string& currentFolder,
                                   const std::string& programFolder,
                                   const std::string& homeOfCorvane);

    int GetServerVersion() const;
    bool EnsureLoaded();

    bool CallMakePayment(TMakePayment& payment);
    bool CallMakeReversal(TMakePayment& payment);
    bool CallMakeRefund(TMakeRefund& refund);
    ManagerText CallMakeSettle(int solutionIndex, const std::string& account);
    ManagerText CallRequestInfo(int command);
    bool ConnectMaster();
    bool HasSendOrderInfo();
    bool CallSendOrderInfo(TCVOrder& order);

private:
    // The entries are taken by reference: the load inside binds them.
    bool BindExports(bool loaded);
    template <typename Record, typename Function>
    bool CallMake(Record& record, Function* const& function, const char* notActivated);
    template <typename Function>
    ManagerText CallText(Function* const& function, const char* notActivated, auto&& call);

    manager_exports::CheckVersion* checkVersion_ = nullptr;
    manager_exports::MakePayment* makePayment_ = nullptr;
    manager_exports::MakeReversal* makeReversal_ = nullptr;
    manager_exports::MakeRefund* makeRefund_ = nullptr;
    manager_exports::MakeSettle* makeSettle_ = nullptr;
    manager_exports::RequestInfo* requestInfo_ = nullptr;
    manager_exports::SendOrderInfo* sendOrderInfo_ = nullptr;
    TExportTable exports_{checkVersion_};
};

} // namespace cv::server
