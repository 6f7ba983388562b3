/*
 * Carries the messages between one terminal slot and its server process, and waits for the answer
 * files the server puts into the transaction data folder. Every message goes through send, which
 * gives up at once when another installation's server holds the window name, and resends only when
 * delivery failed while this home's server still runs with its window. The delivery flags that
 * send sets tell Handshake whether to replace an ending server. Handshake sends alive=, waits for
 * its answer file and repeats while a starting server refuses it. WaitForAnswer waits for a
 * request's answer, and TakeAnswer reads it, deletes an OK file and notes whether the outcome
 * stays open. The poll's status questions are paced by two monotonic times: one for the rest after
 * a miss, one for when the next question is due.
 */
#include "server_conversation.h"

#include "cv/log_file.h"
#include "cv/platform/clock.h"
#include "cv/platform/files.h"
#include "cv/platform/message_box.h"
#include "cv/platform/message_window.h"
#include "cv/protocol.h"
#include "cv/transaction_files.h"
#include "cv/ui_support.h"

#include <QEventLoop>
#include <QFileSystemWatcher>
#include <QTimer>

#include <algorithm>

namespace cv::client {

namespace {

using namespace std::chrono_literals;
namespace MessageButton = platform::MessageButton;
namespace MessageDialogType = platform::MessageDialogType;

using protocol::CmdRequest;
using protocol::CmdStatus;
// With resends allowed, a message is tried at most four times, 100 ms apart. Handshake also
// replaces an ending server at most this many times.
constexpr int MaxResends = 3;
// A waiting request is extended when less than this is left at a status check.
constexpr std::chrono::milliseconds ExtensionMargin = 15s;

} // namespace

ServerConversation::ServerConversation(ServerProcess& server, std::string transDataDir,
                                       const ClientTimings& timings, SlotLog& log)
    : server_(server), transDataDir_(std::move(transDataDir)), timings_(timings), log_(log) {}

// A message is sent again only when it provably did not reach the server; a message that
// got no answer may have been acted upon, and a second "pay=" must never be risked.
std::optional<std::int64_t> ServerConversation::send(int command, const std::string& text,
                                                     std::chrono::milliseconds replyTimeout,
                                                     bool resend) {
    // The command travels as the message's integer value, widened through a 32-bit unsigned value
    // so that a negative command is not sign-extended into the upper bits.
    const platform::CopyData message{
        0, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(command)), text};
    const std::string& name = server_.Name();
    // Both flags are reset first so that they describe this message alone; Handshake reads
    // LastSendDelivered right after its SendCommand.
    lastSendUnanswered_ = false;
    lastSendDelivered_ = false;
    for (int resends = 0;; ++resends) {
        // Windows are per user, not per home: another installation's server may hold the name,
        // and it must never get this home's messages.
        if (const auto holder = server_.NameHeldElsewhere()) {
            log_.Error("## " + *holder);
            return std::nullopt;
        }
        const auto result =
            platform::sendCopyData(std::string(protocol::WindowClass), name, message, replyTimeout);
        if (result.status == platform::SendStatus::Delivered) {
            // The reply is read as a signed 32-bit value: a reply of 0xFFFFFFFF comes back as -1,
            // which SendCommand logs as busy.
            const auto answer = static_cast<std::int64_t>(static_cast<std::int32_t>(result.value));
            lastSendDelivered_ = true;
            if (resends > 0) {
                log_.Error("## Result (" + std::to_string(answer) + ") after " +
                           std::to_string(resends) + " resend ##");
            }
            return answer;
        }
        if (result.status == platform::SendStatus::NoReply) {
            lastSendUnanswered_ = true;
            log_.Error("## NO Result when sending to " + name + " ##");
            return std::nullopt;
        }
        // From here on the message was not delivered. Without this home's window or a running
        // server a resend could reach nobody, so the send ends at once.
        if (!server_.HasWindow()) {
            log_.Error("## (" + name + ") WINDOW NOT FOUND");
            return std::nullopt;
        }
        if (!server_.IsRunning()) {
            log_.Error("## CV Server Is Not running NO Result when sending to " + name + " ##");
            return std::nullopt;
        }
        // With resend allowed, resends runs 0, 1, 2, 3, and the send gives up at 3 after four
        // tries. PollStatus passes false and gives up after its first failure.
        if (resends == MaxResends || !resend) {
            log_.Error("## Result (0) after " + std::to_string(resends) + " resend ##");
            return std::nullopt;
        }
        log_.Error("## NO Result when sending to " + name + " ##");
        PumpFor(100ms);
    }
}

