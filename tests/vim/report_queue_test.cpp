/*
 * Tests the queue that sits between a payment component's report function and the dialog.
 * VimCallback, given the router as its context, checks each report's record and size, answers at
 * once and copies whatever it takes. The queue then hands one copy per timer tick to the handlers.
 * The fixture builds a VimReportQueue on a FakeTimer, so each tick is a manual fire(), points the
 * router at it and starts it. ReportThreadTest uses a real Qt timer instead, to check that reports
 * from other threads are handed over and handled on the dialog's thread in arrival order. Handled
 * messages, error texts and their threads are captured in the fixture's vectors, and the daily log
 * file is read back for logged lines.
 */
#include "report_queue.h"

#include "cv/log_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QString>

#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

using namespace cv::vim;

// Stands in for the queue's timer without running one: the callback the queue installs is kept for
// fire(), and running and interval show whether the queue has started, stopped or re-timed it.
class FakeTimer final : public QueueTimer {
public:
    void SetTimeout(std::function<void()> onTimeout) override { timeout = std::move(onTimeout); }
    void Start() override { running = true; }
    void Stop() override { running = false; }
    void SetInterval(int milliseconds) override { interval = milliseconds; }
    int Interval() const override { return interval; }

    // Runs one tick synchronously on the calling thread. Calling it before the queue has set its
    // timeout would invoke an empty std::function and throw std::bad_function_call.
    void fire() { timeout(); }

    std::function<void()> timeout;
    bool running = false;
    int interval = 0;
};

// A copy of one message as the handler received it, with the thread it ran on, so tests can check
// content and thread after the queue has discarded the message.
struct Handled {
    std::int32_t sequence;
    std::int32_t command;
    std::string text;
    std::int32_t optionKind;
    std::string optionText;
    bool hasData;
    std::vector<std::uint8_t> data;
    std::thread::id thread;
};

// What a component hands over for one report; it may scribble over or free it all as soon as
// the report function returns.
struct ComponentReport {
    std::u16string text;
    std::u16string options;
    std::vector<std::uint8_t> block;
    VimReport record;

    // Text and block pointers are set only when a text or block size is given; otherwise the
    // record keeps VimReport's own defaults for them. Byte i of the block holds i*7 truncated to a
    // byte, so a copy can be checked byte by byte; for example, index 40 holds 280 mod 256 = 24.
    explicit ComponentReport(std::int32_t command, std::u16string reportText = u"",
                             std::optional<std::size_t> blockSize = std::nullopt)
        : text(std::move(reportText)) {
        record.Command = command;
        if (!text.empty()) {
            record.Text = text.c_str();
            record.TextLength = static_cast<std::int32_t>(text.size());
        }
        if (blockSize) {
            block.resize(*blockSize);
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<std::uint8_t>(i * 7);
            record.Data = block.data();
            record.DataSize = static_cast<std::int32_t>(block.size());
        }
    }
    // The record points into this object's options string, so the ComponentReport must stay alive
    // for the whole report call; tests later overwrite it to prove the queue kept its own copy.
    void withOptions(std::int32_t kind, std::u16string optionText) {
        options = std::move(optionText);
        record.OptionKind = kind;
        record.OptionText = options.c_str();
        record.OptionTextLength = static_cast<std::int32_t>(options.size());
    }
};

class ReportQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log must exist before makeQueue, which passes *log to the queue's constructor.
        log = cv::TRWHandleLogFile::CreateDaily(folder.path(), "VIM");
        makeQueue(nullptr);
    }

    // With a fake timer unless a real one is given.
    void makeQueue(std::unique_ptr<QueueTimer> timer) {
        // Only a fake timer is reachable through this->timer; with a real one it is set to null,
        // so drain() and timer->fire() must not be used in ReportThreadTest. The old queue is
        // destroyed before the new one is built, and the router is pointed at the new queue before
        // Start.
        if (!timer) {
            auto fake = std::make_unique<FakeTimer>();
            this->timer = fake.get();
            timer = std::move(fake);
        } else {
            this->timer = nullptr;
        }
        queue.reset();
        // The error handler throws when errorTextFails is set; otherwise it records the text and
        // the thread it ran on. The message handler runs onHandle first, so a throwing onHandle
        // keeps that message out of handled.
        ReportHandlers handlers{[this](const std::string& text) {
                                    if (errorTextFails)
                                        throw std::runtime_error("dialog gone");
                                    errors.push_back(text);
                                    errorThreads.push_back(std::this_thread::get_id());
                                },
                                [this](const TPayResponseMessage& message) {
                                    if (onHandle)
                                        onHandle(message);
                                    handled.push_back({message.Sequence, message.Command,
                                                       message.Text, message.OptionKind,
                                                       message.OptionText, message.HasData,
                                                       message.Data, std::this_thread::get_id()});
                                }};
        queue = std::make_unique<VimReportQueue>(router, *log, handlers, std::move(timer));
        router.SetCurrent(queue.get());
        queue->Start();
    }

    std::int32_t report(const ComponentReport& component) {
        // Always passes sizeof(VimReport) as the size and the record's own Command, so only
        // records the test itself made malformed can be refused here.
        return VimCallback(&router, component.record.Command, &component.record, sizeof(VimReport));
    }
    std::int32_t report(std::int32_t command, const std::u16string& text) {
        return report(ComponentReport(command, text));
    }
    void drain() {
        // Fires one tick at a time until Count() reaches zero. This relies on every tick removing
        // one report, including one whose handler throws; otherwise the loop would not end.
        while (queue->Count() > 0)
            timer->fire();
    }
    std::string logged() const { return cv::test::readFile(log->FileName()); }

    cv::test::TempDir folder;
    std::unique_ptr<cv::TRWHandleLogFile> log;
    VimReportRouter router;
    FakeTimer* timer = nullptr;
    std::unique_ptr<VimReportQueue> queue;
    std::function<void(const TPayResponseMessage&)> onHandle;
    bool errorTextFails = false;
    std::vector<Handled> handled;
    std::vector<std::string> errors;
    std::vector<std::thread::id> errorThreads;
};

struct AnswerCase {
    const char* name;
    std::int32_t command;
    bool withRecord;
    std::int32_t recordSize;
    std::optional<std::size_t> blockSize;
    std::int32_t answer;
    bool queued;
    std::string errorText; // empty: none
};

// Each row is one call to VimCallback, listing the answer, whether the report is queued and the
// exact error text shown. A Result block one byte above or below 5528 is answered
// ReportWithoutBlock, but the report is still queued, without data. A record size other than 56,
// or no record at all, is refused and nothing is queued. Unknown commands 0 and 9 get
// ReportUnknownCommand yet are queued.
const AnswerCase kAnswers[] = {
    {"Display", 1, true, 56, std::nullopt, ReportTaken, true, ""},
    {"Status", 8, true, 56, std::nullopt, ReportTaken, true, ""},
    {"ResultWithBlock", 6, true, 56, 5528, ReportTaken, true, ""},
    {"ResultBlockOneShort", 6, true, 56, 5527, ReportWithoutBlock, true,
     "**** NO DATA OR SIZE PROBLEM CALLBACK <5527> 5528 Info Text"},
    {"ResultBlockOneLong", 6, true, 56, 5529, ReportWithoutBlock, true,
     "**** NO DATA OR SIZE PROBLEM CALLBACK <5529> 5528 Info Text"},
    {"ResultWithoutBlock", 6, true, 56, std::nullopt, ReportWithoutBlock, true,
     "**** NO DATA OR SIZE PROBLEM CALLBACK <0> 5528 Info Text"},
    {"CommandZero", 0, true, 56, std::nullopt, ReportUnknownCommand, true,
     "UNKNOWN COMMAND 0 Info: Text"},
    {"CommandNine", 9, true, 56, std::nullopt, ReportUnknownCommand, true,
     "UNKNOWN COMMAND 9 Info: Text"},
    {"RecordOneShort", 2, true, 55, std::nullopt, ReportRecordRefused, false,
     "**** NO MESSAGE OR SIZE PROBLEM CALLBACK <55> 56 Command 2 "},
    {"RecordOneLong", 2, true, 57, std::nullopt, ReportRecordRefused, false,
     "**** NO MESSAGE OR SIZE PROBLEM CALLBACK <57> 56 Command 2 "},
    {"RecordOfThe32BitLayout", 2, true, 32, std::nullopt, ReportRecordRefused, false,
     "**** NO MESSAGE OR SIZE PROBLEM CALLBACK <32> 56 Command 2 "},
    {"NoRecord", 1, false, 56, std::nullopt, ReportRecordRefused, false,
     "**** NO MESSAGE OR SIZE PROBLEM CALLBACK <56> 56 Command 1 "},
};

