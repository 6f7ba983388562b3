/*
 * Implements the fixed-size text fields and owned lists of the payment, article and order records.
 * Text fields are zero-terminated char arrays read by getText and written by putText, which cuts
 * at N - 1 characters. The result-text fields instead report a cut through StoreResultText, and
 * their setters turn that report into a ConversionError. TCVArticleList owns the articles it holds
 * and deletes them in Clear; TCVOrder owns its list, and NewOrder gives an order a fresh
 * time-based internal id.
 */
#include "cv/records.h"

#include "cv/platform/clock.h"
#include "cv/transaction_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace cv {

namespace {

template <std::size_t N> std::string getText(const char (&field)[N]) {
    const void* zero = std::memchr(field, 0, N);
    // A field with no zero byte is read to its full length N, so a 10-byte field filled by
    // SetReceiptReference reads back as 10 characters.
    const std::size_t length = zero ? static_cast<const char*>(zero) - field : N;
    return std::string(field, length);
}

// Stores at most N - 1 characters and a zero; returns whether the text was cut.
template <std::size_t N> bool putText(char (&field)[N], std::string_view text) {
    // N - 1 leaves room for the end mark: 12 characters put into char[10] store 9 and return true.
    const std::size_t length = std::min(text.size(), N - 1);
    // Skipping the copy for empty text keeps memcpy from being given the data pointer of an empty
    // view, which may be null.
    if (length > 0)
        std::memcpy(field, text.data(), length);
    field[length] = '\0';
    return text.size() > N - 1;
}

// The first %d receives the length of the text, the second the field's limit.
const char* const kResponseResultOverflow =
    "%d exceeds the maximum (%d) characters in Response Result, result is truncated! ";
const char* const kReceiptOverflow =
    "%d exceeds the maximum (%d) characters in Store receipt, result is truncated! ";

std::string overflowReport(const char* format, std::size_t length, std::size_t limit) {
    char text[160];
    // The lengths are cast to int to match %d; snprintf cuts the report to the 160-byte buffer.
    std::snprintf(text, sizeof text, format, static_cast<int>(length), static_cast<int>(limit));
    return text;
}

template <std::size_t N>
std::string putReporting(char (&field)[N], std::string_view text, const char* format) noexcept {
    // An empty string means the text fit. A 300-character text put into a 256-byte field gives
    // "300 exceeds the maximum (255) characters ...".
    return putText(field, text) ? overflowReport(format, text.size(), N - 1) : std::string();
}

void raiseIfReported(const std::string& report) {
    if (!report.empty())
        throw ConversionError(report);
}

} // namespace

ConversionError::~ConversionError() = default;

TBasePayment::TBasePayment() = default;

// The base record is not a payment; TMakePayment fields are reached by a cast only after this
// returns true.
bool TBasePayment::IsPayment() const {
    return false;
}
bool TMakePayment::IsPayment() const {
    return true;
}

// These setters cut silently at the field size, unlike the result-text setters, which throw.
#define CV_TEXT_ACCESSORS(Class, Field)                                                            \
    std::string Class::Get##Field() const {                                                        \
        return getText(Field);                                                                     \
    }                                                                                              \
    void Class::Set##Field(std::string_view text) {                                                \
        putText(Field, text);                                                                      \
    }

CV_TEXT_ACCESSORS(TBasePayment, Cashier)
CV_TEXT_ACCESSORS(TBasePayment, Account)
CV_TEXT_ACCESSORS(TBasePayment, ResponseCardType)
CV_TEXT_ACCESSORS(TBasePayment, ResponseAID)
CV_TEXT_ACCESSORS(TBasePayment, ResponseReference)
CV_TEXT_ACCESSORS(TBasePayment, ResponseSolutionName)
CV_TEXT_ACCESSORS(TBasePayment, MaxWithdrawErrorMsg)
CV_TEXT_ACCESSORS(TCVArticle, ArticleGroup)
CV_TEXT_ACCESSORS(TCVArticle, Varukod)
CV_TEXT_ACCESSORS(TCVArticle, ArticleText)
CV_TEXT_ACCESSORS(TCVArticle, ArticleNo)
CV_TEXT_ACCESSORS(TCVArticle, BarCode)
CV_TEXT_ACCESSORS(TCVArticle, Key)
CV_TEXT_ACCESSORS(TCVArticle, DiscountResponse)
#undef CV_TEXT_ACCESSORS

std::string TBasePayment::GetReceiptReference() const {
    return getText(ReceiptReference);
}

// A receipt reference names a receipt: cut, two receipts could become one. A text the field
// cannot hold fills it to its last byte, without an end mark, so that it reads back longer than
// a reference may be and is refused rather than sent as its first characters.
void TBasePayment::SetReceiptReference(std::string_view text) {
    if (text.size() < sizeof ReceiptReference)
        putText(ReceiptReference, text);
    else
        std::memcpy(ReceiptReference, text.data(), sizeof ReceiptReference);
}

