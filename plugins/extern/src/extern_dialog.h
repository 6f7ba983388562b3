#pragma once

#include "cv/plugin/pay_dialog.h"
#include "cv/plugin/terminal_handler.h"

#include <string>

namespace cv::plugin::external {

// The dialog of a stand-alone card terminal: the cashier takes the payment on that terminal by
// hand and confirms it here; the record is then filled as approved.
class TFormExtern final : public TFormDoPay {
public:
    explicit TFormExtern(DialogTimerFactory timers = eventLoopTimers());

    void SetTerminalActive(bool active) override;
    void SendCancel() override;
    bool StartSettle(const std::string& account) override;
    bool StartPayment() override;
    // The cashier reverses the payment on the terminal by hand and confirms it here.
    bool ReversalApprovesItself() const override { return false; }

    void CompleteExternalTransaction();

    std::string ReceiptAmountTitle = "Amount:";
    std::string ReceiptTitle = "External payment";
};

class TCV_ExternPortalHandler final : public TTollgateHandler {
public:
    TCV_ExternPortalHandler();
    std::unique_ptr<TPayTerminal> CreateTerminal(std::int32_t index) override;
};

} // namespace cv::plugin::external
