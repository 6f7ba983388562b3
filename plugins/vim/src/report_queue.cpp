/*
 * Carries the component's reports to the dialog's thread. VimCallback gives each report to its
 * context, a VimReportRouter, which lets its current queue Accept it under the router's lock: the
 * report is checked, copied and stored as an arrival. On the dialog's thread, TakeArrivals moves
 * the arrivals' messages into the queue and logs or reports their problems. Tick, run by the
 * timer, hands one message at a time to the dialog's handler and slows down while idle. Start
 * empties everything when the terminal opens and restarts the numbering.
 */
#include "report_queue.h"

#include "cv/log_file.h"

#include <QTimer>

#include <exception>
#include <type_traits>

namespace cv::vim {

namespace {

class QtQueueTimer final : public QueueTimer {
public:
    // Each call adds another connection; the queue calls it once, from its constructor.
    void SetTimeout(std::function<void()> onTimeout) override {
        QObject::connect(&timer_, &QTimer::timeout, std::move(onTimeout));
    }
    void Start() override { timer_.start(); }
    void Stop() override { timer_.stop(); }
    void SetInterval(int milliseconds) override { timer_.setInterval(milliseconds); }
    int Interval() const override { return timer_.interval(); }

private:
    QTimer timer_;
};

const std::string kNoInfo = "*** FAIL NO INFO IN CALLBACK ***";

bool knownCommand(std::int32_t command) {
    return command >= FirstReportKind && command <= LastReportKind;
}

// The dialog's reactions run from a timer or from inside the component's call: an error is
// logged and goes no further.
template <typename Reaction>
void guarded(TRWHandleLogFile& log, const std::string& what, Reaction&& reaction) {
    try {
        reaction();
    } catch (const std::exception& error) {
        log.Error(what + " : " + error.what());
    } catch (...) {
        log.Error(what);
    }
}

} // namespace

std::unique_ptr<QueueTimer> makeQtQueueTimer() {
    return std::make_unique<QtQueueTimer>();
}

VimReportQueue::VimReportQueue(VimReportRouter& router, TRWHandleLogFile& log,
                               ReportHandlers handlers, std::unique_ptr<QueueTimer> timer)
    : router_(router), log_(log), handlers_(std::move(handlers)), timer_(std::move(timer)),
      owner_(std::this_thread::get_id()) {
    // The timer is only prepared here; it first runs when Start is called.
    timer_->SetInterval(ReportIntervalMs);
    timer_->SetTimeout([this] { Tick(); });
}

VimReportQueue::~VimReportQueue() {
    // No report may reach a queue that is gone.
    router_.Release(this);
}

// Pending arrivals become messages here rather than in TakeArrivals, so their warnings and error
// texts are dropped without being logged; every message is handed back and the queue restarts
// empty.
std::vector<std::unique_ptr<TPayResponseMessage>> VimReportQueue::Start() {
    std::vector<std::unique_ptr<TPayResponseMessage>> earlier;
    {
        std::lock_guard lock(arrivalsLock_);
        nextSequence_ = 1;
        for (Arrival& arrival : arrivals_)
            if (arrival.message)
                messages_.push_back(std::move(arrival.message));
        arrivals_.clear();
    }
    for (auto& message : messages_)
        earlier.push_back(std::move(message));
    messages_.clear();
    timer_->Start();
    return earlier;
}

std::uint64_t VimReportQueue::AcceptedCount() const {
    std::lock_guard lock(arrivalsLock_);
    return accepted_;
}

std::int32_t VimReportQueue::NextSequence() const {
    std::lock_guard lock(arrivalsLock_);
    return nextSequence_;
}

std::int32_t VimReportQueue::Accept(std::int32_t command, const VimReport* record,
                                    std::int32_t recordSize) {
    Arrival arrival;
    std::int32_t answer = ReportTaken;
    // A missing or wrongly sized record is never read; only an error text is kept, and the answer
    // is -999.
    if (!record || recordSize != static_cast<std::int32_t>(sizeof(VimReport))) {
        arrival.errorText = "**** NO MESSAGE OR SIZE PROBLEM CALLBACK <" +
                            std::to_string(recordSize) + "> " + std::to_string(sizeof(VimReport)) +
                            " Command " + std::to_string(command) + " ";
        answer = ReportRecordRefused;
    } else {
        std::string text = ReportText(*record);
        // The marker is used in the warning and in the error texts below; the message itself still
        // gets an empty Text.
        if (!record->Text || record->TextLength <= 0) {
            arrival.warning = kNoInfo + " <" + std::to_string(record->TextLength) + "> PTR=" +
                              std::to_string(reinterpret_cast<std::uintptr_t>(record->Text));
            text = kNoInfo;
        }
        const bool hasData =
            record->Data && record->DataSize == static_cast<std::int32_t>(VimResultBlockSize);
        // A Result without a proper block is still copied and queued; only the answer 3 and the
        // error text mark it.
        if (command == static_cast<std::int32_t>(VimReportKind::ReportResult) && !hasData) {
            arrival.errorText = "**** NO DATA OR SIZE PROBLEM CALLBACK <" +
                                std::to_string(record->DataSize) + "> " +
                                std::to_string(VimResultBlockSize) + " Info " + text;
            answer = ReportWithoutBlock;
        }
        // A command outside 1 to 8 is still copied and queued; the component is told by the answer
        // 4.
        if (!knownCommand(command)) {
            arrival.errorText = "UNKNOWN COMMAND " + std::to_string(command) + " Info: " + text;
            answer = ReportUnknownCommand;
        }
    }
    std::lock_guard lock(arrivalsLock_);
    // Each report that was not refused gets the current sequence and the next Arrival count; the
    // sequence wraps, so a message numbered 10000 is followed by 1.
    if (answer != ReportRecordRefused) {
        arrival.message = std::make_unique<TPayResponseMessage>(*record, nextSequence_);
        arrival.message->Arrival = ++accepted_;
        nextSequence_ = nextSequence_ >= LastSequence ? 1 : nextSequence_ + 1;
    }
    // Refused records still become arrivals, so their error texts reach the dialog in the order
    // the reports came.
    arrivals_.push_back(std::move(arrival));
    return answer;
}

void VimReportQueue::TakeArrivals() {
    std::deque<Arrival> arrived;
    {
        std::lock_guard lock(arrivalsLock_);
        // Swapped under the lock and handled outside it: Accept, possibly on this same thread from
        // inside a handler's call to the component, would otherwise block on a lock its own thread
        // holds.
        arrived.swap(arrivals_);
    }
    // All messages first: a report that the dialog's reaction below causes queues behind them.
    for (Arrival& arrival : arrived)
        if (arrival.message)
            messages_.push_back(std::move(arrival.message));
    for (const Arrival& arrival : arrived) {
        if (!arrival.warning.empty())
            log_.Warning(arrival.warning);
        // Error texts reach the dialog only when a setErrorText handler was given; a handler that
        // throws is logged, and the remaining arrivals still follow.
        if (!arrival.errorText.empty() && handlers_.setErrorText)
            guarded(log_, "*** SET ERROR TEXT FAILED " + arrival.errorText,
                    [&] { handlers_.setErrorText(arrival.errorText); });
    }
}

void VimReportQueue::Tick() {
    // Stopped while a report is handled, so no tick can start before this one ends; restarted
    // below in every case.
    timer_->Stop();
    TakeArrivals();
    if (!messages_.empty()) {
        // Any message resets the idle count and brings a slowed timer back to 50 ms.
        idleCount_ = 1;
        if (timer_->Interval() > ReportIntervalMs)
            timer_->SetInterval(ReportIntervalMs);
        // Taken out before it is handled: a report is removed whatever its handling does, and
        // a report that arrives meanwhile queues behind it.
        const std::unique_ptr<TPayResponseMessage> message = std::move(messages_.front());
        messages_.pop_front();
        guarded(log_, "*** HANDLE MESSAGE FAILED " + message->LogLine(),
                [&] { handlers_.handleMessage(*message); });
    } else {
        // Idle ticks slow the pace in steps: after 1500 ticks, about 75 seconds at 50 ms, to 500
        // ms; at 2000 to 1000 ms; at 5000 to 5000 ms. Past 50000 the count drops back to 5001, so
        // it cannot overflow and no step is passed again.
        ++idleCount_;
        if (idleCount_ == 1500)
            timer_->SetInterval(500);
        else if (idleCount_ == 2000)
            timer_->SetInterval(1000);
        else if (idleCount_ == 5000)
            timer_->SetInterval(5000);
        else if (idleCount_ > 50000)
            idleCount_ = 5001;
    }
    timer_->Start();
}

void VimReportRouter::SetCurrent(VimReportQueue* queue) {
    std::lock_guard lock(lock_);
    current_ = queue;
}

void VimReportRouter::Release(VimReportQueue* queue) {
    std::lock_guard lock(lock_);
    if (current_ == queue)
        current_ = nullptr;
}

VimReportQueue* VimReportRouter::Current() const {
    std::lock_guard lock(lock_);
    return current_;
}

std::int32_t VimReportRouter::Deliver(std::int32_t command, const VimReport* record,
                                      std::int32_t recordSize) {
    VimReportQueue* takeNow = nullptr;
    std::int32_t answer = ReportNoDialog;
    {
        // Held while the report is accepted, so the dialog cannot go away meanwhile.
        std::lock_guard lock(lock_);
        // With no dialog registered, nothing is read or copied.
        if (!current_)
            return ReportNoDialog;
        // Accept runs under the router's lock, so a queue's destructor, which calls Release, waits
        // until the copy is finished.
        answer = current_->Accept(command, record, recordSize);
        if (current_->OnOwnerThread())
            takeNow = current_;
    }
    // A report from inside a call on the dialog's own thread is queued at once, as the
    // original did; only that thread may free the queue, so it is still there.
    if (takeNow)
        takeNow->TakeArrivals();
    return answer;
}

std::int32_t VimCallback(void* context, std::int32_t command, const VimReport* record,
                         std::int32_t recordSize) {
    // Without a router there is no dialog to report to.
    if (!context)
        return ReportNoDialog;
    try {
        return static_cast<VimReportRouter*>(context)->Deliver(command, record, recordSize);
    } catch (...) {
        // Nothing may unwind into the component; a report that could not be copied is not taken.
        return ReportRecordRefused;
    }
}
// Makes a signature change in VimCallback or VimReportFunction fail to compile rather than hand
// the component a mismatched function.
static_assert(std::is_same_v<decltype(&VimCallback), VimReportFunction>);

} // namespace cv::vim
