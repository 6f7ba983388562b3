// The staged update of the outside Bambora terminal component: files left in a staging folder
// of the home folder are moved into it at start, and its registration script is run, once no
// terminal plug-in of an older version is in use.
#include "server_core.h"

#include "cv/config/master_config.h"
#include "cv/platform/ascii.h"
#include "cv/platform/clock.h"
#include "cv/platform/files.h"
#include "cv/platform/process.h"
#include "cv/platform/trusted_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>

namespace cv::server {

namespace {

// Looked up in the home folder with case ignored. The script and every moved file are appended to
// home_ as it is, so home_ must end with its separator for these paths to land inside it.
constexpr const char* StagingFolder = "BAMBORA 2.9.1.0";
constexpr const char* UpdateScript = "Update_Bambora.sh";
// The solution kind passed to HasSolutionIndex. A logged version from 1 to 19 (below
// FirstCurrentVersion) postpones the update.
constexpr int BamboraKind = 5;
constexpr int FirstCurrentVersion = 20;

// The staging folder must be ours (or root's) and writable by nobody else: otherwise another
// user could add files of theirs to what the update moves into the home.
std::string UnsafeFolderReason(const std::string& path) {
    // lstat does not follow a symbolic link, so a link named like the staging folder reports "is
    // not a folder" instead of its target's rights.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return "cannot be examined";
    if (!S_ISDIR(info.st_mode))
        return "is not a folder";
    // The owner must be the effective user or root. Group- or world-writable bits refuse even a
    // folder we own: mode 0775 fails on S_IWGRP.
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return "belongs to another user";
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return "can be written by others";
    return {};
}

// The staged files become the home's code, which is loaded and started only when nobody but
// root or this user can change it: a file the rule refuses keeps the whole update out.
std::string RefusedStagedFile(const std::string& folder) {
    // Subfolders are skipped here, as in the move. The first refused file's reason is returned and
    // ends the check.
    for (const auto& entry : platform::listEntries(folder, "")) {
        if (entry.isDirectory)
            continue;
        std::string reason = platform::untrustedCodeReason(
            platform::withTrailingSlash(folder) + entry.name, platform::CodeKind::Library);
        if (!reason.empty())
            return reason;
    }
    return {};
}

} // namespace

void ServerCore::CheckBamboraInstallation() {
    // With no staging folder there is nothing to install, and nothing is logged.
    const auto staging = platform::findEntryIgnoringCase(home_, StagingFolder);
    if (!staging)
        return;
    log_->Info(std::string("--- CHECK INSTALLATION OF ") + StagingFolder);
    if (const std::string reason = UnsafeFolderReason(*staging); !reason.empty()) {
        log_->Error("*** NOT INSTALLING " + *staging + ": it " + reason);
        return;
    }
    // Order: folder rights, then the version in use, then every staged file, and only then the
    // move. Each refusal returns and leaves the staging folder in place for the next start.
    const bool bambora = HasSolutionIndex(BamboraKind);
    int version = 0;
    // The version stays 0 when the kind is not configured or no recent log holds a readable
    // version, and 0 lets the update go ahead.
    if (bambora)
        version = FindLoggedVersion(7, "CV_SAMPORT", "Version=SP900-201v");
    else
        log_->Info(std::string("--- NO PREVIOUS VERSION INSTALLED ") + StagingFolder);
    if (version != 0 && version < FirstCurrentVersion) {
        log_->Info("--- OLDER VERSION STILL IN USE " + std::to_string(version));
        return;
    }
    if (const std::string reason = RefusedStagedFile(*staging); !reason.empty()) {
        log_->Error("*** NOT INSTALLING " + *staging + ": " + reason);
        return;
    }
    log_->Info(std::string("--- INSTALLING VERSION ") + StagingFolder);
    // The script runs only when the move counted no errors and the kind is configured. The version
    // logged next is the one found in the logs.
    if (MoveInstallFolder(*staging) != 0 || !bambora)
        return;
    log_->Info("--- REGISTER NEW BAMBORA VERSION " + std::to_string(version));
    const std::string script = home_ + UpdateScript;
    if (!RunFile(script))
        log_->Error("*** FAIL INSTALLING RUN " + script);
}

bool ServerCore::HasSolutionIndex(int kind) const {
    return Config().hasSolutionOfKind(kind);
}

// Scans the logs of the last `days` days for the newest file holding `key` and returns the whole
// number written after it, or 0 when none is read. Every step goes into one status report.
int ServerCore::FindLoggedVersion(int days, const std::string& prefix, const std::string& key) {
    const std::string folder =
        platform::findEntryIgnoringCase(home_, "LOGS").value_or(home_ + "LOGS");
    const QDate today = platform::now().date();
    const QDate limit = today.addDays(-days);
    std::string report = "--- Scan - " + prefix + "*.LOG newer than " +
                         limit.toString("yyMMdd").toStdString() + " for key " + key;
    int version = 0;
    int checked = 0;
    int jumped = 0;
    QDateTime newest;
    for (const auto& entry : platform::listEntries(folder, ".log")) {
        if (entry.isDirectory || !platform::asciiStartsWithNoCase(entry.name, prefix))
            continue;
        const std::string path = platform::withTrailingSlash(folder) + entry.name;
        const auto modified = platform::modificationTime(path);
        if (!modified)
            continue;
        // A file at least `days` whole days old is counted as jumped and is not read: with days 7,
        // an age of 7 is skipped and an age of 6 is read.
        const qint64 age = WholeDaysOld(*modified);
        if (age >= days) {
            ++jumped;
            continue;
        }
        ++checked;
        report += "\n--- Check \"" + entry.name + "\" " + std::to_string(age) + " Days " +
                  modified->toString("yyMMdd HHmm").toStdString();
        std::ifstream file(path, std::ios::binary);
        std::string line;
        while (std::getline(file, line)) {
            const auto at = line.find(key);
            if (at == std::string::npos)
                continue;
            report += " Found \"" + line.substr(at, 100) + "\" ";
            // Matches in a file older than the newest one already matched are only reported. Lines
            // of the same file keep overriding, so its last readable match wins. The newest time
            // is taken even when its number cannot be read.
            if (newest.isValid() && *modified < newest)
                continue;
            newest = *modified;
            // At most ten characters after the key, with trailing whitespace cut, must read fully
            // as an int. "25\r" gives 25, while "25 abc", an empty rest or a number out of int
            // range leave the version unchanged.
            std::string candidate = line.substr(at + key.size(), 10);
            report += " => " + candidate;
            candidate.erase(candidate.find_last_not_of(" \t\r\n\v\f") + 1);
            int number = 0;
            const auto [end, error] =
                std::from_chars(candidate.data(), candidate.data() + candidate.size(), number);
            if (!candidate.empty() && error == std::errc() &&
                end == candidate.data() + candidate.size())
                version = number;
        }
    }
    report += "\n--- " + std::to_string(checked) + " files checked => " + std::to_string(jumped) +
              " files Jumped";
    log_->Status(report);
    return version;
}

// Returns the count of errors, 0 meaning every file moved and the folder is gone. A file already
// in the home is removed first; a failed removal is counted, but the rename is still tried.
int ServerCore::MoveInstallFolder(const std::string& folder) {
    std::string report;
    int errors = 0;
    int moved = 0;
    for (const auto& entry : platform::listEntries(folder, "")) {
        if (entry.isDirectory)
            continue;
        ++moved;
        if (!report.empty())
            report += "\n";
        report += "--- Moving " + entry.name;
        const std::string target = home_ + entry.name;
        if (platform::fileExists(target) && !platform::removeFile(target)) {
            report += " *** Error not able to delete *** " + target;
            ++errors;
        }
        if (std::rename((platform::withTrailingSlash(folder) + entry.name).c_str(),
                        target.c_str()) != 0) {
            report += " *** Error not able to RenameFile *** " + target;
            ++errors;
        }
    }
    // An empty staging folder replaces the report and counts as an error, so the script is not
    // run.
    if (moved == 0) {
        report = "**** No Files Found";
        ++errors;
    }
    // rmdir removes only an empty folder, so a staging folder still holding subfolders or unmoved
    // files stays and counts as an error.
    if (::rmdir(folder.c_str()) != 0) {
        report += "\n *** Error not able to Remove *** " + folder;
        ++errors;
    }
    log_->Status(report);
    return errors;
}

// True only when the script exists, passes the code rule and the shell was started. The script's
// own outcome is not waited for.
bool ServerCore::RunFile(const std::string& file) {
    if (!platform::fileExists(file)) {
        log_->Status("** Not Found " + file);
        return false;
    }
    // The shell reads the script as code of ours.
    if (const std::string reason = platform::untrustedCodeReason(file, platform::CodeKind::Library);
        !reason.empty()) {
        log_->Status("** Not Started " + file + ": " + reason);
        return false;
    }
    log_->Status("--- Open " + file + " \"\"");
    std::string error;
    // The script is passed as an argument of /bin/sh, with the home as working folder, so it needs
    // no execute permission.
    if (!platform::startDetached("/bin/sh", {file}, home_, &error)) {
        log_->Status("** FAIL Start Process " + error);
        return false;
    }
    return true;
}

} // namespace cv::server
