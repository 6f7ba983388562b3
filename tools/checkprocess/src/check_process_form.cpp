/*
 * Waits for one process to end and terminates it if it outlives a grace period, all driven by a
 * single-shot precise timer whose handler TimerTimer acts on the step held in tag_. The first step
 * reads the parameter: a program name is looked up among running processes and aims straight at
 * termination, while a process id gets several looks at lookInterval_ apart first. The
 * ProcessHandle opened then is the only thing later checked and terminated, and ProcessExists
 * fills ExeName from it on first success. Each step but the verdict restarts the timer with the
 * interval last set; the verdict emits checkDone and closes the window.
 */
#include "check_process_form.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <charconv>
#include <cstdlib>

namespace cv::checkprocess {

namespace {

// tag_ runs 0, then 1 and 2 as looks, jumps to 10 when it reaches lastLookStep, and ends at 11;
// with the default 2000 ms interval termination comes about 6 s after the first step.
enum Step { FirstStep = 0, TerminateStep = 10, VerdictStep = 11 };
constexpr int lastLookStep = 3;
constexpr std::chrono::milliseconds firstStepDelay{200};
constexpr std::chrono::milliseconds byNameInterval{500};
constexpr std::chrono::milliseconds goneInterval{100};
// Upper bound accepted from CV_CHECKPROCESS_LOOK_MS.
constexpr std::chrono::milliseconds longestLookInterval{60000};

const QColor failureColour(Qt::red);
const QColor successColour(0x00, 0xFF, 0x00); // lime

// Splits on '/' only: "/usr/bin/cvserver" gives "cvserver"; text with no slash is returned whole.
QString fileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return QString::fromLocal8Bit(slash == std::string::npos ? path : path.substr(slash + 1));
}

bool sameText(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The program's file name or its full path, ignoring case.
bool runsProgram(const std::string& path, const QString& wanted) {
    return sameText(QString::fromLocal8Bit(path), wanted) || sameText(fileNameOf(path), wanted);
}

// Linux programs carry no ".exe": "cvserver.exe" names the program "cvserver".
QString withoutExeExtension(const QString& name) {
    static const QString extension = QStringLiteral(".exe");
    return name.endsWith(extension, Qt::CaseInsensitive) ? name.chopped(extension.size()) : name;
}

} // namespace

std::chrono::milliseconds lookIntervalFromEnvironment() {
    const char* text = std::getenv("CV_CHECKPROCESS_LOOK_MS");
    if (!text)
        return defaultLookInterval;
    const std::string_view value(text);
    long long milliseconds = 0;
    // The whole text must parse: "2000ms" fails the end check, "+5" fails from_chars, and "0" or
    // "70000" fall outside the range; each gives the default.
    const auto [end, error] =
        std::from_chars(value.data(), value.data() + value.size(), milliseconds);
    if (error != std::errc() || end != value.data() + value.size() || milliseconds < 1 ||
        milliseconds > longestLookInterval.count())
        return defaultLookInterval;
    return std::chrono::milliseconds(milliseconds);
}

bool namesAProgram(const std::string& parameter) {
    // Any occurrence counts, case-sensitively: "cvserver.exe" and "exeprog" name programs, "X.EXE"
    // does not and must then parse as an id.
    return parameter.find("exe") != std::string::npos;
}

std::optional<pid_t> parseProcessId(const std::string& parameter) {
    // The digit check turns away signs and spaces before from_chars runs; a value too large for
    // pid_t fails with an error, and "007" gives 7.
    if (parameter.empty() || parameter.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    pid_t id = 0;
    const auto [end, error] =
        std::from_chars(parameter.data(), parameter.data() + parameter.size(), id);
    if (error != std::errc() || end != parameter.data() + parameter.size() || id <= 0)
        return std::nullopt;
    return id;
}

TFormCheckProcess::TFormCheckProcess(std::string parameter, std::chrono::milliseconds lookInterval,
                                     QWidget* parent)
    : QWidget(parent, Qt::Tool), parameter_(std::move(parameter)), lookInterval_(lookInterval) {
    setWindowTitle(QStringLiteral("Payment Process Checker"));

    l_Status = new QLabel(this);
    QFont statusFont(QStringLiteral("Arial"));
    statusFont.setBold(true);
    statusFont.setPixelSize(16);
    l_Status->setFont(statusFont);
    l_Status->setAlignment(Qt::AlignCenter);

    PB = new QProgressBar(this);
    // Ten steps; StepProgress wraps the bar back to the start after the maximum.
    PB->setRange(0, 10);
    PB->setTextVisible(false);
    PB->hide();

    sb = new QStatusBar(this);
    sb->setSizeGripEnabled(false);
    processPanel = new QLabel(sb);
    processPanel->setFixedWidth(100);
    stepPanel = new QLabel(sb);
    stepPanel->setMinimumWidth(50);
    sb->addWidget(processPanel);
    sb->addWidget(stepPanel, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(l_Status);
    layout->addWidget(PB);
    layout->addWidget(sb);
    resize(320, 110);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    Timer = new QTimer(this);
    Timer->setSingleShot(true);
    // A coarse timer may fire 5 % early; the grace period is a promise to the watched process.
    Timer->setTimerType(Qt::PreciseTimer);
    connect(Timer, &QTimer::timeout, this, &TFormCheckProcess::TimerTimer);
    // Fields are reset before the first step fires 200 ms later, by which time main has shown the
    // window.
    FormCreate();
    Timer->start(firstStepDelay);
}

void TFormCheckProcess::FormCreate() {
    l_Status->clear();
    stepPanel->clear();
    ExeName.clear();
    ProcessId = 0;
}

void TFormCheckProcess::ParseCheckerParameters() {
    // By name, ProcessId and the jump to termination happen only when a matching process was
    // found; by id, ProcessId is kept even when opening fails, so the panel still shows it.
    if (namesAProgram(parameter_)) {
        process_ = FindProcessByExeName(parameter_);
        if (process_) {
            ProcessId = process_->pid();
            tag_ = TerminateStep;
        }
    } else if (const auto id = parseProcessId(parameter_)) {
        ProcessId = *id;
        process_ = platform::ProcessHandle::open(*id);
    }
    processPanel->setText(QString::number(ProcessId));
    // ProcessExists also fills ExeName, which the status text uses.
    if (ProcessExists()) {
        setStatus(QStringLiteral("WAIT Closing Of ") + ExeName, QColor());
        stepPanel->setText(ExeName);
    } else {
        setStatus(QStringLiteral("NO PROCESS"), failureColour);
    }
    CloseWhenDone = true;
}

bool TFormCheckProcess::ProcessExists() {
    // Needs a nonzero id, an open handle and a running process; the upper-cased file name is taken
    // from the handle once and then kept.
    if (ProcessId == 0 || !process_ || !process_->isRunning())
        return false;
    if (ExeName.isEmpty())
        ExeName = fileNameOf(process_->programPath()).toUpper();
    return true;
}

std::optional<platform::ProcessHandle>
TFormCheckProcess::FindProcessByExeName(const std::string& name) const {
    const QString given = QString::fromLocal8Bit(name);
    // Tries the text as given, then without ".exe": "cvserver.exe" searches for "cvserver.exe" and
    // then "cvserver"; candidates must match by full path or file name.
    for (const QString& wanted : {given, withoutExeExtension(given)}) {
        const std::string wantedName = fileNameOf(wanted.toLocal8Bit().toStdString()).toStdString();
        for (const auto& candidate : platform::findProcessesByName(wantedName)) {
            if (!runsProgram(candidate.path, wanted))
                continue;
            // The id may have passed to another program since the scan; the handle tells.
            auto handle = platform::ProcessHandle::open(candidate.pid);
            if (handle && runsProgram(handle->programPath(), wanted))
                return handle;
        }
    }
    return std::nullopt;
}

bool TFormCheckProcess::KillProcess() {
    // Without a handle nothing is terminated; the caller ignores the result because the verdict
    // looks again.
    return process_ && process_->terminate();
}

void TFormCheckProcess::CheckGone() {
    if (!ProcessExists()) {
        tag_ = VerdictStep;
        // A vanished process skips to the verdict after 100 ms.
        Timer->setInterval(goneInterval);
    }
}

void TFormCheckProcess::StepProgress() {
    if (PB->value() >= PB->maximum())
        PB->setValue(PB->minimum());
    PB->setValue(PB->value() + 1);
}

void TFormCheckProcess::TimerTimer() {
    // Stopped first; every case but the verdict restarts it below with whatever interval is then
    // set.
    Timer->stop();
    switch (tag_) {
    case FirstStep:
        PB->setValue(0);
        PB->show();
        StepProgress();
        stepPanel->setText(QStringLiteral("Checking Parameters"));
        // Set before the parameter is read so that a found program name can override it with
        // TerminateStep.
        tag_ = 1;
        ParseCheckerParameters();
        // The window stays hidden from here on while the steps continue on the timer.
        hide();
        Timer->setInterval(lookInterval_);
        CheckGone();
        if (tag_ == TerminateStep)
            Timer->setInterval(byNameInterval);
        break;
    case TerminateStep:
        PB->hide();
        if (ProcessExists()) {
            const QString text = QStringLiteral("Close Process ") + ExeName;
            setStatus(text, QColor());
            stepPanel->setText(text);
            KillProcess();
        }
        tag_ = VerdictStep;
        break;
    case VerdictStep:
        PB->hide();
        // A program name that was never found leaves ProcessId 0, so the "NO PROCESS" status
        // stands.
        if (ProcessId != 0) {
            if (ProcessExists()) {
                processPanel->setText(QStringLiteral("FAIL ") + processPanel->text());
                setStatus(QStringLiteral(" FAIL CLOSE PROCESS"), failureColour);
            } else {
                setStatus(ExeName + QStringLiteral(" - CLOSED"), successColour);
            }
        }
        stepPanel->clear();
        emit checkDone();
        if (CloseWhenDone)
            close();
        // Returns so the timer is not restarted after the verdict.
        return;
    default: // the looks while the process is given its time
        StepProgress();
        // With 2000 ms: step 1 at 0 s, 2 at 2 s, 3 at 4 s becomes TerminateStep, termination at 6
        // s, verdict at 8 s; CheckGone may first divert to VerdictStep, which is not 3.
        ++tag_;
        CheckGone();
        if (tag_ == lastLookStep)
            tag_ = TerminateStep;
        break;
    }
    Timer->start();
}

void TFormCheckProcess::setStatus(const QString& text, const QColor& colour) {
    l_Status->setText(text);
    QPalette palette = l_Status->palette();
    palette.setColor(QPalette::WindowText,
                     colour.isValid() ? colour : QPalette().windowText().color());
    l_Status->setPalette(palette);
}

} // namespace cv::checkprocess
