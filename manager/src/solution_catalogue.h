#pragma once

#include "payment_solution.h"

#include <cstdint>
#include <string>
#include <string_view>

class QDate;

namespace cv {
class TRWHandleLogFile;
}

namespace cv::manager {

// The catalogue of payment-solution kinds 1 to 20: what serves each kind and what it supports.

struct KindDependency {
    std::string_view fileName; // empty: the kind needs no component
    std::string_view guid;     // type-library id (registration 1) or class id (2)
    std::uint8_t registration = 0;
};

struct SolutionKindEntry {
    int kind = 0;
    std::string_view typeName;
    std::string_view libraryName; // the plug-in in the home folder
    KindDependency dependency;
    bool hasClass = false;        // configurable; the other kinds load as kind 0
    bool eft = false;             // ResponseEFT before the plug-in call
    bool nonCard = false;         // ResponseDoNotAddAsCardPayment
    bool saldo = false;           // balance requests accepted
    bool addValue = false;        // add-value requests accepted
    bool receiptSolution = false; // may answer information command 201
};

// The entry of a kind; kind 0 (no type name, no plug-in) for any number outside 1 to 20.
const SolutionKindEntry& CatalogueEntry(int kind);

// The solution of one kind with nothing beyond the base and the settings table.
template <int Kind> class TKindSolution final : public TPaymentSolution {
public:
    explicit TKindSolution(const std::string& configPath) : TPaymentSolution(configPath, Kind) {}
};

using TPaymentSolutionSEQR = TKindSolution<8>;
using TPaymentSolutionSamportV1 = TKindSolution<9>;
using TPaymentSolutionRoomDebit = TKindSolution<10>;
using TPaymentSolutionClearOn = TKindSolution<11>;
using TPaymentSolutionRetain24 = TKindSolution<12>;
using TPaymentSolutionQliro = TKindSolution<14>;
using TPaymentSolutionExternal = TKindSolution<15>;
using TPaymentSolutionVelmorCoupons = TKindSolution<16>;
using TPaymentSolutionResurs = TKindSolution<17>;
using TPaymentSolutionNorvale = TKindSolution<18>;
using TPaymentSolutionVIM = TKindSolution<19>;
using TPaymentSolutionWestPay = TKindSolution<20>;

// A terminal whose ComPort holds either a serial port name or, over the network, its address,
// a colon and the port (kinds 2 and 5).
class TComPortSolution : public TPaymentSolution {
public:
    const std::string& ComPort() const { return Settings().Text("ComPort"); }
    // Blanks removed.
    void SetComPort(const std::string& value);

    // The part before the first ':'; all of ComPort when it has no ':' but a '.'; else the
    // kind's example address.
    std::string GetAddress() const;
    // Empty without a ':'; else up to eight characters after it as a decimal number, or the
    // kind's usual port when they are no whole number.
    std::string GetPort() const;
    // Replaces ComPort (a port included) with the address without blanks.
    void SetAddress(const std::string& address);
    // Replaces the port; an empty port or "0" leaves the address alone.
    void SetPort(const std::string& port);

protected:
    TComPortSolution(const std::string& configPath, int kind, std::string_view exampleAddress,
                     std::string_view usualPort);

private:
    std::string_view exampleAddress_;
    std::string_view usualPort_;
};

// `comPort` with its port replaced by `port` (blanks removed); an empty port or "0" leaves the
// address alone.
std::string ComPortWithPort(std::string_view comPort, std::string_view port);

class TPaymentSolutionPoint final : public TComPortSolution {
public:
    explicit TPaymentSolutionPoint(const std::string& configPath);
    // Protocol 3, "Paypoint over ethernet".
    bool IsEthernet() const;
};

class TPaymentSolutionNets final : public TPaymentSolution {
public:
    // "Verify Signature" is on when the manager's language is Danish.
    explicit TPaymentSolutionNets(const std::string& configPath);
    // After the keys: a Protocol of 0 is decided by ComPort, then EnsureBaxiIni.
    bool LoadSaveSettings(bool load, platform::ProfileFile& ini,
                          const std::string& section) override;
    // The outside Nets integration needs "BAXI.INI" beside the configuration: made from
    // "BAXI.INI.default" when missing, else the solution's error is set.
    void EnsureBaxiIni();
};

class TPaymentSolutionSamport final : public TComPortSolution {
public:
    explicit TPaymentSolutionSamport(const std::string& configPath);
    // Collects the component's log files (CollectComponentLog) after unloading the plug-in.
    ~TPaymentSolutionSamport() override;

    // ComPort holds a dotted address (its first '.' not the first character).
    bool IsNetwork() const;
    // 2 over the network, else 1.
    int GetProtocol() const;

    // The component keeps daily logs "Log_yyyy-MM-dd.txt" beside the configuration or the
    // program. Today's is copied to `logFolder` as "Log_yyyy-MM-dd_Bambora.log"; older ones are
    // copied likewise and then deleted. What was done goes to `log` as one INFO entry. Never
    // throws.
    void CollectComponentLog(TRWHandleLogFile& log, const QDate& today) noexcept;

    // The manager's log while the dispatcher exists; without it nothing is collected.
    static void SetComponentLogTarget(TRWHandleLogFile* log);
};

} // namespace cv::manager
