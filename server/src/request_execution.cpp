// Request execution: what the execution timer carries out after a request was accepted, and the
// same operations started from the Admin page.
#include "server_core.h"

#include "cv/config/master_config.h"
#include "cv/platform/files.h"
#include "cv/platform/numbers.h"
#include "cv/ui_support.h"

namespace cv::server {

namespace {

// This is the delay before the execution timer fires, used by each Start method.
constexpr int StepDelayMs = 50;
using protocol::CmdSettle;

} // namespace

void ServerCore::ScheduleExecution(ExecutionStep step, int delayMs) {
    // The flag is cleared first and set again only for a settle command, so it describes only the
    // most recently scheduled step.
    settleScheduled_ = false;
    switch (step.kind) {
    case ExecutionStep::Kind::Payment:
        SetTrayPicture(PicturePayment);
        break;
    case ExecutionStep::Kind::Reversal:
    case ExecutionStep::Kind::Refund:
    case ExecutionStep::Kind::ReceiptInfo:
        SetTrayPicture(PictureOtherTransaction);
        break;
    case ExecutionStep::Kind::Command:
        if (step.number == 100) {
            SetTrayPicture(PictureSetup);
        } else if (step.number == CmdSettle) {
            SetTrayPicture(PictureSettle);
            settleScheduled_ = true;
        } else {
            SetTrayPicture(PictureCommand);
        }
        break;
    case ExecutionStep::Kind::CloseDown:
        SetTrayPicture(PictureCommand);
        break;
    }
    // transactionStepActive_ is set for every kind except CloseDown and is not cleared here. It
    // decides whether a failed step still writes an answer and ends the transaction.
    if (step.kind != ExecutionStep::Kind::CloseDown)
        transactionStepActive_ = true;
    // The timer is stopped before pendingStep_ is replaced, so a step that is still pending is
    // overwritten, not queued. Only the last scheduled step runs.
    executionTimer_.stop();
    pendingStep_ = step;
    executionTimer_.start(delayMs);
}

bool ServerCore::StartPaymentRequest(ExecutionStep::Kind kind,
                                     const platform::ProfileText& request) {
    // Refunds use refund_, while payments and reversals share payment_. Each record is created
    // once and then reused for later requests.
    TBasePayment* payment = nullptr;
    if (kind == ExecutionStep::Kind::Refund) {
        if (!refund_)
            refund_ = std::make_unique<TMakeRefund>();
        payment = refund_.get();
    } else {
        if (!payment_)
            payment_ = std::make_unique<TMakePayment>();
        payment = payment_.get();
    }
    const transfiles::RequestTerminal terminal = transfiles::ReadPaymentRequest(request, *payment);
    // The value -1 means no status has been recorded for this request yet; WriteMultiPaymentStatus
    // fills it in.
    multiPaymentStatus_ = -1;
    multiPaymentTerminal_ = terminal.terminalSlot;
    // The requested amount is kept apart from payment->Amount and is handed to WritePaymentResult
    // on its own.
    requestAmount_ = payment->Amount;
    if (terminal.multiPayment) {
        LogInfo("MULTI PAYMENT " + std::to_string(terminal.terminalSlot) + " Solution " +
                std::to_string(payment->GetPaymentSolutionIndex()));
        SetWindowVisible(false);
    }
    // A failed order read is only logged and the request still goes ahead. ExecutePayment sends an
    // order only when order_ exists and has articles.
    if (!transfiles::ReadOrderPart(request, payment->GetReceiptReference(), order_,
                                   [this](const std::string& line) { LogInfo(line); }))
        LogInfo("ReadOrderInfo *** FAIL CREATE  >" + payment->GetReceiptReference() + "< **** ");
    // The log is cleared before the first LogLine, so the screen shows only this request.
    screen_.logLines.clear();
    Changed();
    switch (kind) {
    case ExecutionStep::Kind::Payment:
        LogLine("START SEND PAYMENT");
        LogInfo("START SEND PAYMENT " + payment->GetReceiptReference() + " Amount " +
                platform::formatFloat(payment->Amount));
        break;
    case ExecutionStep::Kind::Reversal:
        LogLine("START SEND REVERSAL");
        break;
    // Any kind other than Payment or Reversal is logged as a refund.
    default:
        LogLine("START SEND REFUND");
        break;
    }
    ScheduleExecution({kind, 0}, StepDelayMs);
    return true;
}

void ServerCore::StartReceiptInfo(const platform::ProfileText& request) {
    const std::string reference =
        request.readString(transfiles::DataSection, "ReceiptReference", "");
    if (!transfiles::ReadOrderPart(request, reference, order_,
                                   [this](const std::string& line) { LogInfo(line); }))
        LogInfo("ReadOrderInfo *** FAIL CREATE  >" + reference + "< **** ");
    screen_.logLines.clear();
    Changed();
    LogLine("START SEND RECIEPT");
    ScheduleExecution({ExecutionStep::Kind::ReceiptInfo, 0}, StepDelayMs);
}

bool ServerCore::StartCommand(int command) {
    screen_.logLines.clear();
    Changed();
    // Only settle checks the in-file before it is scheduled. A missing file is refused silently,
    // and other failures show an admin error; both return false. ExecuteSettle loads the file
    // again when the step runs.
    if (command == CmdSettle) {
        const transfiles::LoadedFile request = transfiles::LoadTransactionFile(InFileName());
        if (!request.ok()) {
            if (!request.missing())
                AdminError("**** Request refused " + request.reason);
            return false;
        }
    }
    LogLine("START COMMAND " + std::to_string(command));
    ScheduleExecution({ExecutionStep::Kind::Command, command}, StepDelayMs);
    return true;
}

void ServerCore::TimerSimulationTimer() {
    executionTimer_.stop();
    // The step is copied before it runs, so a ScheduleExecution call made during the step cannot
    // change which step this call executes.
    const ExecutionStep step = pendingStep_;
    // A timer handler must never let an exception reach the event loop.
    const auto failure = FailureOf([&] {
        CallGuard guard(*this);
        switch (step.kind) {
        case ExecutionStep::Kind::Payment:
            ExecutePayment();
            break;
        case ExecutionStep::Kind::Reversal:
            ExecuteReversal();
            break;
        case ExecutionStep::Kind::Refund:
            ExecuteRefund();
            break;
        case ExecutionStep::Kind::ReceiptInfo:
            ExecuteReceiptInfo();
            break;
        case ExecutionStep::Kind::CloseDown:
            // A request that arrived in the last second keeps the server running.
            if (!reservation_.IsInTransaction())
                CloseWhileFree();
            break;
        case ExecutionStep::Kind::Command:
            // Information commands go to the manager's RequestInfo, settle goes to ExecuteSettle,
            // and every other number goes to ExecuteUnsupportedCommand.
            if (protocol::IsInformationCommand(step.number))
                ExecuteAdminCommand(step.number);
            else if (step.number == CmdSettle)
                ExecuteSettle();
            else
                ExecuteUnsupportedCommand(step.number);
            break;
        }
    });
    if (!failure)
        return;
    Guarded("Execution step", [&] {
        AdminError("**** Execution step failed: " + *failure);
        // While a transaction step is active, a failed step still writes an answer and releases
        // the reservation.
        if (transactionStepActive_) {
            WriteAnswer(false, "Execution failed " + *failure);
            EndTransaction();
        }
    });
}

void ServerCore::FinishPaymentStep(TBasePayment& payment, bool success, const TCVOrder* order,
                                   const char* doneMessage, const char* balloonTitle,
                                   bool paymentStep) {
    // The screen is updated in every case. Result files, status and the failure balloon follow
    // only while the server is reserved.
    ShowMessageLine(payment.GetResponseMessage());
    if (success)
        ShowReceiptBlock("Cust Receipt", payment.GetResponseCustReceiptTxt());
    if (!reservation_.IsInTransaction())
        return;
    if (order)
        LogInfo("SaveRecieptInfo " + std::to_string(order->ArticleCount()) + " Items");
    platform::ProfileText result;
    transfiles::RequestTerminal terminal;
    terminal.multiPayment = payment.GetIsMultiPayment();
    terminal.terminalSlot = multiPaymentTerminal_;
    transfiles::WritePaymentResult(result, payment, reservation_.Id(), requestAmount_, terminal,
                                   order, [this](const std::string& line) { LogLine(line); });
    WriteStepFiles(result, true, doneMessage);
    // The multi-payment status is written only for payment steps, never for a reversal or refund.
    if (paymentStep && multiPaymentMode_)
        WriteMultiPaymentStatus();
    EndTransaction();
    // The balloon appears only on failure, after the reservation has been released.
    if (!success)
        Balloon(balloonTitle, payment.GetResponseMessage(),
                platform::TrayIcon::BalloonKind::Information, 10);
}

void ServerCore::ExecutePayment() {
    bool withOrder = false;
    // The order goes to the manager before the payment, and only when the manager exports
    // SendOrderInfo and the order has articles. Its own result is ignored.
    if (manager_->HasSendOrderInfo() && order_ && order_->ArticleCount() > 0) {
        LogInfo("SendOrderInfo >" + order_->GetReceiptReference() + "< " +
                std::to_string(order_->ArticleCount()) + " Items ");
        manager_->CallSendOrderInfo(*order_);
        withOrder = true;
    }
    const bool success = manager_->CallMakePayment(*payment_);
    // The status only ever goes up. A record below StatusResultLoaded is raised to it, and a
    // higher status stays as it is.
    if (payment_->CurrentProcessStatus < protocol::StatusResultLoaded)
        payment_->CurrentProcessStatus = protocol::StatusResultLoaded;
    FinishPaymentStep(*payment_, success, withOrder ? order_.get() : nullptr, "Payment Done",
                      "PAYMENT", true);
}

void ServerCore::ExecuteReversal() {
    const bool success = manager_->CallMakeReversal(*payment_);
    FinishPaymentStep(*payment_, success, nullptr, "Reversal Done", "REVERSAL", false);
}

void ServerCore::ExecuteRefund() {
    const bool success = manager_->CallMakeRefund(*refund_);
    FinishPaymentStep(*refund_, success, nullptr, "Refund Done", "REFUND", false);
}

void ServerCore::ExecuteReceiptInfo() {
    // Without an order or without the manager's SendOrderInfo there is nothing to report but
    // that; never an earlier call's result.
    TCVOrder noOrder;
    // noOrder lives until this method returns, so the pointer stays valid through the Balloon
    // call.
    TCVOrder* order = order_ ? order_.get() : &noOrder;
    if (!order_) {
        noOrder.StoreResponseMessage("*** No Reciept Info");
        noOrder.ResponseIsSuccess = false;
    } else if (!manager_->HasSendOrderInfo()) {
        order_->StoreResponseMessage("*** ERROR Function Send Order Info Not Activated");
        order_->ResponseIsSuccess = false;
    } else {
        LogInfo("Send Reciept Info >" + order_->GetReceiptReference() + "< " +
                std::to_string(order_->ArticleCount()) + " Items ");
        order_->ResponseIsSuccess = true;
        order_->StoreResponseMessage("");
        manager_->CallSendOrderInfo(*order_);
    }
    ShowMessageLine(order->GetResponseMessage());
    if (!reservation_.IsInTransaction())
        return;
    if (order_)
        LogInfo("SaveRecieptInfo " + std::to_string(order_->ArticleCount()) + " Items");
    platform::ProfileText result;
    transfiles::WriteReceiptResult(result, *order,
                                   [this](const std::string& line) { LogLine(line); });
    WriteStepFiles(result, true, "RecieptInfo Done");
    EndTransaction();
    if (!order->ResponseIsSuccess)
        Balloon("Reciept", order->GetResponseMessage(),
                platform::TrayIcon::BalloonKind::Information, 10);
}

void ServerCore::ExecuteAdminCommand(int command) {
    const ManagerText answer = manager_->CallRequestInfo(command);
    if (answer.success)
        SetStatusText("Command " + std::to_string(command) + " Executed");
    else
        ShowMessageLine(answer.text);
    ShowReceiptBlock("INFO TEXT", answer.text);
    if (reservation_.IsInTransaction())
        FinishInfoStep({answer.success, answer.text}, true, "File Found \r\n" + InFileName());
}

void ServerCore::ExecuteSettle() {
    const transfiles::LoadedFile file = transfiles::LoadTransactionFile(InFileName());
    if (!file.ok()) {
        AdminError("**** Request refused " + file.reason);
        // A refused file is answered with ok false and the refusal reason in both the result and
        // the message.
        if (reservation_.IsInTransaction())
            FinishInfoStep({false, "File Refused " + file.reason}, false,
                           "File Refused \r\n" + file.reason);
        return;
    }
    const transfiles::SettleRequest request = transfiles::ReadSettleRequest(file.text);
    const ManagerText answer = manager_->CallMakeSettle(request.solutionIndex, request.account);
    if (answer.success) {
        SetStatusText("SETTLE DONE");
        ShowReceiptBlock("Settle TEXT", answer.text);
    } else {
        ShowMessageLine(answer.text);
        ShowReceiptBlock("Settle FAIL", answer.text);
    }
    if (reservation_.IsInTransaction())
        FinishInfoStep({answer.success, answer.text}, true,
                       "Settle Done see File \r\n" + OutFileName());
}

void ServerCore::ExecuteUnsupportedCommand(int command) {
    // Commands 900 and 901 show 801 and 802, then try to reach the master. The text after the
    // outcome is the info text that ConnectMaster stored as LastError.
    if (command == 900 || command == 901) {
        ShowMessageLine("### Execute - " + std::to_string(command - 99));
        const bool connected = manager_->ConnectMaster();
        ShowMessageLine((connected ? "### Master Connected " : "### FAIL Master ") +
                        manager_->LastError());
    } else {
        ShowMessageLine("End Timer - " + std::to_string(command));
    }
    // The server must not stay reserved for a command it does not carry out.
    if (!reservation_.IsInTransaction())
        return;
    const std::string message = "Command Not Supported \r\n" + std::to_string(command);
    FinishInfoStep({false, message}, false, message);
}

// The files are written before EndTransaction releases the reservation, so the answer belongs to
// the transaction that is still held.
void ServerCore::FinishInfoStep(const transfiles::InfoResult& info, bool ok,
                                const std::string& answerMessage) {
    platform::ProfileText result;
    transfiles::WriteInfoResult(result, info);
    WriteStepFiles(result, ok, answerMessage);
    EndTransaction();
}

void ServerCore::WriteMultiPaymentStatus() {
    // The status is remembered even when the slot is out of range. Only slots 1 to
    // config::multiPaymentSlotCount are written; slot 0, for example, is only logged.
    multiPaymentStatus_ = payment_->CurrentProcessStatus;
    if (multiPaymentTerminal_ < 1 || multiPaymentTerminal_ > config::multiPaymentSlotCount) {
        LogInfo("MULTI PAYMENT status not written for terminal " +
                std::to_string(multiPaymentTerminal_));
        return;
    }
    config::MasterConfig::inFolder(home_).setSlotProcessStatus(multiPaymentTerminal_,
                                                               multiPaymentStatus_);
}

// This refuses while the server is reserved and loads the manager if needed. It reserves under the
// number zero-padded to 8 digits, so 888 gives "00000888". Each successful call must be paired
// with EndLocalCommand.
bool ServerCore::BeginLocalCommand(int number) {
    if (reservation_.IsInTransaction())
        return false;
    if (!manager_->IsLoaded()) {
        screen_.logLines.clear();
        Changed();
        CallGuard guard(*this);
        manager_->EnsureLoaded();
    }
    // The load may have run a message box; a client may have reserved the server meanwhile.
    if (!manager_->IsLoaded() || reservation_.IsInTransaction())
        return false;
    SetTransaction(IntToStrZeroPadded(number, 8));
    localCommandRunning_ = true;
    return true;
}

void ServerCore::EndLocalCommand() {
    // The flag is cleared before the reservation is released.
    localCommandRunning_ = false;
    EndTransaction();
}

void ServerCore::ActionMakeSettle() {
    if (!BeginLocalCommand(888))
        return;
    screen_.adminLines.clear();
    Changed();
    CallGuard guard(*this);
    // Solution index 0 and an empty account, which reaches the manager as a null pointer. The
    // answer text goes to the admin lines whether or not the settle succeeded.
    const ManagerText answer = manager_->CallMakeSettle(0, "");
    screen_.adminLines.push_back(answer.text);
    if (answer.success)
        ShowMessageLine("- Settle is Done");
    else
        ShowMessageLine(answer.text);
    EndLocalCommand();
}

// Shows the same screen output as ExecuteAdminCommand but writes no result files, and ends its own
// reservation.
void ServerCore::RunLocalInfo(int number) {
    if (!BeginLocalCommand(number))
        return;
    CallGuard guard(*this);
    const ManagerText answer = manager_->CallRequestInfo(number);
    if (answer.success)
        SetStatusText("Command " + std::to_string(number) + " Executed");
    else
        ShowMessageLine(answer.text);
    ShowReceiptBlock("INFO TEXT", answer.text);
    EndLocalCommand();
}

void ServerCore::ActionConfigureTollgate() {
    RunLocalInfo(100);
}

void ServerCore::ActionGetActiveSolotions() {
    RunLocalInfo(200);
}

} // namespace cv::server
