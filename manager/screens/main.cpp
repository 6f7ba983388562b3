// Writes pictures of the manager's settings grid with a row of every kind, plain and with the
// editors of a masked row and a drop-down row open, of the solution selection dialog with a
// few solutions, the master preselected, and of the configuration dialog with the page of every
// kind, the Error page and multi-payment mode with its marks, to the folder given as the only
// argument. Runs headless (offscreen).
#include "configuration_form.h"
#include "dispatcher.h"
#include "selection_dialog.h"
#include "settings_grid_view.h"
#include "solution_catalogue.h"

#include "cv/platform/picture_program.h"
#include "cv/platform/profile_file.h"

#include <QTemporaryDir>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Example {
    int kind;
    int index;
    const char* name;
};

std::unique_ptr<cv::manager::TPaymentSolution> MakeExample(const Example& example,
                                                           const std::string& config) {
    auto solution = cv::manager::CreateSolutionOfKind(example.kind, config);
    solution->SetIndex(example.index);
    solution->SetDisplayName(example.name);
    return solution;
}

bool SaveSelectionDialog(const QString& folder) {
    QTemporaryDir home;
    if (!home.isValid())
        return false;
    const std::string config = (home.path() + "/CV_Master.config").toStdString();
    std::vector<std::unique_ptr<cv::manager::TPaymentSolution>> owned;
    std::vector<cv::manager::TPaymentSolution*> solutions;
    for (const Example& example :
         {Example{19, 1, "Kortterminal kassa 1"}, Example{15, 2, "Extern terminal"},
          Example{12, 3, "Presentkort"}, Example{10, 4, "Rumsdebitering"}}) {
        owned.push_back(MakeExample(example, config));
        solutions.push_back(owned.back().get());
    }
    cv::manager::TFormSelectActivePaymentSolution dialog;
    dialog.FillList(solutions, 2);
    dialog.show();
    return cv::platform::savePicture(dialog, folder + "/manager_select_solution.png");
}

// One solution of every kind with a page, each shown in the dialog, then the Error page.
bool SaveConfigurationDialog(const QString& folder) {
    QTemporaryDir home;
    if (!home.isValid())
        return false;
    const std::string config = (home.path() + "/CV_Master.config").toStdString();
    int index = 1;
    for (int kind : {2, 4, 5, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20}) {
        auto solution = cv::manager::CreateSolutionOfKind(kind, config);
        solution->SetIndex(index++);
        solution->SetDisplayName(std::string(cv::manager::CatalogueEntry(kind).typeName) + " 1");
        solution->SaveToSection(solution->GetSectionName());
    }
    cv::manager::dispatch::TTollgateHandler handler(home.path().toStdString());
    cv::manager::TFormConfigureRW dialog(handler);
    dialog.show();
    auto& logic = dialog.Logic();
    for (int row = 1; row <= static_cast<int>(logic.Rows().size()); ++row) {
        logic.SelectRow(row);
        const int kind = logic.Current()->KindNumber();
        if (!cv::platform::savePicture(
                dialog,
                folder + QString("/manager_configuration_kind%1.png").arg(kind, 2, 10, QChar('0'))))
            return false;
    }
    logic.AddErrorLine("*** Example error line of a plug-in");
    logic.SelectPage(cv::manager::ErrorPage);
    return cv::platform::savePicture(dialog, folder + "/manager_configuration_error.png");
}

// Multi-payment mode with two-digit Indexes: the master holds a slot ("12*MP2"), two other
// solutions hold one (" 3 MP1", " 7 MP3"), one holds none; the Bambora page shows its twelve
// rows.
bool SaveMultiPaymentDialog(const QString& folder) {
    QTemporaryDir home;
    if (!home.isValid())
        return false;
    const std::string config = (home.path() + "/CV_Master.config").toStdString();
    cv::platform::ProfileFile ini(config);
    ini.writeString("Master", "PaymentSolutionIndex", "12");
    ini.writeString("Master", "ISMULTIPAYMENT", "1");
    for (const auto& [slot, index] : {std::pair{1, "3"}, {2, "12"}, {3, "7"}, {4, "0"}})
        ini.writeString("MP_" + std::to_string(slot), "PaymentSolutionIndex", index);
    for (const Example& example :
         {Example{5, 3, "Kassa 1 Bambora"}, Example{2, 7, "Kassa 2 Paypoint"},
          Example{15, 12, "Extern terminal"}, Example{12, 14, "Presentkort"}}) {
        const auto solution = MakeExample(example, config);
        solution->SaveToSection(solution->GetSectionName());
    }
    cv::manager::dispatch::TTollgateHandler handler(home.path().toStdString());
    cv::manager::TFormConfigureRW dialog(handler);
    dialog.show();
    return cv::platform::savePicture(dialog, folder + "/manager_configuration_multipayment.png");
}

bool writePictures(const QString& folder) {
    cv::manager::TCV_ValueListEditor grid;
    grid.AddPickListRow("MultiPay Terminal",
                        {"0 - OFF", "1 - MP 1", "2 - MP 2", "3 - MP 3", "4 - MP 4"}, 1);
    grid.AddPickListRow("Protocol", {"COM", "Ethernet", "Use Device Settings"}, 1);
    grid.AddComPortRow("ComPort", 15, true);
    grid.AddBaudrateRow("Baudrate");
    grid.AddIPAddressRow("Address", "192.168.1.5");
    grid.AddPortRow("Port", "9500");
    grid.AddTextRow("DeviceString", "SAGEM MONETEL USB Telium");
    grid.AddPasswordRow("ResellerPsw", "*****");
    grid.AddLoglevelRow("Loglevel");
    grid.AddNumberRow("Timeout", 45);
    grid.AddPickListRow("Verify Signature", {"No", "Yes"}, 1);

    cv::manager::SettingsGridView view(grid);
    view.resize(420, 360);
    view.setColumnWidth(0, 160);
    view.show();
    if (!cv::platform::savePicture(view, folder + "/settings_grid.png"))
        return false;
    for (const auto& [key, name] : {std::pair{"Address", "address"}, {"ComPort", "comport"}}) {
        const QModelIndex cell = grid.index(grid.RowOfKey(key) - 1, 1);
        view.setCurrentIndex(cell);
        view.edit(cell);
        if (!cv::platform::savePicture(view, folder + "/settings_grid_" + name + "_editor.png"))
            return false;
        view.setCurrentIndex(cell.siblingAtColumn(0));
    }
    return SaveSelectionDialog(folder) && SaveConfigurationDialog(folder) &&
           SaveMultiPaymentDialog(folder);
}

} // namespace

int main(int argc, char** argv) {
    return cv::platform::runPictureProgram(argc, argv, writePictures);
}
