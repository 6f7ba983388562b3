#pragma once

#include "server_conversation.h"
#include "slot_log.h"

#include "cv/config/master_config.h"
#include "cv/protocol.h"
#include "cv/records.h"

#include <optional>
#include <string>

namespace cv::client {

class TCVMasterTransaction;

// The on-going multi-payment of one terminal slot: the process status published in its
// section and answered to the till, whether the answer was read and taken, the poll that reads
// it when it arrives, the hand-over to the point-of-sale program and the ends. The slot's
// transaction (id, attached payment, result file) stays with the slot.
class OnGoingPayment {
public:
    OnGoingPayment(TCVMasterTransaction& slot, ServerConversation& conversation, SlotLog& log);

    OnGoingPayment(const OnGoingPayment&) = delete;
    OnGoingPayment& operator=(const OnGoingPayment&) = delete;

    // The published status as last known, without looking at the configuration.
    int Status() const { return status_; }
    // The status of the slot's transaction, refreshed from the configuration while one runs.
    int CurrentStatus();
    void LoadStatus(const config::MasterConfig& config);
    // Writes the status, and with `withId` the slot's transaction id, into the slot's section.
    void Publish(bool withId);

    // A new transaction starts: nothing read or taken yet.
    void Restart();
    // A payment was attached or dropped: no result of it was read yet.
    void ForgetResult() { resultLoaded_ = false; }
    void NoteResultRead() { resultLoaded_ = true; }
    // The request reached the server (or may have): the attached payment starts anew.
    void RequestSent();

    bool ResultLoaded() const { return resultLoaded_; }
    // The answer of the current multi-payment has been taken (read, or refused and reported),
    // so the poll leaves the slot alone until the point-of-sale program collects it.
    bool AnswerTaken() const { return answerTaken_; }
    // The result was read and waits for the till: the server is done with this transaction.
    bool ResultWaitsForTill() const;

    // The poll's step: takes the answer once it is there; true when it was a success.
    bool CheckIfPaymentRecivied();
    int SendWindowCommand(int command);
    // Hands the result over to the point-of-sale program and frees the slot.
    bool TakeResult();
    // Hands a result that was already handed over to `payment` once more.
    bool HandOverAgain(TBasePayment& payment);
    int End();
    int EndReceipt(const std::string& reference);
    // A request of another receipt than the on-going payment's (also one taken up after a
    // restart, whose object the till has not given yet) is neither sent nor handed that
    // payment's result: why, naming the on-going receipt, whether it still runs, and how it
    // ended. Nothing for a request of the same receipt, and while no payment is on-going.
    std::optional<std::string> OtherReceiptRefusal(const TBasePayment& request);

private:
    void refresh();
    // The poll's step while the server runs without an answer: its status is asked.
    void pollRunningServer(const std::string& id);
    // The poll's step for a server that ended without an answer: its result is read, or the
    // payment ends once as an outcome nobody knows.
    bool takeResultOfEndedServer(EndedServerResult ended);
    // The status question's step for a payment without an object (taken up after a restart).
    void publishEndBeforeCollection();
    // Why a payment whose server ended without an answer or a result has no outcome; logged
    // once a transaction, whether the poll or the collection finds it first.
    std::string serverGoneText() const;
    void reportServerGone();
    void loadResult();
    // Ends the payment without a result: failure with `message`, status 10.
    void takeFailedAnswer(const std::string& message);
    // The same for a payment the server took without telling its outcome: the terminal may have
    // charged it, so it is told as an outcome nobody knows, `why` last.
    void takeAnswerOfUnknownOutcome(const std::string& why);
    void takeEndedAnswer();
    std::string responseSummary() const;
    // "IS STILL IN PROCESS", or how the payment ended.
    std::string progressText();

    TCVMasterTransaction& slot_;
    ServerConversation& conversation_;
    SlotLog& log_;
    int status_ = protocol::StatusNone;
    bool resultLoaded_ = false;
    bool answerTaken_ = false;
    bool serverGoneReported_ = false;
};

} // namespace cv::client
