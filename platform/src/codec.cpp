/*
 * Converts between single-byte text and QString, one byte to one UTF-16 unit. Bytes 0x80..0x9F go
 * through a table, and every other byte keeps its own number; the reverse does the same lookup
 * backwards. A unit or pair with no byte becomes '?'.
 */
#include "cv/platform/codec.h"

#include <array>

namespace cv::platform {

namespace {

// 0x80..0x9F; every other byte is the code point of the same number.
constexpr std::array<char16_t, 32> specialRange = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t codePointOf(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F)
        return specialRange[byte - 0x80];
    return byte;
}

// For example, 0x00E9 becomes byte 0xE9 directly, and the table's entry at index 3 becomes 0x83. A
// lone surrogate matches neither and gives '?'.
char byteOf(char16_t codeUnit) {
    if (codeUnit < 0x80 || (codeUnit >= 0xA0 && codeUnit <= 0xFF))
        return static_cast<char>(codeUnit);
    for (std::size_t i = 0; i < specialRange.size(); ++i)
        if (specialRange[i] == codeUnit)
            return static_cast<char>(0x80 + i);
    return '?';
}

} // namespace

QString fromCp1252(std::string_view bytes) {
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out[i] = QChar(codePointOf(static_cast<unsigned char>(bytes[i])));
    return text;
}

std::string toCp1252(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A surrogate pair is one character beyond 16 bits, so it yields a single '?' rather than
        // two.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            bytes += '?';
            ++i;
            continue;
        }
        bytes += byteOf(c.unicode());
    }
    return bytes;
}

} // namespace cv::platform
