/*
 * Checks conversion between single-byte code-page 1252 strings and QString in both directions. It
 * covers mapped letters, the five unassigned bytes, a round trip of all 256 byte values, one
 * question mark per unencodable character, and embedded zero bytes.
 */
#include "cv/platform/codec.h"

#include <gtest/gtest.h>

namespace {

using cv::platform::fromCp1252;
using cv::platform::toCp1252;

TEST(Codec, MapsSwedishLettersAndTheEuroSign) {
    const std::string bytes = "\xE5\xE4\xF6\xC5\xC4\xD6\x80";
    const QString text = QString::fromUtf8("åäöÅÄÖ€");
    EXPECT_EQ(fromCp1252(bytes), text);
    EXPECT_EQ(toCp1252(text), bytes);
}

TEST(Codec, MapsTheUndefinedBytesToControlCharactersOfTheSameNumber) {
    // These bytes have no character in the code page, so each maps to the code point of the same
    // number and back.
    for (unsigned char byte : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
        const std::string bytes(1, static_cast<char>(byte));
        const QString text = fromCp1252(bytes);
        ASSERT_EQ(text.size(), 1);
        EXPECT_EQ(text.at(0).unicode(), byte);
        EXPECT_EQ(toCp1252(text), bytes);
    }
}

TEST(Codec, EveryByteSurvivesARoundTrip) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all += static_cast<char>(byte);
    const QString text = fromCp1252(all);
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(toCp1252(text), all);
}

TEST(Codec, UnmappableCharactersBecomeOneQuestionMarkEach) {
    // Cyrillic, a C1 control the code page uses for a letter, and a character outside the BMP.
    const QString text = QString::fromUtf8("a\xD0\x96") + QChar(0x0080) + QString::fromUtf8("b😀c");
    // The emoji is two UTF-16 units yet still yields a single '?'.
    EXPECT_EQ(toCp1252(text), "a??b?c");
}

TEST(Codec, KeepsEmbeddedZeroBytes) {
    // The length constructor keeps the zero byte that a plain C string would end at.
    const std::string bytes("a\0b", 3);
    EXPECT_EQ(toCp1252(fromCp1252(bytes)), bytes);
}

} // namespace
