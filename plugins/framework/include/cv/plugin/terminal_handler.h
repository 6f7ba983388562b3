#pragma once

#include "cv/plugin/pay_dialog.h"
#include "cv/records.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cv {
class TRWHandleLogFile;
}

namespace cv::plugin {

class FormDoPay;

// One registered terminal: the solution index the manager registered and its payment dialog
// with the form that shows it. Freeing the terminal frees both.
class TPayTerminal {
public:
    TPayTerminal(std::int32_t index, std::unique_ptr<TFormDoPay> dialog);
    ~TPayTerminal();
    TPayTerminal(const TPayTerminal&) = delete;
    TPayTerminal& operator=(const TPayTerminal&) = delete;

    std::int32_t Index() const { return index_; }
    TFormDoPay& Dialog() const { return *dialog_; }
    FormDoPay& Form() const { return *form_; }

private:
    std::int32_t index_;
    std::unique_ptr<TFormDoPay> dialog_;
    std::unique_ptr<FormDoPay> form_;
};

// The plug-in's one handler: carries out every export on the terminals it registered.
class TTollgateHandler {
public:
    explicit TTollgateHandler(const std::string& logName);
    virtual ~TTollgateHandler();
    TTollgateHandler(const TTollgateHandler&) = delete;
    TTollgateHandler& operator=(const TTollgateHandler&) = delete;

    // The factory of a terminal with its dialog.
    virtual std::unique_ptr<TPayTerminal> CreateTerminal(std::int32_t index);

    bool DoRegisterTerminal(std::int32_t index, const std::string& configFile,
                            const std::string& section, std::string& error);
    bool DoUnregisterTerminal(std::int32_t index, std::string& error);
    bool DoMakePayment(TBasePayment& payment);
    bool DoMakeRefund(TBasePayment& refund);
    bool DoMakeReversal(TBasePayment& payment);
    bool DoMakeSettle(std::int32_t index, const std::string& account, bool& success,
                      std::string& reply);
    bool DoRequestInfo(std::int32_t command, bool& success, std::string& reply);
    bool ReceiveOrderInfo(TCVOrder& order);

    void AddError(const std::string& text);
    std::string GetLastErrorText() const;
    TPayTerminal* FindTerminal(std::int32_t index);
    TPayTerminal* FindOrCreateTerminal(std::int32_t index);
    bool SelectTerminal(std::int32_t index);
    void CloseAllTerminals();
    // Closes and frees every terminal with its dialog (the application is ending).
    void ReleaseTerminals();
    bool DoTerminalCommand(std::int32_t command, std::string& reply);

    std::size_t TerminalCount() const { return terminals_.size(); }
    const std::vector<std::string>& Errors() const { return errors_; }
    TPayTerminal* CurrentTerminal() const { return currentTerminal_; }
    TCVOrder* PendingOrder() const { return pendingOrder_; }
    TRWHandleLogFile& Log() const { return *log_; }

    bool SettleNotSupported = false;

private:
    enum class RecordKind { Payment, Refund, Reversal };
    bool RunRecord(TBasePayment& record, RecordKind kind);
    void FreeRetiredTerminals();

    std::vector<std::unique_ptr<TPayTerminal>> terminals_;
    // Unregistered while busy: freed once their modal run or wait has ended.
    std::vector<std::unique_ptr<TPayTerminal>> retired_;
    std::vector<std::string> errors_;
    TPayTerminal* currentTerminal_ = nullptr;
    std::unique_ptr<TRWHandleLogFile> log_;
    TCVOrder* pendingOrder_ = nullptr;
};

// Texts of the handler's answers.
inline constexpr const char* kPaymentInProcess = "### Payment in process ###";
inline constexpr const char* kRegistrationInProcess = "### Registration in process ### ";

} // namespace cv::plugin