// Test names say what a row is; the parameter print adds nothing.
void PrintTo(const AnswerCase& row, std::ostream* out) {
    *out << row.name;
}

class ReportAnswerTest : public ReportQueueTest,
                         public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ReportAnswerTest, AnswersQueuesAndReportsTheProblem) {
    const AnswerCase& row = GetParam();
    const ComponentReport component(row.command, u"Text", row.blockSize);
    // For the NoRecord row the pointer is null while the size is still 56, so the refusal's error
    // text shows <56> 56.
    const std::int32_t answer = VimCallback(
        &router, row.command, row.withRecord ? &component.record : nullptr, row.recordSize);
    EXPECT_EQ(answer, row.answer);
    // From the dialog's own thread the report is queued (or refused) before the call returns.
    EXPECT_EQ(queue->Count(), row.queued ? 1u : 0u);
    if (row.errorText.empty())
        EXPECT_TRUE(errors.empty());
    else
        EXPECT_EQ(errors, std::vector<std::string>{row.errorText});
    drain();
    ASSERT_EQ(handled.size(), row.queued ? 1u : 0u);
    if (row.queued) {
        EXPECT_EQ(handled[0].command, row.command);
        // Data reaches the handler only when the block was accepted and the command is 6; a report
        // whose block was rejected is handled without data.
        EXPECT_EQ(handled[0].hasData, row.answer == ReportTaken && row.command == 6);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReportAnswerTest, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportQueueTest, WithoutADialogReportsAreAnsweredAndDropped) {
    const ComponentReport component(1, u"x");
    // A null router and a router with no current queue get the same answer, ReportNoDialog, and
    // nothing is queued or shown.
    EXPECT_EQ(VimCallback(nullptr, 1, &component.record, sizeof(VimReport)), ReportNoDialog);

    VimReportRouter empty;
    EXPECT_EQ(VimCallback(&empty, 1, &component.record, sizeof(VimReport)), ReportNoDialog);

    // A queue that is gone can no longer be reached.
    queue.reset();
    EXPECT_EQ(report(component), ReportNoDialog);
}

TEST_F(ReportQueueTest, ReleasingClearsTheReferenceOnlyWhenItNamesThatQueue) {
    // A second queue with empty handlers that is never started; it serves only as a different
    // pointer for Release and SetCurrent.
    VimReportQueue other(router, *log, {}, std::make_unique<FakeTimer>());
    // Releasing a queue that is not the current one leaves Current unchanged; only releasing the
    // current queue clears it to null.
    router.Release(&other);
    EXPECT_EQ(router.Current(), queue.get());
    router.SetCurrent(&other);
    router.Release(queue.get());
    EXPECT_EQ(router.Current(), &other);
    router.Release(&other);
    EXPECT_EQ(router.Current(), nullptr);
}

TEST_F(ReportQueueTest, ReportWithoutTextIsQueuedEmptyAndWarned) {
    // A default record and one whose TextLength is 0 are both queued with empty text. Each logs a
    // warning that names the length and the text pointer: 0 for the missing pointer, the string's
    // address for the zero-length one.
    EXPECT_EQ(report(ComponentReport(2)), ReportTaken);
    ComponentReport zeroLength(2, u"ignored");
    zeroLength.record.TextLength = 0;
    EXPECT_EQ(report(zeroLength), ReportTaken);
    // The address is read while zeroLength is still alive and unchanged, so it equals the pointer
    // logged during the call.
    const auto address = reinterpret_cast<std::uintptr_t>(zeroLength.text.c_str());
    // A Result without text and without a block names the missing text in its error.
    EXPECT_EQ(report(ComponentReport(6)), ReportWithoutBlock);

    drain();
    ASSERT_EQ(handled.size(), 3u);
    EXPECT_EQ(handled[0].text, "");
    EXPECT_EQ(handled[1].text, "");
    const std::string text = logged();
    EXPECT_NE(text.find("WARNING   "), std::string::npos);
    EXPECT_NE(text.find("*** FAIL NO INFO IN CALLBACK *** <0> PTR=0\r\n"), std::string::npos);
    EXPECT_NE(text.find("*** FAIL NO INFO IN CALLBACK *** <0> PTR=" + std::to_string(address)),
              std::string::npos);
    // The Result's error shows the placeholder that replaced the missing text where the report
    // text would stand after "Info".
    EXPECT_EQ(errors, std::vector<std::string>{"**** NO DATA OR SIZE PROBLEM CALLBACK <0> 5528 "
                                               "Info *** FAIL NO INFO IN CALLBACK ***"});
}

TEST_F(ReportQueueTest, ReportIsCopiedWholeAndTextsEndAtTheirZeroOrLength) {
    {
        ComponentReport display(1, u"K\u00f6p 12,50 \u03a9");
        display.withOptions(3, u"Ja=1;Nej=2");
        ComponentReport cut(2, u"ABCDEF");
        cut.record.TextLength = 3;
        ComponentReport zero(2, std::u16string(u"AB\0CD", 5));
        ComponentReport result(6, u"Approved", 5528);
        for (ComponentReport* component : {&display, &cut, &zero, &result})
            EXPECT_EQ(report(*component), ReportTaken);
        // The component reuses its memory at once.
        for (ComponentReport* component : {&display, &cut, &zero, &result}) {
            // The overwrite comes after every report call has returned and before any tick. A
            // queued message that still pointed into the component's memory would show '#' or
            // 0xFF.
            component->text.assign(component->text.size(), u'#');
            component->options.assign(component->options.size(), u'#');
            std::fill(component->block.begin(), component->block.end(), std::uint8_t{0xFF});
        }
    }
    drain();
    ASSERT_EQ(handled.size(), 4u);
    // The Omega has no single-byte form and becomes '?', while ö survives as byte 0xF6.
    EXPECT_EQ(handled[0].text, "K\xf6p 12,50 ?");
    EXPECT_EQ(handled[0].optionKind, 3);
    EXPECT_EQ(handled[0].optionText, "Ja=1;Nej=2");
    // TextLength 3 cuts "ABCDEF" to "ABC" even though the string goes on.
    EXPECT_EQ(handled[1].text, "ABC");
    // The embedded zero ends the copy at "AB" although TextLength is 5.
    EXPECT_EQ(handled[2].text, "AB");
    EXPECT_EQ(handled[3].text, "Approved");
    ASSERT_TRUE(handled[3].hasData);
    ASSERT_EQ(handled[3].data.size(), 5528u);
    for (std::size_t i = 0; i < handled[3].data.size(); ++i)
        ASSERT_EQ(handled[3].data[i], static_cast<std::uint8_t>(i * 7)) << i;
}

TEST_F(ReportQueueTest, DayEndSettlementReadsAsACardSettlement) {
    struct Row {
        std::u16string text;
        std::string queued;
    };
    // A text that contains the word in any case is lowercased whole and every occurrence is
    // replaced, as in the second row. A text already reading KORTAVSLUT and a cut-off word pass
    // unchanged.
    const Row rows[] = {
        {u"Dagsavslut KLAR", "kortavslut klar"},
        {u"Utf\u00d6r DAGSAVSLUT nu, dagsavslut", "utf\xf6r kortavslut nu, kortavslut"},
        {u"KORTAVSLUT OK", "KORTAVSLUT OK"},
        {u"Dagsavsl", "Dagsavsl"},
    };
    for (const Row& row : rows)
        report(7, row.text);
    ComponentReport options(1, u"Dagsavslut?");
    options.withOptions(2, u"Dagsavslut");
    report(options);
    drain();
    ASSERT_EQ(handled.size(), std::size(rows) + 1);
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(handled[i].text, rows[i].queued);
    // Only the report's text is reworded, never the options.
    EXPECT_EQ(handled.back().optionText, "Dagsavslut");
}

TEST_F(ReportQueueTest, SequenceRunsFrom1To10000AndStartsAgainWhenOpened) {
    // Sequences are given on arrival, not on handling: the 10000 queued reports carry 1 to 10000
    // before any tick, and the counter has wrapped to 1 for the next one.
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(report(3, u"x"), ReportTaken);
    EXPECT_EQ(queue->NextSequence(), 1);
    report(3, u"wrapped");
    report(3, u"next");
    timer->fire();
    EXPECT_EQ(handled.back().sequence, 1);
    drain();
    EXPECT_EQ(handled[9999].sequence, 10000);
    EXPECT_EQ(handled[10000].sequence, 1);
    EXPECT_EQ(handled[10001].sequence, 2);

    // Start resets the counter, which after 10002 reports would otherwise stand at 3.
    queue->Start();
    EXPECT_EQ(queue->NextSequence(), 1);
}

TEST_F(ReportQueueTest, OneReportPerTickInArrivalOrder) {
    // Each tick handles exactly one report, oldest first; the third report carries sequence 3
    // because numbering follows arrival.
    report(1, u"first");
    report(2, u"second");
    report(8, u"third");
    timer->fire();
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].text, "first");
    timer->fire();
    timer->fire();
    ASSERT_EQ(handled.size(), 3u);
    EXPECT_EQ(handled[1].text, "second");
    EXPECT_EQ(handled[2].text, "third");
    EXPECT_EQ(handled[2].sequence, 3);
}

