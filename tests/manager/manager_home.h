#pragma once

// A temporary manager home for in-process tests: CV_Master.config, the answering plug-in
// fixture installed under the file names of solution kinds, and a dispatcher on it. Message
// boxes are answered and recorded.

#include "dispatcher.h"

#include "cv/platform/file_bytes.h"
#include "cv/platform/message_box.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace cv::test {

class ManagerHome : public ::testing::Test {
protected:
    ManagerHome() = default;
    // The home made inside `parent`.
    explicit ManagerHome(const std::string& parent) : home_(parent) {}

    // Extern (kind 15) as Index 2, the master; SEQR (kind 8) as Index 5.
    static constexpr const char* TwoSolutions = "[Master]\nPaymentSolutionIndex=2\n"
                                                "StopAndShowErrorMessage=0\n"
                                                "[KX_2_Extern]\nName=Extern\nIndex=2\n"
                                                "PaymentSolutionIndex=15\n"
                                                "[KX_5_SEQR]\nName=SEQR\nIndex=5\n"
                                                "PaymentSolutionIndex=8\n";

    std::string file(const std::string& name) const { return home_.file(name); }
    std::string dir() const { return home_.path() + "/"; }

    // The plug-in fixture under a kind's library name.
    void install(const std::string& libraryName) const {
        const auto bytes = platform::readFileBytes(fixtureFile("answering_plugin.so"));
        if (!bytes || !platform::replaceFileAtomically(file(libraryName), *bytes, 0755))
            throw std::runtime_error("cannot install " + libraryName);
    }
    void config(const std::string& ini) const { writeFile(file("CV_Master.config"), ini); }
    std::string configText() const { return readFile(file("CV_Master.config")); }
    void script(const std::string& lines) const {
        writeFile(file("answering_plugin.ini"), "[Plugin]\n" + lines);
    }
    std::string pluginLog() const { return readFile(file("answering_plugin.log")); }
    void releasePlugin() const { writeFile(file("answering_plugin.release"), ""); }
    std::string managerLog() {
        handler().Log().Flush();
        return readFile(handler().Log().FileName());
    }

    // The two solutions of TwoSolutions with their plug-ins.
    void installTwoSolutions() {
        config(TwoSolutions);
        install("CV_Extern.so");
        install("ZN_SEQR.so");
    }

    manager::dispatch::TTollgateHandler& handler() {
        if (!handler_)
            handler_ = std::make_unique<manager::dispatch::TTollgateHandler>(dir());
        return *handler_;
    }
    void restart() { handler_.reset(); }

    TempDir home_;
    MessageBoxRecorder boxes{platform::MessageResult::Ok};
    std::unique_ptr<manager::dispatch::TTollgateHandler> handler_;
};

} // namespace cv::test
