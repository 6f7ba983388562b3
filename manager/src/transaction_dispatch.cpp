// The dispatcher's transactions: choosing and registering the solution, stamping it into the
// caller's record, the receipt-reference rule, the plug-in call and the records of the outcome.
#include "dispatcher.h"

#include "configuration_form.h"

#include "cv/language_binding.h"
#include "cv/outcome_unknown.h"
#include "cv/platform/application.h"
#include "cv/platform/message_box.h"
#include "cv/protocol.h"
#include "cv/receipt_reference.h"
#include "cv/terminal_request.h"

namespace cv::manager::dispatch {

namespace {

namespace MessageButton = platform::MessageButton;
namespace MessageDialogType = platform::MessageDialogType;

constexpr int ConfigurationDialogCommand = 100;
constexpr int SolutionListCommand = 200;
constexpr int ReceiptSolutionCommand = 201;
constexpr int MasterStateCommand = 300;
constexpr int StateConnected = 2;
constexpr int UnknownIndexText = 110;

constexpr const char* NoSolutionSelected = "No payment solution selected";
constexpr const char* RegistrationInProcess = "### Registration already in process ###";
constexpr const char* PaymentInProcess = "### Payment already in process ###";
constexpr const char* SaldoNotSupported = "Saldo Request not supported";
constexpr const char* AddValueNotSupported = "Add value request not supported!!";
constexpr const char* CommandNotExecuted = "Command not executed ";

} // namespace

// Sets activeSolution_ as a side effect and returns it. When no person can see a dialog, when
// AskUser is unset, or when it returns null, the refusal is recorded both with AddError and in the
// log. For example, on a machine without a display the recorded text is "No payment solution
// selected - the choice of payment solution needs a display".
TPaymentSolution* TTollgateHandler::AskUserForSolution() {
    std::string refusal = NoSolutionSelected;
    // Nobody could answer the selection dialog: the till is told at once instead of waiting
    // for ever on a window nobody sees.
    if (!platform::dialogsReachAPerson()) {
        activeSolution_ = nullptr;
        refusal += " - the choice of payment solution needs a display";
    } else {
        activeSolution_ = AskUser ? AskUser() : nullptr;
    }
    if (!activeSolution_) {
        AddError(refusal);
        log_->Warning(refusal);
    }
    return activeSolution_;
}

// Returns a solution only when it is registered or its registration succeeds. `selected` still
// names any solution that was found, so the caller's log can tag a refused request. An unknown
// index and a failed registration show an error box; a registration already running is refused
// without one.
TPaymentSolution* TTollgateHandler::PrepareSolution(int index, TPaymentSolution*& selected) {
    // Cleared first, so every early return before a solution is found leaves the caller's tag
    // null.
    selected = nullptr;
    TPaymentSolution* solution = nullptr;
    if (index < 0) {
        solution = AskUserForSolution();
        if (!solution)
            return nullptr;
    } else {
        solution = SelectSolution(index);
        if (!solution) {
            // The error is resource text 110 followed by the index, so index 7 gives that text, a
            // space and "7".
            AddError(ResourceText(UnknownIndexText) + " " + std::to_string(index));
            ShowError(GetLastErrorText());
            return nullptr;
        }
    }
    // Set before the registration checks, so the log tag names the solution even when registration
    // refuses it.
    selected = solution;
    if (solution->IsRegistered())
        return solution;
    if (solution->IsRegistering()) {
        AddError(RegistrationInProcess);
        log_->Warning(std::string(RegistrationInProcess) + "  (" + std::to_string(index) + ") - " +
                      solution->GetDisplayName());
        return nullptr;
    }
    if (!solution->RegisterTerminal()) {
        ShowError(GetLastErrorText());
        return nullptr;
    }
    return solution;
}

// Stamps the chosen solution's index, name and kind into the caller's record before any check or
// plug-in call, and resets the status and signature flag. Values from an earlier use of the same
// record therefore do not carry over.
void TTollgateHandler::PrepareTransaction(TBasePayment& payment, const TPaymentSolution& solution) {
    // A record that asked with index -1 (let the user choose) ends up carrying the chosen
    // solution's index.
    if (payment.PaymentSolutionIndex != solution.Index())
        payment.PaymentSolutionIndex = solution.Index();
    payment.SetResponseSolutionName(solution.GetTypeName());
    payment.ResponseEFT = solution.IsEFTKind();
    payment.SetResponseDoNotAddAsCardPayment(solution.IsNonCardKind());
    payment.SetResponseVerifySignature(false);
    payment.CurrentProcessStatus = 0;
    // The tip is what this request's terminal tells, never one an earlier answer left in a
    // record the till uses again.
    if (payment.IsPayment())
        static_cast<TMakePayment&>(payment).SetTip(0);
}

// Passes the order kept by SendOrderInfo only when it has at least one article and names the same
// receipt as the payment. A solution that cannot take order info only gets a log line.
void TTollgateHandler::HandOverPendingOrder(TBasePayment& payment, TPaymentSolution& solution) {
    TCVOrder* order = pendingOrder_;
    if (!order || order->ArticleCount() < 1 ||
        !IsSameReceipt(order->GetReceiptReference(), payment.GetReceiptReference()))
        return;
    if (solution.CanSendOrderInfo())
        solution.InvokeSendOrderInfo(*order);
    else
        log_->Info("-- INGEN Send OrderInfo To Solution >" + order->GetReceiptReference() + "< " +
                   std::to_string(order->ArticleCount()) + " Items ");
}

bool TTollgateHandler::MakePayment(TMakePayment& payment) {
    // What the terminal is asked follows from the export called, decided here once: the guard,
    // the records, the saved result and the plug-in all read it from the record. A payment is
    // never a reversal, whatever the caller's record carries from one; and only a plug-in's
    // answer may say that its terminal gave no result.
    StartTerminalRequest(payment, PaymentCallRequest(payment));
    // Stays false for every refusal; only the ToTerminal and Answered branches set it.
    bool result = false;
    // Only a payment that reached the plug-in is recorded: a refusal before it, by the
    // dispatcher or the guard, or an answer from the saved result leaves the record as it was.
    bool reachedPlugin = false;
    TPaymentSolution* selected = nullptr;
    TPaymentSolution* solution = PrepareSolution(payment.PaymentSolutionIndex, selected);
    if (!solution) {
        payment.ResponseIsSuccess = false;
        StoreText(payment, ResultText::ResponseMessage, GetLastErrorText());
    } else if (solution->IsTransactionRunning()) {
        payment.ResponseIsSuccess = false;
        StoreText(payment, ResultText::ResponseMessage, PaymentInProcess);
        log_->Warning("### MakePayment already in process ### - " + solution->GetDisplayName());
    } else {
        // Lives until the end of this branch, covering the capability checks, the guard, the
        // plug-in call and the balance handling.
        TransactionScope scope(*this, solution);
        PrepareTransaction(payment, *solution);
        // These checks come after PrepareTransaction, so even a refused balance or card-load
        // record carries the solution's name and index.
        if (payment.GetRequestSaldo() && !solution->SupportsSaldo()) {
            payment.ResponseIsSuccess = false;
            StoreText(payment, ResultText::ResponseMessage, SaldoNotSupported);
        } else if (payment.GetRequestLoadAmountToCard() && !solution->SupportsAddValue()) {
            payment.ResponseIsSuccess = false;
            StoreText(payment, ResultText::ResponseMessage, AddValueNotSupported);
        } else {
            // Answered means the record was filled from the saved result, so result mirrors its
            // success flag. Refused leaves result false.
            switch (guard_->ClearForPlugin(payment)) {
            case ReceiptGuard::Clearance::ToTerminal:
                reachedPlugin = true;
                // The pending order goes over before the payment, so the plug-in holds the receipt
                // lines when it is asked to pay.
                HandOverPendingOrder(payment, *solution);
                result = solution->InvokeMakePayment(payment);
                // Cleared whatever the plug-in answered, so a later payment on the same receipt
                // does not hand the order over again.
                pendingOrder_ = nullptr;
                // Runs before guard_->Record below, so the recorded payment carries the reworded
                // message.
                TellOutcomeUnknown(payment);
                break;
            case ReceiptGuard::Clearance::Answered:
                result = payment.ResponseIsSuccess;
                break;
            case ReceiptGuard::Clearance::Refused:
                break;
            }
        }
        // A balance request that ends without a message has its answer; any other failed
        // balance request gets its one box here.
        if (payment.GetRequestSaldo()) {
            // A balance request with an empty message counts as answered even if ResponseIsSuccess
            // was false. A box appears only when stopAndShowErrorMessage_ is set.
            if (payment.GetResponseMessage().empty())
                payment.ResponseIsSuccess = true;
            else if (stopAndShowErrorMessage_ && !payment.ResponseIsSuccess)
                ShowInformation(payment.GetResponseMessage());
        }
    }
    // Recorded after the balance handling, so the success set for a balance answer is included.
    if (reachedPlugin)
        guard_->Record(payment);
    // Every call is logged, refusals included; the tag comes from `selected`, which is null when
    // no solution was found.
    log_->LogTransaction(payment, SolutionTag(selected));
    return result;
}

// Shared by reversal and refund. ResponseIsSuccess starts false, so every path that never reaches
// the plug-in reports failure. A reversal goes through InvokeMakePayment with the request kind set
// above; a refund goes through InvokeMakeRefund.
bool TTollgateHandler::RunReturn(TBasePayment& record, bool reversal) {
    // As for a payment; a balance request or card load the record carries would otherwise go
    // to the terminal in the reversal's place.
    StartTerminalRequest(record, reversal ? TerminalRequest::Reversal : TerminalRequest::Refund);
    record.ResponseIsSuccess = false;
    TPaymentSolution* selected = nullptr;
    TPaymentSolution* solution = PrepareSolution(record.PaymentSolutionIndex, selected);
    if (!solution) {
        StoreText(record, ResultText::ResponseMessage, GetLastErrorText());
    } else {
        TransactionScope scope(*this, solution);
        PrepareTransaction(record, *solution);
        // A reversal of an earlier answer uses the paid amount: Amount 100 with ResponsePaidAmount
        // 80 reverses 80. A paid amount of 0 keeps Amount.
        if (reversal && record.ResponsePaidAmount > 0)
            record.Amount = record.ResponsePaidAmount;
        // When the guard refuses, there is neither a plug-in call nor RecordReturn, and
        // ResponseIsSuccess stays false.
        if (guard_->MarkReturn(record, reversal ? "reversal" : "refund")) {
            record.ResponseIsSuccess =
                reversal ? solution->InvokeMakePayment(record) : solution->InvokeMakeRefund(record);
            // Rewords an unknown outcome before RecordReturn, so the record keeps the final
            // message.
            TellOutcomeUnknown(record);
            guard_->RecordReturn(record);
        }
        // Unlike a payment, any failed return shows a box when stopAndShowErrorMessage_ is set,
        // guard refusals included.
        if (stopAndShowErrorMessage_ && !record.ResponseIsSuccess)
            ShowInformation(record.GetResponseMessage());
    }
    log_->LogTransaction(record, SolutionTag(selected));
    return record.ResponseIsSuccess;
}

bool TTollgateHandler::MakeReversal(TMakePayment& payment) {
    return RunReturn(payment, true);
}

bool TTollgateHandler::MakeRefund(TMakeRefund& refund) {
    return RunReturn(refund, false);
}

// The returned reference points at replyText_, which the next MakeSettle or RequestInfo call
// overwrites. A negative index asks the user, as in PrepareSolution. The reply is the plug-in's
// text, or the last error text when no solution is ready.
const std::string& TTollgateHandler::MakeSettle(int solutionIndex, const std::string& account,
                                                bool& success) {
    replyText_.clear();
    success = false;
    std::string reply;
    TPaymentSolution* selected = nullptr;
    TPaymentSolution* solution = PrepareSolution(solutionIndex, selected);
    if (solution) {
        TransactionScope scope(*this, solution);
        log_->Status("--- Make Settle started");
        success = solution->InvokeMakeSettle(solution->Index(), account, reply);
    } else {
        reply = GetLastErrorText();
    }
    log_->LogSettle(success, account, SolutionTag(selected), reply);
    // Published last: a call that arrived meanwhile must not change this call's reply.
    replyText_ = reply;
    return replyText_;
}

// success starts false and only the cases that set it report true. The reply is published through
// replyText_, as in MakeSettle.
const std::string& TTollgateHandler::RequestInfo(int command, bool& success) {
    replyText_.clear();
    success = false;
    std::string reply;
    switch (command) {
    case SolutionListCommand:
        success = true;
        reply = GetSolutionList();
        break;
    case ReceiptSolutionCommand: {
        const TPaymentSolution* solution = FindReceiptSolution();
        success = true;
        // "0" when no receipt solution is found, and the request still counts as a success.
        reply = std::to_string(solution ? solution->Index() : 0);
        log_->Status("Active Reciept Solution " + reply);
        break;
    }
    case MasterStateCommand:
        // Index 0 is asked for as the master. A missing master leaves success false and the reply
        // empty.
        if (TPaymentSolution* master = SelectSolution(0)) {
            success = master->GetState() == StateConnected;
            reply = master->GetStateText();
        }
        break;
    case protocol::CmdHideWindow:
    case protocol::CmdShowWindow:
    case protocol::CmdToggleWindow:
        success = true;
        // Window commands are forwarded only to the solution of a running transaction. Otherwise
        // they are only logged, yet success stays true.
        if (transactionSolution_ && transactionSolution_->IsTransactionRunning())
            transactionSolution_->InvokeRequestInfo(command, reply);
        else
            log_->Status("NO ActiveSolution for command" + std::to_string(command));
        break;
    case ConfigurationDialogCommand:
        if (!platform::dialogsReachAPerson()) {
            reply = CommandNotExecuted + std::to_string(command) +
                    " - the configuration dialog needs a display";
            log_->Warning(reply);
            break;
        }
        // Created once on first use and kept, so later calls reuse the same dialog.
        if (!configurationDialog_)
            configurationDialog_ = std::make_unique<TFormConfigureRW>(*this);
        if (configurationDialog_->isVisible()) {
            reply = CommandNotExecuted + std::to_string(command) +
                    " - the configuration dialog is already open";
            log_->Warning(reply);
            break;
        }
        // Blocks until the dialog closes; the solution list is read afterwards, so it reflects any
        // change made there.
        configurationDialog_->ShowModal();
        success = true;
        reply = GetSolutionList();
        break;
    default:
        // For example, command 999 replies "Command not executed 999".
        reply = CommandNotExecuted + std::to_string(command);
        log_->Warning(reply);
        break;
    }
    replyText_ = reply;
    return replyText_;
}

// Always answers success with an empty message. Only a pointer to the caller's order is kept, so
// the order must outlive the payment that hands it over. ReceiptStart and ReceiptEnd clear it; any
// other command makes this order the one the next payment on the same receipt passes on.
bool TTollgateHandler::SendOrderInfo(TCVOrder& order) {
    order.StoreResponseMessage("");
    order.ResponseIsSuccess = true;
    log_->LogReceipt(order);
    if (order.ReceiptCommand == ReceiptStart || order.ReceiptCommand == ReceiptEnd)
        pendingOrder_ = nullptr;
    else
        pendingOrder_ = &order;
    return order.ResponseIsSuccess;
}

// Acts only when the plug-in flagged its outcome as unknown. An approval clears the flag. A
// failure keeps the flag, is logged, and has its message replaced by OutcomeUnknownMessage built
// from the plug-in's own text.
void TTollgateHandler::TellOutcomeUnknown(TBasePayment& payment) {
    if (!payment.GetResponseOutcomeUnknown())
        return;
    if (payment.ResponseIsSuccess) {
        // An approval is a result.
        payment.SetResponseOutcomeUnknown(false);
        return;
    }
    log_->Warning("*** No result from the terminal: " + OutcomeUnknownHeadline(payment) + ": " +
                  payment.GetResponseMessage());
    StoreText(payment, ResultText::ResponseMessage,
              OutcomeUnknownMessage(payment, payment.GetResponseMessage()));
}

// A non-empty report from the record's StoreResultText is logged together with the text that was
// given.
void TTollgateHandler::StoreText(TBasePayment& record, ResultText which, const std::string& text) {
    const std::string report = record.StoreResultText(which, text);
    if (!report.empty())
        log_->Warning(report + "\n" + text);
}

void TTollgateHandler::ShowError(const std::string& text) {
    DoMessageDlgOnTop(text, MessageDialogType::Error, MessageButton::Ok);
}

void TTollgateHandler::ShowInformation(const std::string& text) {
    DoMessageDlgOnTop(text, MessageDialogType::Information, MessageButton::Ok);
}

// True only for Yes; any other answer counts as no.
bool TTollgateHandler::AskCashier(const std::string& question) {
    return DoMessageDlgOnTop(question, MessageDialogType::Confirmation,
                             MessageButton::Yes | MessageButton::No) ==
           platform::MessageResult::Yes;
}

} // namespace cv::manager::dispatch
