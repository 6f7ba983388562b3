// tillodesk: a command-line till standing in for the point-of-sale program. It loads
// CV_Master.so by path from the home folder, calls its exports as a till does, and prints the
// result fields and both receipts.
#include "cv/cv_master.h"
#include "cv/home.h"
#include "cv/outcome_unknown.h"
#include "cv/platform/application.h"
#include "cv/platform/codec.h"
#include "cv/platform/file_bytes.h"
#include "cv/platform/files.h"
#include "cv/platform/library.h"
#include "cv/platform/numbers.h"
#include "cv/platform/profile_file.h"
#include "cv/platform/qt_messages.h"
#include "cv/receipt_reference.h"
#include "cv/records.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* Usage =
    "usage: tillodesk COMMAND\n"
    "  pay AMOUNT [RECEIPT]       card payment (RECEIPT: the receipt reference to repeat)\n"
    "  refund AMOUNT              refund (the library refuses it)\n"
    "  reverse AMOUNT [REFERENCE] reversal of an earlier payment\n"
    "  balance                    balance of a gift card\n"
    "  load AMOUNT                load an amount onto a gift card\n"
    "  settle [INDEX] [ACCOUNT]   settlement (0: the master solution)\n"
    "  info N                     information command N\n"
    "  order FILE [AMOUNT]        receipt lines from FILE (text;amount;quantity), then payment\n"
    "  multi TERMINAL AMOUNT [RECEIPT]  multi-payment on terminal 1..4, followed until\n"
    "                             collected\n"
    "  new                        start a new receipt (drops the open receipt reference)\n"
    "A payment keeps its receipt reference open until its result is printed, so a run after a\n"
    "crash repeats the same reference; an explicit RECEIPT always wins.\n"
    "Settings come from quenby.ini ([Till] Cashier, ReceiptPrefix, CurrencyCode, AutoApprove)\n"
    "in the current folder or beside the program, passed over where another user may have\n"
    "written it. Amounts take a decimal comma or point.\n";

std::string utf8(const std::string& cp1252) {
    return cv::platform::fromCp1252(cp1252).toStdString();
}

std::optional<double> amountOf(std::string text) {
    for (char& c : text) {
        if (c == '.')
            c = ',';
    }
    return cv::platform::parseFloat(text);
}

// The exports, resolved once.
struct Master {
    decltype(&::MakePayment) makePayment;
    decltype(&::MakeAddValue) makeAddValue;
    decltype(&::MakeSaldoRequest) makeSaldoRequest;
    decltype(&::MakeRefund) makeRefund;
    decltype(&::MakeReversal) makeReversal;
    decltype(&::MakeSettle) makeSettle;
    decltype(&::RequestInfo) requestInfo;
    decltype(&::SendOrderInfo) sendOrderInfo;
    decltype(&::OnGoingReceipt) onGoingReceipt;
    decltype(&::LoadOnGoingReceipt) loadOnGoingReceipt;
};

template <typename Function> bool bind(void* library, const char* name, Function& target) {
    target = reinterpret_cast<Function>(cv::platform::findSymbol(library, name));
    if (target == nullptr)
        std::fprintf(stderr, "tillodesk: CV_Master.so has no %s\n", name);
    return target != nullptr;
}

std::optional<Master> loadMaster(const std::string& home) {
    const std::string path = home + "CV_Master.so";
    const auto library = cv::platform::loadLibrary(path);
    if (library.handle == nullptr) {
        std::fprintf(stderr, "tillodesk: cannot load %s: %s\n", path.c_str(),
                     library.error.c_str());
        return std::nullopt;
    }
    Master m{};
    void* h = library.handle;
    const bool complete =
        bind(h, "MakePayment", m.makePayment) && bind(h, "MakeAddValue", m.makeAddValue) &&
        bind(h, "MakeSaldoRequest", m.makeSaldoRequest) && bind(h, "MakeRefund", m.makeRefund) &&
        bind(h, "MakeReversal", m.makeReversal) && bind(h, "MakeSettle", m.makeSettle) &&
        bind(h, "RequestInfo", m.requestInfo) && bind(h, "SendOrderInfo", m.sendOrderInfo) &&
        bind(h, "OnGoingReceipt", m.onGoingReceipt) &&
        bind(h, "LoadOnGoingReceipt", m.loadOnGoingReceipt);
    if (!complete)
        return std::nullopt;
    return m;
}