// The foreground send: the full reply timeout, with resends allowed.
std::optional<std::int64_t> ServerConversation::Deliver(int command, const std::string& text) {
    return send(command, text, timings_.replyTimeout, true);
}

std::int64_t ServerConversation::SendCommand(int command, const std::string& text) {
    if (command != CmdStatus)
        log_.Info("SEND command " + std::to_string(command) + " - " + text);
    // A message that was not delivered or not answered becomes 0, the same as a server answer of
    // 0; Handshake counts anything but 1 as failure.
    const std::int64_t answer = Deliver(command, text).value_or(0);
    if (answer < 0)
        log_.Error("## BUSY (" + std::to_string(answer) + ") when sending to " + server_.Name());
    return answer;
}

// pollResumes_ blocks every question during the rest after a miss. nextPollQuestion_ only tells
// PollStatusDue when the next question is due, and never blocks one.
std::optional<std::int64_t> ServerConversation::PollStatus() {
    const auto now = platform::monotonicNow();
    if (now < pollResumes_)
        return std::nullopt;
    // No resend and the short reply timeout, so one poll step holds the event loop for at most
    // about one pollReplyTimeout.
    const auto answer = send(CmdStatus, "CHECK SERVER STATUS", timings_.pollReplyTimeout, false);
    if (!answer)
        pollResumes_ = platform::monotonicNow() + timings_.pollBackOff;
    else
        nextPollQuestion_ = platform::monotonicNow() + timings_.pollInterval / 2;
    // Example: with a pollInterval of 1000 ms, an answered question makes the next one due 500 ms
    // later.
    return answer;
}

bool ServerConversation::PollStatusDue() const {
    return platform::monotonicNow() >= nextPollQuestion_;
}

std::string ServerConversation::AnswerFileName(const std::string& id) const {
    return transfiles::AnswerFileName(transDataDir_, id);
}

// An empty id is never ready, so a slot without a transaction never finds an answer.
bool ServerConversation::IsAnswerReady(const std::string& id) const {
    // The server writes the answer under another name and renames it: a file that is there
    // is complete.
    return !id.empty() && platform::fileExists(AnswerFileName(id));
}

bool ServerConversation::refusedWhileStarting(const std::string& id) const {
    const auto answer = transfiles::ReadAnswerFile(AnswerFileName(id));
    return answer && answer->RefusingReservation() == protocol::StartUpId;
}

bool ServerConversation::Handshake(const std::string& id) {
    // This deadline bounds only the repeats for a starting server; the replacements of an ending
    // server are bounded by MaxResends.
    const auto deadline = platform::monotonicNow() + timings_.serverProcessWait;
    for (int replaced = 0;;) {
        if (SendCommand(CmdRequest, std::string(protocol::AliveKey) + id) != 1) {
            // Only an alive= that got no answer at all can have met an ending server; an answer
            // other than 1 ends the handshake without a replacement.
            if (!lastSendDelivered_ && replaced < MaxResends && replaceEndingServer(id)) {
                ++replaced;
                continue;
            }
            ShowMessageOnTopLocal("*** ERROR CV BUSY ***\r" + log_.LastError(),
                                  MessageDialogType::Error, MessageButton::Ok);
            return false;
        }
        const bool answered = waitForAnswerFile(id, WaitKind::Handshake, {});
        // When the answer refuses with the start-up reservation and serverProcessWait has not run
        // out, the refusal file is removed so that the next wait does not find it at once, and
        // alive= is sent again.
        if (answered && refusedWhileStarting(id) && platform::monotonicNow() < deadline) {
            log_.Info("## SERVER " + server_.Name() + " STILL STARTING - REPEAT alive=" + id);
            platform::removeFile(AnswerFileName(id));
            PumpFor(100ms);
            continue;
        }
        // TakeAnswer deletes an OK file. A refusal stays in place, and its logged text is the last
        // error that the box shows.
        if (answered && TakeAnswer(id, nullptr))
            return true;
        if (!answered)
            reportMissingHandshakeAnswer(id);
        ShowMessageOnTopLocal("*** FAIL START TRANSACTION " + id + "\r" + log_.LastError(),
                              MessageDialogType::Error, MessageButton::Ok);
        return false;
    }
}

