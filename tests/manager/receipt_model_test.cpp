// The rules of a receipt, written once as a small model, checked over every short sequence of
// events through the manager (the dispatcher and the answering plug-in). The model follows the
// README ("What the system does not do") and docs/architecture.md: a server copy's record names
// the last receipt it sent to its terminal and how it ended, and every copy writes it to the
// home; every receipt whose outcome is unknown is held until it is answered, and marks of a
// running payment or return push none out; every approved receipt is answered from its saved
// result (or refused) and never charged again, whatever was paid since, unless a reversal under
// its own reference paid it back; a held one asks the cashier, who answers from the terminal's
// own record (no when it shows the receipt paid); a request refused before the plug-in changes
// nothing; a reversal whose outcome is unknown leaves its receipt unknown, and the receipt the
// record holds as approved, which the terminal may have paid back; one that the terminal
// approves under another receipt leaves that receipt refused, and a declined one changes nothing.
//
// Two receipts: R, on which every kind of event happens, and S, another receipt paid between, in
// this server copy or in another one (a second till on another terminal of the home). A
// reversal under a new receipt has a reference of its own each time. A kill stops a forked copy
// of this server at one write with the fault matrix's file hook and kills it there (SIGKILL); the
// server then starts again on what the files say (one whose memory matches its files decides as
// one started anew). After each step the test checks what the till was told and what the plug-in
// was asked to charge or reverse.
#include "manager_home.h"

