/*
 * Tests ModalForm, which runs a modal loop over a QWidget through showModal, and pumpEventsUntil.
 * Each test builds a Steps object before it calls showModal, so the queued actions run from inside
 * the loop that showModal spins. The steps record what they see while the run is on, and the test
 * checks those records once showModal has returned. A close check can be set; it is given the
 * proposed result and may veto it.
 */
#include "cv/platform/modal_form.h"

#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using cv::platform::ModalForm;
namespace ModalResult = cv::platform::ModalResult;

// Runs the steps one after another from the event loop while the form's run is on, so each step
// sees the run as a handler inside it would.
class Steps {
public:
    // The timer starts here but fires only once an event loop runs, which in these tests is the
    // modal run, so Steps must exist before showModal is called. Each 1 ms timeout runs one step,
    // and events are handled between steps.
    explicit Steps(std::vector<std::function<void()>> steps) : steps_(std::move(steps)) {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // Once every step has run, the timer stops itself; with an empty list it stops on its
            // first timeout.
            if (next_ == steps_.size()) {
                timer_.stop();
                return;
            }
            steps_[next_++]();
        });
        timer_.start();
    }

private:
    std::vector<std::function<void()>> steps_;
    std::size_t next_ = 0;
    QTimer timer_;
};

TEST(ModalForm, ModalResultEndsTheRunAndHidesTheForm) {
    QWidget form;
    ModalForm modal(form);
    bool visibleDuringRun = false;
    Steps steps({[&] {
        // This is checked inside the run because the form is hidden again once showModal returns.
        visibleDuringRun = form.isVisible() && modal.inModalRun();
        modal.setModalResult(ModalResult::Ok);
    }});
    EXPECT_EQ(modal.showModal(), ModalResult::Ok);
    EXPECT_TRUE(visibleDuringRun);
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(modal.inModalRun());
}

TEST(ModalForm, CloseCheckVetoKeepsTheRunGoingUntilItAllows) {
    QWidget form;
    ModalForm modal(form);
    bool allow = false;
    std::vector<int> asked;
    modal.setCloseCheck([&](int result) {
        asked.push_back(result);
        return allow;
    });
    // The value -1 is never a ModalResult, so any other value shows that the second step ran.
    int resultAfterVeto = -1;
    Steps steps({[&] { modal.setModalResult(ModalResult::Ok); },
                 [&] {
                     resultAfterVeto = modal.modalResult();
                     allow = true;
                     modal.setModalResult(ModalResult::Cancel);
                 }});
    EXPECT_EQ(modal.showModal(), ModalResult::Cancel);
    EXPECT_EQ(resultAfterVeto, ModalResult::None);
    EXPECT_EQ(asked, (std::vector<int>{ModalResult::Ok, ModalResult::Cancel}));
}

TEST(ModalForm, HidingDoesNotEndTheRunAndClosingMeansCancel) {
    QWidget form;
    ModalForm modal(form);
    bool runningWhileHidden = false;
    bool shownAgain = false;
    // Hiding and showing are separate steps so that the loop handles the hide before the form is
    // shown again.
    Steps steps({[&] { form.hide(); },
                 [&] {
                     runningWhileHidden = modal.inModalRun() && !form.isVisible();
                     form.show();
                 },
                 [&] {
                     shownAgain = form.isVisible();
                     form.close();
                 }});
    EXPECT_EQ(modal.showModal(), ModalResult::Cancel);
    EXPECT_TRUE(runningWhileHidden);
    EXPECT_TRUE(shownAgain);
}

TEST(ModalForm, CloseOutsideTheRunAsksTheCheckAndASecondRunIsRefused) {
    QWidget form;
    ModalForm modal(form);
    bool allow = false;
    modal.setCloseCheck([&](int) { return allow; });
    form.show();
    // Outside a run, close still asks the check: a veto makes close return false and keeps the
    // form shown.
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    allow = true;
    EXPECT_TRUE(form.close());

    int nested = -1;
    Steps steps({[&] {
        // This call happens while the outer run is on, so it returns None at once; the outer run
        // then ends with Ok.
        nested = modal.showModal();
        modal.setModalResult(ModalResult::Ok);
    }});
    EXPECT_EQ(modal.showModal(), ModalResult::Ok);
    EXPECT_EQ(nested, ModalResult::None);
}

TEST(PumpEventsUntil, ReturnsWhenAnEventMadeTheConditionTrue) {
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    // This returns only if events are handled while it waits, because nothing else sets fired.
    cv::platform::pumpEventsUntil([&] { return fired; });
    EXPECT_TRUE(fired);
}

} // namespace
