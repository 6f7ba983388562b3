/*
 * Runs one register or unregister pass for a component as timer-driven steps, keeping what the
 * window should show in screen_ and announcing each change through screenChanged. TimerTimer acts
 * on tag_: it parses the command line, reads the registry for the Guid, decides between
 * registering and unregistering, and runs regsvr32 or RegAsm from toolFolder_. While a tool runs,
 * the timer keeps firing and tags 10 to 110 only move the bar. Tag 3 then reads the registry
 * again, ShowVerdict judges the outcome and finish emits done and possibly closeRequested.
 */
#include "installer_steps.h"

#include "cv/platform/command_line.h"
#include "cv/platform/component.h"
#include "cv/platform/files.h"
#include "cv/platform/library.h"
#include "cv/platform/message_box.h"
#include "cv/platform/process.h"
#include "cv/platform/registry.h"

#include <filesystem>

namespace cv::installer {

namespace {

// Intervals are in milliseconds; tags 10 to 110 belong to the running tool and never overlap the
// step tags 0 to 3.
constexpr int kFirstInterval = 200;
constexpr int kToolInterval = 500;
constexpr int kFirstToolTag = 10;
constexpr int kLastToolTag = 110;

std::string fileNamePart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string absolutePath(const std::string& path) {
    std::error_code failure;
    const auto absolute = std::filesystem::absolute(path, failure);
    // Falls back to the given path when it cannot be made absolute; otherwise "./a/../b.dll"
    // becomes the working folder plus "/b.dll".
    return failure ? path : absolute.lexically_normal().string();
}

void plainMessage(const std::string& text) {
    platform::showMessageBox(text, platform::MessageDialogType::Custom,
                             platform::MessageButton::Ok);
}

} // namespace

InstallerParameters ParseInstallerParameters(const std::vector<std::string>& arguments) {
    InstallerParameters parameters;
    for (const std::string& argument : arguments) {
        // Only an S switch clears CloseWhenDone, so the program otherwise closes once it is done.
        if (platform::switchBeginsWith(argument, "S"))
            parameters.CloseWhenDone = false;
        else if (platform::switchBeginsWith(argument, "A"))
            parameters.AssemblyMode = true;
        else if (platform::switchBeginsWith(argument, "U"))
            parameters.ForceUnregister = true;
        else if (argument.starts_with('{'))
            parameters.Guid = argument;
        else if (platform::fileExists(argument))
            parameters.ComponentFile = argument;
    }
    return parameters;
}

InstallerSteps::InstallerSteps(std::vector<std::string> arguments, std::string toolFolder,
                               QObject* parent)
    : QObject(parent), arguments_(std::move(arguments)), toolFolder_(std::move(toolFolder)) {
    timer_.setInterval(kFirstInterval);
    connect(&timer_, &QTimer::timeout, this, &InstallerSteps::TimerTimer);
}

void InstallerSteps::start() {
    timer_.start();
}

void InstallerSteps::StepProgress() {
    // Wraps at 100: the next value after 100 is 1.
    if (screen_.progress >= InstallerScreen::kProgressMaximum)
        screen_.progress = 0;
    ++screen_.progress;
    changed();
}

void InstallerSteps::SetRegisterMode(bool registering) {
    registerMode_ = registering;
    screen_.modePanel = registering ? "Register" : "UnRegister";
    // For example "Register a.dll", which ShowVerdict extends with " - DONE" or " - FAIL".
    screen_.status = screen_.modePanel + " " + fileNamePart(parameters_.ComponentFile);
    changed();
}

void InstallerSteps::ReadRegisteredPath() {
    registeredPath_.clear();
    const platform::Registry classes(platform::RegistryRoot::ClassesRoot);
    // A plain server counts as registered when its type library key has a default value; an
    // assembly when CodeBase yields a path.
    if (!parameters_.AssemblyMode) {
        registeredPath_ =
            classes.readString(platform::typeLibraryKey(parameters_.Guid), "").value_or("");
        return;
    }
    const std::string key = platform::componentServerKey(parameters_.Guid);
    registeredPath_ = platform::pathOfCodeBase(classes.readString(key, "CodeBase").value_or(""));
    // Any class value counts as registered.
    if (registeredPath_.empty())
        registeredPath_ = classes.readString(key, "Class").value_or("");
}

bool InstallerSteps::RunTool(const std::string& tool, const std::vector<std::string>& arguments) {
    // TimerTimer stopped the timer, so it is restarted here to tick at kToolInterval through the
    // tool tags while the tool runs; no exit code at all counts as failure, since nullopt is not
    // 0.
    timer_.start();
    const std::optional<int> exitCode = platform::runAndWait(tool, arguments, "");
    return exitCode == 0;
}

void InstallerSteps::RegisterComServer(const std::string& file, bool registering) {
    try {
        // Only a library that offers self-registration is handed to the tool.
        const platform::LoadedLibrary library = platform::loadLibrary(absolutePath(file));
        if (!library.handle)
            return;
        if (platform::findSymbol(library.handle, "DllRegisterServer")) {
            std::vector<std::string> arguments{"/s", absolutePath(file)};
            // Unregistering passes "/u", "/s" and the path, in that order.
            if (!registering)
                arguments.insert(arguments.begin(), "/u");
            // Set only when the tool actually ran; a library without the entry point leaves the
            // earlier value, false at first.
            toolSucceeded_ =
                RunTool(platform::withTrailingSlash(toolFolder_) + "regsvr32", arguments);
        }
        platform::freeLibrary(library.handle);
    } catch (...) {
        plainMessage("Unable to register " + file);
    }
}

void InstallerSteps::RegisterAssembly(const std::string& file, bool registering) {
    try {
        const std::string tool = platform::withTrailingSlash(toolFolder_) + "RegAsm";
        if (!platform::fileExists(tool)) {
            plainMessage("Unable to register .NET Class " + tool);
            return;
        }
        // RegAsm gets the absolute path and either "/codebase" or "/u".
        toolSucceeded_ = RunTool(tool, {absolutePath(file), registering ? "/codebase" : "/u"});
    } catch (...) {
        plainMessage("Unable to register Class " + file);
    }
}

void InstallerSteps::ShowVerdict() {
    // Without an identifier the registry cannot be asked; the tool's own outcome tells.
    const bool failed = parameters_.Guid.empty()
                            ? !toolSucceeded_
                            : (registerMode_ ? registeredPath_.empty() : !registeredPath_.empty());
    if (failed) {
        screen_.modePanel = "FAIL " + screen_.modePanel;
        screen_.status += " - FAIL";
        screen_.statusColour = StatusColour::Failure;
    } else {
        screen_.status += " - DONE";
        screen_.statusColour = StatusColour::Success;
    }
    changed();
}

void InstallerSteps::finish() {
    done_ = true;
    emit done();
    if (parameters_.CloseWhenDone)
        emit closeRequested();
}

void InstallerSteps::TimerTimer() {
    timer_.stop();
    if (tag_ == 0) {
        screen_.progress = 0;
        screen_.progressVisible = true;
        StepProgress();
        screen_.stepPanel = "Checking Paramters";
        tag_ = 1;
        parameters_ = ParseInstallerParameters(arguments_);
        registeredPath_.clear();
        StepProgress();
        // Without a component file the run ends here and the program is asked to close even when
        // an S switch asked to stay open; the timer is not restarted.
        if (parameters_.ComponentFile.empty()) {
            platform::showMessageBox("Not enough actual paramters closing the application.",
                                     platform::MessageDialogType::Error,
                                     platform::MessageButton::Ok);
            done_ = true;
            emit done();
            emit closeRequested();
            return;
        }
    } else if (tag_ == 1) {
        StepProgress();
        tag_ = 2;
        // With no Guid the registered path stays empty, so the next step registers unless U forces
        // unregistering.
        if (!parameters_.Guid.empty()) {
            screen_.stepPanel = "Checking CLSID";
            ReadRegisteredPath();
        }
        StepProgress();
    } else if (tag_ == 2) {
        StepProgress();
        // An existing registration is removed and a missing one is added.
        SetRegisterMode(!parameters_.ForceUnregister && registeredPath_.empty());
        screen_.stepPanel = parameters_.ComponentFile;
        timer_.setInterval(kToolInterval);
        // Ticks during the tool run land in the tool tags; once the tool returns, tag 3 sends the
        // next tick to the verdict.
        tag_ = kFirstToolTag;
        if (parameters_.AssemblyMode)
            RegisterAssembly(parameters_.ComponentFile, registerMode_);
        else
            RegisterComServer(parameters_.ComponentFile, registerMode_);
        tag_ = 3;
        StepProgress();
    } else if (tag_ >= kFirstToolTag && tag_ <= kLastToolTag) {
        ++tag_;
        StepProgress();
    } else if (tag_ > kLastToolTag) {
        // Past 110 the bar restarts from 0 at tag 11, so a long tool run keeps it moving.
        screen_.progress = 0;
        tag_ = kFirstToolTag + 1;
        changed();
    } else {
        // Tag 3 is the only value that reaches this branch; the registry is read again so the
        // verdict reflects the tool's effect.
        StepProgress();
        screen_.progressVisible = false;
        if (!parameters_.Guid.empty()) {
            screen_.stepPanel = "Checking CLSID";
            ReadRegisteredPath();
        }
        ShowVerdict();
        screen_.stepPanel = parameters_.ComponentFile;
        changed();
        finish();
        return;
    }
    timer_.start();
}

} // namespace cv::installer