// A server that accepted to close down takes no more messages once it has left its event loop:
// an alive= that meets it gets no answer and its window goes. Nothing was reserved, so the
// handshake lets it end, starts a new server and repeats alive=. A server whose window is
// still there did not end: it is not replaced.
bool ServerConversation::replaceEndingServer(const std::string& id) {
    // This home's window is still there, so the server did not end; whatever stopped the alive=
    // was something else.
    if (server_.HasWindow())
        return false;
    log_.Info("## " + server_.Name() + " IS ENDING - alive=" + id + " WAITS FOR A NEW SERVER");
    // A server that still runs gets the window wait; if it keeps running without a window, the
    // next line gives false because it is still running.
    if (server_.IsRunning() && server_.AwaitWindow())
        return true;
    return !server_.IsRunning() && server_.Start();
}

void ServerConversation::reportMissingHandshakeAnswer(const std::string& id) {
    // The release comes first: its own failure must not hide the cause.
    const auto status = Deliver(CmdStatus, "CHECK SERVER STATUS");
    Release(id);
    // The status answer, read as a status number without files, names this transaction: the server
    // holds it but could not write the answer file, so the folder is blamed. Any other answer, or
    // none, is told as a missing answer.
    if (status && protocol::StatusNumberWithoutFiles(*status) == protocol::StatusNumberOf(id))
        log_.Error("*** " + server_.Name() + " CANNOT WRITE " + AnswerFileName(id));
    else
        log_.Error("*** NO ANSWER TO alive=" + id + " FROM " + server_.Name() + " (" +
                   AnswerFileName(id) + ")");
}

std::string ServerConversation::FilesNotWrittenText(const std::string& id) const {
    return "*** " + server_.Name() + " CANNOT WRITE THE RESULT OF " + id +
           " - DISK FULL OR NOT WRITABLE: " + transDataDir_;
}

void ServerConversation::Release(const std::string& id) {
    const auto answer = Deliver(protocol::CmdRelease, std::string(protocol::ReleaseKey) + id);
    // The server confirms a release by answering with the release command's number. Any other
    // answer is logged as a refusal; no answer logs nothing.
    if (answer == protocol::CmdRelease)
        log_.Info("## " + server_.Name() + " RELEASED FROM " + id);
    else if (answer)
        log_.Warning("## " + server_.Name() + " REFUSED TO RELEASE " + id + " (" +
                     std::to_string(*answer) + ")");
}

bool ServerConversation::WaitForAnswer(const std::string& id, WaitKind kind,
                                       const std::function<StatusCheck()>& checkStatus) {
    waitAnswered_ = waitForAnswerFile(id, kind, checkStatus);
    if (!waitAnswered_)
        return false;
    if (TakeAnswer(id, nullptr))
        return true;
    // A refusal that told its outcome keeps waitAnswered_ true.
    if (answerLeftOutcomeOpen_) {
        // As if no answer had come: the server may have carried the request out.
        waitAnswered_ = false;
        // LastWaitFailure then gives the refusal's logged text.
        waitFailure_ = log_.LastError();
    }
    return false;
}

