/*
 * Maps each solution kind number (0 to 20) to its catalogue entry and creates solution objects by
 * kind or type name, then implements the classes for serial or network terminals, Nets and
 * Bambora. The table kindRows, indexed by kind, together with the flag lists in buildCatalogue,
 * yields the catalogue once at static initialisation, and CatalogueEntry and both factories read
 * it. Terminal classes keep a serial port name, a bare address or "address:port" in the single
 * ComPort setting, and split or rebuild it on each access. All Bambora solutions share one log
 * target, set through SetComponentLogTarget; when one is destroyed, it copies the component's
 * daily logs into that target's folder.
 */
#include "solution_catalogue.h"

#include "solution_dependencies.h"

#include "cv/home.h"
#include "cv/language_binding.h"
#include "cv/log_file.h"
#include "cv/platform/file_bytes.h"
#include "cv/platform/files.h"
#include "cv/platform/library.h"

#include <QDate>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>

namespace cv::manager {

namespace {

// Short aliases for the two dependency types used in the table rows.
constexpr std::uint8_t typeLibrary = kDependencyTypeLibrary;
constexpr std::uint8_t assemblyClass = kDependencyAssemblyClass;

// One row of kindRows: the plug-in name, the component it depends on (empty for none), and whether
// CreateSolutionOfKind has a class of its own for the kind.
struct KindRow {
    const char* libraryName;
    KindDependency dependency;
    bool hasClass;
};

// Plug-ins and components keep their catalogue names with ".so". The component identifiers are
// our own; a component registers under the same one.
constexpr std::array<KindRow, 21> kindRows{{
    {"", {}, false},
    {"ZN_Babs.so", {}, false},
    {"CV_PayPoint.so",
     {"paypointAPI.so", "{8D3C5A10-0002-4C56-9D1F-5C0A7E000002}", typeLibrary},
     true},
    {"ZN_PayZone.so", {}, false},
    {"CV_Nets.so", {"KX_Nets.so", "{8D3C5A10-0004-4C56-9D1F-5C0A7E000004}", assemblyClass}, true},
    {"CV_Samport.so",
     {"KX_Samport.so", "{8D3C5A10-0005-4C56-9D1F-5C0A7E000005}", assemblyClass},
     true},
    {"ZN_WESTINT.so", {}, false},
    {"ZN_PayPointBPTI.so", {}, false},
    {"ZN_SEQR.so", {}, true},
    {"ZN_SamportV1.so", {}, true},
    {"CV_RoomDebit.so",
     {"KX_RoomDebit.so", "{8D3C5A10-0010-4C56-9D1F-5C0A7E000010}", assemblyClass},
     true},
    {"CV_ClearOn.so",
     {"KX_ClearOn.so", "{8D3C5A10-0011-4C56-9D1F-5C0A7E000011}", assemblyClass},
     true},
    {"CV_Retain24.so",
     {"KX_Retain24.so", "{8D3C5A10-0012-4C56-9D1F-5C0A7E000012}", assemblyClass},
     true},
    {"CV_Swish.so", {}, false},
    {"CV_Qliro.so", {"KX_Qliro.so", "{8D3C5A10-0014-4C56-9D1F-5C0A7E000014}", assemblyClass}, true},
    {"CV_Extern.so", {}, true},
    {"CV_Coupons.so",
     {"KX_Coupons.so", "{8D3C5A10-0016-4C56-9D1F-5C0A7E000016}", assemblyClass},
     true},
    {"CV_Resurs.so",
     {"KX_Resurs.so", "{8D3C5A10-0017-4C56-9D1F-5C0A7E000017}", assemblyClass},
     true},
    {"CV_Norvale.so",
     {"KX_Norvale.so", "{8D3C5A10-0018-4C56-9D1F-5C0A7E000018}", assemblyClass},
     true},
    {"CV_VIM.so", {"KX_VIM.so", "{8D3C5A10-0019-4C56-9D1F-5C0A7E000019}", assemblyClass}, true},
    {"CV_Westpay.so",
     {"KX_WESTPAY.so", "{8D3C5A10-0020-4C56-9D1F-5C0A7E000020}", assemblyClass},
     true},
}};

// A constexpr linear search that turns the kind lists in buildCatalogue into flags.
constexpr bool among(int kind, std::initializer_list<int> kinds) {
    for (const int k : kinds)
        if (k == kind)
            return true;
    return false;
}

// Array position is the kind, so kindRows and SolutionTypeNames must both be in kind order with at
// least 21 entries. For example, kind 12 comes out with eft false but nonCard, saldo and addValue
// true, while kind 4 gets eft, saldo and addValue.
std::array<SolutionKindEntry, 21> buildCatalogue() {
    std::array<SolutionKindEntry, 21> entries;
    for (int kind = 0; kind < static_cast<int>(entries.size()); ++kind) {
        const KindRow& row = kindRows[kind];
        entries[kind] = SolutionKindEntry{
            .kind = kind,
            .typeName = SolutionTypeNames[kind],
            .libraryName = row.libraryName,
            .dependency = row.dependency,
            .hasClass = row.hasClass,
            .eft = !among(kind, {0, 8, 12}),
            .nonCard = among(kind, {0, 8, 10, 11, 12, 13, 14, 16, 17, 18}),
            .saldo = among(kind, {4, 11, 12, 16, 17, 18}),
            .addValue = among(kind, {4, 12, 18}),
            .receiptSolution = among(kind, {10, 11, 14, 17}),
        };
    }
    return entries;
}

// Built during static initialisation; every lookup below reads this one array.
const std::array<SolutionKindEntry, 21> catalogue = buildCatalogue();

// Example device addresses offered for a network terminal that has none yet.
constexpr std::string_view pointExampleAddress = "192.168.1.100";
constexpr std::string_view samportExampleAddress = "192.168.1.200";

// Shared by every Samport solution; while it is null, destructors collect no logs.
TRWHandleLogFile* componentLogTarget = nullptr;

// Compares byte by byte in lowercase; the unsigned char cast keeps std::tolower defined for bytes
// above 127. A text shorter than the prefix never matches.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

// Any kind outside 0 to 20, negative included, falls back to entry 0, so callers always receive an
// entry.
const SolutionKindEntry& CatalogueEntry(int kind) {
    return kind >= 0 && kind < static_cast<int>(catalogue.size()) ? catalogue[kind] : catalogue[0];
}

std::unique_ptr<TPaymentSolution> CreateSolutionOfKind(int kind, const std::string& configPath) {
    // A kind whose row has hasClass false (such as 13), or an out-of-range kind, reaches the
    // default case and gets a plain TPaymentSolution built from the path alone.
    switch (CatalogueEntry(kind).hasClass ? kind : 0) {
    case 2:
        return std::make_unique<TPaymentSolutionPoint>(configPath);
    case 4:
        return std::make_unique<TPaymentSolutionNets>(configPath);
    case 5:
        return std::make_unique<TPaymentSolutionSamport>(configPath);
    case 8:
        return std::make_unique<TPaymentSolutionSEQR>(configPath);
    case 9:
        return std::make_unique<TPaymentSolutionSamportV1>(configPath);
    case 10:
        return std::make_unique<TPaymentSolutionRoomDebit>(configPath);
    case 11:
        return std::make_unique<TPaymentSolutionClearOn>(configPath);
    case 12:
        return std::make_unique<TPaymentSolutionRetain24>(configPath);
    case 14:
        return std::make_unique<TPaymentSolutionQliro>(configPath);
    case 15:
        return std::make_unique<TPaymentSolutionExternal>(configPath);
    case 16:
        return std::make_unique<TPaymentSolutionVelmorCoupons>(configPath);
    case 17:
        return std::make_unique<TPaymentSolutionResurs>(configPath);
    case 18:
        return std::make_unique<TPaymentSolutionNorvale>(configPath);
    case 19:
        return std::make_unique<TPaymentSolutionVIM>(configPath);
    case 20:
        return std::make_unique<TPaymentSolutionWestPay>(configPath);
    default:
        return std::make_unique<TPaymentSolution>(configPath);
    }
}

std::unique_ptr<TPaymentSolution> CreateSolutionOfTypeName(const std::string& typeName,
                                                           const std::string& configPath) {
    // Only kinds with a class are searched, so the type name of a class-less kind answers null
    // rather than a base solution.
    for (const SolutionKindEntry& entry : catalogue)
        if (entry.hasClass && entry.typeName == typeName)
            return CreateSolutionOfKind(entry.kind, configPath);
    return nullptr;
}

// --- Serial or network terminals -------------------------------------------------------------

TComPortSolution::TComPortSolution(const std::string& configPath, int kind,
                                   std::string_view exampleAddress, std::string_view usualPort)
    : TPaymentSolution(configPath, kind), exampleAddress_(exampleAddress), usualPort_(usualPort) {}

void TComPortSolution::SetComPort(const std::string& value) {
    Settings().SetText("ComPort", value);
}

// Example: "host.lan:1337" gives "host.lan". A value with a dot but no colon is returned whole,
// and one with neither, such as "COM3", gives the kind's example address.
std::string TComPortSolution::GetAddress() const {
    const std::string& comPort = ComPort();
    const auto colon = comPort.find(':');
    if (colon != std::string::npos)
        return comPort.substr(0, colon);
    if (comPort.find('.') != std::string::npos)
        return comPort;
    return std::string(exampleAddress_);
}

// Without a colon the answer is empty. Up to 8 characters after the colon must parse completely as
// an int, so ":09500" gives "9500" (the parse drops the leading zero), while ":" or ":95x" gives
// the kind's usual port.
std::string TComPortSolution::GetPort() const {
    const std::string& comPort = ComPort();
    const auto colon = comPort.find(':');
    if (colon == std::string::npos)
        return {};
    const std::string digits = comPort.substr(colon + 1, 8);
    int port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::string(usualPort_);
    return std::to_string(port);
}

// Replaces the whole ComPort and so drops any port; to set both, call SetPort after this.
void TComPortSolution::SetAddress(const std::string& address) {
    SetComPort(address);
}

void TComPortSolution::SetPort(const std::string& port) {
    SetComPort(ComPortWithPort(ComPort(), port));
}

// Keeps everything before the first colon (all of comPort when it has none) and appends the port
// as WithoutBlanks returns it, unless that is empty or "0". Example: "host:1" with port "2000"
// gives "host:2000"; with port "0" it gives "host".
std::string ComPortWithPort(std::string_view comPort, std::string_view port) {
    std::string result(comPort.substr(0, comPort.find(':')));
    const std::string bare = WithoutBlanks(port);
    if (!bare.empty() && bare != "0")
        result += ":" + bare;
    return result;
}

TPaymentSolutionPoint::TPaymentSolutionPoint(const std::string& configPath)
    : TComPortSolution(configPath, 2, pointExampleAddress, "9500") {}

// Only Protocol value 3 counts as Ethernet; any other value, including a missing one read as
// whatever Integer answers, does not.
bool TPaymentSolutionPoint::IsEthernet() const {
    return Settings().Integer("Protocol") == 3;
}

// --- Nets ------------------------------------------------------------------------------------

TPaymentSolutionNets::TPaymentSolutionNets(const std::string& configPath)
    : TPaymentSolution(configPath, 4) {
    // The default depends on the interface language when the object is constructed.
    Settings().SetBoolean("Verify Signature", CurrentLanguage() == "DA");
}

bool TPaymentSolutionNets::LoadSaveSettings(bool load, platform::ProfileFile& ini,
                                            const std::string& section) {
    // The base class reads or writes the section first. The migration below runs only after a
    // load, and this method answers true in both directions.
    TPaymentSolution::LoadSaveSettings(load, ini, section);
    if (!load)
        return true;
    SolutionSettings& settings = Settings();
    // On load, Protocol 0 is rewritten. A ComPort without "COM" becomes protocol 3 with
    // DeviceString and ComPort cleared; one containing "COM" becomes protocol 1. The search is
    // case-sensitive, so "com1" takes the first branch.
    if (settings.Integer("Protocol") == 0) {
        if (settings.Text("ComPort").find("COM") == std::string::npos) {
            settings.SetInteger("Protocol", 3);
            settings.SetText("DeviceString", "");
            settings.SetText("ComPort", "");
        } else {
            settings.SetInteger("Protocol", 1);
        }
    }
    // Runs on every load, so a missing BAXI.INI is restored or reported each time the settings are
    // read.
    EnsureBaxiIni();
    return true;
}

void TPaymentSolutionNets::EnsureBaxiIni() {
    const std::string folder = GetFolder();
    // The lookups ignore case, but a renamed file is always written as "BAXI.INI", joined to the
    // folder string without adding a separator.
    if (platform::findEntryIgnoringCase(folder, "BAXI.INI"))
        return;
    if (const auto fallback = platform::findEntryIgnoringCase(folder, "BAXI.INI.default")) {
        std::error_code ignored; // a failed rename is not reported
        std::filesystem::rename(*fallback, folder + "BAXI.INI", ignored);
        return;
    }
    // The solution carries this error only when neither file was found.
    SetError("*** ERROR BAXI.INI MISSING ***");
}

// --- Bambora ---------------------------------------------------------------------------------

TPaymentSolutionSamport::TPaymentSolutionSamport(const std::string& configPath)
    : TComPortSolution(configPath, 5, samportExampleAddress, "1337") {}

TPaymentSolutionSamport::~TPaymentSolutionSamport() {
    // Unload runs before the copy, and logs are collected only when a target has been set.
    Unload();
    if (componentLogTarget)
        CollectComponentLog(*componentLogTarget, QDate::currentDate());
}

void TPaymentSolutionSamport::SetComponentLogTarget(TRWHandleLogFile* log) {
    // Stored in the file-wide pointer, so it applies to every Samport solution, including ones
    // created earlier.
    componentLogTarget = log;
}

// A dot anywhere but the first character counts as a network address; ".x" and "COM3" both count
// as serial.
bool TPaymentSolutionSamport::IsNetwork() const {
    const auto dot = ComPort().find('.');
    return dot != std::string::npos && dot != 0;
}

int TPaymentSolutionSamport::GetProtocol() const {
    return IsNetwork() ? 2 : 1;
}

void TPaymentSolutionSamport::CollectComponentLog(TRWHandleLogFile& log,
                                                  const QDate& today) noexcept {
    try {
        // Drops the 4-character "Log_" prefix and the last 4 characters. For example, an
        // 18-character name yields the 10 characters from position 4.
        const auto dateOf = [](const std::string& logName) {
            // "Log_yyyy-MM-dd.txt" -> "yyyy-MM-dd"
            return logName.substr(4, logName.size() - 8);
        };
        const std::string name =
            "Log_" + today.toString(QStringLiteral("yyyy-MM-dd")).toStdString() + ".txt";
        // Only the folders of this installation: the current folder may be anyone's.
        std::string sourceFolder;
        // The solution's folder is tried before the program's, and the first one holding today's
        // log becomes the source for every copy below. Without today's log nothing is copied,
        // deleted or logged.
        for (const std::string& folder :
             {GetFolder(), platform::folderOf(platform::programPath())}) {
            if (platform::fileExists(folder + name)) {
                sourceFolder = folder;
                break;
            }
        }
        if (sourceFolder.empty())
            return;
        const std::string targetFolder = log.GetLogDir();
        // Writes the bytes to Log_<date>_Bambora.log in the log folder with mode 0640, replacing
        // any earlier copy; answers false when either the read or the write fails.
        const auto copyToLogs = [&](const std::string& logName) {
            const auto bytes = platform::readFileBytes(sourceFolder + logName);
            return bytes &&
                   platform::replaceFileAtomically(
                       targetFolder + "Log_" + dateOf(logName) + "_Bambora.log", *bytes, 0640);
        };
        std::string report = "Copy " + name + "\n" + sourceFolder + name + "\n" + targetFolder +
                             "Log_" + dateOf(name) + "_Bambora.log";
        if (!copyToLogs(name))
            report += "\n*** FAIL Copy " + sourceFolder + name;
        for (const platform::FolderEntry& entry : platform::listEntries(sourceFolder, ".txt")) {
            const std::string& found = entry.name;
            // Only files whose names start with "Log_20", in any case, are handled; other .txt
            // files are left alone.
            if (entry.isDirectory || !startsWithIgnoringCase(found, "Log_20"))
                continue;
            const std::string path = sourceFolder + found;
            std::error_code error;
            const auto size = std::filesystem::file_size(path, error);
            const std::string sizeText = error ? "?" : std::to_string(size);
            // Today's file was already copied above, so here its size is only reported and it is
            // never deleted.
            if (found == name) {
                report += "\nCurrent " + found + " Size " + sizeText;
            } else if (!copyToLogs(found)) {
                // Kept: it would be lost otherwise.
                report += "\n*** FAIL Copy " + path;
            } else if (platform::removeFile(path)) {
                // A file is deleted only after its copy succeeded.
                report += "\nDelete " + path + " Size " + sizeText;
            } else {
                report += "\n*** FAIL Delete " + path;
            }
        }
        // One info block, under the solution's type name, records every copy, deletion and
        // failure.
        log.InfoBlock(GetTypeName(), report);
    } catch (...) {
        // An unload never fails because of the component's logs.
    }
}

} // namespace cv::manager
