#pragma once

#include "payment_solution.h"
#include "receipt_guard.h"

#include "cv/config/master_config.h"
#include "cv/log_file.h"
#include "cv/records.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cv::manager {
class SolutionSelection;
class TFormConfigureRW;
class TFormSelectActivePaymentSolution;
} // namespace cv::manager

// The plug-in framework has a class of the same name; the manager's lives in its own namespace.
namespace cv::manager::dispatch {

// The manager's one dispatcher: the configured payment solutions, the configuration file, the
// log and the error list, and the operations behind the seven exports.
//
// Calls re-enter while a plug-in pumps events (its modal dialog), so everything a transaction
// needs is held in locals: the solution it started with stays its solution whatever a nested
// call selects, and the dialog commands 8001, 8002 and 8005 reach that solution.
class TTollgateHandler {
public:
    // `homeDir` ends with '/': CV_Master.config and the plug-ins lie there, the log in Logs/.
    explicit TTollgateHandler(const std::string& homeDir);
    ~TTollgateHandler();
    TTollgateHandler(const TTollgateHandler&) = delete;
    TTollgateHandler& operator=(const TTollgateHandler&) = delete;

    // --- The operations behind the exports ---
    bool MakePayment(TMakePayment& payment);
    bool MakeReversal(TMakePayment& payment);
    bool MakeRefund(TMakeRefund& refund);
    // The reply stays valid until the next MakeSettle or RequestInfo.
    const std::string& MakeSettle(int solutionIndex, const std::string& account, bool& success);
    const std::string& RequestInfo(int command, bool& success);
    bool SendOrderInfo(TCVOrder& order);

    // --- The solution list ---
    void AddError(const std::string& text);
    std::string GetLastErrorText() const;
    const std::vector<std::string>& ErrorList() const { return errorList_; }
    void ClearErrors() { errorList_.clear(); }
    // Hears every error added while set (the configuration dialog's Error page).
    std::function<void(const std::string&)> OnError;
    // 0 stands for the master; the result, also none, becomes the active solution.
    TPaymentSolution* SelectSolution(int index);
    void SetActiveSolution(TPaymentSolution* solution) { activeSolution_ = solution; }
    TPaymentSolution* ActiveSolution() const { return activeSolution_; }
    int MasterIndex() const { return masterIndex_; }
    // Also written at once as [Master] PaymentSolutionIndex.
    void SetMasterIndex(int index);
    // Takes the solution, reports its messages here; answers its position.
    int AddSolution(std::unique_ptr<TPaymentSolution> solution);
    // Frees the solution; the active solution is cleared when it is this one. Refused (false)
    // while the solution registers or runs a transaction: the running call still uses it.
    bool RemoveSolution(TPaymentSolution* solution);
    bool HasIndex(int index) const;
    // Unloads every plug-in except those of solutions that are registering or running a
    // transaction (their call is still on the stack).
    void CloseAllSolutions();
    void LoadActiveSolutions();
    void CheckMultiPaymentTerminals();
    std::vector<TPaymentSolution*> Solutions() const;

    // One line per solution: Index;"name";"section";"type";kind;"state";"last error";"MASTER";
    std::string GetSolutionList();
    // The active solution's display name, "|" and type name; "#??#|" without one.
    std::string GetSolutionTag() const;
    // The first solution of a receipt kind (10, 17, 11, 14); it becomes the active one.
    TPaymentSolution* FindReceiptSolution();

    // The selection (negative index) answers the picked solution or none. By default the
    // selection dialog; tests may answer it themselves.
    std::function<TPaymentSolution*()> AskUser;
    TFormSelectActivePaymentSolution* SelectionDialog() const { return selectionDialog_.get(); }
    // The one selection dialog, made on first use and refilled with the master preselected,
    // shown modally: its selection after Select, none after Cancel.
    const SolutionSelection* ShowSelectionDialog();
    // The configuration dialog, made on its first opening; null before.
    TFormConfigureRW* ConfigurationDialog() const { return configurationDialog_.get(); }

    bool StopAndShowErrorMessage() const { return stopAndShowErrorMessage_; }
    const std::string& HomeDir() const { return homeDir_; }
    const std::string& LastResultFile() const { return guard_->LastResultFile(); }
    const ReceiptGuard& Receipts() const { return *guard_; }
    TRWHandleLogFile& Log() { return *log_; }
    config::MasterConfig& Config() { return config_; }

private:
    // The solution a transaction runs on, for the dialog commands that arrive meanwhile.
    class TransactionScope {
    public:
        TransactionScope(TTollgateHandler& handler, TPaymentSolution* solution)
            : handler_(handler), outer_(handler.transactionSolution_) {
            handler_.transactionSolution_ = solution;
        }
        ~TransactionScope() { handler_.transactionSolution_ = outer_; }
        TransactionScope(const TransactionScope&) = delete;
        TransactionScope& operator=(const TransactionScope&) = delete;

    private:
        TTollgateHandler& handler_;
        TPaymentSolution* outer_;
    };

    // Step of every transaction: the solution for the index, registered; none, with the error
    // text (and its box), when there is none. `selected` is the solution chosen, also when its
    // registration failed; none when there was none to choose.
    TPaymentSolution* PrepareSolution(int index, TPaymentSolution*& selected);
    // The cashier's choice, which becomes the active solution; none, with the error text,
    // after Cancel or at once when nobody is at a display to choose.
    TPaymentSolution* AskUserForSolution();
    void PrepareTransaction(TBasePayment& payment, const TPaymentSolution& solution);
    void HandOverPendingOrder(TBasePayment& payment, TPaymentSolution& solution);
    // After a plug-in call of any kind: a failure the plug-in marked as without the terminal's
    // result (the outcome-unknown flag) tells the till that its outcome is unknown, in the shared
    // words that name the kind.
    void TellOutcomeUnknown(TBasePayment& payment);
    // Refunds and reversals: select, prepare, call, log.
    bool RunReturn(TBasePayment& record, bool reversal);
    // Cuts a text that does not fit the record; the whole text goes to the log.
    void StoreText(TBasePayment& record, ResultText which, const std::string& text);
    void ShowError(const std::string& text);
    void ShowInformation(const std::string& text);
    // A question in a box on top; true for Yes. Nobody at the display answers No.
    static bool AskCashier(const std::string& question);
    std::string SolutionTag(const TPaymentSolution* solution) const;
    void CleanOldVersions(const std::string& configFile);

    std::string homeDir_;
    std::vector<std::unique_ptr<TPaymentSolution>> solutions_;
    TPaymentSolution* activeSolution_ = nullptr;
    // The solution of the innermost transaction that is running, for the dialog commands.
    TPaymentSolution* transactionSolution_ = nullptr;
    std::vector<std::string> errorList_;
    std::string replyText_;
    int masterIndex_ = -1;
    bool stopAndShowErrorMessage_ = true;
    std::unique_ptr<TRWHandleLogFile> log_;
    config::MasterConfig config_;
    std::unique_ptr<ReceiptGuard> guard_;
    TCVOrder* pendingOrder_ = nullptr;
    std::unique_ptr<TFormSelectActivePaymentSolution> selectionDialog_;
    // Refers to the solutions, so it goes first.
    std::unique_ptr<TFormConfigureRW> configurationDialog_;
};

} // namespace cv::manager::dispatch