struct TillSettings {
    std::string cashier;
    std::string receiptPrefix;
    int currencyCode = cv::DefaultCurrencyCode;
    // The payment is approved without the cashier when the terminal allows it (a till
    // without a screen).
    bool autoApprove = false;
};

// The first quenby.ini that no other user can have written: the working folder's, else the one
// beside the program; one that another user may have written is passed over with a WARNING.
TillSettings readSettings(const std::string& workingFolder, const std::string& programFolder) {
    std::vector<std::string> folders = {workingFolder};
    if (programFolder != workingFolder)
        folders.push_back(programFolder);
    cv::platform::ProfileText ini;
    for (const std::string& folder : folders) {
        const std::string path = folder + "quenby.ini";
        std::string passedOver;
        if (auto text = cv::platform::ProfileText::loadTrusted(path, passedOver)) {
            ini = std::move(*text);
            break;
        }
        if (!passedOver.empty())
            std::fprintf(stderr, "tillodesk: WARNING: %s passed over: %s\n", path.c_str(),
                         passedOver.c_str());
    }
    return {ini.readString("Till", "Cashier", "Kassa 1"),
            ini.readString("Till", "ReceiptPrefix", "Q"),
            ini.readInteger("Till", "CurrencyCode", cv::DefaultCurrencyCode),
            ini.readBool("Till", "AutoApprove", false)};
}

// The receipt that is open: its reference is kept in a state file of the till's own until the
// payment's result has been printed, so that a run after a crash repeats it and the payment
// manager answers from its last result instead of charging again.
class OpenReceipt {
public:
    // In the till's working folder, where its quenby.ini is looked for first: two tills that
    // share a program folder keep their own receipts.
    explicit OpenReceipt(const std::string& folder) : path_(folder + "tillodesk.receipt") {}

    // The open reference, or nothing.
    std::optional<std::string> reference() const {
        const std::string reference =
            load().value_or(cv::platform::ProfileText()).readString("Receipt", "Reference", "");
        if (reference.empty())
            return std::nullopt;
        return reference;
    }
    // Written in one piece before the payment starts.
    bool open(const std::string& reference) const {
        cv::platform::ProfileText state;
        state.writeString("Receipt", "Reference", reference);
        std::string refusal;
        if (cv::platform::replaceTrustedData(path_, state.content(), 0600, &refusal))
            return true;
        if (refusal.empty())
            std::fprintf(stderr, "tillodesk: cannot write %s\n", path_.c_str());
        else
            std::fprintf(stderr,
                         "tillodesk: cannot keep the open receipt in %s: %s; run the till from a "
                         "folder that no other user may write\n",
                         path_.c_str(), refusal.c_str());
        return false;
    }
    // After the payment's result was printed: the receipt closes only once the result has
    // been written out, so a till killed in between repeats it rather than losing the result.
    // A payment whose repeat asks for its unknown outcome keeps it open: it must be repeated.
    bool closeWhenPrinted(bool unknownOutcome) const {
        if (std::fflush(stdout) != 0) {
            std::fprintf(stderr, "tillodesk: the result could not be written out; %s stays open\n",
                         path_.c_str());
            return false;
        }
        if (unknownOutcome) {
            std::printf("Receipt stays open: repeat it\n");
            std::fflush(stdout);
            return false;
        }
        return close();
    }
    // A file that another user may have written is no receipt of this till's: it is left alone.
    bool close() const {
        if (!load() || cv::platform::removeFile(path_))
            return true;
        std::fprintf(stderr, "tillodesk: cannot remove %s\n", path_.c_str());
        return false;
    }

private:
    // The state file; nothing when it is missing or passed over with a WARNING.
    std::optional<cv::platform::ProfileText> load() const {
        std::string passedOver;
        auto state = cv::platform::ProfileText::loadTrusted(path_, passedOver);
        if (!passedOver.empty())
            std::fprintf(stderr,
                         "tillodesk: WARNING: %s passed over, no receipt of this till's: %s\n",
                         path_.c_str(), passedOver.c_str());
        return state;
    }

