#pragma once

// The transaction records that the point-of-sale program, the client library, the server, the
// manager and the plug-ins exchange by pointer. Their memory layout is a binary interface
// between separately built modules: docs/abi.md gives it, and the assertions at the end pin it.
// Texts are Windows-1252 bytes in fixed, zero-terminated arrays.

#include "cv/platform/export.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cv {

// Raised by the reporting setters after they stored the cut text.
class CV_EXPORT ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~ConversionError() override;
};

inline constexpr std::int32_t DefaultCurrencyCode = 752;

// ResponseFlags bits.
inline constexpr std::uint8_t FlagResponseVerifySignature = 0x01;
inline constexpr std::uint8_t FlagResponseIsReversal = 0x02;
inline constexpr std::uint8_t FlagResponseDoNotAddAsCardPayment = 0x04;
inline constexpr std::uint8_t FlagRequestSaldo = 0x08;
inline constexpr std::uint8_t FlagRequestLoadAmountToCard = 0x10;
// Set on a failed record whose request reached the terminal, or the payment server, without its
// result: the terminal may have carried it out. The manager clears it before it hands a record
// to a plug-in (docs/abi.md).
inline constexpr std::uint8_t FlagResponseOutcomeUnknown = 0x20;
inline constexpr std::uint8_t FlagInfoIsCoupon = 0x40;
inline constexpr std::uint8_t FlagInfoIsDiscountCoupon = 0x80;
// ResponseFlagsII bits.
inline constexpr std::uint8_t FlagIsMultiPayment = 0x01;

// The beginning of the message of every request whose outcome could not be established, of
// whatever kind: its request reached the terminal, or the payment server, and no outcome came
// back, so the terminal may have carried it out. Bit FlagResponseOutcomeUnknown is set with it.
// The message goes on to name the kind and to say whether repeating the receipt asks for the
// outcome (cv/outcome_unknown.h). Any other false result is a decline or a refusal.
inline constexpr const char* OutcomeUnknownText = "*** OUTCOME UNKNOWN";

// Which text of a record a non-raising store goes to.
enum class ResultText { ResponseMessage, StoreReceipt, CustReceipt };

class CV_EXPORT TBasePayment {
public:
    TBasePayment();
    TBasePayment(const TBasePayment&) = default;
    TBasePayment& operator=(const TBasePayment&) = default;

    // Answered by the implementation of the module that created the object.
    virtual bool IsPayment() const;

    std::int32_t GetPaymentSolutionIndex() const { return PaymentSolutionIndex; }
    void SetPaymentSolutionIndex(std::int32_t value) { PaymentSolutionIndex = value; }
    void SetAmount(double value) { Amount = value; }
    void SetVat(double value) { Vat = value; }
    std::int32_t GetCurrencyCode() const { return CurrencyCode; }
    void SetCurrencyCode(std::int32_t value) { CurrencyCode = value; }
    void SetResponseIsSuccess(bool value) { ResponseIsSuccess = value; }
    void SetResponsePaidAmount(double value) { ResponsePaidAmount = value; }
    void SetAutoApprove(bool value) { AutoApprove = value; }
    void SetResponseEFT(bool value) { ResponseEFT = value; }
    std::uint8_t GetResponseFlags() const { return ResponseFlags; }
    void SetResponseFlags(std::uint8_t value) { ResponseFlags = value; }
    std::uint8_t GetResponseFlagsII() const { return ResponseFlagsII; }
    void SetResponseFlagsII(std::uint8_t value) { ResponseFlagsII = value; }

    std::string GetCashier() const;
    void SetCashier(std::string_view text);
    std::string GetReceiptReference() const;
    void SetReceiptReference(std::string_view text);
    std::string GetAccount() const;
    void SetAccount(std::string_view text);
    std::string GetResponseCardType() const;
    void SetResponseCardType(std::string_view text);
    std::string GetResponseAID() const;
    void SetResponseAID(std::string_view text);
    std::string GetResponseReference() const;
    void SetResponseReference(std::string_view text);
    std::string GetResponseSolutionName() const;
    void SetResponseSolutionName(std::string_view text);
    std::string GetMaxWithdrawErrorMsg() const;
    void SetMaxWithdrawErrorMsg(std::string_view text);

