/*
 * Tests how service codes are stored and checked. A stored value is either
 * `pbkdf2-sha256$<iterations>$<salt>$<hash>` with base64 fields, or the code in clear.
 * `ServiceCodeHash::parse` reads the hashed form and `text()` gives it back exactly.
 * `ServiceCodeHash::of` makes a fresh hash. `serviceCodeMatches` checks an entered code against
 * either form, ignoring case. A value that `looksHashed` but does not parse matches nothing.
 */
#include "cv/config/service_code.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using cv::config::ServiceCodeHash;
using cv::config::serviceCodeMatches;

// Stored forms made by another PBKDF2-HMAC-SHA256 implementation with the salt bytes 0 .. 15:
// an administrator's tool may make them too, so the derivation must be the standard one.
TEST(ServiceCodeHashTest, KnownHashesMatchTheirCodeInAnyCaseAndNothingElse) {
    // Each case holds a stored form, a code that must match it and a near code that must not.
    struct Case {
        const char* stored;
        std::string code;
        std::string otherCode;
    };
    const Case cases[] = {
        {"pbkdf2-sha256$1$AAECAwQFBgcICQoLDA0ODw==$azncPTIKkc5hswyeNNRd/9tu9QNMj5CX3ELpcwF8QXk=",
         "asdfgh", "ASDFGJ"},
        {"pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw==$cjOwry4ZRZOGxekUXRcnRjmlvkaBuhVkExzDbWE9XNs=",
         "AsDfGh", "ASDFG"},
        // A code longer than the hash's block is hashed first to make the key.
        {"pbkdf2-sha256$2$AAECAwQFBgcICQoLDA0ODw==$21/TEItw2mb+Vh85BCH6AKMKozLHqvpsgXeccUmVlfU=",
         std::string(70, 'z'), std::string(71, 'Z')},
    };
    // Every case is checked twice: through a parsed `ServiceCodeHash` and through
    // `serviceCodeMatches` on the raw text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto hash = ServiceCodeHash::parse(c.stored);
        ASSERT_TRUE(hash);
        // Parsing keeps the stored spelling, so writing back an unchanged hash reproduces it byte
        // for byte.
        EXPECT_EQ(hash->text(), c.stored);
        EXPECT_TRUE(hash->matches(c.code));
        EXPECT_FALSE(hash->matches(c.otherCode));
        EXPECT_TRUE(serviceCodeMatches(c.stored, c.code));
        EXPECT_FALSE(serviceCodeMatches(c.stored, c.otherCode));
        // An empty entry never matches, even against a valid hash.
        EXPECT_FALSE(serviceCodeMatches(c.stored, ""));
    }
}

TEST(ServiceCodeHashTest, AFreshHashReadsBackAndHoldsNeitherTheCodeNorASaltUsedBefore) {
    const std::string first = ServiceCodeHash::of("qwerty").text();
    const std::string second = ServiceCodeHash::of("QWERTY").text();
    // Sixteen salt bytes take 22 base64 characters plus "==", and a 32-byte SHA-256 output takes
    // 43 plus "=". Group 1 captures the salt.
    const std::regex form(R"(pbkdf2-sha256\$)" +
                          std::to_string(ServiceCodeHash::defaultIterations) +
                          R"(\$([A-Za-z0-9+/]{22}==)\$[A-Za-z0-9+/]{43}=)");
    std::smatch firstParts;
    std::smatch secondParts;
    ASSERT_TRUE(std::regex_match(first, firstParts, form)) << first;
    ASSERT_TRUE(std::regex_match(second, secondParts, form)) << second;
    // Both codes are equal ignoring case, so only a fresh random salt can make the two texts
    // differ.
    EXPECT_NE(firstParts[1], secondParts[1]); // the salts
    // Neither spelling of the code may appear in the stored text.
    EXPECT_EQ(first.find("QWERTY"), std::string::npos);
    EXPECT_EQ(first.find("qwerty"), std::string::npos);

    // A freshly made text parses back unchanged and reports the default iteration count.
    const auto read = ServiceCodeHash::parse(first);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text(), first);
    EXPECT_EQ(read->iterations(), ServiceCodeHash::defaultIterations);
    // Either hash accepts any casing of the code, but rejects a changed letter or an added one.
    for (const std::string& stored : {first, second}) {
        EXPECT_TRUE(serviceCodeMatches(stored, "QWERTY"));
        EXPECT_TRUE(serviceCodeMatches(stored, "qWeRtY"));
        EXPECT_FALSE(serviceCodeMatches(stored, "QWERTZ"));
        EXPECT_FALSE(serviceCodeMatches(stored, "QWERTYU"));
        // The stored text itself is no code.
        EXPECT_FALSE(serviceCodeMatches(stored, stored));
    }
}

