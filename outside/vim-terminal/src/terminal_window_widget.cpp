#include "terminal_window_widget.h"

#include "cv/platform/codec.h"

#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace cv::vim_terminal {

TerminalWindowWidget::TerminalWindowWidget(std::shared_ptr<TerminalWindow> window)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint), window_(std::move(window)),
      kind_(new QLabel(this)), amount_(new QLabel(this)), display_(new QLabel(this)),
      prompt_(new QLabel(QStringLiteral("Approve or decline the transaction"), this)),
      approve_(new QPushButton(QStringLiteral("&Approve"), this)),
      decline_(new QPushButton(QStringLiteral("&Decline"), this)) {
    setObjectName(TerminalWindowObjectName);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Simulated VIM terminal"));
    approve_->setObjectName(QStringLiteral("approve"));
    decline_->setObjectName(QStringLiteral("decline"));
    display_->setObjectName(QStringLiteral("display"));
    prompt_->setObjectName(QStringLiteral("prompt"));
    QFont large = amount_->font();
    large.setPointSizeF(large.pointSizeF() * 1.6);
    large.setBold(true);
    amount_->setFont(large);
    display_->setFrameShape(QFrame::Panel);
    display_->setFrameShadow(QFrame::Sunken);
    display_->setMinimumWidth(240);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(approve_);
    buttons->addWidget(decline_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(kind_);
    layout->addWidget(amount_);
    layout->addWidget(display_);
    layout->addWidget(prompt_);
    // The buttons stay at the foot of the window whether the prompt shows or not.
    layout->addStretch();
    layout->addLayout(buttons);

    connect(approve_, &QPushButton::clicked, this,
            [this] { window_->decide(TerminalWindow::Decision::Approve); });
    connect(decline_, &QPushButton::clicked, this,
            [this] { window_->decide(TerminalWindow::Decision::Decline); });
    // Changes come from the terminal's thread; the widget reads them on its own. Its destructor
    // stops the telling before the widget goes, so no call is posted to a widget that is gone.
    window_->follow([this](const TerminalWindow::Screen& screen) {
        QMetaObject::invokeMethod(
            this, [this, screen] { follow(screen); }, Qt::QueuedConnection);
    });
    follow(window_->screen());
}

TerminalWindowWidget::~TerminalWindowWidget() {
    window_->follow(nullptr);
}

void TerminalWindowWidget::follow(const TerminalWindow::Screen& screen) {
    if (!screen.open) {
        close();
        return;
    }
    kind_->setText(platform::fromCp1252(screen.kind));
    amount_->setText(platform::fromCp1252(screen.amount));
    display_->setText(platform::fromCp1252(screen.display));
    approve_->setEnabled(!screen.decision);
    decline_->setEnabled(!screen.decision);
    // A choice is taken at any time; the prompt says when the terminal is waiting for it.
    prompt_->setVisible(screen.awaited && !screen.decision);
}

void TerminalWindowWidget::closeEvent(QCloseEvent* event) {
    window_->decide(TerminalWindow::Decision::Decline);
    QWidget::closeEvent(event);
}

} // namespace cv::vim_terminal
