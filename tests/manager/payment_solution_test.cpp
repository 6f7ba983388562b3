/*
 * These tests drive TPaymentSolution against plug-in fixtures installed in a temporary
 * SolutionHome. They cover binding a library found regardless of case, what each binding failure
 * reports, the availability check of plug-in and dependency files, registration answers,
 * containment of plug-in exceptions, the busy state through nested calls, and the section round
 * trip. SolutionTest creates each solution through CreateSolutionOfKind and collects its OnMessage
 * texts, while setBehaviour reaches into the loaded plug-in to change how it answers. Plug-in
 * callbacks are plain function pointers, so they reach the test through file-scope globals.
 */
#include "payment_solution.h"
#include "solution_catalogue.h"
#include "solution_home.h"

#include "cv/platform/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace cv::manager {
namespace {

using ::testing::HasSubstr;

// The solution under test, its home and everything it reported through OnMessage.
class SolutionTest : public ::testing::Test {
protected:
    // Every message box is recorded and answered with 1.
    SolutionTest() : boxes_(1) {}

    // Each call replaces solution_ with a fresh solution of the kind and gives it Index 3. Kind 15
    // is the one whose plug-in file is CV_Extern.so.
    TPaymentSolution& solution(int kind = 15) {
        solution_ = CreateSolutionOfKind(kind, home_.config());
        solution_->SetIndex(3);
        solution_->OnMessage = [this](const std::string& text) { messages_.push_back(text); };
        return *solution_;
    }

    // The fixture's FixtureSetBehaviour, once the plug-in is loaded.
    void setBehaviour(const char* mode, void (*callback)() = nullptr) {
        using SetBehaviour = void(const char*, void (*)());
        // The symbol exists only once the plug-in is loaded, so Load or RegisterTerminal must come
        // first. A failed ASSERT here returns from this helper only, not from the test.
        auto* set = reinterpret_cast<SetBehaviour*>(
            platform::findSymbol(solution_->Handle(), "FixtureSetBehaviour"));
        ASSERT_NE(set, nullptr);
        set(mode, callback);
    }

