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
void schedule(std::vector<std::function<void()>> steps) {
    auto* remaining = new std::vector<std::function<void()>>(std::move(steps));
    auto* timer = new QTimer;
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, [remaining, timer] {
        if (remaining->empty()) {
            timer->stop();
            timer->deleteLater();
            delete remaining;
            return;
        }
        auto step = std::move(remaining->front());
        remaining->erase(remaining->begin());
        step();
    });
    timer->start();
}

TEST(ModalForm, ModalResultEndsTheRunAndHidesTheForm) {
    QWidget form;
    ModalForm modal(form);
    bool visibleDuringRun = false;
    schedule({[&] {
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
    int resultAfterVeto = -1;
    schedule({[&] { modal.setModalResult(ModalResult::Ok); },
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
    schedule({[&] { form.hide(); },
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
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    allow = true;
    EXPECT_TRUE(form.close());

    int nested = -1;
    schedule({[&] {
        nested = modal.showModal();
        modal.setModalResult(ModalResult::Ok);
    }});
    EXPECT_EQ(modal.showModal(), ModalResult::Ok);
    EXPECT_EQ(nested, ModalResult::None);
}

TEST(PumpEventsUntil, ReturnsWhenAnEventMadeTheConditionTrue) {
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    cv::platform::pumpEventsUntil([&] { return fired; });
    EXPECT_TRUE(fired);
}

} // namespace