TEST_F(ReportQueueTest, TimerIsStoppedWhileAReportIsHandled) {
    // A handler that runs a nested event loop must not see the next tick inside it.
    std::vector<bool> runningInside;
    // Reads the fake timer's state from inside the handler, which shows whether the queue stopped
    // it before calling out and restarted it afterwards.
    onHandle = [&](const TPayResponseMessage&) { runningInside.push_back(timer->running); };
    report(1, u"x");
    EXPECT_TRUE(timer->running);
    timer->fire();
    EXPECT_EQ(runningInside, std::vector<bool>{false});
    EXPECT_TRUE(timer->running);
}

TEST_F(ReportQueueTest, IdleTimerSlowsDownInStepsAndTheNextReportSpeedsItUp) {
    EXPECT_EQ(timer->interval, 50);
    struct Step {
        int idleTicks;
        int interval;
    };
    // With no reports, each tick adds one to IdleCount. The interval goes from 50 to 500 at 1500
    // idle ticks, to 1000 at 2000 and to 5000 at 5000, and stays at 5000 up to 50000 and beyond.
    const Step steps[] = {{1499, 50},   {1500, 500},  {1999, 500},  {2000, 1000},
                          {4999, 1000}, {5000, 5000}, {50000, 5000}};
    int ticks = 0;
    for (const Step& step : steps) {
        for (; ticks < step.idleTicks; ++ticks)
            timer->fire();
        EXPECT_EQ(timer->interval, step.interval) << step.idleTicks;
        EXPECT_EQ(queue->IdleCount(), step.idleTicks);
    }
    timer->fire();
    EXPECT_EQ(queue->IdleCount(), 5001);
    EXPECT_EQ(timer->interval, 5000);

    // A report arriving while the queue idles is handled on the next tick, which puts the interval
    // back to 50 and leaves IdleCount at 1.
    report(1, u"after a pause");
    timer->fire();
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(timer->interval, 50);
    EXPECT_EQ(queue->IdleCount(), 1);
    EXPECT_TRUE(timer->running);
}

