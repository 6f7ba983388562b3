// The rules of a receipt, written once as a small model, checked over every short sequence of
// events through the manager (the dispatcher and the answering plug-in). The model follows the
// README ("What the system does not do") and docs/architecture.md: the manager's record names
// the last receipt that went to the terminal and how it ended; every receipt whose outcome is
// unknown is held until it is answered; a receipt the record holds as approved is answered from
// its saved result and never charged again; a held one asks the cashier, who answers from the
// terminal's own record (no when it shows the receipt paid); a request refused before the
// plug-in changes nothing; a reversal whose outcome is unknown leaves its receipt unknown, and
// the receipt the record holds as approved, which the terminal may have paid back.
//
// Two receipts: R, on which every kind of event happens, and S, another receipt paid between.
// A kill stops a forked copy of this server at one write with the fault matrix's file hook and
// kills it there (SIGKILL); the server then starts again on what the files say (one whose
// memory matches its files decides as one started anew). After each step the test checks what
// the till was told and what the plug-in was asked to charge or reverse.
#include "manager_home.h"

#include "cv/platform/message_box.h"
#include "cv/platform/profile_file.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    BeforeSavedResult,   // Last_Result.dat about to be replaced
    BeforeOutcomeRecord, // the record about to say approved
    BeforeLeavingUnknown // Unknown_Outcomes.dat about to be replaced without the receipt
};
enum class Kind { Payment, Reversal, RefusedBeforePlugin, PaymentOnReusedRecord };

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
    {"pay R on the record a reversal left", Kind::PaymentOnReusedRecord, R, Terminal::Approves,
     Kill::None},
};
// A till's record used again counts as a kill does: at most one in a sequence of at most three.
bool costsAKill(const Event& event) {
    return event.kill != Kill::None || event.kind == Kind::PaymentOnReusedRecord;
}
// Every sequence of up to four events without a kill, and of up to three with one kill: each
// step runs the manager's files through several replaces, and the model must stay quick.
constexpr std::size_t Longest = 4;
constexpr std::size_t LongestWithAKill = 3;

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
    std::optional<int> last; // the receipt the manager's record names
    Status status = Status::Broken;
    std::array<bool, 2> held{};   // remembered as unknown
    std::array<int, 2> charged{}; // by the terminal: payments less reversals

    struct Expected {
        Told told = Told::Nothing;
        int payments = 0; // reaching the plug-in
        int reversals = 0;
        bool killed = false; // the kill's write came
    };

    bool heldUnknown(int receipt) const {
        return held[receipt] || (last == receipt && status == Status::Broken);
    }

    Expected apply(const Event& event) {
        switch (event.kind) {
        case Kind::RefusedBeforePlugin:
            return {Told::Refused};
        case Kind::Payment:
        // The export decides: a payment, whatever the till's record carries from its last call.
        case Kind::PaymentOnReusedRecord:
            return pay(event);
        case Kind::Reversal:
            break;
        }
        return reverse(event);
    }

    Expected pay(const Event& event) {
        const int x = event.receipt;
        if (last == x && status == Status::Approved)
            // Answered from its saved result; the record is written as it stands.
            return {Told::Approved, 0, 0, event.kill == Kill::BeforeOutcomeRecord};
        if (last == x && status == Status::ApprovedThenReturned)
            return {Told::Refused};
        // The cashier answers from the terminal's record: no when it shows the receipt paid.
        if (heldUnknown(x) && charged[x] > 0)
            return {Told::Unknown};
        held[x] = true;
        last = x;
        status = Status::Broken;
        if (event.terminal == Terminal::Declines) {
            status = Status::Failed;
            held[x] = false;
            return {Told::Declined, 1};
        }
        ++charged[x];
        if (event.terminal == Terminal::TellsNothing)
            return {Told::Unknown, 1};
        if (event.kill == Kill::BeforeSavedResult || event.kill == Kill::BeforeOutcomeRecord)
            return {Told::Nothing, 1, 0, true};
        status = Status::Approved;
        if (event.kill == Kill::BeforeLeavingUnknown)
            return {Told::Nothing, 1, 0, true};
        held[x] = false;
        return {Told::Approved, 1};
    }

    // The terminal pays back the receipt the reversal names; the manager cannot tell it from
    // its last approval, which the record holds.
    Expected reverse(const Event& event) {
        const int x = event.receipt;
        const bool recordNamesIt = last == x;
        const std::optional<int> approved =
            !recordNamesIt && last &&
                    (status == Status::Approved || status == Status::ApprovedThenReturned)
                ? last
                : std::nullopt;
        const bool approvedHeldBefore = approved && held[*approved];
        held[x] = true;
        if (approved)
            held[*approved] = true;
        if (recordNamesIt || approved)
            status = Status::Broken;
        charged[x] = std::max(charged[x] - 1, 0);
        if (event.terminal == Terminal::TellsNothing)
            return {Told::Unknown, 0, 1};
        if (recordNamesIt)
            status = Status::Failed;
        if (approved)
            status = Status::ApprovedThenReturned;
        if (event.kill == Kill::BeforeLeavingUnknown)
            return {Told::Nothing, 0, 1, true};
        held[x] = false;
        if (approved && !approvedHeldBefore)
            held[*approved] = false;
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

class ReceiptModel : public ManagerHome, public ::testing::WithParamInterface<Part> {
protected:
    // On a memory file system where there is one: a sequence writes the home's files several
    // times, each replace flushed to disk.
    ReceiptModel()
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
        for (const char* name : {"CV_Master.config", "Logs/Last_Result.dat",
                                 "Logs/Unknown_Outcomes.dat", "answering_plugin.log"}) {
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
        startAgainUnlessAsOnDisk();
    }

    // A server whose record in memory is the one on disk decides as one started now would: each
    // decision reads the other files. Any other is started again (a dispatcher and its plug-in
    // take a while to start).
    void startAgainUnlessAsOnDisk() {
        const platform::ProfileFile config(file("CV_Master.config"));
        if (!handler_ || !config.valueExists("ReceiptReference", "ReceiptReference") ||
            config.readString("ReceiptReference", "ReceiptReference") !=
                handler_->Receipts().LastReceiptReference() ||
            config.readInteger("ReceiptReference", "LastReceiptStatus", -1) !=
                handler_->Receipts().LastReceiptStatus())
            restart();
    }

    // The request as the till sends it; what it is told.
    Told send(const Event& event) {
        TMakePayment payment;
        payment.SetReceiptReference(Names[event.receipt]);
        payment.SetAmount(Amount);
        if (event.kind == Kind::PaymentOnReusedRecord) {
            // What the till's last call, a reversal, left in the record it uses again.
            payment.SetResponseFlags(FlagResponseIsReversal);
            payment.SetResponseIsSuccess(true);
            payment.SetResponsePaidAmount(-Amount);
        }
        if (event.kind == Kind::Reversal) {
            handler().MakeReversal(payment);
        } else {
            if (event.kind == Kind::RefusedBeforePlugin)
                payment.SetResponseFlags(FlagRequestLoadAmountToCard);
            handler().MakePayment(payment);
        }
        if (payment.GetResponseOutcomeUnknown())
            return payment.ResponseIsSuccess ? Told::Nothing : Told::Unknown;
        if (payment.ResponseIsSuccess)
            return payment.ResponsePaidAmount == Amount || event.kind == Kind::Reversal
                       ? Told::Approved
                       : Told::Nothing;
        return payment.GetResponseMessage() == "Nekad" ? Told::Declined : Told::Refused;
    }

    // Runs the request in a forked copy of this server that the hook stops at the event's
    // write, and kills the copy there. Whether the copy came to that write.
    bool killedAt(const Event& event) {
        const std::string hold = file("hold");
        std::filesystem::remove_all(hold);
        std::filesystem::create_directories(hold);
        std::fflush(nullptr);
        const pid_t copy = ::fork();
        if (copy == 0) {
            fileHook()(hold.c_str(), holdAt(event));
            send(event);
            ::_exit(0);
        }
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (std::chrono::steady_clock::now() < bound) {
            if (std::filesystem::exists(hold + "/held")) {
                ::kill(copy, SIGKILL);
                ::waitpid(copy, &status, 0);
                return true;
            }
            if (::waitpid(copy, &status, WNOHANG) == copy)
                return false;
            const timespec pause{0, 200'000};
            ::nanosleep(&pause, nullptr);
        }
        ::kill(copy, SIGKILL);
        ::waitpid(copy, &status, 0);
        ADD_FAILURE() << "the server's copy neither came to the write nor ended";
        return false;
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
        Told told = Told::Nothing;
        bool killed = false;
        if (event.kill != Kill::None) {
            killed = killedAt(event);
            startAgainUnlessAsOnDisk();
        } else {
            told = send(event);
        }
        const std::string calls = pluginLog().substr(logBefore);
        const std::string name = Names[event.receipt];
        const int payments = countOf(calls, "MakePayment ref=" + name + " ");
        const int reversals = countOf(calls, "MakePayment(reversal) ref=" + name + " ");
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

    // Every sequence that begins with `prefix` (`length` events, `killed` whether one was a
    // kill or a record used again): at most one of them in each.
    // `next`: the events that may come next.
    void explore(const std::string& prefix, std::size_t length, bool killed,
                 std::span<const Event> next = Events) {
        if (length == (killed ? LongestWithAKill : Longest))
            return;
        const std::vector<Saved> files = save();
        const Model model = model_;
        for (const Event& event : next) {
            const bool kill = costsAKill(event);
            if (kill && (killed || length + 1 > LongestWithAKill))
                continue;
            const std::string sequence = prefix + ", " + event.name;
            ++sequences_;
            if (step(event, sequence))
                explore(sequence, length + 1, killed || kill);
            restore(files, model);
            if (::testing::Test::HasFailure() && failures_++ > 20)
                return;
        }
    }

    Model model_;
    std::array<int, 2> terminalRecord_{};
    long sequences_ = 0;
    int failures_ = 0;
};

TEST_P(ReceiptModel, EverySequenceOfUpToFourEventsIsToldAndChargedAsTheModelSays) {
    const Event& first = Events[GetParam().first];
    std::vector<Event> next;
    for (std::size_t event = GetParam().part; event < std::size(Events); event += Parts)
        next.push_back(Events[event]);
    if (GetParam().part == 0)
        ++sequences_;
    if (step(first, first.name))
        explore(first.name, 1, costsAKill(first), next);
    std::printf("%ld sequences from \"%s\" (part %zu)\n", sequences_, first.name,
                GetParam().part + 1);
}

std::vector<Part> parts() {
    std::vector<Part> all;
    for (std::size_t first = 0; first < std::size(Events); ++first) {
        for (std::size_t part = 0; part < Parts; ++part)
            all.push_back({first, part});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(FirstEvent, ReceiptModel, ::testing::ValuesIn(parts()),
                         [](const auto& info) {
                             std::string name;
                             for (const char c : std::string(Events[info.param.first].name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name + "_part" + std::to_string(info.param.part + 1);
                         });

} // namespace
} // namespace cv::test
