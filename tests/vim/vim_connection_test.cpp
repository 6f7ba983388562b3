// How the dialog reaches the component: the running instance registered as active comes first,
// so the connection test at each configuration load never starts a second terminal; without
// one a new instance is created; either way the failure is told apart.
#include "fake_vim_component.h"
#include "test_support.h"

#include "vim_connection.h"

#include "cv/platform/component.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using cv::vim::IVimComponent;
using cv::vim::RegisteredVimComponent;
using cv::vim::VimComponentError;

// A running component as the terminal's library keeps it while its terminal is registered.
class RunningComponent final : public cv::platform::ComponentObject {
public:
    explicit RunningComponent(bool offersInterface) : offersInterface_(offersInterface) {}
    // The fake terminal is returned only when this object was built with offersInterface true and
    // the requested id is IVimComponent's; any other id, or an object built with false, gets
    // nullptr, which is how the second test provokes the missing-interface failure.
    void* queryInterface(std::string_view interfaceId) override {
        return offersInterface_ && interfaceId == IVimComponent::kInterfaceId
                   ? static_cast<IVimComponent*>(&terminal)
                   : nullptr;
    }
    cv::test::FakeVimComponent terminal;

private:
    bool offersInterface_;
};

// Returns the message of a thrown VimComponentError; other exceptions pass through, and a call
// that returns normally yields "no failure", which contains none of the texts searched for.
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const VimComponentError& error) {
        return error.what();
    }
    return "no failure";
}

TEST(VimConnection, TheActiveInstanceIsUsedAndKeptAliveWhileConnected) {
    auto running = std::make_shared<RunningComponent>(true);
    const unsigned cookie = cv::platform::registerActiveObject(
        cv::vim::kVimComponentClassId,
        std::static_pointer_cast<cv::platform::ComponentObject>(running));
    // Zero would mean the registration failed, and the revoke below needs this cookie.
    ASSERT_NE(cookie, 0u);

    std::shared_ptr<IVimComponent> found = RegisteredVimComponent();
    EXPECT_EQ(found.get(), static_cast<IVimComponent*>(&running->terminal));
    std::weak_ptr<RunningComponent> watch = running;
    // Once the test's pointer is dropped and the registration revoked, only the interface pointer
    // in found can keep the object alive, so its expiry must follow found.reset() and nothing
    // earlier.
    running.reset();
    EXPECT_TRUE(cv::platform::revokeActiveObject(cookie));
    EXPECT_FALSE(watch.expired()) << "the interface keeps its object";
    found.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(VimConnection, FailuresNameTheirCause) {
    // Nothing is registered yet, so the lookup must report that it cannot create an instance.
    EXPECT_NE(
        failureOf([] { RegisteredVimComponent(); }).find("The VIM component cannot be created"),
        std::string::npos);

    auto withoutInterface = std::make_shared<RunningComponent>(false);
    const unsigned cookie =
        cv::platform::registerActiveObject(cv::vim::kVimComponentClassId, withoutInterface);
    EXPECT_NE(failureOf([] { RegisteredVimComponent(); }).find("does not offer its interface"),
              std::string::npos);
    // Revoked so later tests find no active instance.
    cv::platform::revokeActiveObject(cookie);
}

TEST(VimConnection, ConnectsOnceOnDemandAndReleasesOnDisconnect) {
    int made = 0;
    auto terminal = std::make_shared<cv::test::FakeVimComponent>();
    cv::vim::TVIMmain connection([&] {
        ++made;
        return std::shared_ptr<IVimComponent>(terminal);
    });
    EXPECT_FALSE(connection.Connected());
    // Component() connects on demand here, so the Connect below reuses it and the factory runs
    // once.
    EXPECT_EQ(connection.Component().VimGetInterfaceVersion(), 1);
    connection.Connect();
    EXPECT_EQ(made, 1);
    // Two owners: the test's pointer and the connection's copy; Disconnect drops the latter.
    EXPECT_EQ(terminal.use_count(), 2);
    connection.Disconnect();
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(terminal.use_count(), 1);

    // An empty pointer from the factory makes Connect throw instead of holding null.
    cv::vim::TVIMmain nothing([] { return std::shared_ptr<IVimComponent>(); });
    EXPECT_EQ(failureOf([&] { nothing.Connect(); }), "The VIM component is not available");
}

} // namespace