    const std::string path_;
};

// The reference of the next payment: the one given, else the open one, else a new one.
std::string nextReference(const OpenReceipt& receipt, const std::optional<std::string>& given,
                          const std::string& fresh) {
    if (given)
        return *given;
    if (const auto open = receipt.reference()) {
        std::printf("Repeating open receipt %s\n", open->c_str());
        return *open;
    }
    return fresh;
}

// The receipt of a payment about to be sent is kept open until its result has been printed, as
// the request file carries the reference the payment holds: that names the receipt its repeat
// is, whatever text the reference was made from. One that carries as none is no receipt to
// repeat, and one the library refuses is never sent: with either, no receipt stays open.
bool keepOpen(const OpenReceipt& receipt, const cv::TBasePayment& payment) {
    const std::string carried = cv::CarriedReceiptReference(payment);
    return carried.empty() || cv::ReceiptReferenceRefusal(payment) ? receipt.close()
                                                                   : receipt.open(carried);
}

cv::TMakePayment newPayment(const TillSettings& till, double amount, const std::string& receipt) {
    cv::TMakePayment payment;
    payment.SetAmount(amount);
    payment.SetCashier(till.cashier);
    payment.SetCurrencyCode(till.currencyCode);
    payment.SetReceiptReference(receipt);
    payment.SetAutoApprove(till.autoApprove);
    return payment;
}

void printSection(const char* title, const std::string& text) {
    std::printf("--- %s ---\n", title);
    std::string line;
    std::istringstream lines(utf8(text));
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

// Whether a printed payment's receipt stays open to be repeated: its outcome is unknown and the
// payment manager answers its repeat from its record or asks the cashier. A payment without a
// receipt reference would only be charged again.
bool repeatForTheOutcome(const cv::TBasePayment& p) {
    const bool unknown = !p.ResponseIsSuccess && p.GetResponseOutcomeUnknown() &&
                         p.GetResponseMessage().starts_with(cv::OutcomeUnknownText);
    return unknown && cv::RepeatAsksForOutcome(p);
}

int printResult(const cv::TBasePayment& p) {
    std::printf("Result: %s\n", p.ResponseIsSuccess ? "APPROVED" : "NOT APPROVED");
    std::printf("ResponseIsSuccess: %d\n", p.ResponseIsSuccess ? 1 : 0);
    std::printf("ResponseMessage: %s\n", utf8(p.GetResponseMessage()).c_str());
    std::printf("Amount: %s\n", cv::platform::formatFloat(p.Amount).c_str());
    std::printf("ResponsePaidAmount: %s\n",
                cv::platform::formatFloat(p.ResponsePaidAmount).c_str());
    std::printf("ResponseReference: %s\n", utf8(p.GetResponseReference()).c_str());
    std::printf("ResponseCardType: %s\n", utf8(p.GetResponseCardType()).c_str());
    std::printf("ResponseAID: %s\n", utf8(p.GetResponseAID()).c_str());
    std::printf("ResponseSolutionName: %s\n", utf8(p.GetResponseSolutionName()).c_str());
    if (p.IsPayment())
        std::printf("Tip: %s\n",
                    cv::platform::formatFloat(static_cast<const cv::TMakePayment&>(p).Tip).c_str());
    std::printf("ResponseVerifySignature: %d\n", p.GetResponseVerifySignature() ? 1 : 0);
    std::printf("ResponseOutcomeUnknown: %d\n", p.GetResponseOutcomeUnknown() ? 1 : 0);
    std::printf("ResponseType: %d\n", p.ResponseType);
    std::printf("PaymentSolutionIndex: %d\n", p.PaymentSolutionIndex);
    printSection("Customer receipt", p.GetResponseCustReceiptTxt());
    printSection("Store receipt", p.GetResponseStoreReceiptTxt());
    return p.ResponseIsSuccess ? 0 : 1;
}

int printText(bool ok, const char* text) {
    std::printf("Result: %s\n", ok ? "OK" : "FAILED");
    printSection("Answer", text != nullptr ? text : "");
    return ok ? 0 : 1;
}

// Lets the library's timers run while the till waits, as a till's own event loop does.
void idle(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

bool readOrderLines(const std::string& path, cv::TCVOrder& order) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, ';');)
            fields.push_back(field);
        cv::TCVArticle* article = order.AddArticle(++number);
        article->SetArticleText(fields[0]);
        article->Amount = fields.size() > 1 ? amountOf(fields[1]).value_or(0) : 0;
        article->Quantity = fields.size() > 2 ? amountOf(fields[2]).value_or(1) : 1;
    }
    return true;
}

