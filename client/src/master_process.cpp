#include "master_process.h"

#include "cv/amounts.h"
#include "cv/config/master_config.h"
#include "cv/cv_master.h"
#include "cv/home.h"
#include "cv/outcome_unknown.h"
#include "cv/platform/ascii.h"
#include "cv/platform/files.h"
#include "cv/platform/library.h"
#include "cv/platform/numbers.h"
#include "cv/platform/process.h"
#include "cv/receipt_reference.h"
#include "cv/transaction_files.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <cstdlib>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace cv::client {

namespace {

using namespace std::chrono_literals;

constexpr int InfoMultiPaymentFlag = 301;

// RAII: marks a slot as owned by a foreground operation for the operation's length.
class ForegroundOperation {
public:
    explicit ForegroundOperation(TCVMasterTransaction& slot) : slot_(slot) {
        slot_.EnterForeground();
    }
    ~ForegroundOperation() { slot_.LeaveForeground(); }
    ForegroundOperation(const ForegroundOperation&) = delete;
    ForegroundOperation& operator=(const ForegroundOperation&) = delete;

private:
    TCVMasterTransaction& slot_;
};

// RAII: sets a flag for a scope and gives it back the value it had, so a payment that a host
// call starts during another one does not clear the outer one's flag when it ends.
class RunningFlag {
public:
    explicit RunningFlag(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
    ~RunningFlag() { flag_ = before_; }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;

private:
    bool& flag_;
    const bool before_;
};

// Why a request cannot be sent as the till filled it in, nothing when it can: one of its amounts
// is no amount as the request file carries it, which neither the terminal nor the answer file
// could carry, or its receipt reference is one the request file cannot carry as it stands.
std::optional<std::string> RequestRefusal(const TBasePayment& payment) {
    std::vector<std::pair<const char*, double>> amounts = {{"", payment.Amount},
                                                           {"Vat", payment.Vat}};
    if (payment.IsPayment()) {
        const auto& withTip = static_cast<const TMakePayment&>(payment);
        amounts.emplace_back("Cashback", withTip.Cashback);
        amounts.emplace_back("Tip", withTip.Tip);
    }
    for (const auto& [name, value] : amounts) {
        if (!IsAmount(CarriedAmount(value)))
            return "*** AMOUNT REFUSED " + platform::formatFloat(value) +
                   (*name != '\0' ? std::string(" (") + name + ")" : std::string()) +
                   " - an amount must be a number below " + platform::formatFloat(AmountLimit) +
                   " in size; nothing was sent";
    }
    if (const auto why = ReceiptReferenceRefusal(payment))
        return "*** RECEIPT REFERENCE REFUSED " + *why + "; nothing was sent";
    return std::nullopt;
}

} // namespace

HomeSearch TFormMasterProcess::FindHomeDir(const std::string& hostProgramPath) {
    const std::string cwd = platform::withTrailingSlash(platform::currentFolder());
    const std::string hostDir = platform::folderOf(hostProgramPath);
    std::vector<std::string> candidates = {cwd, cwd + "Plugins/CV/", hostDir,
                                           hostDir + "Plugins/CV/"};
    if (const std::string home = HomeOfCorvaneSetting(); !home.empty())
        candidates.push_back(platform::withTrailingSlash(home));
    HomeSearch search;
    search.homeDir = FindServerHome(candidates, hostDir, search.skipped);
    return search;
}

TFormMasterProcess::TFormMasterProcess(const std::string& homeDir, const ClientTimings& timings,
                                       const std::vector<std::string>& skippedHomes)
    : HomeDir(platform::resolvedFolder(homeDir)), timings_(timings) {
    const std::string transData = transfiles::TransactionFolder(HomeDir);
    platform::makeFolders(transData);
    Log = TRWHandleLogFile::CreateDaily(transData, "Trans");
    ProcessLog = std::make_unique<TProcessLog>(*Log);
    for (int n = 1; n <= SlotCount; ++n) {
        Slots[static_cast<std::size_t>(n - 1)] =
            std::make_unique<TCVMasterTransaction>(n, HomeDir, timings_);
        Slots[static_cast<std::size_t>(n - 1)]->SetMessageSink(
            [this](LogKind kind, const std::string& text) { DoLog(kind, text); });
    }
    // A home whose server may not run is used for nothing but telling why: its settings are
    // neither read nor written, and no server of it is started.
    const auto refusal = ServerProgramRefusal(HomeDir);
    if (refusal)
        MultiPaymentOff = "the home is refused: " + *refusal;
    else
        LoadMultiPaymentSetup();
    WriteStartHeader();
    if (refusal)
        LogWarning("*** Home refused " + HomeDir + ": " + *refusal +
                   " - nothing of it is run, and its settings are neither read nor written");
    for (const std::string& reason : skippedHomes)
        LogWarning(reason);
}

TFormMasterProcess::~TFormMasterProcess() {
    try {
        ClosingDown = true;
        delete TimerMP.data();
        for (int n = SlotCount; n >= 1; --n)
            SlotOf(n)->CloseDownIfRunning();
        LogInfo("### END DoCloseDownCV ");
        Log->Status(std::string(15, '-') + " CVserver Client session ended");
    } catch (...) {
        // Unloading must never fail in the host program.
    }
}

void TFormMasterProcess::WriteStartHeader() {
    const std::string host = platform::programPath();
    std::string header = std::string(15, '-');
    header += "\n-- CVserver  Client session started from " + host + " \t" + GetFileVersion(host);
    header += "\n-- CV_Master.so \t" + GetFileVersion(HomeDir + "CV_Master.so");
    header += "\n-- Home " + HomeDir;
    header += "\n-- Process Id \t" + std::to_string(platform::currentProcessId());
    header += "\n-- Trans Data Version \t" + std::to_string(TransDataVersion);
    if (IsMultiPayment)
        header += CheckServerCopies();
    Log->Status(header);
}

// In multi-payment mode every slot runs its own copy of the server; a copy older than the
// server, or of another version, is replaced at the slot's next start.
std::string TFormMasterProcess::CheckServerCopies() {
    const std::string server = SlotOf(1)->ServerExePath();
    const std::string serverVersion = GetFileVersion(server);
    const auto serverTime = platform::modificationTime(server);
    std::string lines =
        "\n-- Server Version \t" + serverVersion + " " +
        (serverTime ? serverTime->toString("yyyy-MM-dd hh:mm:ss").toStdString() : std::string());
    for (int n = 1; n <= SlotCount; ++n) {
        TCVMasterTransaction& slot = *SlotOf(n);
        if (!slot.SolutionName().empty()) {
            lines +=
                "\n-- Terminalindex " + std::to_string(n) + " => Solution " + slot.SolutionName();
        } else {
            slot.SetSolutionIndex(0);
            lines += "\n-- **** Terminalindex " + std::to_string(n) + " is offline ****";
        }
    }
    for (int n = 2; n <= SlotCount; ++n) {
        TCVMasterTransaction& slot = *SlotOf(n);
        if (!slot.EnsureServerExe())
            continue;
        const std::string copy = slot.ServerExePath();
        const std::string copyVersion = GetFileVersion(copy);
        const auto copyTime = platform::modificationTime(copy);
        if (copyVersion != serverVersion || (copyTime && serverTime && *copyTime < *serverTime)) {
            lines += "\n-- Delete Version " + slot.ServerName() + " \t" + copyVersion;
            if (!platform::removeFile(copy))
                LogInfo("**** FAILED Delete file **** " + copy);
        }
    }
    return lines;
}

// A slot that served a solution and is reset is said in the log with why: it was the user's
// setting that the client writes over.
void TFormMasterProcess::ResetSlot(TCVMasterTransaction& slot, const std::string& why) {
    config::MasterConfig config = config::MasterConfig::inFolder(HomeDir);
    const int stored = config.slotSolutionIndex(slot.TerminalIndex);
    slot.SetSolutionIndex(0);
    slot.LoadOrSaveSlotSetup(false, config);
    if (stored != 0) {
        const std::string n = std::to_string(slot.TerminalIndex);
        LogWarning("*** Terminal " + n + " reset: [MP_" + n +
                   "] PaymentSolutionIndex=" + std::to_string(stored) + " written as 0 in " +
                   config.filePath() + ", as " + why);
    }
}

// What a slot holds after its section was loaded, as the WARNING of a switch-off tells it.
std::string TFormMasterProcess::SlotSetupText(const TCVMasterTransaction& slot,
                                              const config::MasterConfig& config) {
    const int n = slot.TerminalIndex;
    std::string text = "terminal " + std::to_string(n) + ": ";
    const int storedTerminal = config.slotTerminalIndex(n, n);
    if (storedTerminal != n)
        return text + "PaymentTerminalIndex=" + std::to_string(storedTerminal) + " is not " +
               std::to_string(n);
    if (slot.SolutionIndex() == 0)
        return text + "no solution";
    text += "solution " + std::to_string(slot.SolutionIndex());
    return slot.SolutionName().empty() ? text + " without a section"
                                       : text + " \"" + slot.SolutionName() + "\"";
}

void TFormMasterProcess::LoadMultiPaymentSetup() {
    IsMultiPayment = false;
    config::MasterConfig file = config::MasterConfig::inFolder(HomeDir);
    // Before the client's first write: a fresh installation gets its template's settings.
    if (file.createFromTemplateIfMissing())
        LogInfo("CV_Master.config made from CV_Master.default");
    TransDataVersion = file.transDataVersion();
    for (int n = 1; n <= SlotCount; ++n) {
        if (const int count = file.slotSectionCount(n); count > 1)
            LogWarning("*** [MP_" + std::to_string(n) + "] is in " + file.filePath() + " " +
                       std::to_string(count) + " times: only the first counts");
    }
    int mode = file.storedMultiPaymentMode();
    if (mode < 0) {
        const std::string stored =
            file.profile().readString(config::sections::master, config::keys::isMultiPayment);
        MultiPaymentOff = stored.empty() ? "ISMULTIPAYMENT is missing"
                                         : "ISMULTIPAYMENT=" + stored + " is no whole number";
        if (!stored.empty())
            LogWarning("*** Multi-payment off: " + MultiPaymentOff + " in " + file.filePath() +
                       "; written as 0");
        file.setMultiPayment(false);
        for (int n = 1; n <= SlotCount; ++n)
            ResetSlot(*SlotOf(n), "multi-payment is off: " + MultiPaymentOff);
        mode = 0;
    } else if (mode != 1) {
        MultiPaymentOff = "ISMULTIPAYMENT=" + std::to_string(mode);
    }
    if (mode != 1) {
        for (int n = 1; n <= SlotCount; ++n) {
            TCVMasterTransaction& slot = *SlotOf(n);
            slot.LoadOrSaveSlotSetup(true, file);
            if (slot.SolutionIndex() != 0)
                ResetSlot(slot, "multi-payment is off: " + MultiPaymentOff);
        }
        return;
    }
    const std::vector<std::string> sectionNames = file.solutionSections();
    IsMultiPayment = true;
    std::set<std::string> names;
    std::string setup;
    for (int n = 1; n <= SlotCount; ++n) {
        TCVMasterTransaction& slot = *SlotOf(n);
        slot.LoadOrSaveSlotSetup(true, file);
        // Solution sections are found by their exact prefix, as the configuration module does.
        const std::string prefix = std::string(config::sections::solutionPrefix) +
                                   std::to_string(slot.SolutionIndex()) + "_";
        for (const std::string& section : sectionNames) {
            if (section.starts_with(prefix))
                slot.SetSolutionName(file.solutionName(section));
        }
        setup += (n > 1 ? "; " : "") + SlotSetupText(slot, file);
        if (!slot.SolutionName().empty())
            names.insert(platform::asciiLower(slot.SolutionName()));
        else if (slot.IsConfigured())
            ResetSlot(slot, "no section " + prefix + "... with a Name names solution " +
                                std::to_string(slot.SolutionIndex()));
    }
    if (names.size() < 2) {
        IsMultiPayment = false;
        MultiPaymentOff = "switched off at the start, as it needs two terminals whose solutions "
                          "have different names";
        LogWarning("*** Multi-payment switched off: ISMULTIPAYMENT=0 written to " +
                   file.filePath() + ", as it needs two terminals whose solutions have " +
                   "different names (" + setup + ")");
        file.setMultiPayment(false);
        for (int n = 1; n <= SlotCount; ++n)
            ResetSlot(*SlotOf(n), "multi-payment was switched off");
        return;
    }
    for (int n = 1; n <= SlotCount; ++n)
        SlotOf(n)->RecoverOnGoingPayment(file);
}

TCVMasterTransaction* TFormMasterProcess::SlotOf(int n) const {
    if (n < 1 || n > SlotCount)
        return nullptr;
    return Slots[static_cast<std::size_t>(n - 1)].get();
}

TCVMasterTransaction* TFormMasterProcess::SelectSlotFor(const TBasePayment& payment) const {
    if (!payment.GetIsMultiPayment())
        return SlotOf(1);
    for (int n : {payment.PaymentTerminalIndex, payment.PaymentSolutionIndex, 1}) {
        if (TCVMasterTransaction* slot = SlotOf(n); slot != nullptr && slot->IsConfigured())
            return slot;
    }
    return nullptr;
}

std::string TFormMasterProcess::TerminalNotFound(int terminal) const {
    const std::string n = std::to_string(terminal);
    return "** Terminal Index (" + n + ") Not Found - " +
           (IsMultiPayment ? "terminal " + n + " is not configured for multi-payment"
                           : "multi-payment is off: " + MultiPaymentOff);
}

std::string TFormMasterProcess::WithWaitFailure(const std::string& text,
                                                const TCVMasterTransaction& slot) {
    // The till must learn why, not only that the answer did not come.
    const std::string& cause = slot.WaitFailure();
    return cause.empty() || text.find(cause) != std::string::npos ? text : text + "\r\n" + cause;
}

void TFormMasterProcess::StoreMessage(TBasePayment& payment, const std::string& text) {
    Log->StoreResultText(payment, ResultText::ResponseMessage, text);
}

void TFormMasterProcess::StoreOutcomeUnknown(TBasePayment& payment, const std::string& why) {
    if (const std::string report = MarkOutcomeUnknown(payment, why); !report.empty())
        LogWarning(report);
}

TCVMasterTransaction* TFormMasterProcess::AcceptPayment(TBasePayment& payment,
                                                        TerminalRequest request) {
    TCVMasterTransaction* slot = nullptr;
    if (const auto refusal = RequestRefusal(payment)) {
        // Nothing is sent, no server is started for it.
        LogError(*refusal);
    } else if (slot = SelectSlotFor(payment); slot == nullptr) {
        LogError(TerminalNotFound(payment.PaymentTerminalIndex));
    } else if (const auto otherReceipt = slot->OnGoing().OtherReceiptRefusal(payment)) {
        LogError(*otherReceipt);
        slot = nullptr;
    } else if (slot->CheckAlreadyInProcess()) {
        // The object of the running request itself keeps what that request gave it.
        if (slot->Payment() == &payment)
            return nullptr;
        slot = nullptr;
    }
    // This call's request, whatever an earlier call left in the record, and no answer yet.
    StartTerminalRequest(payment, request);
    payment.ResponsePaidAmount = 0;
    if (slot == nullptr) {
        // Refused before anything was sent: a plain failure.
        payment.ResponseIsSuccess = false;
        StoreMessage(payment, LastError);
    }
    return slot;
}

// --- Payment and reversal ------------------------------------------------------------------

bool TFormMasterProcess::MakePayment(TBasePayment& payment, TerminalRequest request) {
    LogInfo("## MakePayment ## ");
    TCVMasterTransaction* slot = AcceptPayment(payment, request);
    if (slot == nullptr)
        return false;
    const ForegroundOperation owner(*slot);
    slot->AttachPayment(&payment);
    const bool handedOver = RunMakePayment(*slot, payment);
    payment.ResponseIsSuccess = handedOver;
    // A multi-payment that the server accepted stays on the slot until it is collected; any
    // other request ends here, whatever its outcome.
    if (!payment.GetIsMultiPayment() || !handedOver) {
        slot->SetInProcess(false);
        slot->AttachPayment(nullptr);
    }
    return payment.ResponseIsSuccess;
}

bool TFormMasterProcess::RunMakePayment(TCVMasterTransaction& slot, TBasePayment& payment) {
    LogInfo("## RunMakePayment");
    if (!slot.EnsureServerRunning() || !slot.BeginTransaction()) {
        StoreMessage(payment, LastError);
        return false;
    }
    const RunningFlag running(PaymentRunning);
    // A payment that reached the server without an answer may be running there: its result
    // decides, not a failure reported while the card may still be charged.
    if (slot.SendPayment() != 1) {
        if (!slot.RequestUnanswered()) {
            const std::string reason = slot.LastError();
            LogError("*** FAIL SEND PAYMENT");
            StoreMessage(payment, reason);
            return false;
        }
        LogWarning("*** NO ANSWER TO SEND PAYMENT - WAIT FOR RESULT");
    }
    if (payment.GetIsMultiPayment()) {
        StartOnGoingPoll();
        return true;
    }
    bool result = false;
    if (slot.WaitForPaymentResult()) {
        result = slot.LoadMainResult();
    } else if (!slot.AnswerCame()) {
        result = AskForOutcome(slot, payment);
    } else {
        LogError("*** FAIL RECIEVE PAYMENT");
        StoreMessage(payment, WithWaitFailure(LastError, slot));
        slot.AskRestartOnCommunicationProblem();
    }
    if (TimerMP && TimerMP->isActive())
        TimerMP->start(1000ms);
    return result;
}

// The card may have been charged: a decline now would send the cashier to another card. The
// same receipt is sent once more, on a server started again where needed; its manager answers
// a receipt it approved from its record and never sends it to the terminal again. A payment
// without a receipt reference is not sent again: the manager cannot tell it from a new one.
bool TFormMasterProcess::AskForOutcome(TCVMasterTransaction& slot, TBasePayment& payment) {
    // As the manager will read it: a reference of blanks alone reaches it as none.
    const std::string reference = CarriedReceiptReference(payment);
    const std::string firstId = slot.TransactionProcessID();
    const std::string cause = WithWaitFailure(LastError, slot);
    LogError("*** FAIL RECIEVE PAYMENT");
    slot.SetInProcess(false);
    if (reference.empty()) {
        LogWarning("*** NO OUTCOME OF " + firstId + " - NO RECEIPT REFERENCE TO ASK AGAIN WITH");
    } else {
        LogWarning("*** NO OUTCOME OF " + firstId + " - RECEIPT " + reference + " IS ASKED AGAIN");
        if (slot.EnsureServerRunning() && slot.BeginTransaction()) {
            const std::int64_t answer = slot.SendPayment();
            if ((answer == 1 || slot.RequestUnanswered()) && slot.WaitForPaymentResult())
                return slot.LoadMainResult();
        }
    }
    LogError(OutcomeUnknownHeadline(payment) + " (" + firstId + ")");
    StoreOutcomeUnknown(payment, "Transaction " + firstId + ": " + cause);
    slot.AskRestartOnCommunicationProblem();
    return false;
}

bool TFormMasterProcess::MakeReversal(TBasePayment& payment) {
    LogInfo("## MakeReversal ## ");
    TCVMasterTransaction* slot = AcceptPayment(payment, TerminalRequest::Reversal);
    if (slot == nullptr)
        return false;
    const ForegroundOperation owner(*slot);
    slot->AttachPayment(&payment);
    payment.ResponseIsSuccess = RunMakeReversal(*slot, payment);
    slot->SetInProcess(false);
    slot->AttachPayment(nullptr);
    return payment.ResponseIsSuccess;
}

bool TFormMasterProcess::RunMakeReversal(TCVMasterTransaction& slot, TBasePayment& payment) {
    LogInfo("## RunMakeReversal");
    if (!slot.EnsureServerRunning() || !slot.BeginTransaction()) {
        StoreMessage(payment, LastError);
        return false;
    }
    if (slot.SendReversal() != 1) {
        if (!slot.RequestUnanswered()) {
            const std::string reason = slot.LastError();
            LogError("*** FAIL SEND REVERSAL");
            StoreMessage(payment, reason);
            return false;
        }
        // It reached the server and may be running there: its result decides.
        LogWarning("*** NO ANSWER TO SEND REVERSAL - WAIT FOR RESULT");
    }
    if (slot.WaitForPaymentResult())
        return slot.LoadMainResult();
    LogError(LastError + " *** FAIL REVERSAL PAYMENT");
    // The server took the reversal and no outcome came back: the terminal may have paid back.
    // An answer of the server's own (a refusal) is a failure.
    if (slot.AnswerCame())
        StoreMessage(payment, WithWaitFailure(LastError, slot));
    else
        StoreOutcomeUnknown(payment, WithWaitFailure(LastError, slot));
    return false;
}

// --- Settlement and information ------------------------------------------------------------

void TFormMasterProcess::MakeSettle(int solutionIndex, const std::string& account,
                                    std::string& text, bool& ok) {
    LogInfo("## MakeSettle ## Account >" + account + "< PSindex =" + std::to_string(solutionIndex));
    ok = false;
    text.clear();
    if (settling_) {
        LogError(std::string(AlreadyInProcessText) + "Settle");
        text = LastError;
        return;
    }
    // A terminal 1 that is busy refuses the whole settlement before any terminal is settled.
    if (SlotOf(1)->CheckAlreadyInProcess()) {
        text = LastError;
        return;
    }
    settling_ = true;
    const auto settled = qScopeGuard([this] { settling_ = false; });
    LogInfo("## Run Settle");
    if (!IsMultiPayment) {
        ok = SettleCurrentTerminal(*SlotOf(1), solutionIndex, account, text);
        return;
    }
    // Every configured terminal is settled, each solution once; the whole settlement
    // succeeds only when every single one did.
    std::set<int> done;
    bool allSettled = true;
    for (int n = 1; n <= SlotCount; ++n) {
        TCVMasterTransaction& slot = *SlotOf(n);
        if (!slot.IsConfigured())
            continue;
        LogInfo("## MP terminal " + std::to_string(n) + " Settle For Terminal Account >" + account +
                "< PSindex =" + std::to_string(slot.SolutionIndex()) + " " + slot.SolutionName());
        if (!done.insert(slot.SolutionIndex()).second) {
            LogInfo(" ## Settle already processed " + std::to_string(slot.SolutionIndex()));
            continue;
        }
        std::string answer;
        allSettled =
            SettleCurrentTerminal(slot, slot.SolutionIndex(), account, answer) && allSettled;
        text += "\n" + answer;
    }
    ok = allSettled;
}

bool TFormMasterProcess::SettleCurrentTerminal(TCVMasterTransaction& slot, int solutionIndex,
                                               const std::string& account, std::string& text) {
    if (slot.CheckAlreadyInProcess()) {
        text = LastError;
        return false;
    }
    const ForegroundOperation owner(slot);
    if (!slot.EnsureServerRunning() || !slot.BeginTransaction()) {
        text = LastError;
        return false;
    }
    bool result = false;
    if (slot.SendSettle(solutionIndex, account) == 1)
        result = slot.ReadInfoResult(text);
    else
        text = LastError;
    slot.SetInProcess(false);
    return result;
}

void TFormMasterProcess::RequestInfo(int command, bool& ok, std::string& text) {
    LogInfo("## RequestInfo ## CMD =" + std::to_string(command));
    ok = false;
    text.clear();
    TCVMasterTransaction& slot = *SlotOf(1);
    if (slot.CheckAlreadyInProcess()) {
        text = LastError;
        return;
    }
    if (command == InfoMultiPaymentFlag) {
        LogError("");
        ok = IsMultiPayment;
        return;
    }
    // Only the numbers the server runs as information commands are sent; any other would
    // leave the server reserved without an answer.
    if (!protocol::IsInformationCommand(command)) {
        LogError("*** COMMAND NOT SUPPORTED " + std::to_string(command));
        text = LastError;
        return;
    }
    const ForegroundOperation owner(slot);
    ok = DoRequestInfo(command, text);
}

bool TFormMasterProcess::DoRequestInfo(int command, std::string& text) {
    LogInfo("## RunRequestInfo");
    TCVMasterTransaction& slot = *SlotOf(1);
    if (!slot.EnsureServerRunning() || !slot.BeginTransaction()) {
        text = LastError;
        return false;
    }
    bool result = false;
    if (slot.SendInfoCommand(command) != command) {
        LogError("*** FAIL SEND COMMAND " + std::to_string(command));
        text = LastError;
    } else if (slot.WaitForResult()) {
        result = slot.ReadInfoResult(text);
    } else {
        LogError("*** FAIL RECIEVE RESPONSE");
        text = WithWaitFailure(LastError, slot);
        slot.AskRestartOnCommunicationProblem();
    }
    slot.SetInProcess(false);
    return result;
}

// --- Orders --------------------------------------------------------------------------------

bool TFormMasterProcess::SendOrderInfo(TCVOrder* order) {
    if (order == nullptr) {
        LogInfo("##### SendOrderInfo *** FAIL OrderInfo NOT SET ****");
        return false;
    }
    const int terminal = order->OrderTerminalIndex;
    TCVMasterTransaction* slot = terminal != 0 ? SlotOf(terminal) : nullptr;
    if (slot == nullptr)
        slot = SlotOf(1);
    const std::string reference = order->GetReceiptReference();
    const std::string where = "< Terminal " + std::to_string(terminal);
    const std::string items = "< " + std::to_string(order->ArticleCount()) + " Items ";
    switch (order->ReceiptCommand) {
    case ReceiptStart:
        LogInfo("Start Reciept >" + reference + where);
        slot->AttachOrder(nullptr);
        break;
    case ReceiptEnd:
        LogInfo("ORDER End Reciept >" + reference + where);
        // The point-of-sale program may free the order once its receipt has ended.
        slot->AttachOrder(nullptr);
        slot->OnGoing().EndReceipt(reference);
        break;
    case ReceiptCheck:
        LogInfo("Check Reciept SEND ORDERINFO >" + reference + where + items);
        slot->AttachOrder(order);
        break;
    default:
        LogInfo("SendOrderInfo >" + reference + where +
                " Command: " + std::to_string(order->ReceiptCommand) + items);
        break;
    }
    order->ResponseIsSuccess = true;
    order->StoreResponseMessage("");
    return true;
}

// --- On-going multi-payments ---------------------------------------------------------------

int TFormMasterProcess::OnGoingReceipt(int terminal, int command) {
    if (ClosingDown) {
        LogInfo("## IsClosingDown OnGoingReceipt ## Terminal=" + std::to_string(terminal) +
                " CMD=" + std::to_string(command));
        return -10;
    }
    TCVMasterTransaction* slot = SlotOf(terminal);
    if (slot == nullptr) {
        LogError("** Terminal Index (" + std::to_string(terminal) + ") Not Found");
        return -1;
    }
    if (!slot->IsConfigured())
        return -2;
    // Also a reversal, settlement or information command that owns the slot keeps the
    // commands away, so its running wait is never ended underneath it.
    if (PaymentRunning || slot->IsForeground())
        return 1;
    // What the server wrote is taken up here as well as by the poll's timer: a till that never
    // runs an event loop of its own sees its payment end all the same.
    if (command != CmdEndOnGoing)
        slot->OnGoing().CheckIfPaymentRecivied();
    switch (command) {
    case CmdHideWindow:
    case CmdShowWindow:
    case CmdToggleWindow:
        return slot->OnGoing().SendWindowCommand(command);
    case CmdEndOnGoing:
        return slot->OnGoing().End();
    default:
        return slot->OnGoing().CurrentStatus();
    }
}

bool TFormMasterProcess::LoadOnGoingReceipt(TBasePayment& payment) {
    LogInfo("## LoadOnGoingReceipt ## ");
    TCVMasterTransaction* slot = SelectSlotFor(payment);
    if (slot == nullptr) {
        LogError(TerminalNotFound(payment.PaymentTerminalIndex));
        payment.ResponseIsSuccess = false;
        StoreMessage(payment, LastError);
        return false;
    }
    if (slot->IsForeground()) {
        // The terminal's payment, reversal, settlement or information command is still
        // running: its slot and its object are left to it.
        LogError(AlreadyInProcessText + slot->TransactionProcessID());
        if (&payment != slot->Payment()) {
            payment.ResponseIsSuccess = false;
            StoreMessage(payment, LastError);
        }
        return false;
    }
    OnGoingPayment& ongoing = slot->OnGoing();
    if (const auto otherReceipt = ongoing.OtherReceiptRefusal(payment)) {
        LogError(*otherReceipt);
        payment.ResponseIsSuccess = false;
        StoreMessage(payment, LastError);
        return false;
    }
    if (slot->IsInProcess() && slot->Payment() == nullptr) {
        // A payment taken up after a restart of the till: collected into the object given, which
        // is of its receipt.
        LogInfo("** Transaction<>PayTransaction **");
        slot->AttachPayment(&payment);
    }
    if (slot->IsInProcess() && !ongoing.AnswerTaken())
        ongoing.CheckIfPaymentRecivied();
    TBasePayment* attached = slot->Payment();
    if (attached == nullptr) {
        // Nothing on the slot: an object that holds a result read before (a second
        // collection) is handed over again with its answer.
        if (payment.CurrentProcessStatus >= StatusResultLoaded)
            return ongoing.HandOverAgain(payment);
        LogError("*** NO ON GOING PAYMENT For Terminal " + std::to_string(slot->TerminalIndex));
        payment.ResponseIsSuccess = false;
        StoreMessage(payment, LastError);
        return false;
    }
    if (!ongoing.AnswerTaken()) {
        // The server took the payment and has not told its outcome: the terminal may charge it.
        LogError("*** PAYMENT RESULT NOT RECEIVED " + slot->TransactionProcessID());
        const std::string reason = LastError;
        ongoing.TakeResult();
        StoreOutcomeUnknown(payment, reason);
        return false;
    }
    if (attached != &payment) {
        LogInfo("** Transaction<>PayTransaction **");
        if (ongoing.ResultLoaded()) {
            payment.ResponseIsSuccess = slot->LoadResultFile(payment);
        } else {
            // Ended without a result: refused, or an outcome nobody knows, as the poll told it.
            payment.ResponseIsSuccess = false;
            payment.SetResponseOutcomeUnknown(attached->GetResponseOutcomeUnknown());
            StoreMessage(payment, attached->GetResponseMessage());
        }
        payment.CurrentProcessStatus = StatusResultLoaded;
    }
    ongoing.TakeResult();
    return payment.ResponseIsSuccess;
}

void TFormMasterProcess::StartOnGoingPoll() {
    if (TimerMP)
        return;
    TimerMP = new QTimer(QCoreApplication::instance());
    TimerMP->setSingleShot(true);
    connect(TimerMP, &QTimer::timeout, this, [this] { TimerMPTimer(); });
    TimerMP->start(timings_.pollInterval);
}

void TFormMasterProcess::TimerMPTimer() {
    std::chrono::milliseconds next = timings_.pollInterval;
    try {
        if (PaymentRunning) {
            LogInfo("## WORKING WITH LOCK ");
            next = timings_.busyPollInterval;
        } else {
            CheckOnGoingPayments();
        }
    } catch (const std::exception& error) {
        LogError(std::string("** FAIL CV_MASTER *** TimerMPTimer Exception ") + error.what());
    } catch (...) {
        LogError("** FAIL CV_MASTER *** TimerMPTimer Exception");
    }
    if (TimerMP && !ClosingDown)
        TimerMP->start(next);
}

void TFormMasterProcess::CheckOnGoingPayments() {
    for (int n = 1; n <= SlotCount; ++n)
        SlotOf(n)->OnGoing().CheckIfPaymentRecivied();
}

// --- Log -----------------------------------------------------------------------------------

void TFormMasterProcess::DoLog(LogKind kind, const std::string& text) {
    switch (kind) {
    case LogKind::Error:
        LogError(text);
        break;
    case LogKind::Warning:
        LogWarning(text);
        break;
    default:
        LogInfo(text);
        break;
    }
}

void TFormMasterProcess::LogError(const std::string& text) {
    LastError = text;
    if (!text.empty())
        Log->Error("-- " + text);
}
void TFormMasterProcess::LogWarning(const std::string& text) {
    Log->Warning("-- " + text);
}
void TFormMasterProcess::LogInfo(const std::string& text) {
    Log->Info("-- " + text);
}

} // namespace cv::client
