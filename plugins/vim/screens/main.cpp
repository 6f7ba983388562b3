// Writes a picture of the VIM terminal's payment dialog in each of its states (registering,
// amount, waiting for the card, a question of the terminal, approved, declined) to the folder
// given as the only argument. Runs headless; the terminal is played by this program.
#include "vim_dialog.h"
#include "vim_text.h"

#include "cv/vim/vim_report_sender.h"

#include "cv/log_file.h"
#include "cv/platform/modal_form.h"
#include "cv/platform/picture_program.h"
#include "cv/plugin/pay_dialog_form.h"
#include "cv/records.h"

#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

using namespace cv::vim;

// Returns whether the file was written; the caller folds each answer into one result, so a failed
// picture makes the run fail while the later pictures are still attempted.
bool save(QWidget& form, const QString& folder, const char* name) {
    return cv::platform::savePicture(form, folder + "/vim_dialog_" + name + ".png");
}

// A terminal that accepts every request; what it reports is told by the program.
class PictureTerminal final : public IVimComponent {
public:
    std::int32_t VimCloseTerminal() override { return 1; }
    std::int32_t VimGetInterfaceVersion() override { return 1; }
    std::int32_t VimSettle(const std::u16string&) override { return 1; }
    // Keeps the report function and its context for display and result, then at once reports a
    // successful Result, so the dialog receives a report during its own registration call.
    std::int32_t VimRegisterTerminal(const std::u16string&, std::int32_t,
                                     VimReportFunction function, void* context,
                                     const std::u16string&) override {
        function_ = function;
        context_ = context;
        VimResult registered;
        registered.ResultCode = 1;
        registered.ReferenceText = "VX 820";
        registered.AidText = "2.1";
        result(registered);
        return 1;
    }
    std::int32_t VimPaymentRequest(double, double, double, std::int32_t, std::int32_t,
                                   const std::u16string&, const std::u16string&, VimTransactionKind,
                                   const std::u16string&) override {
        return 1;
    }
    std::int32_t VimSendCancelRequest() override { return 1; }
    std::int32_t VimAbort() override { return 1; }
    std::int32_t VimSendResponse(const std::u16string&) override { return 1; }
    std::int32_t VimQueryState(std::int32_t) override { return 0; }
    std::u16string VimGetErrorText(std::int32_t) override { return u"Kortet nekat"; }

    // Converts the Windows-1252 texts to UTF-16 and sends a Display report; both strings live
    // until SendVimReport returns, which is as long as the record may point to them.
    void display(const std::string& text, std::int32_t optionKind = 0,
                 const std::string& options = {}) {
        const std::u16string said = utf16FromAnsi(text);
        const std::u16string offered = utf16FromAnsi(options);
        SendVimReport(function_, context_,
                      {VimReportKind::ReportDisplay, said, optionKind, offered, nullptr});
    }
    // The fixed text fills the record's Text, so the queue logs no missing-text warning for a
    // Result; SendVimReport builds the block from `fields`.
    void result(const VimResult& fields) {
        SendVimReport(function_, context_,
                      {VimReportKind::ReportResult, u"RESULT", 0, {}, &fields});
    }

private:
    VimReportFunction function_ = nullptr;
    void* context_ = nullptr;
};

// Each scenario starts from a fresh record with the same receipt reference.
cv::TMakePayment payment(double amount) {
    cv::TMakePayment record;
    record.Amount = amount;
    record.MaxWithdraw = -1;
    record.SetReceiptReference("K-1001");
    return record;
}

