/*
 * Keeps the payment terminals of one log session. Each TPayTerminal owns a TFormDoPay dialog and
 * the FormDoPay window built over it, and TTollgateHandler holds them in terminals_ keyed by a
 * caller-given index. Each request looks up its terminal through FindTerminal, which also sets
 * currentTerminal_. It then refuses to start while that terminal's dialog IsBusy and otherwise
 * runs the dialog's work around its window. A terminal unregistered while busy moves to retired_
 * and is freed by FreeRetiredTerminals at the end of a later payment, settle or command. Error
 * texts pile up in errors_, and the newest is returned by GetLastErrorText.
 */
#include "cv/plugin/terminal_handler.h"

#include "framework_support.h"

#include "cv/language_binding.h"
#include "cv/log_file.h"
#include "cv/platform/modal_form.h"
#include "cv/plugin/pay_dialog_form.h"
#include "cv/protocol.h"

#include <algorithm>

namespace cv::plugin {

namespace {

constexpr char kCurrencySign = '\xA4'; // "¤" in Windows-1252

// Detaches the record from the dialog however the call ends, so the terminal is never left busy.
class AttachedRecord {
public:
    // The refund flag picks the record slot. The destructor clears the same slot the constructor
    // filled, including when the call in between throws.
    AttachedRecord(TFormDoPay& dialog, TBasePayment& record, bool refund)
        : dialog_(dialog), refund_(refund) {
        if (refund_)
            dialog_.SetRefundRecord(&record);
        else
            dialog_.SetPaymentRecord(&record);
    }
    ~AttachedRecord() {
        if (refund_)
            dialog_.SetRefundRecord(nullptr);
        else
            dialog_.SetPaymentRecord(nullptr);
    }
    // Copying is deleted so that exactly one object clears the slot.
    AttachedRecord(const AttachedRecord&) = delete;
    AttachedRecord& operator=(const AttachedRecord&) = delete;

private:
    TFormDoPay& dialog_;
    bool refund_;
};

// Every occurrence of `part` removed from `text`, compared ignoring case.
std::string withoutIgnoringCase(const std::string& text, const std::string& part) {
    // Matches are found in lowered copies, but the kept text is copied from the original, so the
    // rest keeps its case. For example, removing "ab" from "ab12AB" finds 0, copies nothing and
    // sets from to 2; it then finds 4, copies "12" and sets from to 6; at npos it copies the empty
    // tail, giving "12".
    const std::string lowerText = Lowered(text);
    const std::string lowerPart = Lowered(part);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = lowerText.find(lowerPart); at != std::string::npos;
         at = lowerText.find(lowerPart, from)) {
        out.append(text, from, at - from);
        from = at + part.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

} // namespace

TPayTerminal::TPayTerminal(std::int32_t index, std::unique_ptr<TFormDoPay> dialog)
    : index_(index), dialog_(std::move(dialog)), form_(std::make_unique<FormDoPay>(*dialog_)) {}

// Destroys the form explicitly while dialog_ still exists, since the form's destructor calls back
// into the dialog.
TPayTerminal::~TPayTerminal() {
    dialog_->SetHost(nullptr);
    form_.reset();
}

TTollgateHandler::TTollgateHandler(const std::string& logName)
    : log_(TRWHandleLogFile::CreateSession(logName)) {
    log_->Status("Open Session " + logName);
}

TTollgateHandler::~TTollgateHandler() {
    // Deactivates the terminals before they are destroyed.
    CloseAllTerminals();
    terminals_.clear();
    retired_.clear();
    log_->Status("Close Session");
}

std::unique_ptr<TPayTerminal> TTollgateHandler::CreateTerminal(std::int32_t index) {
    return std::make_unique<TPayTerminal>(index, std::make_unique<TFormDoPay>());
}

// An empty text is still stored, which makes GetLastErrorText return empty, but it is not logged.
void TTollgateHandler::AddError(const std::string& text) {
    errors_.push_back(text);
    if (!text.empty())
        log_->Error(text);
}

std::string TTollgateHandler::GetLastErrorText() const {
    return errors_.empty() ? std::string() : errors_.back();
}

TPayTerminal* TTollgateHandler::FindTerminal(std::int32_t index) {
    const auto found =
        std::find_if(terminals_.begin(), terminals_.end(),
                     [index](const auto& terminal) { return terminal->Index() == index; });
    // A miss sets currentTerminal_ to null, so a failed lookup also drops the current terminal
    // that later commands use.
    currentTerminal_ = found == terminals_.end() ? nullptr : found->get();
    return currentTerminal_;
}

TPayTerminal* TTollgateHandler::FindOrCreateTerminal(std::int32_t index) {
    if (TPayTerminal* found = FindTerminal(index))
        return found;
    log_->Status("Open Terminal Index " + std::to_string(index));
    std::unique_ptr<TPayTerminal> made = CreateTerminal(index);
    if (made) {
        // Every status text the new dialog reports becomes a handler error, and the dialog writes
        // to the session log.
        made->Dialog().SetStatusCallback([this](const std::string& text) { AddError(text); });
        made->Dialog().SetLog(log_.get());
        terminals_.push_back(std::move(made));
        currentTerminal_ = terminals_.back().get();
    } else {
        currentTerminal_ = nullptr;
    }
    return currentTerminal_;
}

bool TTollgateHandler::SelectTerminal(std::int32_t index) {
    if (FindTerminal(index))
        return true;
    // A miss records the resource text followed by the index, which callers then read back with
    // GetLastErrorText.
    AddError(cv::ResourceText(110) + " " + std::to_string(index));
    return false;
}

void TTollgateHandler::CloseAllTerminals() {
    for (const auto& terminal : terminals_)
        if (terminal->Dialog().TerminalActive)
            terminal->Dialog().SetTerminalActive(false);
}

void TTollgateHandler::ReleaseTerminals() {
    // Drops retired terminals too, whether or not they are still busy.
    CloseAllTerminals();
    currentTerminal_ = nullptr;
    terminals_.clear();
    retired_.clear();
}

void TTollgateHandler::FreeRetiredTerminals() {
    std::erase_if(retired_, [](const std::unique_ptr<TPayTerminal>& terminal) {
        // Busy retired terminals are kept for a later call; idle ones are deactivated if needed
        // and erased.
        if (terminal->Dialog().IsBusy())
            return false;
        if (terminal->Dialog().TerminalActive)
            terminal->Dialog().SetTerminalActive(false);
        return true;
    });
}

bool TTollgateHandler::DoRegisterTerminal(std::int32_t index, const std::string& configFile,
                                          const std::string& section, std::string& error) {
    log_->Status("### Start RegisterTerminal");
    TPayTerminal* terminal = FindOrCreateTerminal(index);
    if (!terminal) {
        AddError("*** ERROR CREATING FORM");
        error = GetLastErrorText();
        return false;
    }
    TFormDoPay& dialog = terminal->Dialog();
    // A registration already in progress is checked before a busy payment, and each returns its
    // own message. On success, error is left unchanged.
    if (dialog.ProcessState == ProcessStates::Registering) {
        log_->Warning(std::string(kRegistrationInProcess) + section);
        error = kRegistrationInProcess;
        return false;
    }
    if (dialog.IsBusy()) { // reconfiguring would close the terminal under the running call
        log_->Warning(std::string(kPaymentInProcess) + " " + section);
        error = kPaymentInProcess;
        return false;
    }
    log_->Status("Load Configuration " + section);
    if (dialog.LoadConfiguration(configFile, section)) {
        log_->Status("### End RegisterTerminal ");
        return true;
    }
    AddError("*** RegisterTerminal " + dialog.ErrorText);
    error = GetLastErrorText();
    return false;
}

// Returns true even when no terminal has the index.
bool TTollgateHandler::DoUnregisterTerminal(std::int32_t index, std::string& error) {
    log_->Status("### Start UNRegisterTerminal");
    error.clear();
    if (TPayTerminal* terminal = FindTerminal(index)) {
        const auto found = std::find_if(terminals_.begin(), terminals_.end(),
                                        [terminal](const auto& t) { return t.get() == terminal; });
        std::unique_ptr<TPayTerminal> removed = std::move(*found);
        terminals_.erase(found);
        currentTerminal_ = nullptr;
        // A busy terminal is kept alive in retired_ rather than destroyed while its dialog is in
        // use; an idle one is deactivated and freed when removed goes out of scope.
        if (removed->Dialog().IsBusy()) {
            log_->Warning("Terminal " + std::to_string(index) +
                          " is busy: it is freed when its call has ended");
            retired_.push_back(std::move(removed));
        } else if (removed->Dialog().TerminalActive) {
            removed->Dialog().SetTerminalActive(false);
        }
    }
    return true;
}

bool TTollgateHandler::RunRecord(TBasePayment& record, RecordKind kind) {
    static constexpr const char* kStarts[] = {"### Start MakePayment", "### Start MakeRefund",
                                              "### Start MakeReversal"};
    // kStarts is indexed by the value of kind, so its order must match Payment, Refund and
    // Reversal.
    log_->Status(kStarts[static_cast<int>(kind)]);
    if (!SelectTerminal(record.PaymentSolutionIndex)) {
        record.ResponseIsSuccess = false;
        log_->StoreResultText(record, ResultText::ResponseMessage, GetLastErrorText());
        return false;
    }
    TPayTerminal& terminal = *currentTerminal_;
    TFormDoPay& dialog = terminal.Dialog();
    if (dialog.IsBusy()) {
        log_->StoreResultText(record, ResultText::ResponseMessage, kPaymentInProcess);
        log_->Warning(record.GetResponseMessage());
        record.ResponseIsSuccess = false;
        return false;
    }
    {
        // Only a refund uses the refund slot; payments and reversals both use the payment slot.
        // The block ends before the lines below, so the record is detached before pendingOrder_ is
        // cleared and retired terminals are freed.
        AttachedRecord attached(dialog, record, kind == RecordKind::Refund);
        if (dialog.EnsureTerminalActive()) {
            dialog.ShowModalInFront();
        } else {
            record.ResponseIsSuccess = false;
            log_->StoreResultText(record, ResultText::ResponseMessage, dialog.DisplayText);
        }
    }
    // The order received through ReceiveOrderInfo is dropped after a payment, whatever its
    // outcome.
    if (kind == RecordKind::Payment)
        pendingOrder_ = nullptr;
    // The result is read before FreeRetiredTerminals runs, so freeing terminals cannot change what
    // is returned.
    const bool succeeded = record.ResponseIsSuccess;
    FreeRetiredTerminals();
    return succeeded;
}

bool TTollgateHandler::DoMakePayment(TBasePayment& payment) {
    return RunRecord(payment, RecordKind::Payment);
}

bool TTollgateHandler::DoMakeRefund(TBasePayment& refund) {
    return RunRecord(refund, RecordKind::Refund);
}

bool TTollgateHandler::DoMakeReversal(TBasePayment& payment) {
    return RunRecord(payment, RecordKind::Reversal);
}

bool TTollgateHandler::DoMakeSettle(std::int32_t index, const std::string& account, bool& success,
                                    std::string& reply) {
    reply.clear();
    // With settling switched off, the call reports success and an empty reply.
    if (SettleNotSupported) {
        log_->Status("### No MakeSettle function active -- SETTLE OF CARDS NOT SUPPORTED");
        success = true;
        return success;
    }
    log_->Status("### Start MakeSettle");
    if (!SelectTerminal(index)) {
        success = false;
        reply = GetLastErrorText();
        return success;
    }
    TPayTerminal& terminal = *currentTerminal_;
    if (terminal.Dialog().IsBusy()) {
        reply = kPaymentInProcess;
        log_->Warning(reply);
        success = false;
        return success;
    }
    // Clears the modal result before showing the form, so DoSettle starts without an old result;
    // the form is hidden again once DoSettle returns.
    terminal.Form().setModalResult(cv::platform::ModalResult::None);
    terminal.Form().showForm();
    success = terminal.Dialog().DoSettle(reply, account);
    terminal.Form().hideForm();
    FreeRetiredTerminals();
    return success;
}

bool TTollgateHandler::DoTerminalCommand(std::int32_t command, std::string& reply) {
    // Uses the terminal left current by the last lookup, so a failed lookup before this call
    // leaves no terminal.
    if (!currentTerminal_) {
        reply = "*** NO ACTIVE TERMINAL ***";
        return false;
    }
    TPayTerminal& terminal = *currentTerminal_;
    if (terminal.Dialog().IsBusy()) {
        reply = kPaymentInProcess;
        log_->Warning(reply);
        return false;
    }
    reply.clear();
    terminal.Form().setModalResult(cv::platform::ModalResult::None);
    terminal.Form().showForm();
    const bool succeeded = terminal.Dialog().DoCommand(reply, command);
    terminal.Form().hideForm();
    FreeRetiredTerminals();
    return succeeded;
}

bool TTollgateHandler::DoRequestInfo(std::int32_t command, bool& success, std::string& reply) {
    reply.clear();
    success = false;
    switch (command) {
    case 200:
        success = true;
        // Counts only registered terminals; retired ones are not included.
        reply = std::to_string(terminals_.size());
        break;
    case 700:
    case 701:
        success = DoTerminalCommand(command, reply);
        break;
    case protocol::CmdHideWindow:
    case protocol::CmdShowWindow:
    case protocol::CmdToggleWindow:
        // Window commands report success even when there is no current terminal to act on. Toggle
        // shows a hidden form and hides a shown one.
        success = true;
        if (!currentTerminal_) {
            log_->Status("NO ActiveTerminal for Window command " + std::to_string(command));
        } else {
            FormDoPay& form = currentTerminal_->Form();
            const bool show = command == protocol::CmdShowWindow ||
                              (command == protocol::CmdToggleWindow && !form.isShown());
            if (show)
                form.showForm();
            else
                form.hideForm();
        }
        break;
    default:
        // Unknown commands leave success false.
        reply = "Command not executed " + std::to_string(command);
        break;
    }
    return success;
}

bool TTollgateHandler::ReceiveOrderInfo(TCVOrder& order) {
    log_->Status("### Recieve OrderInfo");
    // The order is kept until the next payment ends. For each article that has a number and whose
    // text contains kCurrencySign after position 0, every case-insensitive occurrence of the
    // number followed by the sign is removed. For example, number "A1" and text "a1" followed by
    // the sign and "12,50" become "12,50".
    pendingOrder_ = &order;
    for (std::int32_t i = 0; i < order.ArticleCount(); ++i) {
        TCVArticle* article = order.GetArticle(i);
        if (!article)
            continue;
        const std::string number = article->GetArticleNo();
        const std::string text = article->GetArticleText();
        const auto sign = text.find(kCurrencySign);
        if (number.empty() || sign == std::string::npos || sign < 1)
            continue;
        article->SetArticleText(withoutIgnoringCase(text, number + kCurrencySign));
    }
    return true;
}

} // namespace cv::plugin
