/*
 * Implements the shared test helpers: temporary folders, whole-file reading and writing, a message
 * box recorder, two polling waits, a writer for a FIFO whose reader would block, a
 * password-database rewrite for an unshare command, build-tree paths and a probe of the library
 * loader's subfolders. Most are independent of each other. endsWithoutAWriter builds on waitUntil,
 * and the loader probe builds on TempDir, privateCopy and makeSubfolder.
 */
#include "test_support.h"

#include "cv/platform/message_box.h"

#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace cv::test {

TempDir::TempDir() {
    // QTemporaryDir reports failure through isValid rather than throwing, so the constructor turns
    // it into an exception before a test writes into a missing folder.
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

TempDir::TempDir(const std::string& parent)
    : dir_(QString::fromStdString(parent + "/cv-test-XXXXXX")) {
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a temporary folder in " + parent);
}

std::string TempDir::path() const {
    return dir_.path().toStdString();
}

std::string TempDir::file(const std::string& name) const {
    return path() + "/" + name;
}

// Through the stream's buffer in blocks: a character at a time takes seconds a megabyte in the
// sanitizer build, and tests read whole programs.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // A missing or unreadable file yields an empty string rather than an error.
    if (in)
        bytes << in.rdbuf();
    return std::move(bytes).str();
}

int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    // Resumes one character after each hit rather than after the whole match, so overlaps count:
    // "aaa" holds "aa" twice. An empty `part` matches at every position from 0 to text.size(),
    // giving size + 1.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open and a short write both throw.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

MessageBoxRecorder::MessageBoxRecorder(int answer) : answer(answer) {
    // The lambda captures this and reads `answer` on each call, so changing the public field later
    // changes what the following boxes get. The destructor removes the answerer before the object
    // goes.
    platform::setMessageBoxAnswerer([this](const platform::MessageBoxRequest& request) {
        texts.push_back(request.textCp1252);
        return this->answer;
    });
}

MessageBoxRecorder::~MessageBoxRecorder() {
    platform::setMessageBoxAnswerer({});
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // qWaitFor processes events between checks. The limit is narrowed to int milliseconds.
    return QTest::qWaitFor(done, static_cast<int>(limit.count()));
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Checks before looking at the deadline, so a condition that is already true passes even with
    // a zero limit. Polls every 2 ms.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool endsWithoutAWriter(const std::string& fifo, const std::function<void()>& use) {
    std::atomic<bool> ended = false;
    std::thread user([&] {
        use();
        ended = true;
    });
    const bool alone = waitUntil([&] { return ended.load(); }, std::chrono::seconds(20));
    // After the bound, keeps opening the FIFO for writing without blocking and closing it again
    // until `use` finishes. Each pairing lets a blocked reader's open complete and its read see
    // end of file. `alone` records whether `use` finished first.
    while (!ended) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        std::this_thread::yield();
    }
    user.join();
    return alone;
}

QStringList withHomeInPasswordDatabase(const std::string& home, const std::string& copy,
                                       const QStringList& command) {
    std::istringstream entries(readFile("/etc/passwd"));
    std::string written;
    bool named = false;
    // name:password:uid:gid:comment:home:shell
    for (std::string entry; std::getline(entries, entry); written += entry + '\n') {
        std::vector<std::size_t> colons;
        for (std::size_t at = entry.find(':'); at != std::string::npos;
             at = entry.find(':', at + 1))
            colons.push_back(at);
        // Only lines with exactly six colons are looked at. The third field, the uid, is compared
        // with the effective uid, and the sixth, the home, is replaced. Every matching line is
        // changed.
        if (colons.size() == 6 &&
            entry.substr(colons[1] + 1, colons[2] - colons[1] - 1) == std::to_string(::geteuid())) {
            entry.replace(colons[4] + 1, colons[5] - colons[4] - 1, home);
            named = true;
        }
    }
    if (!named)
        throw std::runtime_error("our user has no entry in /etc/passwd");
    writeFile(copy, written);
    // The unshare arguments give a private mount namespace running sh. sh bind-mounts the copy
    // ($1) over /etc/passwd or exits 99, then shifts it away and executes the command in the
    // remaining arguments. The "sh" entry becomes $0.
    return QStringList{"--mount", "--propagation",
                       "private", "/bin/sh",
                       "-c",      R"(mount --bind "$1" /etc/passwd || exit 99; shift; exec "$@")",
                       "sh",      QString::fromStdString(copy)} +
           command;
}

std::string homeFile(const std::string& name) {
    return std::string(CV_TEST_HOME_DIR) + "/" + name;
}

std::string fixtureFile(const std::string& name) {
    return std::string(CV_TEST_FIXTURE_DIR) + "/" + name;
}

std::string privateCopy(const std::string& source, const std::string& target) {
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    // Mode 0755 whatever the source's mode, and any earlier copy is overwritten.
    std::filesystem::permissions(target, std::filesystem::perms(0755));
    return target;
}

std::string makeSubfolder(const std::string& folder, const std::string& subfolder, unsigned mode) {
    std::string path = folder;
    // Walks `subfolder` one component at a time: "tls/x86_64" creates folder/tls with 0700, then
    // folder/tls/x86_64 with `mode`. create_directory leaves an existing folder in place, but its
    // permissions are set again.
    for (std::size_t start = 0; start < subfolder.size();) {
        const std::size_t end = std::min(subfolder.find('/', start), subfolder.size());
        path.append(1, '/').append(subfolder, start, end - start);
        start = end + 1;
        std::filesystem::create_directory(path);
        std::filesystem::permissions(path,
                                     std::filesystem::perms(end == subfolder.size() ? mode : 0700));
    }
    return path;
}

bool loaderSearchesSubfolder(const std::string& subfolder) {
    const TempDir dir;
    const std::string program =
        privateCopy(fixtureFile("needs_beside_program"), dir.file("needs_beside_program"));
    const std::string library = "libcv_fixture_beside.so";
    // The program sits at the top of a fresh folder and its library only in the subfolder.
    // LD_LIBRARY_PATH is removed so the environment adds no folder to the search.
    privateCopy(fixtureFile(library), makeSubfolder(dir.path(), subfolder, 0700) + "/" + library);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("LD_LIBRARY_PATH");
    QProcess run;
    run.setProcessEnvironment(environment);
    // If the 60-second wait expires, the program crashes or it gives any exit code but 42, the
    // subfolder counts as not searched.
    run.start(QString::fromStdString(program), {});
    // The program answers with the library's value.
    return run.waitForFinished(60000) && run.exitStatus() == QProcess::NormalExit &&
           run.exitCode() == 42;
}

} // namespace cv::test