// Runs one approved and one declined payment, saving a picture at each step; false when the
// temporary home cannot be made, the terminal does not open, or any picture failed.
bool writePictures(const QString& folder) {
    // The configuration and the daily log live in a temporary folder that is removed when this
    // function returns.
    QTemporaryDir home;
    if (!home.isValid())
        return false;
    const std::string config = (home.path() + "/CV_Master.config").toStdString();
    auto log = cv::TRWHandleLogFile::CreateDaily(home.path().toStdString(), "VIM");
    VimReportRouter router;
    auto terminal = std::make_shared<PictureTerminal>();
    // The factory always hands over this same PictureTerminal, so the program keeps sending
    // reports through `terminal` after the dialog has obtained it.
    TFormVIM dialog(VimDialogServices(
        *log, router, [terminal] { return std::shared_ptr<IVimComponent>(terminal); }));
    cv::plugin::FormDoPay form(dialog);
    // Pumps events until the step's condition holds, or stops as soon as the terminal is no longer
    // active, so a dialog that closed early does not keep the program waiting.
    const auto handled = [&dialog](const std::function<bool()>& shown) {
        cv::platform::pumpEventsUntil([&] { return shown() || !dialog.TerminalActive; });
    };

    bool written = true;
    form.show();
    // This state is set by hand before any terminal exists, then put back to Idle so that loading
    // the configuration starts from it.
    dialog.SetProcessState(cv::plugin::ProcessStates::Registering);
    written &= save(form, folder, "registering");
    dialog.SetProcessState(cv::plugin::ProcessStates::Idle);
    // Opening the terminal through the configuration registers PictureTerminal, which reports its
    // registration result during the call.
    if (!dialog.LoadConfiguration(config, "KX_1_VIM")) {
        std::fprintf(stderr, "the terminal did not open: %s\n", dialog.ErrorText.c_str());
        return false;
    }
    form.show();

    cv::TMakePayment record = payment(125.5);
    dialog.SetPaymentRecord(&record);
    written &= save(form, folder, "amount");
    // Confirming issues the payment request, which PictureTerminal accepts without reporting;
    // every later report is sent by hand.
    dialog.ConfirmClick();
    terminal->display("TOTALBELOPP 125,50 SEK");
    terminal->display("S\xC4TT IN KORT");
    // The wait is for the second text, because the queue hands on one report per tick and the
    // picture must show the last one.
    handled([&] { return dialog.DisplayText == "S\xC4TT IN KORT"; });
    written &= save(form, folder, "waiting_for_card");
    terminal->display("Kvitto?", static_cast<std::int32_t>(VimOptionKind::OptionChoiceList),
                      "Ja=1;Nej=2");
    // A choice-list question is shown once its first option button is visible.
    handled([&] { return dialog.Screen().option1.visible; });
    written &= save(form, folder, "question");
    VimResult approved;
    approved.ResultCode = 1;
    approved.MessageText = "GODK\xC4ND";
    approved.TotalAmount = 125.5;
    // The terminal's last words before its result closes the dialog.
    terminal->display("GODK\xC4ND");
    handled([&] { return dialog.DisplayText == "GODK\xC4ND"; });
    written &= save(form, folder, "approved");
    // The result ends the payment; the record is detached only once the dialog has stopped
    // waiting.
    terminal->result(approved);
    handled([&] { return !dialog.Waiting; });
    dialog.SetPaymentRecord(nullptr);

    // The declined payment skips the amount picture and goes straight to the terminal's answer.
    cv::TMakePayment declined = payment(80);
    dialog.SetPaymentRecord(&declined);
    dialog.ConfirmClick();
    VimResult refused;
    refused.ResultCode = 2;
    refused.MessageText = "NEKAD";
    terminal->display("NEKAD");
    handled([&] { return dialog.DisplayText == "NEKAD"; });
    written &= save(form, folder, "declined");
    terminal->result(refused);
    handled([&] { return !dialog.Waiting; });
    dialog.SetPaymentRecord(nullptr);
    // The terminal is deactivated while the dialog, the router and the temporary folder still
    // exist.
    dialog.SetTerminalActive(false);
    return written;
}

} // namespace

// The picture runner calls writePictures with the folder taken from the arguments.
int main(int argc, char** argv) {
    return cv::platform::runPictureProgram(argc, argv, writePictures);
}