    test::SolutionHome home_;
    test::MessageBoxRecorder boxes_;
    std::unique_ptr<TPaymentSolution> solution_;
    std::vector<std::string> messages_;
};

TEST_F(SolutionTest, RegistersAPluginFoundIgnoringCaseAndCallsIt) {
    // The file is installed as cv_EXTERN.so, and FileName reports the path actually found, in its
    // own case.
    home_.install("fixture_plugin_full", "cv_EXTERN.so");
    TPaymentSolution& s = solution();

    ASSERT_TRUE(s.RegisterTerminal());
    EXPECT_TRUE(s.IsRegistered());
    EXPECT_EQ(s.FileName(), home_.file("cv_EXTERN.so"));
    EXPECT_EQ(s.GetVersion(), 5);
    EXPECT_EQ(s.GetState(), 2);
    EXPECT_EQ(s.GetStateText(), "Connected");
    EXPECT_TRUE(s.CanSendOrderInfo());
    EXPECT_EQ(s.BusyState(), BusyIdle);
    EXPECT_TRUE(messages_.empty());

    std::string text;
    EXPECT_TRUE(s.InvokeMakeSettle(3, "acct", text));
    EXPECT_EQ(text, "Settle 3 acct");
    EXPECT_TRUE(s.InvokeRequestInfo(201, text));
    EXPECT_EQ(text, "Info 201");
    TMakePayment payment;
    EXPECT_TRUE(s.InvokeMakePayment(payment));
    EXPECT_TRUE(payment.ResponseIsSuccess);
    TCVOrder order;
    EXPECT_TRUE(s.InvokeSendOrderInfo(order));

    // Unloading clears the registration, so the order entry is no longer offered.
    s.Unload();
    EXPECT_FALSE(s.IsRegistered()); // registers again on the next selection
    EXPECT_FALSE(s.CanSendOrderInfo());
}

// How each kind of broken plug-in fails to bind.
struct BindingCase {
    const char* name;
    const char* fixture; // nullptr: no plug-in file
    // Whether RegisterTerminal and IsRegistered answer true.
    bool registered;
    // The expected GetStateText after the attempt.
    const char* state;
    // Whether the library stayed loaded although binding failed.
    bool loaded;
    std::vector<std::string> messages; // each expected within one OnMessage report, in order
};

// gtest prints the case by its name instead of dumping the struct's bytes.
void PrintTo(const BindingCase& c, std::ostream* out) {
    *out << c.name;
}

class BindingErrors : public SolutionTest, public ::testing::WithParamInterface<BindingCase> {};

// Each case runs one RegisterTerminal. The count of messages must match exactly, while each text
// need only contain its expected part, which leaves room for any prefix or suffix the solution
// adds.
TEST_P(BindingErrors, AreReportedAndLeaveTheSolutionUnregistered) {
    const BindingCase& c = GetParam();
    if (c.fixture)
        home_.install(c.fixture, "CV_Extern.so");
    TPaymentSolution& s = solution();

    EXPECT_EQ(s.RegisterTerminal(), c.registered);
    EXPECT_EQ(s.IsRegistered(), c.registered);
    EXPECT_EQ(s.IsLoaded(), c.loaded);
    EXPECT_EQ(s.GetStateText(), c.state);
    EXPECT_EQ(s.BusyState(), BusyIdle);
    ASSERT_EQ(messages_.size(), c.messages.size()) << ::testing::PrintToString(messages_);
    for (std::size_t i = 0; i < c.messages.size(); ++i)
        EXPECT_THAT(messages_[i], HasSubstr(c.messages[i]));
}

// A plug-in that exports its version only as 1000 still registers. Version 4 fails against the
// expected 5. record_reader exports no CheckVersion at all, so the version check also fails, with
// -999999 as the read version. Every failure ends with RegisterTerminal not activated, and the
// state is ERROR while the library stays loaded.
INSTANTIATE_TEST_SUITE_P(
    Plugins, BindingErrors,
    ::testing::Values(
        BindingCase{"MissingLibrary",
                    nullptr,
                    false,
                    "FAIL LIB",
                    false,
                    {"Extern;*** Library NOT found - CV_Extern.so"}},
        BindingCase{"VersionOnlyAs1000", "fixture_plugin_legacy", true, "Connected", true, {}},
        BindingCase{"VersionFour",
                    "fixture_plugin_version4",
                    false,
                    "ERROR",
                    true,
                    {"Extern;*** ERROR CV_Server.so Version Missmatch 4 <5>  Location /",
                     "Extern;*** ERROR Function RegisterTerminal Not Activated"}},
        BindingCase{"NoRegisterTerminal",
                    "fixture_plugin_no_register",
                    false,
                    "ERROR",
                    true,
                    {"Extern;*** GetProcAddress (RegisterTerminal) NOT found",
                     "Extern;*** ERROR Function RegisterTerminal Not Activated"}},
        BindingCase{"NoVersionAtAll",
                    "record_reader",
                    false,
                    "ERROR",
                    true,
                    {"Extern;*** GetProcAddress (CheckVersion) NOT found",
                     "Extern;*** ERROR CV_Server.so Version Missmatch -999999 <5>",
                     "Extern;*** ERROR Function RegisterTerminal Not Activated"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Adding write permission for others makes the solution refuse to load the file at all.
TEST_F(SolutionTest, RefusesAPluginOthersMayWrite) {
    const std::string path = home_.install("fixture_plugin_full", "CV_Extern.so");
    std::filesystem::permissions(path, std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
    TPaymentSolution& s = solution();

    EXPECT_FALSE(s.RegisterTerminal());
    EXPECT_FALSE(s.IsLoaded());
    ASSERT_EQ(boxes_.texts.size(), 1u);
    // What the cashier and the till are told names the plug-in and why it was refused.
    const std::string why = "refusing to load " + path + ": the file " + path +
                            " may be written by others than its owner";
    // The box and LastError carry the same reason, so the cashier and the till each learn why the
    // plug-in was refused.
    EXPECT_EQ(boxes_.texts[0], "*** Load Library FAILED (0) - " + path + " - " + why);
    EXPECT_EQ(s.LastError(), "*** ERROR Function RegisterTerminal Not Activated - " + why);
}

// Kind 0 has an empty library name, so the availability check fails as LibraryMissing and
// registration is refused.
TEST_F(SolutionTest, KindZeroHasNoPluginAndNeverBecomesAvailable) {
    TPaymentSolution& s = solution(0);
    EXPECT_EQ(s.GetLibraryName(), "");
    EXPECT_FALSE(s.CheckAvailability());
    EXPECT_EQ(s.Availability(), AvailabilityLibraryMissing);
    EXPECT_EQ(s.GetStateText(), "FAIL LIB");
    EXPECT_FALSE(s.RegisterTerminal());
}

// What the availability check finds, with the files present in the home folder.
struct AvailabilityCase {
    const char* name;
    int kind;
    // Each name is installed as a copy of fixture_plugin_full in the home folder.
    std::vector<std::string> files;
    int availability;
    // The exact LastError expected.
    const char* error;
};

void PrintTo(const AvailabilityCase& c, std::ostream* out) {
    *out << c.name;
}

class Availability : public SolutionTest, public ::testing::WithParamInterface<AvailabilityCase> {};

// With kind 19, CV_VIM.so and KX_VIM.so are checked. When several checks fail, their texts are
// joined into one LastError and the availability is that of the last failure, e.g. NothingThere,
// where the missing plug-in and the missing dependency end as DependencyMissing.
TEST_P(Availability, AddsEveryFailureToOneTextAndKeepsTheLast) {
    const AvailabilityCase& c = GetParam();
    for (const std::string& file : c.files)
        home_.install("fixture_plugin_full", file);
    TPaymentSolution& s = solution(c.kind);
    EXPECT_EQ(s.CheckAvailability(), c.availability == AvailabilityAvailable);
    EXPECT_EQ(s.Availability(), c.availability);
    EXPECT_EQ(s.LastError(), c.error);
    EXPECT_EQ(s.IsUnavailable(), c.availability != AvailabilityAvailable);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Availability,
    ::testing::Values(
        AvailabilityCase{"Present", 15, {"CV_Extern.so"}, AvailabilityAvailable, ""},
        AvailabilityCase{"NothingThere",
                         19,
                         {},
                         AvailabilityDependencyMissing,
                         "*** Library NOT found - CV_VIM.so Dependecy NOT found - KX_VIM.so"},
        // The private registry of the test knows no component.
        AvailabilityCase{"NotRegistered",
                         19,
                         {"CV_VIM.so", "kx_vim.so"},
                         AvailabilityDependencyNotRegistered,
                         "*** KX_VIM.so Is Not Registered"},
        AvailabilityCase{"NoPluginNotRegistered",
                         19,
                         {"KX_VIM.so"},
                         AvailabilityDependencyNotRegistered,
                         "*** Library NOT found - CV_VIM.so KX_VIM.so Is Not Registered"}),
    [](const auto& info) { return std::string(info.param.name); });

// With both files present, the dependency is found but unregistered, so registration tries to
// register it and fails.
TEST_F(SolutionTest, AFailedDependencyRegistrationStopsTheRegistration) {
    home_.install("fixture_plugin_full", "CV_VIM.so");
    home_.install("fixture_plugin_full", "KX_VIM.so");
    // The installer is looked for in the home folder, where there is none.
    ::setenv("HomeOfCorvane", home_.folder().c_str(), 1);
    TPaymentSolution& s = solution(19);

    EXPECT_FALSE(s.RegisterTerminal());
    ::unsetenv("HomeOfCorvane");
    EXPECT_FALSE(s.IsLoaded());
    EXPECT_FALSE(s.Registered());
    EXPECT_EQ(s.BusyState(), BusyIdle);
    EXPECT_EQ(s.Availability(), AvailabilityDependencyNotRegistered);
    EXPECT_THAT(s.LastError(), HasSubstr("*** ERROR UNABLE TO REGISTER "));
    EXPECT_THAT(s.LastError(), HasSubstr(home_.file("KX_VIM.so")));
    // The same error text also went to the cashier as a box.
    EXPECT_THAT(boxes_.texts, ::testing::Contains(s.LastError()));
}

// Registration answers of the plug-in, read from the solution's own section.
struct RegistrationCase {
    const char* mode;
    std::string error;
};

void PrintTo(const RegistrationCase& c, std::ostream* out) {
    *out << c.mode;
}

class RegistrationAnswers : public SolutionTest,
                            public ::testing::WithParamInterface<RegistrationCase> {};

// The section is written after the solution exists but before registration, and the plug-in reads
// FixtureRegister from it when it registers. The refusal becomes LastError, and the last OnMessage
// repeats it behind the solution's display name.
TEST_P(RegistrationAnswers, BecomeTheSolutionsErrorWhenRefused) {
    home_.install("fixture_plugin_full", "CV_Extern.so");
    TPaymentSolution& s = solution();
    home_.writeConfig(std::string("[").append(s.GetSectionName()).append("]\r\nFixtureRegister=") +
                      GetParam().mode + "\r\n");

    EXPECT_FALSE(s.RegisterTerminal());
    EXPECT_TRUE(s.IsLoaded());
    EXPECT_FALSE(s.Registered());
    EXPECT_EQ(s.LastError(), GetParam().error);
    EXPECT_EQ(s.GetStateText(), "ERROR");
    ASSERT_FALSE(messages_.empty());
    EXPECT_EQ(messages_.back(), "Extern;" + s.LastError());
}

// "refuse" yields the plug-in's own text, "unterminated" a full buffer of 255 bytes, and "throw"
// the exception text after the FAILED prefix.
INSTANTIATE_TEST_SUITE_P(
    Plugin, RegistrationAnswers,
    ::testing::Values(RegistrationCase{"refuse", "Terminal 3 refused"},
                      // A buffer without its terminating zero is read up to its last byte.
                      RegistrationCase{"unterminated", std::string(255, 'x')},
                      RegistrationCase{
                          "throw",
                          "*** ERROR RegisterTerminal FAILED - fixture registration failure"}),
    [](const auto& info) { return std::string(info.param.mode); });

// GetState over the states a solution passes through.
TEST_F(SolutionTest, StateFollowsLoadingRegistrationAndErrors) {
    home_.install("fixture_plugin_full", "CV_Extern.so");
    TPaymentSolution& s = solution();
    // The number and the text are joined so that each check pins both.
    const auto state = [&] { return std::to_string(s.GetState()) + " " + s.GetStateText(); };

    // Loading gives 1 and registration gives 2. Any pending error text shows 4 over either, until
    // it is set back to empty.
    EXPECT_EQ(state(), "0 Closed");
    ASSERT_TRUE(s.Load());
    EXPECT_EQ(state(), "1 Open");
    s.SetError("pending");
    EXPECT_EQ(state(), "4 ERROR");
    s.SetError("");
    ASSERT_TRUE(s.RegisterTerminal());
    EXPECT_EQ(state(), "2 Connected");
    s.SetError("later");
    EXPECT_EQ(state(), "4 ERROR");
    s.Unload();
    s.SetError("");
    // With the library unloaded and its file gone, the availability check moves the state to 3.
    std::filesystem::remove(home_.file("CV_Extern.so"));
    s.CheckAvailability();
    EXPECT_EQ(state(), "3 FAIL LIB");
}

// Calls through entries that are not bound.
TEST_F(SolutionTest, UnboundEntriesAnswerFalseWithTheirTexts) {
    // Nothing is loaded, so every entry answers false and writes its own "Not Activated" text. A
    // refund writes into the TMakePayment it is given, and the settle text "old" is overwritten.
    TPaymentSolution& s = solution();
    TMakePayment payment;
    EXPECT_FALSE(s.InvokeMakePayment(payment));
    EXPECT_EQ(payment.GetResponseMessage(), "*** ERROR Make Payment Not Activated");
    EXPECT_FALSE(s.InvokeMakeRefund(payment));
    EXPECT_EQ(payment.GetResponseMessage(), "*** ERROR Make Refund Not Activated");
    std::string text = "old";
    EXPECT_FALSE(s.InvokeMakeSettle(3, "", text));
    EXPECT_EQ(text, "*** ERROR Make Settle Not Activated");
    EXPECT_FALSE(s.InvokeRequestInfo(201, text));
    EXPECT_EQ(text, "*** ERROR Function Request Info Not Activated");
    TCVOrder order;
    EXPECT_FALSE(s.InvokeSendOrderInfo(order));
    EXPECT_EQ(s.BusyState(), BusyIdle);
}

// The solution whose plug-in calls back into the test, and what the test saw meanwhile.
TPaymentSolution* running = nullptr;
// The states the callback recorded, in order.
std::vector<int> seenBusyStates;
// Set on the first callback so that the calls made inside it do not recurse again.
bool nested = false;

// The callback runs inside InvokeMakePayment. The nested refund and information calls reach the
// callback too, where it only records and returns. That gives four states: one for the payment,
// one for each nested call and one after them. All four being BusyTransaction shows the nested
// calls neither replace nor release the payment's busy state, which returns to idle only once the
// payment ends.
TEST_F(SolutionTest, BusyStateHoldsThroughANestedCallAndIsRestoredAfter) {
    home_.install("fixture_plugin_full", "CV_Extern.so");
    running = &solution();
    ASSERT_TRUE(running->RegisterTerminal());
    seenBusyStates.clear();
    nested = false;
    // The lambda captures nothing, so it converts to the plain function pointer setBehaviour
    // takes.
    setBehaviour("callback", [] {
        seenBusyStates.push_back(running->BusyState());
        if (nested)
            return;
        nested = true;
        // A refund and an information command arriving while the payment's dialog pumps.
        TMakeRefund refund;
        running->InvokeMakeRefund(refund);
        std::string text;
        running->InvokeRequestInfo(8001, text);
        seenBusyStates.push_back(running->BusyState());
    });
    TMakePayment payment;
    EXPECT_TRUE(running->InvokeMakePayment(payment));
    // Seen by the payment, inside the nested refund and information call, and after them.
    EXPECT_THAT(seenBusyStates, ::testing::Each(BusyTransaction));
    EXPECT_EQ(seenBusyStates.size(), 4u);
    EXPECT_EQ(running->BusyState(), BusyIdle);
    // running is reset so that no later test sees a dangling pointer.
    running = nullptr;
}

// A plug-in call that raises is that call's failure, and the busy state is given back.
struct ThrowingCase {
    const char* mode;
    const char* what;
};

void PrintTo(const ThrowingCase& c, std::ostream* out) {
    *out << c.mode;
}

class ThrowingPlugin : public SolutionTest, public ::testing::WithParamInterface<ThrowingCase> {};

// The plug-in throws in every call from now on, either a std::exception or another value. Each
// call answers false with its FAILED text and leaves the busy state idle, so the next call is not
// blocked.
TEST_P(ThrowingPlugin, FailsTheCallWithoutLettingTheExceptionOut) {
    home_.install("fixture_plugin_full", "CV_Extern.so");
    TPaymentSolution& s = solution();
    ASSERT_TRUE(s.RegisterTerminal());
    setBehaviour(GetParam().mode);

    TMakePayment payment;
    payment.ResponseIsSuccess = true;
    EXPECT_FALSE(s.InvokeMakePayment(payment));
    EXPECT_FALSE(payment.ResponseIsSuccess);
    EXPECT_EQ(payment.GetResponseMessage(),
              std::string("*** ERROR Make Payment FAILED - ") + GetParam().what);
    EXPECT_EQ(s.BusyState(), BusyIdle);
    EXPECT_FALSE(s.InvokeMakeRefund(payment));
    EXPECT_EQ(s.BusyState(), BusyIdle);

    std::string text;
    EXPECT_FALSE(s.InvokeMakeSettle(3, "acct", text));
    EXPECT_EQ(text, std::string("*** ERROR Make Settle FAILED - ") + GetParam().what);
    EXPECT_EQ(s.BusyState(), BusyIdle);
    EXPECT_FALSE(s.InvokeRequestInfo(201, text));
    EXPECT_THAT(text, HasSubstr(GetParam().what));
    TCVOrder order;
    EXPECT_FALSE(s.InvokeSendOrderInfo(order));
}

INSTANTIATE_TEST_SUITE_P(Plugin, ThrowingPlugin,
                         ::testing::Values(ThrowingCase{"throw", "fixture failure"},
                                           ThrowingCase{"throw-other", "unknown exception"}),
                         [](const auto& info) {
                             // A mode cannot serve as a test name because of its hyphen, so each
                             // gets a fixed name.
                             return std::string(info.param.mode == std::string("throw")
                                                    ? "StandardException"
                                                    : "OtherException");
                         });

// FixtureRegister=callback makes the plug-in's registration call the callback. The nested
// RegisterTerminal finds the state BusyRegistering and answers false (recorded as 0), and the
// outer registration still succeeds and leaves the state idle.
TEST_F(SolutionTest, ANestedRegistrationIsRefusedWhileOneRuns) {
    home_.install("fixture_plugin_full", "CV_Extern.so");
    running = &solution();
    home_.writeConfig(std::string("[")
                          .append(running->GetSectionName())
                          .append("]\r\nFixtureRegister=callback\r\n"));
    // Loaded before registration so that setBehaviour can find the fixture's symbol.
    ASSERT_TRUE(running->Load());
    seenBusyStates.clear();
    setBehaviour("approve", [] {
        seenBusyStates.push_back(running->BusyState());
        seenBusyStates.push_back(running->RegisterTerminal() ? 1 : 0);
    });

    EXPECT_TRUE(running->RegisterTerminal());
    EXPECT_EQ(seenBusyStates, (std::vector<int>{BusyRegistering, 0}));
    EXPECT_EQ(running->BusyState(), BusyIdle);
    EXPECT_TRUE(running->IsRegistered());
    running = nullptr;
}

// The section name is KX_, the index, an underscore and the display name. Only the header is
// compared, since further keys follow the ones listed.
TEST_F(SolutionTest, SectionRoundTripKeepsNameIndexAndCommonKeys) {
    TPaymentSolution& s = solution(19);
    s.SetDisplayName("Front desk");
    s.SetIndex(7);
    ASSERT_TRUE(s.SaveToSection(s.GetSectionName()));

    const std::string text = test::readFile(home_.config());
    const std::string header = "[KX_7_Front desk]\r\nName=Front desk\r\nIndex=7\r\n"
                               "PaymentSolution=VIM\r\nPaymentSolutionIndex=19\r\nPath=" +
                               home_.folder() + "\r\nTerminalId=Pos 1\r\n";
    EXPECT_EQ(text.substr(0, header.size()), header);

    // A fresh solution of the same kind reads the section back by its name.
    auto loaded = CreateSolutionOfKind(19, home_.config());
    ASSERT_TRUE(loaded->LoadFromSection("KX_7_Front desk"));
    EXPECT_EQ(loaded->GetDisplayName(), "Front desk");
    EXPECT_EQ(loaded->Index(), 7);
    EXPECT_EQ(loaded->GetSectionName(), "KX_7_Front desk");
}

// With no Name key the display name falls back to the plug-in's file name, which then appears in
// the section name. The answer of LoadFromSection is not checked.
TEST_F(SolutionTest, ASolutionWithoutANameIsNamedAfterItsPlugin) {
    home_.writeConfig("[KX_4_]\r\nIndex=4\r\n");
    TPaymentSolution& s = solution(15);
    s.LoadFromSection("KX_4_");
    EXPECT_EQ(s.Index(), 4);
    EXPECT_EQ(s.GetSectionName(), "KX_4_CV_Extern.so");
}

} // namespace
} // namespace cv::manager