int runOrder(const Master& master, const std::string& file, std::optional<double> amount,
             cv::TMakePayment& payment) {
    const std::string receipt = payment.GetReceiptReference();
    cv::TCVOrder order;
    order.SetReceiptReference(receipt);
    // Read before the first call: the library puts the current folder back to the program's.
    if (!readOrderLines(file, order)) {
        std::fprintf(stderr, "tillodesk: cannot read %s\n", file.c_str());
        return 2;
    }
    order.ReceiptCommand = cv::ReceiptStart;
    master.sendOrderInfo(&order);
    double total = 0;
    for (int i = 0; i < order.ArticleCount(); ++i)
        total += order.GetArticle(i)->Amount * order.GetArticle(i)->Quantity;
    order.ReceiptCommand = cv::ReceiptCheck;
    master.sendOrderInfo(&order);
    payment.SetAmount(amount.value_or(total));
    master.makePayment(&payment);
    const int status = printResult(payment);
    std::printf("--- Order lines ---\n");
    for (int i = 0; i < order.ArticleCount(); ++i) {
        const cv::TCVArticle& line = *order.GetArticle(i);
        std::printf("%d %s %s%s\n", line.ArticleLineNo, utf8(line.GetArticleText()).c_str(),
                    cv::platform::formatFloat(line.Amount).c_str(),
                    line.IsUpdated ? (" discount " + cv::platform::formatFloat(line.Discount) +
                                      " " + utf8(line.GetDiscountResponse()))
                                         .c_str()
                                   : "");
    }
    order.ReceiptCommand = cv::ReceiptEnd;
    master.sendOrderInfo(&order);
    return status;
}

int runMulti(const Master& master, int terminal, double amount, cv::TMakePayment& payment) {
    payment.SetAmount(amount);
    payment.SetIsMultiPayment(true);
    payment.PaymentTerminalIndex = terminal;
    if (master.makePayment(&payment)) {
        std::printf("Handed over to terminal %d\n", terminal);
    } else if (payment.GetResponseMessage().starts_with("*** TRANSACTION ALREADY IN PROCESS")) {
        // The terminal still holds a payment of a run before a crash: it is followed and
        // collected like this run's own.
        std::printf("Following the payment on terminal %d\n", terminal);
    } else {
        return printResult(payment);
    }
    int last = -100;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < giveUp) {
        const int status = master.onGoingReceipt(terminal, 0);
        if (status != last)
            std::printf("OnGoingReceipt: %d\n", status);
        last = status;
        if (status >= 10 || status < 0)
            break;
        idle(std::chrono::milliseconds(200));
    }
    master.loadOnGoingReceipt(&payment);
    return printResult(payment);
}

} // namespace

