/*
 * Builds a Scenario from the Scenario section of a profile file, key by key, with each missing key
 * keeping the struct's own default. It also names that file in the home folder; the terminal
 * rereads the file at every operation and, through its pauses, at every step.
 */
#include "scenario.h"

#include "cv/home.h"
#include "cv/platform/ascii.h"
#include "cv/platform/profile_file.h"

#include <algorithm>

namespace cv::vim_terminal {

Scenario readScenario(const std::string& path) {
    Scenario scenario;
    const auto file = platform::ProfileText::load(path);
    // A missing or unreadable file gives the defaults untouched: approve at once, with no delay.
    if (!file)
        return scenario;
    const auto text = [&](const char* key, const std::string& fallback) {
        return file->readString(ScenarioSection, key, fallback);
    };
    const auto number = [&](const char* key, std::int32_t fallback) {
        return file->readInteger(ScenarioSection, key, fallback);
    };
    const auto flag = [&](const char* key, bool fallback) {
        return file->readBool(ScenarioSection, key, fallback);
    };

    scenario.connectionLost = flag("ConnectionLost", scenario.connectionLost);
    scenario.interfaceVersion = number("InterfaceVersion", scenario.interfaceVersion);
    scenario.testMode = flag("TestMode", scenario.testMode);
    // A negative DelayMs is clamped to zero, so -50 gives no pause while 250 gives a 250 ms pause
    // before each step.
    scenario.stepDelay = std::chrono::milliseconds(std::max(0, number("DelayMs", 0)));

    scenario.registerResult = number("RegisterResult", scenario.registerResult);
    scenario.registerMessage = text("RegisterMessage", scenario.registerMessage);

    // Outcome is matched without regard to case, and a missing key counts as approve.
    const std::string outcome = text("Outcome", "approve");
    if (platform::asciiEqualNoCase(outcome, "decline"))
        scenario.decline = true;
    else if (!platform::asciiEqualNoCase(outcome, "approve")) {
        // Any other word, e.g. "refund", also declines, and the word is kept so the transaction
        // can log it and put it in its decline text.
        scenario.decline = true;
        scenario.unknownOutcome = outcome;
    }
    scenario.declineCode = number("DeclineCode", scenario.declineCode);
    scenario.declineText = text("DeclineText", scenario.declineText);
    scenario.cardType = text("CardType", scenario.cardType);
    scenario.tip = file->readFloat(ScenarioSection, "Tip", scenario.tip);
    scenario.balance = file->readFloat(ScenarioSection, "Balance", scenario.balance);
    scenario.signature = flag("Signature", scenario.signature);

    scenario.optionKind = number("OptionKind", scenario.optionKind);
    scenario.optionPrompt = text("OptionPrompt", scenario.optionPrompt);
    scenario.optionChoices = text("OptionChoices", scenario.optionChoices);
    scenario.optionContinue = text("OptionContinue", scenario.optionContinue);

    scenario.cancelTooLate = flag("CancelTooLate", scenario.cancelTooLate);

    scenario.settleResult = number("SettleResult", scenario.settleResult);
    scenario.settleMessage = text("SettleMessage", scenario.settleMessage);
    scenario.settleText = text("SettleText", scenario.settleText);
    return scenario;
}

std::string scenarioFilePath() {
    // The file name is appended to the home path as it stands, with no separator added.
    return GetCorvaneHome() + ScenarioFileName;
}

} // namespace cv::vim_terminal
