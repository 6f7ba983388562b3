// Writes pictures of the manager's dialogs to the folder given as the only argument: the
// solution selection dialog with a few solutions, the master preselected. Runs headless.
#include "selection_dialog.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder for the pictures>\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    const std::string config = (home.path() + "/CV_Master.config").toStdString();

    const struct {
        int kind;
        int index;
        const char* name;
    } examples[] = {{19, 1, "Kortterminal kassa 1"},
                    {15, 2, "Extern terminal"},
                    {12, 3, "Presentkort"},
                    {10, 4, "Rumsdebitering"}};
    std::vector<std::unique_ptr<cv::manager::TPaymentSolution>> owned;
    std::vector<cv::manager::TPaymentSolution*> solutions;
    for (const auto& example : examples) {
        owned.push_back(cv::manager::CreateSolutionOfKind(example.kind, config));
        owned.back()->SetIndex(example.index);
        owned.back()->SetDisplayName(example.name);
        solutions.push_back(owned.back().get());
    }

    cv::manager::TFormSelectActivePaymentSolution dialog;
    dialog.FillList(solutions, 2);
    dialog.show();
    QApplication::processEvents();
    const QString file = folder + "/manager_select_solution.png";
    if (!dialog.grab().save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }
    std::printf("%s\n", qPrintable(file));
    return 0;
}
