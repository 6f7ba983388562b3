// The exports' guard, and CV_Server.so itself loaded from a temporary home.
#include "export_guard.h"

#include "cv/manager_exports.h"
#include "cv/platform/file_bytes.h"
#include "cv/platform/files.h"
#include "cv/platform/message_box.h"

#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace cv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The guard turns whatever the callable throws into one message box and returns the failure value
// it was given. A std::exception adds its what() text, and any other thrown value, here an int,
// adds "unknown exception". The recorder answers every box with Abort.
TEST(ExportGuard, EveryExceptionBecomesTheBoxAndTheFailureResult) {
    MessageBoxRecorder boxes(platform::MessageResult::Abort);
    EXPECT_FALSE(manager::guarded("MakeReversal", false,
                                  []() -> bool { throw std::runtime_error("Kortet saknas"); }));
    EXPECT_EQ(manager::guarded("RequestInfo", "", []() -> const char* { throw 42; }),
              std::string());
    EXPECT_THAT(boxes.texts,
                ElementsAre("** FAIL CV_MASTER *** \r\nMakeReversal Exception Kortet saknas",
                            "** FAIL CV_MASTER *** \r\nRequestInfo Exception unknown exception"));
}

// CV_Server.so copied into a home of its own, with its configuration.
class LoadedManager : public ::testing::Test {
protected:
    // The library is copied, not linked, so that its own folder is the temporary home, with mode
    // 0700. The libraries it depends on are symlinked beside it. The config turns
    // StopAndShowErrorMessage off, and RTLD_NOW makes an unresolved symbol fail here rather than
    // at the first call.
    void SetUp() override {
        const auto bytes = platform::readFileBytes(homeFile("CV_Server.so"));
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(platform::replaceFileAtomically(home_.file("CV_Server.so"), *bytes, 0700));
        for (const char* library :
             {"libcv_platform.so", "libcv_shared.so", "libcv_config.so", "CV_Language.so"})
            ASSERT_EQ(::symlink(homeFile(library).c_str(), home_.file(library).c_str()), 0);
        writeFile(home_.file("CV_Master.config"), "[Master]\nStopAndShowErrorMessage=0\n");
        library_ = ::dlopen(home_.file("CV_Server.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << ::dlerror();
    }
    void TearDown() override {
        if (library_)
            ::dlclose(library_);
    }
    // dlsym gives null for a missing export, so the first use of each entry point is checked with
    // ASSERT_NE before it is called.
    template <typename Function> Function* bind(const char* name) {
        return reinterpret_cast<Function*>(::dlsym(library_, name));
    }

    TempDir home_;
    void* library_ = nullptr;
};

TEST_F(LoadedManager, AnswersWithItsHomeAndGuardsNullObjects) {
    MessageBoxRecorder boxes(platform::MessageResult::Abort);
    namespace api = manager_exports;
    ASSERT_NE(bind<api::CheckVersion>("CheckVersion"), nullptr);
    EXPECT_EQ(bind<api::CheckVersion>("CheckVersion")(), 5);

    bool success = true;
    // Command 700 is not carried out: the text names it and the success flag is cleared.
    EXPECT_STREQ(bind<api::RequestInfo>("RequestInfo")(700, &success), "Command not executed 700");
    EXPECT_FALSE(success);
    // The dispatcher works in the library's own folder.
    const auto logs = platform::listEntries(home_.file("Logs"), ".log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_THAT(readFile(home_.file("Logs/" + logs[0].name)),
                HasSubstr("--- CV session started " + home_.path() + "/"));
    // Null arguments go through the same guard: each entry answers its failure value and shows one
    // box, in call order. The failure answer of MakeSettle is the account text it was given.
    EXPECT_FALSE(bind<api::MakePayment>("MakePayment")(nullptr));
    EXPECT_STREQ(bind<api::MakeSettle>("MakeSettle")(1, "Konto 7", nullptr), "Konto 7");
    EXPECT_FALSE(bind<api::SendOrderInfo>("SendOrderInfo")(nullptr));
    EXPECT_THAT(boxes.texts,
                ElementsAre("** FAIL CV_MASTER *** \r\nMakePayment Exception no payment object",
                            "** FAIL CV_MASTER *** \r\nMakeSettle Exception no success flag",
                            "** FAIL CV_MASTER *** \r\nSendOrderInfo Exception no order"));
}

} // namespace
} // namespace cv::test
