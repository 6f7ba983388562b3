/*
 * Plays operator steps against the configuration dialog, one step per 10 ms timer tick. start
 * replaces any script already running on the dialog with a new one parented to it. takeNextStep
 * takes the first step, drops it once it is taken, and restarts the per-step clock. A NotYet step
 * is retried until a minute has passed, and an unknown step or a timeout ends the script. Ending
 * stops the timer, schedules the object's deletion and rejects the dialog if it is still shown.
 */
#include "operator_script.h"

#include "script_steps.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include <cstdio>
#include <map>

namespace cv::test {

namespace {

constexpr char kScriptName[] = "cvTestOperatorScript";
constexpr qint64 kLongestStepWaitMs = 60'000;

bool canBeUsed(const QWidget* control) {
    return control != nullptr && control->isVisible() && control->isEnabled();
}

// Presses the button, when an operator could.
bool press(QPushButton* button) {
    if (!canBeUsed(button))
        return false;
    button->click();
    return true;
}

// Matches the whole action text exactly, e.g. "Exit", and returns the first action that does.
QAction* commandOf(const QDialog& dialog, const QString& text) {
    for (QAction* action : dialog.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

void OperatorScript::start(QDialog& dialog) {
    std::optional<QStringList> steps = scriptSteps("CV_TEST_CONFIGURATION_SCRIPT");
    // An empty step list still starts a script. Its first tick ends it, which closes the dialog.
    if (!steps)
        return;
    if (auto* running = dialog.findChild<OperatorScript*>(kScriptName, Qt::FindDirectChildrenOnly))
        running->stop();
    new OperatorScript(dialog, std::move(*steps));
}

OperatorScript::OperatorScript(QDialog& dialog, QStringList steps)
    : QObject(&dialog), dialog_(dialog), steps_(std::move(steps)) {
    setObjectName(kScriptName);
    // One step a turn of the event loop: the widgets show what the previous one changed.
    poll_.setInterval(10);
    connect(&poll_, &QTimer::timeout, this, &OperatorScript::takeNextStep);
    poll_.start();
    stepWait_.start();
}

void OperatorScript::takeNextStep() {
    // A step that runs a nested event loop is over before the next one is taken.
    if (taking_)
        return;
    // A dialog closed by a step also ends the script, and end rejects the dialog only if it is
    // still visible.
    if (steps_.isEmpty() || !dialog_.isVisible()) {
        end();
        return;
    }
    taking_ = true;
    const Step taken = take(steps_.first());
    taking_ = false;
    if (taken == Step::Taken) {
        steps_.removeFirst();
        stepWait_.restart();
        return;
    }
    // Only an unknown step, or a NotYet step waiting 60 s since the last step was taken, reaches
    // the message.
    if (taken == Step::NotYet && stepWait_.elapsed() < kLongestStepWaitMs)
        return;
    std::fprintf(stderr, "configuration script: step %s %s, script ended\n",
                 qPrintable(steps_.first()),
                 taken == Step::Unknown ? "unknown" : "could not be taken");
    end();
}

void OperatorScript::stop() {
    poll_.stop();
    // Clearing the name keeps start's lookup from finding this object again before deleteLater
    // removes it.
    setObjectName(QString());
    deleteLater();
}

void OperatorScript::end() {
    stop();
    if (dialog_.isVisible())
        dialog_.reject();
}

OperatorScript::Step OperatorScript::take(const QString& line) {
    const QString step = line.section(' ', 0, 0);
    const QString argument = line.section(' ', 1).trimmed();
    static const std::map<QString, const char*> buttons = {{"new", "bu_New"},
                                                           {"register", "bu_Register"},
                                                           {"check", "bu_CheckConnection"},
                                                           {"delete", "bu_Delete"},
                                                           {"master", "bu_SelectMasterTerminal"},
                                                           {"reset", "bu_ResetParameters"},
                                                           {"update", "bu_UpdateSoftware"}};
    if (const auto button = buttons.find(step); button != buttons.end())
        return press(dialog_.findChild<QPushButton*>(button->second)) ? Step::Taken : Step::NotYet;
    if (step == "cancel") {
        auto* cancel = dialog_.findChild<QPushButton*>("bu_Cancel");
        // The step is taken only while the button reads "Cancel". Any other label leaves the step
        // waiting.
        return cancel != nullptr && cancel->text() == "Cancel" && press(cancel) ? Step::Taken
                                                                                : Step::NotYet;
    }
    if (step == "exit" || step == "closeall") {
        QAction* command = commandOf(dialog_, step == "exit" ? "Exit" : "Close All");
        if (command == nullptr || !command->isEnabled())
            return Step::NotYet;
        command->trigger();
        return Step::Taken;
    }
    if (step == "kind") {
        auto* kinds = dialog_.findChild<QComboBox*>("cb_AvailableSolotions");
        const int position = kinds != nullptr ? kinds->findText(argument) : -1;
        if (!canBeUsed(kinds) || position < 0)
            return Step::NotYet;
        kinds->setCurrentIndex(position);
        // setCurrentIndex does not emit activated, which Qt emits only for a user's choice, so it
        // is emitted here.
        emit kinds->activated(position);
        return Step::Taken;
    }
    if (step == "name") {
        auto* name = dialog_.findChild<QLineEdit*>("ed_DisplayName");
        if (!canBeUsed(name))
            return Step::NotYet;
        name->setText(argument);
        emit name->textEdited(argument);
        return Step::Taken;
    }
    if (step == "select") {
        auto* solutions = dialog_.findChild<QTableWidget*>("sg_ActiveSolutions");
        // The argument is 1-based. A non-number makes toInt return 0 and row -1, so the step is
        // never taken and times out after a minute.
        const int row = argument.toInt() - 1;
        if (!canBeUsed(solutions) || row < 0 || row >= solutions->rowCount())
            return Step::NotYet;
        solutions->setCurrentCell(row, 1);
        return Step::Taken;
    }
    if (step == "row") {
        auto* pages = dialog_.findChild<QTabWidget*>("PageControlStatus");
        if (!canBeUsed(pages) || pages->currentWidget() == nullptr)
            return Step::NotYet;
        auto* grid = pages->currentWidget()->findChild<QAbstractItemView*>();
        // A page without a grid ends the script rather than waiting for one.
        if (grid == nullptr || grid->model() == nullptr)
            return Step::Unknown;
        QAbstractItemModel& rows = *grid->model();
        // The key is matched case-insensitively against column 0, and the value, everything after
        // the first '=', goes to column 1. E.g. "Port=a=b" writes "a=b" to the row keyed "PORT".
        const QString key = argument.section('=', 0, 0);
        for (int row = 0; row < rows.rowCount(); ++row) {
            if (rows.index(row, 0).data().toString().compare(key, Qt::CaseInsensitive) != 0)
                continue;
            grid->setCurrentIndex(rows.index(row, 1));
            rows.setData(rows.index(row, 1), argument.section('=', 1), Qt::EditRole);
            return Step::Taken;
        }
        return Step::Unknown;
    }
    return Step::Unknown;
}

} // namespace cv::test
