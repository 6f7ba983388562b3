#pragma once

// What the simulated terminal does, as KX_VIM.ini in the home folder tells it. The file is read
// again at each operation, so a scenario can change between a registration and a payment.

#include <chrono>
#include <cstdint>
#include <string>

namespace cv::vim_terminal {

inline constexpr const char* ScenarioFileName = "KX_VIM.ini";
inline constexpr const char* ScenarioSection = "Scenario";

// Result codes of the blocks the terminal writes, besides a scenario's own decline code.
inline constexpr std::int32_t ResultDone = 1;
inline constexpr std::int32_t ResultCancelled = 3;
inline constexpr std::int32_t ResultAborted = 4;
// An approval the terminal could not put on its journal.
inline constexpr std::int32_t ResultNotJournalled = 6;

struct Scenario {
    // Every operation but closing fails as if the terminal could not be reached.
    bool connectionLost = false;
    std::int32_t interfaceVersion = 1;
    bool testMode = false;
    // Pause before each step of a running operation: a slow terminal.
    std::chrono::milliseconds stepDelay{0};

    std::int32_t registerResult = ResultDone;
    std::string registerMessage = "Terminal registered";

    // Transactions: approved unless declined.
    bool decline = false;
    std::int32_t declineCode = 2;
    std::string declineText = "Declined by the card issuer";
    // An Outcome the terminal does not know; such a scenario declines and says why.
    std::string unknownOutcome;
    std::string cardType = "VISA";
    double tip = 0;     // added to an approved payment's total
    double balance = 0; // the balance a balance request reads
    bool signature = false;

    // A question the terminal asks the cashier before it authorises; none while kind is 0.
    std::int32_t optionKind = 0;
    std::string optionPrompt = "Choose";
    std::string optionChoices;
    // The answer that lets the transaction go on; any other one declines it. Empty: any answer.
    std::string optionContinue;

    // A cancel arrives after the authorisation: refused, and the transaction ends as it would.
    bool cancelTooLate = false;

    std::int32_t settleResult = ResultDone;
    std::string settleMessage = "Settlement done";
    std::string settleText = "Dagsavslut klar";
};

// The scenario of the file; the defaults (approve everything at once) for a missing file or key.
// Texts are Windows-1252, as the profile reader gives them.
Scenario readScenario(const std::string& path);

// KX_VIM.ini in the home folder.
std::string scenarioFilePath();

} // namespace cv::vim_terminal
