/*
 * Drives the pay dialog from scripted steps. noteSteps stores the file's steps as a property on a
 * newly made window, and attach later starts one CashierScript on that form, parented to it. A 20
 * ms timer runs takeSteps, which takes the steps in order. take finds controls by object name and
 * either acts, reports NotYet so the step is retried on the next tick, or ends the script.
 */
#include "cashier_script.h"

#include "script_steps.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cstdio>

namespace cv::test {

namespace {

constexpr char kStepsProperty[] = "cvTestCashierSteps";
constexpr char kScriptName[] = "cvTestCashierScript";

bool canBeUsed(const QWidget* control) {
    return control != nullptr && control->isVisible() && control->isEnabled();
}

} // namespace

void CashierScript::noteSteps(QWidget& window) {
    const std::optional<QStringList> steps = scriptSteps("CV_TEST_PAY_DIALOG_SCRIPT");
    if (steps && !steps->isEmpty())
        window.setProperty(kStepsProperty, *steps);
}

void CashierScript::attach(QWidget& form) {
    const QStringList steps = form.property(kStepsProperty).toStringList();
    // A direct child with the script's name marks a script already running on this form, so a
    // second attach starts none.
    if (steps.isEmpty() || form.findChild<QObject*>(kScriptName, Qt::FindDirectChildrenOnly))
        return;
    new CashierScript(form, steps);
}

CashierScript::CashierScript(QWidget& form, QStringList steps)
    : QObject(&form), form_(form), steps_(std::move(steps)) {
    setObjectName(kScriptName);
    // Each text the display takes is kept, because it may change again between two 20 ms polls and
    // a wait step must still match it.
    if (auto* display = form_.findChild<QPlainTextEdit*>("mo_Status"))
        connect(display, &QPlainTextEdit::textChanged, this,
                [this, display] { displayed_.append(display->toPlainText()); });
    poll_.setInterval(20);
    connect(&poll_, &QTimer::timeout, this, &CashierScript::takeSteps);
    poll_.start();
}

void CashierScript::takeSteps() {
    while (!steps_.isEmpty()) {
        // Off the script before it is taken: a click may run a nested event loop (a message
        // box) in which the script goes on.
        const QString step = steps_.takeFirst();
        const Step taken = take(step);
        if (taken == Step::NotYet)
            steps_.prepend(step);
        if (taken == Step::Taken)
            displayed_.clear();
        // Consecutive wait steps whose texts are already shown are all taken in one tick. After an
        // Unknown step, steps_ is empty, so the next tick stops the timer.
        if (taken != Step::Taken || step.section(' ', 0, 0) != "wait")
            return; // a click changes the screen: the next step looks at it afresh
    }
    poll_.stop();
}

CashierScript::Step CashierScript::take(const QString& step) {
    const QString action = step.section(' ', 0, 0);
    const QString argument = step.section(' ', 1).trimmed();
    const bool known = action == "wait" || action == "option0" || action == "option1" ||
                       action == "cancel" || action == "answer";
    auto* waitPanel = form_.findChild<QWidget*>("pa_WaitForResponse");
    // A missing wait panel also ends the script, and it is reported as an unknown step.
    if (!known || waitPanel == nullptr) {
        std::fprintf(stderr, "cashier script: unknown step %s, script ended\n", qPrintable(step));
        steps_.clear();
        return Step::Unknown;
    }
    if (!form_.isVisible())
        return Step::NotYet;
    if (action == "wait") {
        const auto* display = form_.findChild<QPlainTextEdit*>("mo_Status");
        const auto* status = form_.findChild<QLabel*>("sb");
        const bool shown =
            (display != nullptr && display->isVisible() &&
             display->toPlainText().contains(argument)) ||
            std::any_of(displayed_.begin(), displayed_.end(),
                        [&](const QString& text) { return text.contains(argument); }) ||
            (status != nullptr && status->text().contains(argument));
        return shown ? Step::Taken : Step::NotYet;
    }
    if (action == "answer") {
        auto* answer = waitPanel->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
        if (!canBeUsed(answer))
            return Step::NotYet;
        answer->setText(argument);
        // setText alone emits neither textEdited nor returnPressed, so both are emitted here, as
        // typing and Enter would emit them.
        emit answer->textEdited(argument);
        emit answer->returnPressed();
        return Step::Taken;
    }
    QPushButton* button = nullptr;
    if (action == "cancel") {
        button = form_.findChild<QPushButton*>("bu_Cancel");
    } else {
        // The two option buttons side by side on the wait panel, as the cashier sees them.
        QList<QPushButton*> options =
            waitPanel->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
        // E.g. with buttons at x 10 and 120, option0 clicks the one at 120 and option1 the one at
        // 10. With a single button, both steps click it.
        std::sort(options.begin(), options.end(),
                  [](const QPushButton* a, const QPushButton* b) { return a->x() < b->x(); });
        if (!options.isEmpty())
            button = action == "option0" ? options.last() : options.first();
    }
    if (!canBeUsed(button))
        return Step::NotYet;
    button->click();
    return Step::Taken;
}

} // namespace cv::test