TEST_F(ReportQueueTest, ReportThatFailsIsLoggedRemovedAndTheQueueGoesOn) {
    onHandle = [](const TPayResponseMessage& message) {
        if (message.Text == "bad")
            throw std::runtime_error("boom");
    };
    // The first report throws in onHandle, so it never reaches handled. It is logged with its
    // sequence, command and the exception text, removed, and the timer runs again, so the second
    // tick handles "good".
    report(1, u"bad");
    report(1, u"good");
    timer->fire();
    EXPECT_EQ(queue->Count(), 1u);
    EXPECT_TRUE(timer->running);
    EXPECT_NE(logged().find("*** HANDLE MESSAGE FAILED 1 "), std::string::npos);
    EXPECT_NE(logged().find(" CMD 1 : boom"), std::string::npos);
    timer->fire();
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].text, "good");
}

TEST_F(ReportQueueTest, DialogFailingToShowAnErrorNeverUnwindsIntoTheComponent) {
    errorTextFails = true;
    const ComponentReport component(9, u"x");
    // Record size 31 is refused even while the error handler throws; the throw from showing the
    // error text does not reach VimCallback's caller.
    EXPECT_EQ(VimCallback(&router, 9, &component.record, 31), ReportRecordRefused);
    // The unknown command is still answered and queued; the handler's exception is caught and
    // logged together with the error text it failed to show.
    EXPECT_EQ(report(component), ReportUnknownCommand);
    EXPECT_EQ(queue->Count(), 1u);
    EXPECT_NE(logged().find("*** SET ERROR TEXT FAILED UNKNOWN COMMAND 9 Info: x : dialog gone"),
              std::string::npos);
}

