// The command protocol: the window-message handler, the reservation and the answer files.
#include "server_core.h"

#include "cv/platform/ascii.h"
#include "cv/platform/files.h"

namespace cv::server {

namespace {

using namespace protocol;

constexpr int CloseDownDelayMs = 1000;
constexpr std::size_t MaxIdLength = 255;

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

} // namespace

std::int64_t ServerCore::WMCopyData(const platform::CopyData& message) {
    std::int64_t result = -1;
    // A message handler must never let an exception reach the event loop.
    Guarded("Message handler", [&] { result = AnswerCopyData(message); });
    return result;
}

std::int64_t ServerCore::AnswerCopyData(const platform::CopyData& message) {
    const int command = static_cast<std::int32_t>(static_cast<std::uint32_t>(message.command));
    if (message.wParam != 0)
        AdminTrace("WM_CopyData from: " + std::to_string(message.wParam));
    if (!message.data || message.data->empty()) {
        AdminTrace("**** CMD " + std::to_string(command) + " **** ERRORR NO STRUCT (" +
                   std::to_string(message.data ? message.data->size() : 0) + ")");
        return -1;
    }
    // Whatever the message, a reservation nobody can finish any more is given up first, so a
    // till that died never keeps the next payment or the close-down out.
    ReleaseAbandonedReservation();
    const std::string& data = *message.data;
    std::string text = data.substr(0, data.find('\0'));
    if (text.size() < data.size()) {
        AdminTrace("**** CMD " + std::to_string(command) + " **** SIZE ERROR on <" + text + "> (" +
                   std::to_string(text.size()) + ")");
        AdminTrace("**** CORRECTED to <" + text + "> (" + std::to_string(data.size()) + ")");
    }

    const pid_t sender = message.senderProcessId;
    if (command == CmdRequest) {
        AdminTrace("Check Command line msg " + Quoted(text));
        HandleRequest(command, text, sender);
        return CmdRequest;
    }
    if (IsInformationCommand(command)) {
        AdminTrace("Execute Admin Command (" + std::to_string(command) + ") msg " + Quoted(text));
        HandleRequest(command, text, sender);
        return command;
    }
    if (command == CmdSettle) {
        AdminTrace("Execute Make Settle Command (" + std::to_string(command) + ") msg " +
                   Quoted(text));
        HandleRequest(command, text, sender);
        return CmdSettle;
    }
    if (command == CmdStatus) {
        if (reservation_.IsInTransaction())
            return reservation_.StatusNumber();
        AdminTrace("STATUS REQUEST: " + screen_.caption + " (" + std::to_string(CmdStatus) +
                   ") msg " + Quoted(text));
        // The client still waiting for that transaction learns that its files are not coming.
        if (!filesNotWrittenId_.empty())
            return FilesNotWrittenStatus(filesNotWrittenId_);
        return CmdStatus;
    }
    if (command == CmdRelease) {
        AdminTrace("Received release msg " + Quoted(text));
        return ReleaseRequest(text, sender);
    }
    if (command == CmdHideWindow || command == CmdShowWindow || command == CmdToggleWindow) {
        AdminTrace("Received window command " + std::to_string(command) + " msg " + Quoted(text));
        WindowCommand(command);
        return command;
    }
    if (command == CmdCloseDown) {
        SetStatusText("CLOSING DOWN - " + Quoted(text));
        AdminTrace(screen_.panels[2]);
        if (reservation_.IsInTransaction()) {
            AdminTrace("REFUSE TO CLOSE DOWN: Transaction In Process " + Quoted(reservation_.Id()));
            return 1;
        }
        if (settleScheduled_) {
            const std::string busy = "Terminal update in Process....";
            Balloon("REFUSE TO CLOSE DOWN", busy, platform::TrayIcon::BalloonKind::Information, 5);
            AdminTrace("REFUSE TO CLOSE DOWN: " + busy);
            SetStatusText(busy);
            settleScheduled_ = false;
            return 1;
        }
        ScheduleExecution({ExecutionStep::Kind::CloseDown, CmdCloseDown}, CloseDownDelayMs);
        return CmdCloseDown;
    }
    AdminTrace("Received command " + std::to_string(command) + " msg " + Quoted(text));
    HandleRequest(command, text, sender);
    return command;
}

bool ServerCore::HandleRequest(int command, const std::string& text, pid_t sender) {
    const auto equals = text.find('=');
    if (equals == std::string::npos)
        return false;
    DispatchRequest(command, platform::asciiUpper(text.substr(0, equals)),
                    text.substr(equals + 1, MaxIdLength), sender);
    return true;
}

void ServerCore::DispatchRequest(int command, const std::string& key, const std::string& id,
                                 pid_t sender) {
    // The id becomes part of file names: anything but letters and digits gets no file at all.
    if (!transfiles::IsSafeTransactionId(id)) {
        AdminTrace("**** Transaction id refused " + Quoted(id) + " for " + Quoted(key));
        return;
    }
    if (reservation_.IsInTransaction() && (reservation_.Id() != id || localCommandRunning_)) {
        AdminError("**** Transaction (" + reservation_.Id() + ") In Process refuse request " +
                   Quoted(id));
        WriteRefusal(id);
        return;
    }
    if (transactionStepActive_) {
        AdminTrace("**** Transaction (" + id + ") already in process, request ignored " +
                   Quoted(key));
        return;
    }
    SetTransaction(id);
    reservation_.SetClient(sender);

    if (IsRequest(key, AliveKey)) {
        // A client that never gets its answer gives up; the server must not stay reserved.
        if (!WriteAnswer(true, "OK"))
            EndTransaction();
        return;
    }
    const bool pay = IsRequest(key, PayKey);
    const bool reversal = IsRequest(key, ReversalKey);
    const bool receipt = IsRequest(key, ReceiptKey);
    if (pay || reversal || receipt || IsRequest(key, RefundKey)) {
        const transfiles::LoadedFile request = transfiles::LoadTransactionFile(InFileName());
        if (request.missing()) {
            WriteAnswer(false, "File Not Found \r\n" + InFileName());
            EndTransaction();
            return;
        }
        // A link, FIFO, device or oversized file is never read: it could name another
        // request, block this thread or fill the memory.
        if (!request.ok()) {
            AdminError("**** Request refused " + request.reason);
            WriteAnswer(false, "File Refused \r\n" + request.reason);
            EndTransaction();
            return;
        }
        if (receipt)
            StartReceiptInfo(request.text);
        else
            StartPaymentRequest(pay        ? ExecutionStep::Kind::Payment
                                : reversal ? ExecutionStep::Kind::Reversal
                                           : ExecutionStep::Kind::Refund,
                                request.text);
        return;
    }
    if (IsRequest(key, CommandKey)) {
        if (!StartCommand(command)) {
            WriteAnswer(false, "\"FILE\"\r\n" + InFileName());
            EndTransaction();
        }
        return;
    }
    AdminError("**** Transaction (" + id + ") Command not supported " + Quoted(key));
    WriteAnswer(false, "Command Not Supported \r\n" + key);
    EndTransaction();
}

std::int64_t ServerCore::ReleaseRequest(const std::string& text, pid_t sender) {
    if (!platform::asciiStartsWithNoCase(text, ReleaseKey))
        return ReleaseRefused;
    const std::string id = text.substr(ReleaseKey.size(), MaxIdLength);
    if (!reservation_.IsInTransaction() || reservation_.Id() != id)
        return CmdRelease;
    if (transactionStepActive_ || localCommandRunning_ || !reservation_.IsClient(sender)) {
        AdminError("**** Transaction (" + id + ") release refused");
        return ReleaseRefused;
    }
    log_->Warning("++++ Transaction (" + id + ") released by its client");
    EndTransaction();
    return CmdRelease;
}

bool ServerCore::ReleaseAbandonedReservation() {
    if (!reservation_.IsInTransaction() || transactionStepActive_ || localCommandRunning_)
        return false;
    std::string reason;
    if (reservation_.ClientEnded())
        reason = "its client process has ended";
    else if (reservation_.Id() != StartUpId && InactiveForCloseDownTime())
        reason = "no request for " + std::to_string(closeDownMinutes_) + " minutes";
    else
        return false;
    const std::string line = "**** Transaction (" + reservation_.Id() + ") freed: " + reason;
    screen_.adminLines.push_back(line);
    log_->Warning("++++ " + line);
    EndTransaction();
    return true;
}

void ServerCore::SetTransaction(const std::string& id) {
    // A new transaction: what was said about an earlier one's files is no longer asked for.
    if (!id.empty() && id != reservation_.Id())
        filesNotWrittenId_.clear();
    reservation_.Set(id);
    SetPanel(0, id);
    SetPanel(1, id.empty() ? "Off" : "On");
    if (id.empty())
        CloseWhenFreeAfterSignal();
}

void ServerCore::EndTransaction() {
    transactionStepActive_ = false;
    SetTransaction("");
    SetTrayPicture(manager_->IsLoaded() ? PictureReady : PictureNoManager);
}

void ServerCore::WindowCommand(int command) {
    if (command == CmdHideWindow)
        SetWindowVisible(false);
    else if (command == CmdShowWindow)
        SetWindowVisible(true);
    else if (screen_.windowVisible)
        SetWindowVisible(false);
    CallGuard guard(*this);
    manager_->CallRequestInfo(command);
}

std::string ServerCore::InFileName() const {
    return transfiles::RequestFileName(transfiles::TransactionFolder(home_), reservation_.Id());
}

std::string ServerCore::OutFileName() const {
    return transfiles::AnswerFileName(transfiles::TransactionFolder(home_), reservation_.Id());
}

std::string ServerCore::ResultFileName() const {
    return transfiles::ResultFileName(transfiles::TransactionFolder(home_), reservation_.Id());
}

bool ServerCore::WriteAnswer(bool ok, const std::string& message) {
    if (transfiles::WriteAnswerFile(OutFileName(), ok, message))
        return true;
    ReportFileNotWritten(OutFileName());
    return false;
}

// The client waits for these files: when one cannot be written (a full or failing disk) the
// operator must see it, and the status answer tells the waiting client.
void ServerCore::ReportFileNotWritten(const std::string& path) {
    filesNotWrittenId_ = reservation_.Id();
    const std::string text = "**** Cannot write " + path;
    AdminError(text);
    SetStatusText(text);
    Balloon("CV ERROR", text, platform::TrayIcon::BalloonKind::Error, 10);
}

// The result comes first, so a client that sees the answer finds the result complete. A
// result that cannot be written is answered "CANCEL" with its name instead of "OK": an "OK"
// without a result would read as a declined payment.
void ServerCore::WriteStepFiles(const platform::ProfileText& result, bool ok,
                                const std::string& answerMessage) {
    const std::string resultFile = ResultFileName();
    if (transfiles::SaveTransactionFile(result, resultFile)) {
        WriteAnswer(ok, answerMessage);
        return;
    }
    ReportFileNotWritten(resultFile);
    WriteAnswer(false, transfiles::ResultNotWrittenMessage(resultFile));
}

void ServerCore::WriteRefusal(const std::string& requestedId) {
    const std::string path =
        transfiles::AnswerFileName(transfiles::TransactionFolder(home_), requestedId);
    if (!transfiles::WriteAnswerFile(path, false,
                                     transfiles::RefusalMessage(requestedId, reservation_.Id())))
        AdminError("**** Cannot write " + path);
}

} // namespace cv::server