    // Reporting setters: store at most the limit, then raise ConversionError when cut.
    std::string GetResponseMessage() const;
    void SetResponseMessage(std::string_view text);
    std::string GetResponseStoreReceiptTxt() const;
    void SetResponseStoreReceiptTxt(std::string_view text);
    std::string GetResponseCustReceiptTxt() const;
    void SetResponseCustReceiptTxt(std::string_view text);

    // The same stores without raising, for code that writes a result into a record and must
    // not fail half-way. Returns the report the raising setter would have raised with, or an
    // empty text when the text fitted.
    std::string StoreResultText(ResultText which, std::string_view text) noexcept;

    bool GetResponseVerifySignature() const { return ResponseFlags & FlagResponseVerifySignature; }
    void SetResponseVerifySignature(bool on) {
        setBit(ResponseFlags, FlagResponseVerifySignature, on);
    }
    bool GetResponseIsReversal() const { return ResponseFlags & FlagResponseIsReversal; }
    void SetResponseIsReversal(bool on) { setBit(ResponseFlags, FlagResponseIsReversal, on); }
    bool GetResponseDoNotAddAsCardPayment() const {
        return ResponseFlags & FlagResponseDoNotAddAsCardPayment;
    }
    void SetResponseDoNotAddAsCardPayment(bool on) {
        setBit(ResponseFlags, FlagResponseDoNotAddAsCardPayment, on);
    }
    bool GetRequestSaldo() const { return ResponseFlags & FlagRequestSaldo; }
    bool GetRequestLoadAmountToCard() const { return ResponseFlags & FlagRequestLoadAmountToCard; }
    bool GetResponseOutcomeUnknown() const { return ResponseFlags & FlagResponseOutcomeUnknown; }
    void SetResponseOutcomeUnknown(bool on) {
        setBit(ResponseFlags, FlagResponseOutcomeUnknown, on);
    }
    bool GetInfoIsCoupon() const { return ResponseFlags & FlagInfoIsCoupon; }
    bool GetInfoIsDiscountCoupon() const { return ResponseFlags & FlagInfoIsDiscountCoupon; }
    bool GetIsMultiPayment() const { return ResponseFlagsII & FlagIsMultiPayment; }
    void SetIsMultiPayment(bool on) { setBit(ResponseFlagsII, FlagIsMultiPayment, on); }

    // The fields, in layout order. Reserved bytes are named so that the object has no
    // implicit padding and a new object is zero in every byte but its defaults.
    std::int32_t PaymentSolutionIndex = 0;
    std::int32_t PaymentTerminalIndex = 0;
    double Amount = 0;
    double Vat = 0;
    std::int32_t CurrencyCode = DefaultCurrencyCode;
    char Cashier[256] = {};
    char ReceiptReference[256] = {};
    char Account[256] = {};
    bool ResponseIsSuccess = false;
    std::uint8_t Reserved805[3] = {};
    double ResponsePaidAmount = 0;
    char ResponseCardType[256] = {};
    char ResponseAID[256] = {};
    char ResponseMessage[256] = {};
    char ResponseReference[256] = {};
    char ResponseStoreReceiptTxt[1024] = {};
    char ResponseCustReceiptTxt[1024] = {};
    bool AutoApprove = false;
    bool ResponseEFT = true;
    char ResponseSolutionName[256] = {};
    std::uint8_t ResponseFlags = 0;
    std::uint8_t Reserved4147 = 0;
    std::int32_t CurrentProcessStatus = 0;
    std::uint8_t ResponseFlagsII = 0;
    std::uint8_t Reserved4153[3] = {};
    std::int32_t ResponseType = 0;
    std::int32_t MaxWithdraw = 0;
    char MaxWithdrawErrorMsg[256] = {};

protected:
    // The creator frees its own objects through their own type.
    ~TBasePayment() = default;

private:
    static void setBit(std::uint8_t& set, std::uint8_t bit, bool on) {
        set = on ? static_cast<std::uint8_t>(set | bit) : static_cast<std::uint8_t>(set & ~bit);
    }
};

