#pragma once

// The boundary between the VIM plug-in and the terminal component KX_VIM: the operations the
// plug-in calls, the report function the component calls back, and the report record it hands
// over. Both sides are built from this one header.

#include "cv/platform/export.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cv::vim {

// The terminal component's class, as the catalogue registers it (an assembly class in KX_VIM.so).
inline constexpr std::string_view kVimComponentClassId = "{8D3C5A10-0019-4C56-9D1F-5C0A7E000019}";
inline constexpr std::string_view kVimComponentClassName = "KX_VIM.VimComponent";

// What a report carries (the Command of a VimReport).
enum class VimReportKind : std::int32_t {
    ReportDisplay = 1,
    ReportInfo = 2,
    ReportLogStatus = 3,
    ReportLogWarning = 4,
    ReportLogError = 5,
    ReportResult = 6,
    ReportResultText = 7,
    ReportStatus = 8,
};
inline constexpr std::int32_t FirstReportKind = 1;
inline constexpr std::int32_t LastReportKind = 8;

// The answer a display report asks of the cashier (OptionKind).
enum class VimOptionKind : std::int32_t {
    OptionNone = 0,
    OptionOneButton = 1,
    OptionTwoButtons = 2,
    OptionChoiceList = 3,
    OptionTextEntry = 4,
};

// The transaction kind of VimPaymentRequest.
enum class VimTransactionKind : std::int32_t {
    KindPayment = 0,
    KindReversal = 1,
    KindBalanceRequest = 2,
    KindLoadCard = 3,
};

// One report, handed to the report function by address. Pointers are native; the component
// keeps everything the record points to alive only until the report function returns. Texts
// are UTF-16, ending at a zero or after their stated length, whichever comes first.
struct VimReport {
    std::int32_t Command = 0;
    std::uint8_t Reserved4[4] = {};
    const char16_t* Text = nullptr;
    std::int32_t TextLength = 0; // in UTF-16 code units; a text is present when above 0
    std::uint8_t Reserved20[4] = {};
    const std::uint8_t* Data = nullptr; // the result block of a Result report
    std::int32_t DataSize = 0;
    std::int32_t OptionKind = 0;
    const char16_t* OptionText = nullptr;
    std::int32_t OptionTextLength = 0;
    std::uint8_t Reserved52[4] = {};
};
static_assert(offsetof(VimReport, Command) == 0);
static_assert(offsetof(VimReport, Text) == 8);
static_assert(offsetof(VimReport, TextLength) == 16);
static_assert(offsetof(VimReport, Data) == 24);
static_assert(offsetof(VimReport, DataSize) == 32);
static_assert(offsetof(VimReport, OptionKind) == 36);
static_assert(offsetof(VimReport, OptionText) == 40);
static_assert(offsetof(VimReport, OptionTextLength) == 48);
static_assert(sizeof(VimReport) == 56);

// The report function: called by the component on any thread, also from inside one of its own
// operations. `context` is the value the plug-in passed with the function; `recordSize` must
// be sizeof(VimReport). Results: 1 taken; 3 a Result report without a proper block; 4 an
// unknown Command; -999 no record or a wrong size; -9999 no dialog to report to.
using VimReportFunction = std::int32_t (*)(void* context, std::int32_t command,
                                           const VimReport* record, std::int32_t recordSize);

inline constexpr std::int32_t ReportTaken = 1;
inline constexpr std::int32_t ReportWithoutBlock = 3;
inline constexpr std::int32_t ReportUnknownCommand = 4;
inline constexpr std::int32_t ReportRecordRefused = -999;
inline constexpr std::int32_t ReportNoDialog = -9999;

// Raised by an operation that the component could not carry out; the message is the
// component's.
class CV_EXPORT VimComponentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~VimComponentError() override;
};

// The component's operations, in the order of its interface. Every operation raises
// VimComponentError when it fails; an int32 result is the component's own answer (1 = accepted
// where the plug-in looks at it). Texts are UTF-16.
//
// The component is a registered class (platform/component.h): the plug-in obtains the object
// by `kVimComponentClassId` (the running instance registered as active first, else a new one)
// and asks it for this interface by `kInterfaceId`.
class CV_EXPORT IVimComponent {
public:
    static constexpr std::string_view kInterfaceId = "{8D3C5A10-1019-4C56-9D1F-5C0A7E000019}";

    virtual ~IVimComponent();

    virtual std::int32_t VimCloseTerminal() = 0;
    virtual std::int32_t VimGetInterfaceVersion() = 0;
    virtual std::int32_t VimSettle(const std::u16string& account) = 0;
    // `text` is always empty and `value` always 0 from the plug-in; reports flow through
    // `reportFunction` with `context` from this call on.
    virtual std::int32_t VimRegisterTerminal(const std::u16string& text, std::int32_t value,
                                             VimReportFunction reportFunction, void* context,
                                             const std::u16string& registration) = 0;
    virtual std::int32_t VimPaymentRequest(double amount, double vat, double cashback,
                                           std::int32_t reserved, std::int32_t currencyCode,
                                           const std::u16string& receiptReference,
                                           const std::u16string& cashier, VimTransactionKind kind,
                                           const std::u16string& account) = 0;
    virtual std::int32_t VimSendCancelRequest() = 0;
    virtual std::int32_t VimAbort() = 0;
    virtual std::int32_t VimSendResponse(const std::u16string& answer) = 0;
    virtual std::int32_t VimQueryState(std::int32_t code) = 0;
    virtual std::u16string VimGetErrorText(std::int32_t code) = 0;

protected:
    IVimComponent() = default;
    IVimComponent(const IVimComponent&) = default;
    IVimComponent& operator=(const IVimComponent&) = default;
};

} // namespace cv::vim
