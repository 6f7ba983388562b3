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
    const std::string& data = *message.data;
    std::string text = data.substr(0, data.find('\0'));
    if (text.size() < data.size()) {
        AdminTrace("**** CMD " + std::to_string(command) + " **** SIZE ERROR on <" + text + "> (" +
                   std::to_string(text.size()) + ")");
        AdminTrace("**** CORRECTED to <" + text + "> (" + std::to_string(data.size()) + ")");
    }

    if (command == CmdRequest) {
        AdminTrace("Check Command line msg " + Quoted(text));
        HandleRequest(command, text);
        return CmdRequest;
    }
    if (IsInformationCommand(command)) {
        AdminTrace("Execute Admin Command (" + std::to_string(command) + ") msg " + Quoted(text));
        HandleRequest(command, text);
        return command;
    }
    if (command == CmdSettle) {
        AdminTrace("Execute Make Settle Command (" + std::to_string(command) + ") msg " +
                   Quoted(text));
        HandleRequest(command, text);
        return CmdSettle;
    }
    if (command == CmdStatus) {
        if (reservation_.IsInTransaction())
            return reservation_.StatusNumber();
        AdminTrace("STATUS REQUEST: " + screen_.caption + " (" + std::to_string(CmdStatus) +
                   ") msg " + Quoted(text));
        return CmdStatus;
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
    HandleRequest(command, text);
    return command;
}

bool ServerCore::HandleRequest(int command, const std::string& text) {
    const auto equals = text.find('=');
    if (equals == std::string::npos)
        return false;
    DispatchRequest(command, platform::asciiUpper(text.substr(0, equals)),
                    text.substr(equals + 1, MaxIdLength));
    return true;
}

void ServerCore::DispatchRequest(int command, const std::string& key, const std::string& id) {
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

    if (key == "ALIVE") {
        WriteAnswer(true, "OK");
        return;
    }
    if (key == "PAY" || key == "REVERSAL" || key == "REFUND" || key == "RECIEPT") {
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
        if (key == "RECIEPT")
            StartReceiptInfo(request.text);
        else
            StartPaymentRequest(key == "PAY"        ? ExecutionStep::Kind::Payment
                                : key == "REVERSAL" ? ExecutionStep::Kind::Reversal
                                                    : ExecutionStep::Kind::Refund,
                                request.text);
        return;
    }
    if (key == "CMD") {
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

void ServerCore::SetTransaction(const std::string& id) {
    reservation_.Set(id);
    SetPanel(0, id);
    SetPanel(1, id.empty() ? "Off" : "On");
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

void ServerCore::WriteAnswer(bool ok, const std::string& message) {
    if (!transfiles::WriteAnswerFile(OutFileName(), ok, message))
        AdminError("**** Cannot write " + OutFileName());
}

void ServerCore::WriteRefusal(const std::string& requestedId) {
    const std::string path =
        transfiles::AnswerFileName(transfiles::TransactionFolder(home_), requestedId);
    if (!transfiles::WriteAnswerFile(path, false,
                                     transfiles::RefusalMessage(requestedId, reservation_.Id())))
        AdminError("**** Cannot write " + path);
}

} // namespace cv::server