class CV_EXPORT TMakePayment final : public TBasePayment {
public:
    bool IsPayment() const override;
    void SetTip(double value) { Tip = value; }
    void SetCashback(double value) { Cashback = value; }

    std::uint8_t Reserved4420[4] = {};
    double Tip = 0;
    double Cashback = 0;
};

class CV_EXPORT TMakeRefund final : public TBasePayment {
public:
    std::uint8_t Reserved4420[4] = {};
};

// Receipt commands of an order.
inline constexpr std::int32_t ReceiptCheck = 7000;
inline constexpr std::int32_t ReceiptEnd = 7001;
inline constexpr std::int32_t ReceiptStart = 7002;

class CV_EXPORT TCVArticle {
public:
    TCVArticle() = default;
    TCVArticle(const TCVArticle&) = default;
    TCVArticle& operator=(const TCVArticle&) = default;
    virtual ~TCVArticle();

    std::string GetArticleGroup() const;
    void SetArticleGroup(std::string_view text);
    std::string GetVarukod() const;
    void SetVarukod(std::string_view text);
    std::string GetArticleText() const;
    void SetArticleText(std::string_view text);
    std::string GetArticleNo() const;
    void SetArticleNo(std::string_view text);
    std::string GetBarCode() const;
    void SetBarCode(std::string_view text);
    std::string GetKey() const;
    void SetKey(std::string_view text);
    std::string GetDiscountResponse() const;
    void SetDiscountResponse(std::string_view text);

    std::int32_t VaruGrupp = 0;
    char ArticleGroup[256] = {};
    char Varukod[11] = {};
    char ArticleText[151] = {};
    char ArticleNo[51] = {};
    char BarCode[31] = {};
    char Key[51] = {};
    char DiscountResponse[51] = {};
    std::uint8_t Reserved614[2] = {};
    double Quantity = 0;
    double Amount = 0;
    std::int32_t ArticleLineNo = 0;
    std::uint8_t Reserved636[4] = {};
    double Vat = 0;
    double Discount = 0;
    std::uint8_t DiscountType = 0;
    bool IsUpdated = false;
    std::uint8_t Reserved658[6] = {};
};

// The owned list of an order's articles. Other modules read its first fields in place, so
// they are part of the binary interface; only the creator adds, removes or grows.
class CV_EXPORT TCVArticleList {
public:
    TCVArticleList() = default;
    TCVArticleList(const TCVArticleList&) = delete;
    TCVArticleList& operator=(const TCVArticleList&) = delete;
    virtual ~TCVArticleList();

    void Add(TCVArticle* article);
    void Clear(); // frees every article, first to last

    TCVArticle** Items = nullptr;
    std::int32_t Count = 0;
    std::int32_t Capacity = 0;
};

class CV_EXPORT TCVOrder {
public:
    TCVOrder();
    TCVOrder(const TCVOrder&) = delete;
    TCVOrder& operator=(const TCVOrder&) = delete;
    virtual ~TCVOrder();

    void ClearArticles();
    // Starts a new receipt: identifier from the clock, no lines, command ReceiptStart.
    void NewOrder();
    void SetReceiptReference(std::string_view text);
    std::string GetReceiptReference() const;
    void SetInternalReceiptID(std::string_view text);
    std::string GetInternalReceiptID() const;
    // Raises ConversionError after storing the cut text, as the payment record's setter.
    void SetResponseMessage(std::string_view text);
    std::string GetResponseMessage() const;
    std::string StoreResponseMessage(std::string_view text) noexcept;

    // Read in place, so an order of another module works too.
    std::int32_t ArticleCount() const;
    TCVArticle* GetArticle(std::int32_t index) const;
    TCVArticle* AddArticle(std::int32_t lineNumber);

    char InternalReceiptID[256] = {};
    char ReceiptReference[256] = {};
    bool ResponseIsSuccess = false;
    char ResponseMessage[256] = {};
    std::uint8_t Reserved777[7] = {};
    TCVArticleList* Articles = nullptr;
    std::int32_t ReceiptCommand = 0;
    std::int32_t OrderTerminalIndex = 0;
};

// The identifier of a transaction or an order: day, hour, minute, second and milliseconds
// of the local time, "ddhhnnssszz" (10 or 11 digits).
CV_EXPORT std::string TimeStampId();