std::string TBasePayment::GetResponseMessage() const {
    return getText(ResponseMessage);
}
std::string TBasePayment::GetResponseStoreReceiptTxt() const {
    return getText(ResponseStoreReceiptTxt);
}
std::string TBasePayment::GetResponseCustReceiptTxt() const {
    return getText(ResponseCustReceiptTxt);
}

std::string TBasePayment::StoreResultText(ResultText which, std::string_view text) noexcept {
    // Each case returns the report for its own field; a value outside the three stores nothing and
    // reports nothing.
    switch (which) {
    case ResultText::ResponseMessage:
        return putReporting(ResponseMessage, text, kResponseResultOverflow);
    case ResultText::StoreReceipt:
        return putReporting(ResponseStoreReceiptTxt, text, kReceiptOverflow);
    case ResultText::CustReceipt:
        return putReporting(ResponseCustReceiptTxt, text, kReceiptOverflow);
    }
    return {};
}

void TBasePayment::SetResponseMessage(std::string_view text) {
    // The cut text is already stored when ConversionError is thrown, so the field keeps its first
    // characters even though the call fails.
    raiseIfReported(StoreResultText(ResultText::ResponseMessage, text));
}
void TBasePayment::SetResponseStoreReceiptTxt(std::string_view text) {
    raiseIfReported(StoreResultText(ResultText::StoreReceipt, text));
}
void TBasePayment::SetResponseCustReceiptTxt(std::string_view text) {
    raiseIfReported(StoreResultText(ResultText::CustReceipt, text));
}

TCVArticle::~TCVArticle() = default;

TCVArticleList::~TCVArticleList() {
    // Every held article is deleted before the pointer array itself is freed.
    Clear();
    delete[] Items;
}

void TCVArticleList::Add(TCVArticle* article) {
    if (Count == Capacity) {
        // Capacity grows from 0 to 8, then doubles to 16, 32 and so on; only the pointers are
        // copied, not the articles.
        const std::int32_t grown = Capacity < 8 ? 8 : Capacity * 2;
        auto* items = new TCVArticle*[grown];
        std::copy(Items, Items + Count, items);
        delete[] Items;
        Items = items;
        Capacity = grown;
    }
    // The list takes ownership of the article; Clear or the destructor deletes it.
    Items[Count++] = article;
}

void TCVArticleList::Clear() {
    for (std::int32_t i = 0; i < Count; ++i)
        delete Items[i];
    // The array and its capacity are kept, so later Adds reuse them.
    Count = 0;
}

TCVOrder::TCVOrder() : Articles(new TCVArticleList) {}

TCVOrder::~TCVOrder() {
    ClearArticles();
    delete Articles;
}

void TCVOrder::ClearArticles() {
    Articles->Clear();
}

void TCVOrder::NewOrder() {
    // The internal id comes from the current time and is cut to the field if longer.
    putText(InternalReceiptID, TimeStampId());
    OrderTerminalIndex = 0;
    ClearArticles();
    ReceiptCommand = ReceiptStart;
}

void TCVOrder::SetReceiptReference(std::string_view text) {
    putText(ReceiptReference, text);
    // An order with no internal id is started here, which clears its articles and sets
    // ReceiptStart, overwriting any command already set.
    if (InternalReceiptID[0] == '\0')
        NewOrder();
}

std::string TCVOrder::GetReceiptReference() const {
    return getText(ReceiptReference);
}
void TCVOrder::SetInternalReceiptID(std::string_view text) {
    putText(InternalReceiptID, text);
}
std::string TCVOrder::GetInternalReceiptID() const {
    return getText(InternalReceiptID);
}
std::string TCVOrder::GetResponseMessage() const {
    return getText(ResponseMessage);
}

std::string TCVOrder::StoreResponseMessage(std::string_view text) noexcept {
    return putReporting(ResponseMessage, text, kResponseResultOverflow);
}

void TCVOrder::SetResponseMessage(std::string_view text) {
    raiseIfReported(StoreResponseMessage(text));
}

// The list may belong to another module: read its fields, call none of its operations.
std::int32_t TCVOrder::ArticleCount() const {
    return Articles ? Articles->Count : 0;
}

TCVArticle* TCVOrder::GetArticle(std::int32_t index) const {
    // Negative or too-large indexes give nullptr instead of reading the array.
    if (index < 0 || index >= ArticleCount())
        return nullptr;
    return Articles->Items[index];
}

TCVArticle* TCVOrder::AddArticle(std::int32_t lineNumber) {
    // The order's list owns the new article; the returned pointer stays valid until the articles
    // are cleared.
    auto* article = new TCVArticle;
    article->ArticleLineNo = lineNumber;
    Articles->Add(article);
    return article;
}

std::string TimeStampId() {
    // Same form as a transaction id, from day of month to milliseconds, so the same text recurs in
    // a later month.
    return transfiles::TransactionIdAt(platform::now());
}

} // namespace cv