// The valid value reuses the salt and hash of the 1000-iteration known case. It is confirmed
// first, so each malformed variant below differs from a working value by one defect.
TEST(ServiceCodeHashTest, AStoredValueThatIsNotExactlyTheWrittenFormOpensNothing) {
    const std::string salt = "AAECAwQFBgcICQoLDA0ODw==";
    const std::string hash = "cjOwry4ZRZOGxekUXRcnRjmlvkaBuhVkExzDbWE9XNs=";
    const std::string valid = "pbkdf2-sha256$1000$" + salt + "$" + hash;
    ASSERT_TRUE(serviceCodeMatches(valid, "ASDFGH"));
    // The last entry passes its length, 44, so the embedded NUL stays inside the salt instead of
    // ending the string.
    const std::string malformed[] = {
        "pbkdf2-sha256$",
        "pbkdf2-sha256$1000$" + salt,
        "pbkdf2-sha256$1000$" + salt + "$",
        valid + "$",
        valid + "$extra",
        "pbkdf2-sha256$$" + salt + "$" + hash,
        "pbkdf2-sha256$0$" + salt + "$" + hash,
        "pbkdf2-sha256$-1000$" + salt + "$" + hash,
        "pbkdf2-sha256$+1000$" + salt + "$" + hash,
        "pbkdf2-sha256$01000$" + salt + "$" + hash,
        "pbkdf2-sha256$1000 $" + salt + "$" + hash,
        "pbkdf2-sha256$1e3$" + salt + "$" + hash,
        // More work than a check may take, also where the number overflows.
        "pbkdf2-sha256$" + std::to_string(ServiceCodeHash::maxIterations + 1) + "$" + salt + "$" +
            hash,
        "pbkdf2-sha256$4294968296$" + salt + "$" + hash,
        "pbkdf2-sha256$99999999999999999999$" + salt + "$" + hash,
        // Salt and hash: wrong length, no padding, not base64, not the canonical spelling.
        "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0O$" + hash,
        "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw$" + hash,
        "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0OD!==$" + hash,
        "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODx==$" + hash,
        "pbkdf2-sha256$1000$" + salt + "$" + hash.substr(0, 43),
        "pbkdf2-sha256$1000$" + salt + "$cjOwry4ZRZOGxekUXRcnRjmlvkaBuhVkExzDbWE9XA==",
        "pbkdf2-sha256$1000$" + salt + "$" + hash + "AAAA",
        "pbkdf2-sha256$1000$" + salt + "$cjOwry4ZRZOGxekUXRcnRjmlvkaBuhVkExzDbWE9XNt=",
        std::string("pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0\0Dw==$", 44) + hash,
    };
    for (const std::string& stored : malformed) {
        SCOPED_TRACE(stored);
        // Every malformed value still carries the hashed prefix, so it is treated as hashed and
        // never compared in clear.
        EXPECT_TRUE(ServiceCodeHash::looksHashed(stored));
        // Parsing rejects the value outright, including an iteration count above `maxIterations`
        // or one too large for a 32-bit number.
        EXPECT_FALSE(ServiceCodeHash::parse(stored));
        EXPECT_FALSE(serviceCodeMatches(stored, "ASDFGH"));
        // Never taken as a code in clear either.
        EXPECT_FALSE(serviceCodeMatches(stored, stored));
    }
    // The largest allowed number of iterations is still read.
    EXPECT_TRUE(ServiceCodeHash::parse("pbkdf2-sha256$" +
                                       std::to_string(ServiceCodeHash::maxIterations) + "$" + salt +
                                       "$" + hash));
}

TEST(ServiceCodeHashTest, ACodeStillInClearMatchesIgnoringCaseOnlyInFull) {
    struct Case {
        std::string stored;
        std::string entered;
        bool matches;
    };
    // An empty stored code matches nothing, not even an empty entry. Bytes outside ASCII match
    // when they are identical.
    const Case cases[] = {
        {"QWERTY", "qwerty", true}, {"qwerty", "QWERTY", true},     {"QWERTY", "QWERT", false},
        {"QWERT", "QWERTY", false}, {"QWERTY", "", false},          {"", "", false},
        {"", "QWERTY", false},      {"\xE5\xC4", "\xE5\xC4", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored + " / " + c.entered);
        // None of these values looks hashed, so `serviceCodeMatches` takes the clear-text
        // comparison, which requires the whole code.
        EXPECT_FALSE(ServiceCodeHash::looksHashed(c.stored));
        EXPECT_EQ(serviceCodeMatches(c.stored, c.entered), c.matches);
    }
}

} // namespace