// The x86-64 layout, pinned for every compiler that includes this header (docs/abi.md).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define CV_PIN(type, field, offset)                                                                \
    static_assert(offsetof(type, field) == (offset), #type "::" #field)
CV_PIN(TBasePayment, PaymentSolutionIndex, 8);
CV_PIN(TBasePayment, PaymentTerminalIndex, 12);
CV_PIN(TBasePayment, Amount, 16);
CV_PIN(TBasePayment, Vat, 24);
CV_PIN(TBasePayment, CurrencyCode, 32);
CV_PIN(TBasePayment, Cashier, 36);
CV_PIN(TBasePayment, ReceiptReference, 292);
CV_PIN(TBasePayment, Account, 548);
CV_PIN(TBasePayment, ResponseIsSuccess, 804);
CV_PIN(TBasePayment, ResponsePaidAmount, 808);
CV_PIN(TBasePayment, ResponseCardType, 816);
CV_PIN(TBasePayment, ResponseAID, 1072);
CV_PIN(TBasePayment, ResponseMessage, 1328);
CV_PIN(TBasePayment, ResponseReference, 1584);
CV_PIN(TBasePayment, ResponseStoreReceiptTxt, 1840);
CV_PIN(TBasePayment, ResponseCustReceiptTxt, 2864);
CV_PIN(TBasePayment, AutoApprove, 3888);
CV_PIN(TBasePayment, ResponseEFT, 3889);
CV_PIN(TBasePayment, ResponseSolutionName, 3890);
CV_PIN(TBasePayment, ResponseFlags, 4146);
CV_PIN(TBasePayment, CurrentProcessStatus, 4148);
CV_PIN(TBasePayment, ResponseFlagsII, 4152);
CV_PIN(TBasePayment, ResponseType, 4156);
CV_PIN(TBasePayment, MaxWithdraw, 4160);
CV_PIN(TBasePayment, MaxWithdrawErrorMsg, 4164);
static_assert(sizeof(TBasePayment) == 4424);
CV_PIN(TMakePayment, Reserved4420, 4420);
CV_PIN(TMakePayment, Tip, 4424);
CV_PIN(TMakePayment, Cashback, 4432);
static_assert(sizeof(TMakePayment) == 4440);
CV_PIN(TMakeRefund, Reserved4420, 4420);
static_assert(sizeof(TMakeRefund) == 4424);

CV_PIN(TCVOrder, InternalReceiptID, 8);
CV_PIN(TCVOrder, ReceiptReference, 264);
CV_PIN(TCVOrder, ResponseIsSuccess, 520);
CV_PIN(TCVOrder, ResponseMessage, 521);
CV_PIN(TCVOrder, Articles, 784);
CV_PIN(TCVOrder, ReceiptCommand, 792);
CV_PIN(TCVOrder, OrderTerminalIndex, 796);
static_assert(sizeof(TCVOrder) == 800);
CV_PIN(TCVArticleList, Items, 8);
CV_PIN(TCVArticleList, Count, 16);
CV_PIN(TCVArticleList, Capacity, 20);
static_assert(sizeof(TCVArticleList) == 24);

CV_PIN(TCVArticle, VaruGrupp, 8);
CV_PIN(TCVArticle, ArticleGroup, 12);
CV_PIN(TCVArticle, Varukod, 268);
CV_PIN(TCVArticle, ArticleText, 279);
CV_PIN(TCVArticle, ArticleNo, 430);
CV_PIN(TCVArticle, BarCode, 481);
CV_PIN(TCVArticle, Key, 512);
CV_PIN(TCVArticle, DiscountResponse, 563);
CV_PIN(TCVArticle, Quantity, 616);
CV_PIN(TCVArticle, Amount, 624);
CV_PIN(TCVArticle, ArticleLineNo, 632);
CV_PIN(TCVArticle, Vat, 640);
CV_PIN(TCVArticle, Discount, 648);
CV_PIN(TCVArticle, DiscountType, 656);
CV_PIN(TCVArticle, IsUpdated, 657);
static_assert(sizeof(TCVArticle) == 664);
#undef CV_PIN
#pragma GCC diagnostic pop

} // namespace cv
