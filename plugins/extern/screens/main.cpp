// Writes a picture of the payment dialog in each of its states (amount, reversal, waiting,
// approved, cancelled, withdrawal refused) to the folder given as the only argument. Runs headless.
#include "extern_dialog.h"

#include "cv/platform/picture_program.h"
#include "cv/plugin/pay_dialog_form.h"
#include "cv/records.h"

#include <QTemporaryDir>

#include <functional>

namespace {

bool save(QWidget& form, const QString& folder, const char* name) {
    return cv::platform::savePicture(form, folder + "/payment_dialog_" + name + ".png");
}

cv::TMakePayment payment(double amount) {
    cv::TMakePayment record;
    record.Amount = amount;
    record.MaxWithdraw = -1;
    record.SetReceiptReference("K-1001");
    return record;
}

// A fresh dialog of the stand-alone terminal, configured from a section of its own.
struct Scene {
    explicit Scene(const QTemporaryDir& home) : form(dialog) {
        const std::string config = (home.path() + "/CV_Master.config").toStdString();
        dialog.LoadConfiguration(config, "KX_1_Kassa 1");
        form.show();
    }
    cv::plugin::external::TFormExtern dialog;
    cv::plugin::FormDoPay form;
};

bool writePictures(const QString& folder) {
    QTemporaryDir home;
    if (!home.isValid())
        return false;

    bool written = true;
    {
        Scene scene(home);
        cv::TMakePayment record = payment(125.5);
        scene.dialog.SetPaymentRecord(&record);
        written &= save(scene.form, folder, "amount");
        scene.dialog.SetPaymentRecord(nullptr);
    }
    {
        // The cashier reverses the payment on the terminal by hand: the dialog says so.
        Scene scene(home);
        cv::TMakePayment record = payment(125.5);
        record.SetResponseIsReversal(true);
        scene.dialog.SetPaymentRecord(&record);
        written &= save(scene.form, folder, "reversal");
        scene.dialog.SetPaymentRecord(nullptr);
    }
    {
        // A terminal at work: the base dialog waits for it.
        cv::plugin::TFormDoPay dialog;
        cv::plugin::FormDoPay form(dialog);
        form.show();
        cv::TMakePayment record = payment(125.5);
        dialog.SetPaymentRecord(&record);
        dialog.EnsureTerminalActive();
        dialog.StartPayment();
        dialog.AddDisplayText("TOTALBELOPP 125,50 SEK");
        dialog.AddDisplayText("ANGE PIN");
        written &= save(form, folder, "waiting");
        dialog.AddDisplayText("GODK\xC4ND");
        dialog.SetStatusText("PAID");
        written &= save(form, folder, "approved");
        dialog.CancelClick();
        written &= save(form, folder, "cancelled");
        dialog.SetProcessState(cv::plugin::ProcessStates::Idle);
        dialog.SetPaymentRecord(nullptr);
    }
    {
        Scene scene(home);
        cv::TMakePayment record = payment(100);
        record.MaxWithdraw = 500;
        record.SetMaxWithdrawErrorMsg("Max uttag 500 kr");
        scene.dialog.SetPaymentRecord(&record);
        scene.dialog.SetAmountText("700");
        scene.dialog.ConfirmClick();
        scene.dialog.SetStatusText("Max uttag 500 kr");
        written &= save(scene.form, folder, "withdrawal_refused");
        scene.dialog.SetPaymentRecord(nullptr);
    }
    return written;
}

} // namespace

int main(int argc, char** argv) {
    return cv::platform::runPictureProgram(argc, argv, writePictures);
}