// Uses the real timer from makeQtQueueTimer, so ticks come only from the event loop that
// cv::test::pumpUntil runs, and the fixture's timer pointer stays null.
class ReportThreadTest : public ReportQueueTest {
protected:
    void SetUp() override {
        log = cv::TRWHandleLogFile::CreateDaily(folder.path(), "VIM");
        makeQueue(makeQtQueueTimer());
    }
};

// A component that keeps the report function it is given and reports as a payment asks it to.
class FakeComponent final : public IVimComponent {
public:
    std::int32_t VimCloseTerminal() override { return 1; }
    std::int32_t VimGetInterfaceVersion() override { return 1; }
    std::int32_t VimSettle(const std::u16string&) override { return 1; }
    std::int32_t VimRegisterTerminal(const std::u16string&, std::int32_t,
                                     VimReportFunction function, void* functionContext,
                                     const std::u16string&) override {
        // Stores the function and context given at registration for send to call later.
        reportFunction = function;
        context = functionContext;
        return 1;
    }
    std::int32_t VimPaymentRequest(double, double, double, std::int32_t, std::int32_t,
                                   const std::u16string&, const std::u16string&, VimTransactionKind,
                                   const std::u16string&) override {
        // Runs duringPayment synchronously, so the test can report from inside the payment call on
        // the dialog's thread.
        duringPayment();
        return 1;
    }
    std::int32_t VimSendCancelRequest() override { return 1; }
    std::int32_t VimAbort() override { return 1; }
    std::int32_t VimSendResponse(const std::u16string&) override { return 1; }
    std::int32_t VimQueryState(std::int32_t) override { return 0; }
    std::u16string VimGetErrorText(std::int32_t) override { return u""; }

    // Passes the record's own command and a size that defaults to sizeof(VimReport); a smaller
    // size, such as 31, makes the callback refuse the record.
    std::int32_t send(const ComponentReport& report, std::int32_t size = sizeof(VimReport)) {
        return reportFunction(context, report.record.Command, &report.record, size);
    }

    VimReportFunction reportFunction = nullptr;
    void* context = nullptr;
    std::function<void()> duringPayment;
};