#include "cv/platform/message_box.h"
#include "cv/platform/profile_file.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cv::test {
namespace {

using HoldAt = void (*)(const char* folder, const char* at);

// The kills need the file hook in this process: without it the program starts itself again with
// the hook preloaded, before anything else runs.
HoldAt fileHook() {
    return reinterpret_cast<HoldAt>(::dlsym(RTLD_DEFAULT, "cv_file_hook_hold_at"));
}

[[maybe_unused]] const bool startedWithTheFileHook = [] {
    constexpr const char* Restarted = "CV_RECEIPT_MODEL_WITH_HOOK";
    if (fileHook() != nullptr || std::getenv(Restarted) != nullptr)
        return fileHook() != nullptr;
    std::ifstream commandLine("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(commandLine, argument, '\0');)
        arguments.push_back(argument);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const char* preloaded = std::getenv("LD_PRELOAD");
    const std::string preload =
        fixtureFile("file_hook.so") + (preloaded != nullptr ? std::string(":") + preloaded : "");
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string options =
        (sanitizer != nullptr ? std::string(sanitizer) + ":" : "") + "verify_asan_link_order=0";
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    ::setenv(Restarted, "1", 1);
    ::execv("/proc/self/exe", argv.data());
    return false;
}();

constexpr int R = 0;
constexpr int S = 1;
constexpr const char* Names[] = {"R", "S"};
constexpr double Amount = 100;

// What the terminal does with a request that reaches it.
enum class Terminal { Approves, Declines, TellsNothing };
// Where a copy of the server is killed, after the terminal approved (or before it, for the
// record of a payment that starts). Each is a rename of one file by the manager.
enum class Kill {
    None,
    BeforeSavedResult,     // Last_Result.dat about to be replaced
    BeforeOutcomeRecord,   // the record about to say approved
    BeforeLeavingUnknown,  // Unknown_Outcomes.dat about to be replaced without the receipt
    BeforeApprovedReceipts // Approved_Receipts.dat about to be replaced with the receipt
};
enum class Kind {
    Payment,
    Reversal,
    RefusedBeforePlugin,
    ReversalUnderANewReceipt,
    PaymentInAnotherServerCopy,       // a second till, on another terminal of the home
    OtherTillsFillTheUnknownOutcomes, // to their bound, with receipts of their own
    PaymentOnReusedRecord             // on the record the till's last call, a reversal, left
};

struct Event {
    const char* name;
    Kind kind;
    int receipt;
    Terminal terminal;
    Kill kill;
};

const Event Events[] = {
    {"pay R approved", Kind::Payment, R, Terminal::Approves, Kill::None},
    {"pay R declined", Kind::Payment, R, Terminal::Declines, Kill::None},
    {"pay R unknown", Kind::Payment, R, Terminal::TellsNothing, Kill::None},
    {"card load R refused before the terminal", Kind::RefusedBeforePlugin, R, Terminal::Approves,
     Kill::None},
    {"reverse R approved", Kind::Reversal, R, Terminal::Approves, Kill::None},
    {"reverse R unknown", Kind::Reversal, R, Terminal::TellsNothing, Kill::None},
    {"pay S approved", Kind::Payment, S, Terminal::Approves, Kill::None},
    {"pay R killed before its saved result", Kind::Payment, R, Terminal::Approves,
     Kill::BeforeSavedResult},
    {"pay R killed before its outcome record", Kind::Payment, R, Terminal::Approves,
     Kill::BeforeOutcomeRecord},
    {"pay R killed before it leaves the unknown", Kind::Payment, R, Terminal::Approves,
     Kill::BeforeLeavingUnknown},
    {"reverse R killed before it leaves the unknown", Kind::Reversal, R, Terminal::Approves,
     Kill::BeforeLeavingUnknown},
    {"pay R killed before its approval is kept", Kind::Payment, R, Terminal::Approves,
     Kill::BeforeApprovedReceipts},
};
// Events of which a sequence holds at most one, as a kill.
const Event OncePerSequence[] = {
    {"reverse a new receipt approved", Kind::ReversalUnderANewReceipt, R, Terminal::Approves,
     Kill::None},
    {"reverse a new receipt declined", Kind::ReversalUnderANewReceipt, R, Terminal::Declines,
     Kill::None},
    {"pay S approved in another server copy", Kind::PaymentInAnotherServerCopy, S,
     Terminal::Approves, Kill::None},
    {"pay R on the record a reversal left", Kind::PaymentOnReusedRecord, R, Terminal::Approves,
     Kill::None},
};
// Every sequence of up to four events without a kill or an event of those, and of up to three
// with one kill, one of those or both: each step runs the manager's files through several
// replaces, and the model must stay quick.
constexpr std::size_t Longest = 4;
constexpr std::size_t LongestWithAKill = 3;

std::vector<Event> allEvents() {
    std::vector<Event> all(std::begin(Events), std::end(Events));
    all.insert(all.end(), std::begin(OncePerSequence), std::end(OncePerSequence));
    return all;
}

bool oncePerSequence(const Event& event) {
    return event.kill != Kill::None || event.kind == Kind::ReversalUnderANewReceipt ||
           event.kind == Kind::PaymentInAnotherServerCopy ||
           event.kind == Kind::PaymentOnReusedRecord;
}

// What the till is told.
enum class Told { Nothing, Approved, Declined, Unknown, Refused };

const char* toldName(Told told) {
    switch (told) {
    case Told::Nothing:
        return "nothing";
    case Told::Approved:
        return "approved";
    case Told::Declined:
        return "declined";
    case Told::Unknown:
        return "unknown";
    case Told::Refused:
        break;
    }
    return "refused";
}

// The receipts as the README describes them.
struct Model {
    enum class Status { Approved, Failed, Broken, ApprovedThenReturned };
    struct Record {
        std::optional<int> last; // the receipt it names
        Status status = Status::Broken;
        bool operator==(const Record&) const = default;
    };
    // What the approved receipts hold of a receipt.
    enum class Approval { None, Answered, Returned };
    // Held as unknown: R, S or the receipt of another till.
    static constexpr int Other = 2;
    static constexpr std::size_t UnknownBound = 100;

    Record memory;           // this server copy's record
    Record disk;             // the home's, which every copy writes
    std::deque<int> unknown; // the unknown outcomes, oldest first
    std::array<Approval, 2> approved{};
    std::array<int, 2> charged{};     // by the terminals: payments less reversals
    std::optional<int> terminalsLast; // this copy's terminal's last approval

    struct Expected {
        Told told = Told::Nothing;
        int payments = 0; // reaching the plug-in
        int reversals = 0;
        bool killed = false; // the kill's write came
    };

    bool held(int receipt) const {
        return std::find(unknown.begin(), unknown.end(), receipt) != unknown.end();
    }
    void mark(int receipt) {
        if (receipt == Other || !held(receipt))
            unknown.push_back(receipt);
    }
    void unmark(int receipt) {
        if (const auto at = std::find(unknown.begin(), unknown.end(), receipt); at != unknown.end())
            unknown.erase(at);
    }
    // A payment or return that ended unknown: the oldest beyond the bound go.
    void trim() {
        while (unknown.size() > UnknownBound)
            unknown.pop_front();
    }
    bool heldUnknown(const Record& record, int receipt) const {
        return held(receipt) || (record.last == receipt && record.status == Status::Broken);
    }

    Expected apply(const Event& event) {
        Expected expected;
        switch (event.kind) {
        case Kind::RefusedBeforePlugin:
            return {Told::Refused};
        case Kind::OtherTillsFillTheUnknownOutcomes:
            while (unknown.size() < UnknownBound)
                unknown.push_back(Other);
            return {};
        case Kind::PaymentInAnotherServerCopy: {
            // A copy started now: its record is the home's.
            Record copy = disk;
            return pay(copy, event, false);
        }
        case Kind::Payment:
        // The export decides: a payment, whatever the till's record carries from its last call.
        case Kind::PaymentOnReusedRecord:
            expected = pay(memory, event, true);
            break;
        case Kind::Reversal:
            expected = reverse(event, event.receipt);
            break;
        case Kind::ReversalUnderANewReceipt:
            expected = reverse(event, std::nullopt);
            break;
        }
        // A killed server starts again on what the files say.
        if (event.kill != Kill::None)
            memory = disk;
        return expected;
    }

    void write(const Record& record) { disk = record; }

    Expected pay(Record& record, const Event& event, bool ownTerminal) {
        const int x = event.receipt;
        // A copy takes the home's record for a receipt another copy wrote it for.
        if (record.last != x && disk.last == x)
            record = disk;
        if (record.last == x && record.status == Status::Approved) {
            // Answered from its saved result; the record is written as it stands.
            write(record);
            return {Told::Approved, 0, 0, event.kill == Kill::BeforeOutcomeRecord};
        }
        if (record.last == x && record.status == Status::ApprovedThenReturned)
            return {Told::Refused};
        if (heldUnknown(record, x)) {
            // The cashier answers from the terminal's record: no when it shows the receipt paid.
            if (charged[x] > 0)
                return {Told::Unknown};
        } else if (approved[x] == Approval::Returned) {
            return {Told::Refused};
        } else if (approved[x] == Approval::Answered) {
            return {Told::Approved};
        }
        mark(x);
        record = {x, Status::Broken};
        write(record);
        if (event.terminal == Terminal::Declines) {
            record.status = Status::Failed;
            write(record);
            approved[x] = Approval::None;
            unmark(x);
            return {Told::Declined, 1};
        }
        ++charged[x];
        if (ownTerminal)
            terminalsLast = x;
        if (event.terminal == Terminal::TellsNothing) {
            approved[x] = Approval::None;
            trim();
            return {Told::Unknown, 1};
        }
        if (event.kill == Kill::BeforeSavedResult || event.kill == Kill::BeforeApprovedReceipts)
            return {Told::Nothing, 1, 0, true};
        approved[x] = Approval::Answered;
        if (event.kill == Kill::BeforeOutcomeRecord)
            return {Told::Nothing, 1, 0, true};
        record.status = Status::Approved;
        write(record);
        if (event.kill == Kill::BeforeLeavingUnknown)
            return {Told::Nothing, 1, 0, true};
        unmark(x);
        return {Told::Approved, 1};
    }

    // A reversal under R, or under a new receipt (`named` none). The terminal pays back the
    // receipt the reversal names, or its last approval; the manager cannot tell which, so the
    // receipt its record holds as approved is marked as well.
    Expected reverse(const Event& event, std::optional<int> named) {
        const bool recordNamesIt = named && memory.last == named;
        // The receipt the record holds as approved, or -1.
        const int approvedOne = !recordNamesIt && memory.last &&
                                        (memory.status == Status::Approved ||
                                         memory.status == Status::ApprovedThenReturned)
                                    ? *memory.last
                                    : -1;
        const std::deque<int> unknownBefore = unknown;
        const Status statusBefore = memory.status;
        const bool approvedHeldBefore = approvedOne >= 0 && held(approvedOne);
        mark(named.value_or(Other));
        if (approvedOne >= 0)
            mark(approvedOne);
        if (recordNamesIt || approvedOne >= 0) {
            memory.status = Status::Broken;
            write(memory);
        }
        if (event.terminal == Terminal::Declines) {
            unknown = unknownBefore;
            memory.status = statusBefore;
            if (recordNamesIt || approvedOne >= 0)
                write(memory);
            return {Told::Declined, 0, 1};
        }
        if (const std::optional<int> paidBack = named ? named : terminalsLast)
            charged[*paidBack] = std::max(charged[*paidBack] - 1, 0);
        if (event.terminal == Terminal::TellsNothing) {
            trim();
            return {Told::Unknown, 0, 1};
        }
        if (recordNamesIt)
            memory.status = Status::Failed;
        if (approvedOne >= 0)
            memory.status = Status::ApprovedThenReturned;
        write(memory);
        if (named)
            approved[*named] = Approval::None;
        if (approvedOne >= 0 && approved[approvedOne] != Approval::None)
            approved[approvedOne] = Approval::Returned;
        if (event.kill == Kill::BeforeLeavingUnknown)
            return {Told::Nothing, 0, 1, true};
        if (named)
            unmark(*named);
        else
            unknown.erase(std::find(unknown.rbegin(), unknown.rend(), Other).base() - 1);
        if (approvedOne >= 0 && !approvedHeldBefore)
            unmark(approvedOne);
        return {Told::Approved, 0, 1};
    }
};

const char* holdAt(const Event& event) {
    switch (event.kill) {
    case Kill::BeforeSavedResult:
        return "rename-before:Last_Result.dat";
    case Kill::BeforeOutcomeRecord:
        return "rename-before:CV_Master.config:LastReceiptStatus=1";
    case Kill::BeforeLeavingUnknown:
        return event.receipt == R ? "rename-before:Unknown_Outcomes.dat:!ReceiptReference=R"
                                  : "rename-before:Unknown_Outcomes.dat:!ReceiptReference=S";
    case Kill::BeforeApprovedReceipts:
        return event.receipt == R ? "rename-before:Approved_Receipts.dat:ReceiptReference=R"
                                  : "rename-before:Approved_Receipts.dat:ReceiptReference=S";
    case Kill::None:
        break;
    }
    return "";
}

// A file of the home as it stood, or its absence.
struct Saved {
    std::string path;
    std::optional<std::string> bytes;
};

// The sequences in cases of their first event and a third of the second ones (every third
// event), so that each case runs alone in a bounded time.
constexpr std::size_t Parts = 3;
struct Part {
    std::size_t first;
    std::size_t part;
};

class ReceiptModelHome : public ManagerHome {
protected:
    // On a memory file system where there is one: a sequence writes the home's files several
    // times, each replace flushed to disk.
    ReceiptModelHome()
        : ManagerHome(std::filesystem::is_directory("/dev/shm")
                          ? "/dev/shm"
                          : std::filesystem::temp_directory_path().string()) {}

    void SetUp() override {
        ASSERT_NE(fileHook(), nullptr) << "the file hook is not loaded";
        installTwoSolutions();
        std::filesystem::create_directories(file("Logs"));
        writeFile(file("answering_plugin.log"), "");
        // The cashier, asked whether to charge a receipt again, has checked the terminal's own
        // record.
        platform::setMessageBoxAnswerer([this](const platform::MessageBoxRequest& request) {
            for (const int x : {R, S}) {
                if (request.textCp1252.find("Charge receipt " + std::string(Names[x]) +
                                            " again?") != std::string::npos)
                    return terminalRecord_[x] > 0 ? platform::MessageResult::No
                                                  : platform::MessageResult::Yes;
            }
            return platform::MessageResult::No;
        });
    }
    void TearDown() override { platform::setMessageBoxAnswerer({}); }

    std::vector<Saved> save() {
        std::vector<Saved> files;
        for (const char* name :
             {"CV_Master.config", "Logs/Last_Result.dat", "Logs/Unknown_Outcomes.dat",
              "Logs/Approved_Receipts.dat", "answering_plugin.log"}) {
            const std::string path = file(name);
            files.push_back({path, std::filesystem::exists(path) ? std::optional(readFile(path))
                                                                 : std::nullopt});
        }
        return files;
    }

    // The home as it stood, and a server that reads it.
    void restore(const std::vector<Saved>& files, const Model& model) {
        for (const Saved& saved : files) {
            if (saved.bytes)
                writeFile(saved.path, *saved.bytes);
            else
                std::filesystem::remove(saved.path);
        }
        model_ = model;
        startAgainUnlessRemembering(model_.memory);
    }

    // A server whose record in memory is the model's decides as one started now would: each
    // decision reads the files. Any other is started on a record that says what it must
    // remember, which is then put back as the home had it (a dispatcher and its plug-in take a
    // while to start).
    void startAgainUnlessRemembering(const Model::Record& memory) {
        const std::string reference = memory.last ? Names[*memory.last] : "";
        constexpr int statuses[] = {1, 0, -1, 2};
        const int status = statuses[static_cast<int>(memory.status)];
        if (handler_ && handler_->Receipts().LastReceiptReference() == reference &&
            handler_->Receipts().LastReceiptStatus() == status)
            return;
        const std::string config = file("CV_Master.config");
        const std::string home = readFile(config);
        platform::ProfileFile remembered(config);
        remembered.eraseSection("ReceiptReference");
        if (memory.last) {
            remembered.writeInteger("ReceiptReference", "LastReceiptStatus", status);
            remembered.writeString("ReceiptReference", "ReceiptReference", reference);
        }
        restart();
        handler();
        writeFile(config, home);
    }

    // The request as the till sends it; what it is told.
    Told send(const Event& event, const std::string& reference) {
        TMakePayment payment;
        payment.SetReceiptReference(reference);
        payment.SetAmount(Amount);
        if (event.kind == Kind::PaymentOnReusedRecord) {
            // What the till's last call, a reversal, left in the record it uses again.
            payment.SetResponseFlags(FlagResponseIsReversal);
            payment.SetResponseIsSuccess(true);
            payment.SetResponsePaidAmount(-Amount);
        }
        const bool reversal =
            event.kind == Kind::Reversal || event.kind == Kind::ReversalUnderANewReceipt;
        if (reversal) {
            handler().MakeReversal(payment);
        } else {
            if (event.kind == Kind::RefusedBeforePlugin)
                payment.SetResponseFlags(FlagRequestLoadAmountToCard);
            handler().MakePayment(payment);
        }
        if (payment.GetResponseOutcomeUnknown())
            return payment.ResponseIsSuccess ? Told::Nothing : Told::Unknown;
        if (payment.ResponseIsSuccess)
            return payment.ResponsePaidAmount == Amount || reversal ? Told::Approved
                                                                    : Told::Nothing;
        return payment.GetResponseMessage() == "Nekad" ? Told::Declined : Told::Refused;
    }

    // Runs the request in a forked copy of this server: one that the hook stops at the event's
    // write and that is killed there, or one started anew that ends by itself (another server
    // copy of the home). Whether the copy came to that write, or what its till was told.
    struct CopysEnd {
        bool killed = false;
        Told told = Told::Nothing;
    };
    CopysEnd inACopy(const Event& event, const std::string& reference) {
        const std::string hold = file("hold");
        std::filesystem::remove_all(hold);
        std::filesystem::create_directories(hold);
        std::fflush(nullptr);
        const pid_t copy = ::fork();
        if (copy == 0) {
            if (event.kill != Kill::None) {
                fileHook()(hold.c_str(), holdAt(event));
            } else {
                restart();
            }
            ::_exit(static_cast<int>(send(event, reference)));
        }
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (std::chrono::steady_clock::now() < bound) {
            if (std::filesystem::exists(hold + "/held")) {
                ::kill(copy, SIGKILL);
                ::waitpid(copy, &status, 0);
                return {true};
            }
            if (::waitpid(copy, &status, WNOHANG) == copy)
                return {false,
                        WIFEXITED(status) ? static_cast<Told>(WEXITSTATUS(status)) : Told::Nothing};
            const timespec pause{0, 200'000};
            ::nanosleep(&pause, nullptr);
        }
        ::kill(copy, SIGKILL);
        ::waitpid(copy, &status, 0);
        ADD_FAILURE() << "the server's copy neither came to the write nor ended";
        return {};
    }

    // Receipts of other tills whose outcome is unknown, entered until the file holds as many as
    // it keeps.
    void fillTheUnknownOutcomes() {
        platform::ProfileFile unknown(file("Logs/Unknown_Outcomes.dat"));
        unknown.change([&](platform::ProfileText& text) {
            std::size_t entries = 0;
            for (const std::string& section : text.sections())
                entries += section.rfind("Receipt", 0) == 0 ? 1 : 0;
            for (std::size_t other = 1; entries < Model::UnknownBound; ++other, ++entries) {
                // Appended: for a literal plus a number GCC 12 warns of an overlapping copy.
                std::string section = "Receipt";
                section += std::to_string(1'000'000 + other);
                std::string reference = "U";
                text.writeString(section, "ReceiptReference", reference += std::to_string(other));
                text.writeString(section, "Amount", "10");
                text.writeString(section, "Since", "2026-01-02 10:00:00");
            }
            return true;
        });
    }

    // One step: the event through the manager, checked against the model. False on a mismatch.
    bool step(const Event& event, const std::string& sequence) {
        // The cashier looks at the terminal's record before anything is asked of it.
        terminalRecord_ = model_.charged;
        const Model::Expected expected = model_.apply(event);
        const char* scripts[] = {"Success=1\n", "Success=0\nMessage=Nekad\n",
                                 "Success=0\nOutcomeUnknown=1\nMessage=Avbruten\n"};
        script(scripts[static_cast<int>(event.terminal)]);
        const std::size_t logBefore = pluginLog().size();
        // A new receipt has a reference of its own.
        std::string reference = Names[event.receipt];
        if (event.kind == Kind::ReversalUnderANewReceipt)
            (reference = "N") += std::to_string(++newReceipts_);
        Told told = Told::Nothing;
        bool killed = false;
        if (event.kind == Kind::OtherTillsFillTheUnknownOutcomes) {
            fillTheUnknownOutcomes();
        } else if (event.kill != Kill::None || event.kind == Kind::PaymentInAnotherServerCopy) {
            const CopysEnd end = inACopy(event, reference);
            killed = end.killed;
            told = end.told;
            startAgainUnlessRemembering(model_.memory);
        } else {
            told = send(event, reference);
        }
        const std::string calls = pluginLog().substr(logBefore);
        const int payments = countOf(calls, "MakePayment ref=" + reference + " ");
        const int reversals = countOf(calls, "MakePayment(reversal) ref=" + reference + " ");
        // What a killed copy told its till, nobody heard.
        if ((event.kill != Kill::None || told == expected.told) && payments == expected.payments &&
            reversals == expected.reversals && killed == expected.killed)
            return true;
        ADD_FAILURE() << sequence << ": told " << toldName(told)
                      << " (model: " << toldName(expected.told) << "), payments " << payments
                      << " (" << expected.payments << "), reversals " << reversals << " ("
                      << expected.reversals << "), killed at the write " << killed << " ("
                      << expected.killed << ")";
        return false;
    }

    Model model_;
    std::array<int, 2> terminalRecord_{};
    long newReceipts_ = 0;
};

class ReceiptModel : public ReceiptModelHome, public ::testing::WithParamInterface<Part> {
protected:
    // Every sequence that begins with `prefix` (`length` events, `once` whether one was a kill
    // or another event of which a sequence holds at most one).
    // `next`: the events that may come next.
    void explore(const std::string& prefix, std::size_t length, bool once,
                 std::span<const Event> next) {
        if (length == (once ? LongestWithAKill : Longest))
            return;
        const std::vector<Saved> files = save();
        const Model model = model_;
        for (const Event& event : next) {
            const bool onlyOnce = oncePerSequence(event);
            if (onlyOnce && (once || length + 1 > LongestWithAKill))
                continue;
            const std::string sequence = prefix + ", " + event.name;
            ++sequences_;
            if (step(event, sequence))
                explore(sequence, length + 1, once || onlyOnce, all_);
            restore(files, model);
            if (::testing::Test::HasFailure() && failures_++ > 20)
                return;
        }
    }

    const std::vector<Event> all_ = allEvents();
    long sequences_ = 0;
    int failures_ = 0;
};

TEST_P(ReceiptModel, EverySequenceOfUpToFourEventsIsToldAndChargedAsTheModelSays) {
    const std::vector<Event> all = allEvents();
    const Event& first = all[GetParam().first];
    std::vector<Event> next;
    for (std::size_t event = GetParam().part; event < all.size(); event += Parts)
        next.push_back(all[event]);
    if (GetParam().part == 0)
        ++sequences_;
    if (step(first, first.name))
        explore(first.name, 1, oncePerSequence(first), next);
    std::printf("%ld sequences from \"%s\" (part %zu)\n", sequences_, first.name,
                GetParam().part + 1);
}

std::vector<Part> parts() {
    std::vector<Part> all;
    for (std::size_t first = 0; first < allEvents().size(); ++first) {
        for (std::size_t part = 0; part < Parts; ++part)
            all.push_back({first, part});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(FirstEvent, ReceiptModel, ::testing::ValuesIn(parts()),
                         [](const auto& info) {
                             std::string name;
                             for (const char c : std::string(allEvents()[info.param.first].name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name + "_part" + std::to_string(info.param.part + 1);
                         });

// The unknown outcomes at their bound take sequences longer than the others: receipts of other
// tills fill them once R's outcome is unknown and S is approved.
TEST_F(ReceiptModelHome, TheUnknownOutcomesAtTheirBoundAreToldAndChargedAsTheModelSays) {
    const Event payRUnknown = Events[2];
    const Event paySApproved = Events[6];
    const Event payRApproved = Events[0];
    const Event fill{"other tills fill the unknown outcomes",
                     Kind::OtherTillsFillTheUnknownOutcomes, R, Terminal::Approves, Kill::None};
    const Event paySUnknown{"pay S unknown", Kind::Payment, S, Terminal::TellsNothing, Kill::None};
    const std::vector<Event> sequences[] = {
        // A return's two marks push R out of a full file: its repeat still asks.
        {payRUnknown, paySApproved, fill, OncePerSequence[1], payRApproved},
        {payRUnknown, paySApproved, fill, OncePerSequence[0], payRApproved},
        // An outcome left unknown beyond the bound drops the oldest: R is charged again.
        {payRUnknown, fill, paySUnknown, payRApproved},
    };
    const std::vector<Saved> files = save();
    for (const std::vector<Event>& events : sequences) {
        std::string sequence;
        for (const Event& event : events) {
            sequence += (sequence.empty() ? "" : ", ") + std::string(event.name);
            if (!step(event, sequence))
                break;
        }
        restore(files, Model{});
    }
}

} // namespace
} // namespace cv::test