bool ServerConversation::waitForAnswerFile(const std::string& id, WaitKind kind,
                                           const std::function<StatusCheck()>& checkStatus) {
    // Cleared first so that an earlier wait's failure is never reported for this one.
    waitFailure_.clear();
    if (IsAnswerReady(id))
        return true;
    const bool request = kind == WaitKind::Request;
    const auto length = request ? timings_.requestWait : timings_.handshakeWait;
    // The folder's notifications wake the wait as soon as the answer is renamed into place;
    // the poll interval still bounds every pause.
    QFileSystemWatcher watcher(QStringList{QString::fromStdString(transDataDir_)});
    QEventLoop loop;
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, &QEventLoop::quit);
    QTimer pause;
    pause.setSingleShot(true);
    QObject::connect(&pause, &QTimer::timeout, &loop, &QEventLoop::quit);

    const auto start = platform::monotonicNow();
    auto deadline = start + length;
    auto nextCheck = start + timings_.statusInterval;
    int misses = 0;
    while (platform::monotonicNow() < deadline) {
        if (IsAnswerReady(id))
            break;
        if (!server_.IsRunning()) {
            log_.Error("PROCESS TERMINATED");
            break;
        }
        // Handshake waits never ask the status: they end only with the answer, the server's end or
        // their length.
        if (request && checkStatus && platform::monotonicNow() >= nextCheck) {
            nextCheck = platform::monotonicNow() + timings_.statusInterval;
            const StatusCheck status = checkStatus();
            // Example: with a length of 60 s and a statusInterval of 10 s, a check at 52 s sets
            // nextCheck to 62 s. Since 60 < 62 + 15, the deadline moves to 122 s. At a check at 30
            // s, 60 < 40 + 15 is false, so nothing changes.
            if (status.answer == StatusAnswer::OwnTransaction &&
                deadline < nextCheck + ExtensionMargin) {
                log_.Info("MORE TIME NEEDED");
                deadline = nextCheck + length;
            } else if (status.answer == StatusAnswer::FilesNotWritten) {
                waitFailure_ = FilesNotWrittenText(id);
                log_.Error(waitFailure_);
                break;
            } else if (status.answer == StatusAnswer::Missed) {
                // Misses are never reset by an answered check in between, so the second miss
                // anywhere in the wait ends it.
                ++misses;
                log_.Warning(std::to_string(misses) + " NO RESPONSE -- PROCESS TERMINATED? ( " +
                             std::to_string(status.lastStatus) + " )");
                if (misses > 1)
                    break;
            }
        }
        const auto left = deadline - platform::monotonicNow();
        // The pause is at least 1 ms even when the deadline has just passed, and never longer than
        // pollInterval.
        pause.start(std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(left), 1ms,
                               timings_.pollInterval));
        // Either a change in the folder or the timer quits the loop; a change to another file only
        // leads to one more check.
        loop.exec();
    }
    // The result rests on the file alone, so an answer that lands after the deadline or after the
    // server's end still counts.
    return IsAnswerReady(id);
}

bool ServerConversation::TakeAnswer(const std::string& id, std::string* refusalText) {
    const std::string path = AnswerFileName(id);
    const auto answer = transfiles::ReadAnswerFile(path);
    // Set before the null check, so a missing or unreadable file clears it.
    answerLeftOutcomeOpen_ = answer && answer->SaysResultNotWritten();
    if (!answer)
        return false;
    log_.Info("COMMAND RESULT - " + answer->firstLine);
    if (answer->ok()) {
        // A failed delete is only logged: the OK still counts.
        if (!platform::removeFile(path))
            log_.Info("**** FAILED Delete file **** " + path);
        return true;
    }
    log_.Error("OUTDATA ERROR >" + answer->firstLine + "<\n" + WithLineFeeds(answer->content));
    // The caller gets the whole logged error: the first line followed by the content.
    if (refusalText != nullptr)
        *refusalText = log_.LastError();
    return false;
}

} // namespace cv::client
