/*
 * Runs a widget as an application-modal form by pumping the event loop until a result is set and
 * the close check accepts it. A State object, installed as the form's event filter, turns close
 * requests during a run into Cancel and wakes the loop, and setModalResult wakes it too. showModal
 * resets the result, waits, then hides the form and makes it non-modal again; a call made while a
 * run is already going returns None at once.
 */
#include "cv/platform/modal_form.h"

#include "cv/platform/application.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>

namespace cv::platform {

namespace {

// wakeUp makes a processEvents call blocked in WaitForMoreEvents return, so showModal's loop
// checks the result again.
void wakeEventLoop() {
    if (auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread()))
        dispatcher->wakeUp();
}

} // namespace

// Watches the form's close events: a close during the run becomes Cancel, any other close asks
// the close check.
struct ModalForm::State : QObject {
    QPointer<QWidget> form;
    std::function<bool(int)> closeCheck;
    int modalResult = ModalResult::None;
    bool running = false;

    bool allowsClose(int result) const { return !closeCheck || closeCheck(result); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != form || event->type() != QEvent::Close)
            return false;
        // Ignoring the close keeps the form open; showModal's loop then puts Cancel through the
        // close check and hides the form itself.
        if (running) {
            event->ignore();
            modalResult = ModalResult::Cancel;
            wakeEventLoop();
            return true;
        }
        if (!allowsClose(modalResult)) {
            event->ignore();
            return true;
        }
        return false;
    }
};

ModalForm::ModalForm(QWidget& form) : state_(std::make_unique<State>()) {
    state_->form = &form;
    form.installEventFilter(state_.get());
}

ModalForm::~ModalForm() {
    // The QPointer is null once the form is destroyed, so the filter is removed only from a living
    // form.
    if (state_->form)
        state_->form->removeEventFilter(state_.get());
}

void ModalForm::setCloseCheck(std::function<bool(int)> check) {
    state_->closeCheck = std::move(check);
}

int ModalForm::modalResult() const {
    return state_->modalResult;
}

void ModalForm::setModalResult(int result) {
    state_->modalResult = result;
    if (state_->running)
        wakeEventLoop();
}

bool ModalForm::inModalRun() const {
    return state_->running;
}

int ModalForm::showModal() {
    if (state_->running || !state_->form)
        return ModalResult::None;
    State& state = *state_;
    state.running = true;
    state.modalResult = ModalResult::None;
    state.form->setWindowModality(Qt::ApplicationModal);
    state.form->show();
    bringToFront(*state.form);
    for (;;) {
        if (state.modalResult != ModalResult::None) {
            if (state.allowsClose(state.modalResult))
                break;
            // Clearing a refused result keeps the loop waiting instead of checking the same result
            // again on every pass.
            state.modalResult = ModalResult::None;
        }
        if (!state.form)
            break; // destroyed under the run: nothing is left to wait for
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    state.running = false;
    if (state.form) {
        state.form->hide();
        state.form->setWindowModality(Qt::NonModal);
    }
    return state.modalResult;
}

void bringToFront(QWidget& window) {
    // The offscreen and minimal platforms have no window stack to raise a window in.
    if (windowsReachAPerson())
        window.raise();
    window.activateWindow();
}

void pumpEventsUntil(const std::function<bool()>& done) {
    // done is tested before each wait, so this returns at once if it already holds.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace cv::platform
