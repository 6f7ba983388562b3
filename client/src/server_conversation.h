#pragma once

#include "client_timings.h"
#include "server_process.h"
#include "slot_log.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace cv::client {

// What a waiting request learnt from one status question, and the server's answer.
// FilesNotWritten: the server ended the waiting transaction because it could not write its
// answer or result file.
enum class StatusAnswer { Missed, Answered, OwnTransaction, FilesNotWritten };
struct StatusCheck {
    StatusAnswer answer = StatusAnswer::Missed;
    std::int64_t lastStatus = 0;
};

// Whether the server process of a transaction still runs, and what it left when it ended.
// Running: it runs. Answered: it ended, and its answer file is there. Otherwise it ended without
// an answer file and left no result (NothingLeft), a result in one piece (Complete) or one that
// cannot be read (Unreadable).
enum class EndedServerResult { Running, Answered, NothingLeft, Complete, Unreadable };

// The messages and answer files between a terminal slot and its server process: commands with
// their resends, the alive handshake, the waits for an answer file.
class ServerConversation {
public:
    ServerConversation(ServerProcess& server, std::string transDataDir,
                       const ClientTimings& timings, SlotLog& log);

    // Sends a command and waits for its reply as long as a foreground request may. The
    // server's answer; nothing when the message was not delivered or not answered.
    std::optional<std::int64_t> Deliver(int command, const std::string& text);
    // As Deliver, logged; 0 when the message was not delivered or not answered, and a negative
    // answer logged as busy.
    std::int64_t SendCommand(int command, const std::string& text);
    // The last message reached the server, but its reply did not come back.
    bool LastSendUnanswered() const { return lastSendUnanswered_; }
    // The last message was answered (whatever the answer).
    bool LastSendDelivered() const { return lastSendDelivered_; }

    // The background poll's status question: its reply wait is short, so the host's event loop
    // is never held long, and after a miss the server gets a rest before it is asked again.
    // Nothing when it was not asked or did not answer.
    std::optional<std::int64_t> PollStatus();
    // Whether the poll's status question is due: the till's status questions and the library's
    // timer share one pace, so a till that asks often does not ask the server as often.
    bool PollStatusDue() const;

    // The alive handshake of transaction `id`. While a starting server still refuses with its
    // start-up reservation, the handshake is repeated for as long as a server may take to
    // start. False after its error box; a server left reserved for `id` is released.
    bool Handshake(const std::string& id);

    // Gives the server's reservation of `id` back (only the reserving process may), when the
    // transaction cannot go on before its request reached the server.
    void Release(const std::string& id);

    std::string AnswerFileName(const std::string& id) const;
    bool IsAnswerReady(const std::string& id) const;

    enum class WaitKind { Handshake, Request };
    // Waits for the answer file of `id` and takes it: true for "OK". A request's wait asks
    // `checkStatus` every status interval, is extended while the server reports its own
    // transaction and ends at the second missed question.
    bool WaitForAnswer(const std::string& id, WaitKind kind,
                       const std::function<StatusCheck()>& checkStatus = {});
    // The error of a transaction whose answer or result file the server could not write.
    std::string FilesNotWrittenText(const std::string& id) const;
    // Whether the last wait ended with an answer file that tells the outcome (OK or a refusal);
    // false when none came, or when it said that the result could not be written.
    bool LastWaitAnswered() const { return waitAnswered_; }
    // Why the last request wait ended without an outcome when the server told it (its files
    // could not be written); empty otherwise.
    const std::string& LastWaitFailure() const { return waitFailure_; }
    // Reads the answer file: true for "OK" (the file is then deleted); logs a refusal and
    // passes its text on.
    bool TakeAnswer(const std::string& id, std::string* refusalText);
    // The answer last taken was not OK because the server could not write the result of the
    // request it ran: the outcome is open.
    bool LastAnswerLeftOutcomeOpen() const { return answerLeftOutcomeOpen_; }

private:
    std::optional<std::int64_t> send(int command, const std::string& text,
                                     std::chrono::milliseconds replyTimeout, bool resend);
    bool waitForAnswerFile(const std::string& id, WaitKind kind,
                           const std::function<StatusCheck()>& checkStatus);
    // After an alive= of `id` that the server did not take: when the server is ending, waits
    // for it to go and starts a new one; true when a server is there to take it again.
    bool replaceEndingServer(const std::string& id);
    // The answer file of `id` refuses it because the server is still starting.
    bool refusedWhileStarting(const std::string& id) const;
    // Why the handshake of `id` got no answer file, as the slot's error.
    void reportMissingHandshakeAnswer(const std::string& id);

    ServerProcess& server_;
    const std::string transDataDir_;
    const ClientTimings timings_;
    SlotLog& log_;
    bool lastSendUnanswered_ = false;
    bool lastSendDelivered_ = false;
    std::string waitFailure_;
    bool waitAnswered_ = false;
    bool answerLeftOutcomeOpen_ = false;
    std::chrono::milliseconds pollResumes_{0};
    std::chrono::milliseconds nextPollQuestion_{0};
};

} // namespace cv::client
