// The part of the tests' hook that works on widgets: it watches every window of the process and
// scripts the pay dialog and the configuration dialog as the variables say (cashier_script.h,
// operator_script.h), and closes message boxes without an answer while it is asked to. It starts
// with the process's QApplication; test programs link it, other processes get it through the
// preloaded hook (preload.cpp).
#include "cashier_script.h"
#include "operator_script.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

namespace {

using cv::test::CashierScript;
using cv::test::OperatorScript;

bool closingMessageBoxes = false;

class WindowWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType())
            return false;
        auto& widget = static_cast<QWidget&>(*watched);
        if (event->type() == QEvent::Create && widget.parent() == nullptr)
            CashierScript::noteSteps(widget);
        if (event->type() != QEvent::Show || !widget.isWindow())
            return false;
        if (widget.objectName() == "FormDoPay")
            CashierScript::attach(widget);
        if (auto* dialog = qobject_cast<QDialog*>(&widget);
            dialog != nullptr && widget.objectName() == "FormConfigureRW")
            OperatorScript::start(*dialog);
        if (auto* box = qobject_cast<QMessageBox*>(&widget); box != nullptr && closingMessageBoxes)
            QTimer::singleShot(0, box, [box] { box->close(); });
        return false;
    }
};

void watchWindows() {
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
        application->installEventFilter(new WindowWatch(application));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchWindows)

// While on, each message box shown is closed without an answer, as a person closes it.
extern "C" __attribute__((visibility("default"))) void cv_test_close_message_boxes(int on) {
    closingMessageBoxes = on != 0;
}
