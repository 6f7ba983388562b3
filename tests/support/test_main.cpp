// Test programs run headless with a QApplication and private runtime, registry and
// configuration folders, which child processes started by a test inherit. So do they inherit
// the tests' hook (tests/hooks), preloaded into each of them: it answers boxes and scripts
// dialogs there as CV_TEST_UI_ANSWERS, CV_TEST_PAY_DIALOG_SCRIPT and
// CV_TEST_CONFIGURATION_SCRIPT say, which the product itself never reads.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

namespace {

// Each test starts with an empty registry store, whatever the tests before it in the program
// registered: a test program passes run whole as it does case by case.
class FreshRegistry : public ::testing::EmptyTestEventListener {
public:
    explicit FreshRegistry(QString root) : root_(std::move(root)) {}

    void OnTestStart(const ::testing::TestInfo&) override {
        const QString folder = root_ + "/registry-" + QString::number(++tests_);
        QDir().mkpath(folder);
        setenv("CV_REGISTRY_DIR", folder.toLocal8Bit().constData(), 1);
    }

private:
    QString root_;
    int tests_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir sandbox;
    if (!sandbox.isValid())
        return 2;
    const QByteArray root = sandbox.path().toLocal8Bit();
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    setenv("CV_REGISTRY_DIR", (root + "/registry").constData(), 1);
    QDir().mkpath(sandbox.path() + "/runtime");
    QFile::setPermissions(sandbox.path() + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(sandbox.path() + "/config");
    QDir().mkpath(sandbox.path() + "/registry");
    unsetenv("HomeOfCorvane");
    unsetenv("CV_TEST_UI_ANSWERS");
    unsetenv("CV_TEST_PAY_DIALOG_SCRIPT");
    unsetenv("CV_TEST_CONFIGURATION_SCRIPT");
    const QByteArray preloaded = qgetenv("LD_PRELOAD");
    setenv("LD_PRELOAD",
           (QByteArray(CV_TEST_UI_HOOK) + (preloaded.isEmpty() ? "" : ":" + preloaded)).constData(),
           1);
    // The hook comes before the sanitizer's runtime in a sanitized child, which must not
    // object to that.
    const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           (sanitizer + (sanitizer.isEmpty() ? "" : ":") + "verify_asan_link_order=0").constData(),
           1);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRegistry(sandbox.path()));
    return RUN_ALL_TESTS();
}