TEST_F(ReportThreadTest, ReportsFromInsideACallAndFromAnotherThreadArriveInOrderOnTheDialogThread) {
    const auto dialogThread = std::this_thread::get_id();
    FakeComponent component;
    IVimComponent& terminal = component;
    // Registers VimCallback with the router as its context, the same pair the other tests call
    // directly.
    ASSERT_EQ(terminal.VimRegisterTerminal(u"", 0, &VimCallback, &router, u"LOGPATH=/"), 1);

    // The payment reports from inside the call, from a thread of its own, and from inside the
    // call again.
    std::vector<std::int32_t> foreignAnswers;
    std::size_t queuedAfterFirst = 0;
    std::size_t queuedAfterThread = 0;
    bool errorsAfterThread = false;
    // A report from the dialog thread is queued before send returns, so Count is 1 after A.
    // Reports sent from the other thread are only handed over; they are neither queued nor shown
    // as errors until the dialog thread next takes a report. Here that is D, and B and C land
    // ahead of it.
    component.duringPayment = [&] {
        component.send(ComponentReport(1, u"A"));
        queuedAfterFirst = queue->Count();
        std::thread own([&] {
            foreignAnswers.push_back(component.send(ComponentReport(2, u"B")));
            foreignAnswers.push_back(component.send(ComponentReport(3, u"C")));
            foreignAnswers.push_back(component.send(ComponentReport(1, u"x"), 31));
        });
        own.join();
        queuedAfterThread = queue->Count();
        errorsAfterThread = !errors.empty();
        component.send(ComponentReport(8, u"D"));
    };
    ASSERT_EQ(terminal.VimPaymentRequest(100, 25, 0, 0, 752, u"R1", u"Kalle",
                                         VimTransactionKind::KindPayment, u""),
              1);

    EXPECT_EQ(queuedAfterFirst, 1u);
    // Nothing from the other thread touched the dialog before the dialog's thread took it.
    EXPECT_EQ(queuedAfterThread, 1u);
    EXPECT_FALSE(errorsAfterThread);
    EXPECT_EQ(queue->Count(), 4u);
    // The other thread still gets its answers at once, including the refusal of the 31-byte
    // record. That refusal's error text is shown later, on the dialog thread, as errorThreads
    // checks.
    EXPECT_EQ(foreignAnswers,
              (std::vector<std::int32_t>{ReportTaken, ReportTaken, ReportRecordRefused}));

    ASSERT_TRUE(cv::test::pumpUntil([&] { return handled.size() == 4; }));
    std::string order;
    for (const Handled& message : handled) {
        order += message.text;
        EXPECT_EQ(message.thread, dialogThread);
    }
    EXPECT_EQ(order, "ABCD");
    // D gets 4 because the refused record never entered the queue and took no sequence number.
    EXPECT_EQ(handled[3].sequence, 4);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errorThreads[0], dialogThread);
}

TEST_F(ReportThreadTest, ReportsFromManyThreadsAreEachHandledOnceOnTheDialogThread) {
    // Four threads send 25 reports each, every one with a 5528-byte block. Each report must be
    // handled exactly once on the main thread with its data, and each thread's own order must be
    // kept; order across threads is not checked.
    constexpr int threads = 4;
    constexpr int perThread = 25;
    std::vector<std::thread> components;
    for (int t = 0; t < threads; ++t)
        components.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // Each report's memory dies right after the call.
                const ComponentReport component(1, QString("%1-%2").arg(t).arg(i).toStdU16String(),
                                                5528);
                report(component);
            }
        });
    for (std::thread& component : components)
        component.join();
    ASSERT_TRUE(cv::test::pumpUntil([&] { return handled.size() == threads * perThread; },
                                    std::chrono::seconds(30)));
    std::set<std::string> texts;
    std::set<std::int32_t> sequences;
    for (const Handled& message : handled) {
        texts.insert(message.text);
        sequences.insert(message.sequence);
        EXPECT_EQ(message.thread, std::this_thread::get_id());
        EXPECT_TRUE(message.hasData);
    }
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(threads * perThread));
    EXPECT_EQ(*sequences.rbegin(), threads * perThread);
    // Per thread, its own reports keep their order.
    for (int t = 0; t < threads; ++t) {
        int next = 0;
        for (const Handled& message : handled) {
            // rfind with position 0 is a starts-with test. With thread numbers 0 to 3, no prefix
            // such as "1-" can match another thread's text.
            if (message.text.rfind(std::to_string(t) + "-", 0) == 0) {
                EXPECT_EQ(message.text, std::to_string(t) + "-" + std::to_string(next++));
            }
        }
        EXPECT_EQ(next, perThread);
    }
}

} // namespace
