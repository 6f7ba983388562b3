#pragma once

#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

#include <string>
#include <vector>

namespace cv::test {

// A fresh folder removed with the object; path() has no trailing '/'.
class TempDir {
public:
    TempDir();
    // Made inside `parent` instead of the usual place for temporary files.
    explicit TempDir(const std::string& parent);
    std::string path() const;
    std::string file(const std::string& name) const; // path() + "/" + name

private:
    QTemporaryDir dir_;
};

std::string readFile(const std::string& path);
// How often `part` stands in `text`, overlapping occurrences counted.
int countOf(const std::string& text, const std::string& part);
void writeFile(const std::string& path, const std::string& bytes);

// Answers every message box of the process while it lives, with `answer`, and keeps the texts
// the boxes showed.
class MessageBoxRecorder {
public:
    explicit MessageBoxRecorder(int answer);
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    std::vector<std::string> texts;
    int answer;
};

// Runs the event loop until `done` answers true or the limit passes; whether it did. The
// default limit is for what comes within seconds, on a loaded machine as well.
bool pumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

// Checks `done` again and again without running the event loop, until it answers true or the
// limit passes; whether it did. For waits that the test's own events must not disturb.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs `use` on a thread of its own. A reader that waits on a FIFO at `fifo` (or where a link
// there leads) is given the FIFO's other end after a generous bound, so that a read that blocks
// fails the test instead of hanging it. Whether `use` ended without that help.
bool endsWithoutAWriter(const std::string& fifo, const std::function<void()>& use);

// The arguments of `unshare` that run `command` (a program and its arguments) in a mount
// namespace of its own, whose password database is a copy of the system's, written to `copy`,
// in which our user's home folder is `home`. The namespace ends with the command, a child
// process: nothing of it reaches the test. The command exits 99 when it could not be made.
QStringList withHomeInPasswordDatabase(const std::string& home, const std::string& copy,
                                       const QStringList& command);

// Built deliverables (the home directory) and test fixtures.
std::string homeFile(const std::string& name);
std::string fixtureFile(const std::string& name);

// Copies a built file to `target` with mode 0755, so that the permissions of the build tree
// do not matter to the library loader; answers `target`.
std::string privateCopy(const std::string& source, const std::string& target);

// Makes `subfolder` ("tls/x86_64") of `folder`: the folders on the way our own and closed to
// others (0700), the last one with `mode`; answers its path.
std::string makeSubfolder(const std::string& folder, const std::string& subfolder, unsigned mode);

// Whether this machine's loader looks for a library in `subfolder` ("glibc-hwcaps/x86-64-v2",
// "tls/x86_64") of a folder of a program's library search path: a program whose library lies
// there alone runs.
bool loaderSearchesSubfolder(const std::string& subfolder);

} // namespace cv::test