int main(int argc, char** argv) {
    cv::platform::quietQtPlatformWarnings();
    // A till on a machine without a display runs its dialogs offscreen instead of aborting.
    cv::platform::ensureApplication();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(Usage, stderr);
        return 2;
    }
    // Taken before the library is loaded: it puts the current folder back to the program's.
    const std::string workingFolder = cv::platform::currentFolder();
    const std::string programFolder = cv::platform::folderOf(cv::platform::programPath());
    const std::string homeSetting = cv::HomeOfCorvaneSetting();
    const std::string home =
        !homeSetting.empty() ? cv::platform::withTrailingSlash(homeSetting) : programFolder;
    const TillSettings till =
        readSettings(cv::platform::withTrailingSlash(workingFolder), programFolder);
    const auto master = loadMaster(home);
    if (!master)
        return 2;
    const std::string receipt = till.receiptPrefix + cv::TimeStampId();
    const std::string& command = args[0];
    const OpenReceipt receiptState(cv::platform::withTrailingSlash(workingFolder));
    if (command == "new") {
        if (!receiptState.close())
            return 1;
        std::printf("New receipt\n");
        return 0;
    }
    const auto amountArgument = [&](std::size_t at) {
        return args.size() > at ? amountOf(args[at]) : std::nullopt;
    };

    if (command == "pay" || command == "refund" || command == "reverse" || command == "load") {
        const auto amount = amountArgument(1);
        if (!amount) {
            std::fputs(Usage, stderr);
            return 2;
        }
        if (command == "pay") {
            cv::TMakePayment payment = newPayment(
                till, *amount,
                nextReference(receiptState, args.size() > 2 ? std::optional(args[2]) : std::nullopt,
                              receipt));
            if (!keepOpen(receiptState, payment))
                return 2;
            master->makePayment(&payment);
            const int status = printResult(payment);
            receiptState.closeWhenPrinted(repeatForTheOutcome(payment));
            return status;
        }
        cv::TMakePayment payment = newPayment(till, *amount, receipt);
        if (command == "refund") {
            master->makeRefund(&payment);
        } else if (command == "reverse") {
            if (args.size() > 2)
                payment.SetResponseReference(args[2]);
            master->makeReversal(&payment);
        } else {
            payment.SetResponseFlags(payment.GetResponseFlags() | cv::FlagRequestLoadAmountToCard);
            master->makeAddValue(&payment);
        }
        return printResult(payment);
    }
    if (command == "balance") {
        cv::TMakePayment payment = newPayment(till, 0, receipt);
        payment.SetResponseFlags(payment.GetResponseFlags() | cv::FlagRequestSaldo);
        master->makeSaldoRequest(&payment);
        return printResult(payment);
    }
    if (command == "settle") {
        const int index = args.size() > 1 ? cv::platform::parseInt(args[1]).value_or(0) : 0;
        const std::string account = args.size() > 2 ? args[2] : std::string();
        bool ok = false;
        const char* text = master->makeSettle(index, account.c_str(), &ok);
        return printText(ok, text);
    }
    if (command == "info" && args.size() > 1 && cv::platform::parseInt(args[1])) {
        bool ok = false;
        const char* text = master->requestInfo(*cv::platform::parseInt(args[1]), &ok);
        return printText(ok, text);
    }
    const bool order = command == "order" && args.size() > 1;
    const bool multi = command == "multi" && args.size() > 2 && cv::platform::parseInt(args[1]) &&
                       amountArgument(2);
    if (order || multi) {
        const auto given = multi && args.size() > 3 ? std::optional(args[3]) : std::nullopt;
        cv::TMakePayment payment = newPayment(till, 0, nextReference(receiptState, given, receipt));
        if (!keepOpen(receiptState, payment))
            return 2;
        const int status = order ? runOrder(*master, args[1], amountArgument(2), payment)
                                 : runMulti(*master, *cv::platform::parseInt(args[1]),
                                            *amountArgument(2), payment);
        receiptState.closeWhenPrinted(repeatForTheOutcome(payment));
        return status;
    }
    std::fputs(Usage, stderr);
    return 2;
}
