#pragma once

#include "cv/platform/export.h"

#include <functional>
#include <memory>

class QWidget;

namespace cv::platform {

// Modal results of a form, with the values of the message box results (cv/platform/message_box.h).
namespace ModalResult {
inline constexpr int None = 0;
inline constexpr int Ok = 1;
inline constexpr int Cancel = 2;
} // namespace ModalResult

// A top-level widget run as a modal form with the semantics of the original forms:
//  - the modal run ends when a modal result other than None is set and the close check allows
//    it; a vetoed result is set back to None and the run goes on;
//  - hiding the form does not end the run, showing it again continues the same run;
//  - closing the window during the run means Cancel (and goes through the close check);
//    outside a run a close asks the close check too.
// The run pumps events and sleeps while there are none: timers, sockets and other windows keep
// working, and calls that re-enter through them see the run as active.
class CV_EXPORT ModalForm {
public:
    explicit ModalForm(QWidget& form);
    ~ModalForm();
    ModalForm(const ModalForm&) = delete;
    ModalForm& operator=(const ModalForm&) = delete;

    // Asked with the pending modal result before the form may close; true allows it.
    void setCloseCheck(std::function<bool(int modalResult)> check);

    int modalResult() const;
    void setModalResult(int result);
    bool inModalRun() const;

    // Shows the form on top and activated, runs until the run ends, hides the form and returns
    // the modal result. A form already in its run is not run twice: the answer is None.
    int showModal();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Puts a shown window on top of the others and activates it (on platforms without a window
// stack, such as offscreen, it is only activated).
CV_EXPORT void bringToFront(QWidget& window);

// Pumps events until `done` answers true, sleeping while there are none (no busy loop). The
// caller makes sure that some event will make it true (a timer, a reply, a click).
CV_EXPORT void pumpEventsUntil(const std::function<bool()>& done);

} // namespace cv::platform
