#include "cv/receipt_reference.h"
#include "cv/transaction_files.h"

#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

using namespace cv;
using ::testing::EndsWith;
using ::testing::StartsWith;

// The reference the payment server reads from a real request file that the client wrote for the
// till's payment.
std::string throughTheRequestFile(const TMakePayment& till, const std::string& path) {
    platform::ProfileText request;
    transfiles::WritePaymentRequest(request, till, "0912000000", {});
    EXPECT_TRUE(transfiles::SaveTransactionFile(request, path));
    const transfiles::LoadedFile loaded = transfiles::LoadTransactionFile(path);
    EXPECT_TRUE(loaded.ok()) << loaded.reason;
    TMakePayment server;
    transfiles::ReadPaymentRequest(loaded.text, server);
    return server.GetReceiptReference();
}

const std::string Longest(MaxReceiptReferenceLength, 'A');

// The longest reference a record holds, its ends `around`. Appended: for a literal
// plus a text GCC 12 warns of an overlapping copy.
std::string longestWithin(const std::string& around) {
    std::string text = around;
    text += Longest.substr(2 * around.size());
    return text += around;
}

// The client, the manager and the till take a receipt in the form the request file carries it:
// whatever odd text a till gives, the function and the file's own writer and reader agree, and
// the form goes through the file again unchanged, so a decision taken on a reference that came
// through the file never changes by taking its form again. Only what the file carries as it
// stands is sent.
TEST(ReceiptReference, TheFormIsWhatTheRequestFileGivesTheServer) {
    const struct {
        const char* name;
        std::string reference;
        std::string carried;
        bool refused;
    } cases[] = {
        {"plain", "R1", "R1", false},
        {"blanks around", " C3 ", "C3", false},
        {"blanks only", "   ", "", false},
        {"empty", "", "", false},
        {"blanks inside", "P  Q", "P  Q", false},
        {"letter case kept", "r1", "r1", false},
        {"in double quotes", "\"C3\"", "\"C3\"", false},
        {"in single quotes", "'C3'", "'C3'", false},
        // The reader alone takes one pair off each time: the writer's extra pair keeps them.
        {"in two pairs of quotes", "\"\"C3\"\"", "\"\"C3\"\"", false},
        {"quotes inside blanks", " \"C3\" ", " \"C3\" ", false},
        {"blanks inside quotes", "\" C3 \"", "\" C3 \"", false},
        {"quotes that do not match", "\"C3'", "\"C3'", false},
        {"one quote", "\"", "\"", false},
        {"two quotes", "\"\"", "\"\"", false},
        {"an equals sign", "A=B", "A=B", false},
        {"a section line", "[DATA]", "[DATA]", false},
        {"a comment mark", ";C3", ";C3", false},
        {"Windows-1252", "K\xE5sa-\x80", "K\xE5sa-\x80", false},
        {"the longest", Longest, Longest, false},
        {"the longest in quotes", longestWithin("\""), longestWithin("\""), false},
        {"the longest with blanks around", longestWithin("  "), Longest.substr(4), false},
        // Longer than a record holds: its first characters would be another receipt's.
        {"one more than the longest", Longest + "1", Longest + "1", true},
        {"a blank and the longest", " " + Longest, Longest, true},
        // A control character is turned into a blank, dropped at either end, or kept where it
        // could end the line: two receipts could become one.
        {"CR LF inside", "P\r\nQ", "P  Q", true},
        {"LF inside", "P\nQ", "P Q", true},
        {"CR at the end", "C3\r", "C3", true},
        {"tab at the end", "T1\t", "T1", true},
        {"tab at the start", "\tT1", "T1", true},
        {"tab inside", "T\t1", "T\t1", true},
        {"tabs only", "\t\t", "", true},
        {"bell", "C\a3", "C\a3", true},
        {"escape",
         "\x1B"
         "C3",
         "\x1B"
         "C3",
         true},
        {"delete", "C3\x7F", "C3\x7F", true},
    };
    const test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMakePayment till;
        till.SetReceiptReference(c.reference);
        ASSERT_EQ(till.GetReceiptReference(), c.reference);

        const std::string server = throughTheRequestFile(till, dir.file("first_In.dat"));
        TMakePayment again;
        again.SetReceiptReference(server);
        const std::string secondTime = throughTheRequestFile(again, dir.file("second_In.dat"));

        EXPECT_EQ(CarriedReceiptReference(c.reference), c.carried);
        EXPECT_EQ(CarriedReceiptReference(till), c.carried);
        EXPECT_EQ(server, c.carried);
        EXPECT_EQ(secondTime, c.carried);
        EXPECT_EQ(CarriedReceiptReference(c.carried), c.carried);
        EXPECT_EQ(ReceiptReferenceRefusal(c.reference).has_value(), c.refused);
    }
}

// A till that fills the whole field itself leaves no end mark: the field holds the first
// characters of a text that may have been longer still, so the request is refused, whatever
// blanks the file would not carry.
TEST(ReceiptReference, AFieldFilledToItsEndIsRefused) {
    TMakePayment till;
    std::memset(till.ReceiptReference, 'A', sizeof till.ReceiptReference);
    const std::string reference = till.GetReceiptReference();
    ASSERT_EQ(reference.size(), MaxReceiptReferenceLength + 1);
    const test::TempDir dir;

    EXPECT_EQ(ReceiptReferenceRefusal(reference),
              "AAAAAAAAAAAAAAAAAAAA... of 256 characters - a receipt reference has at most 255");
    EXPECT_EQ(ReceiptReferenceRefusal(till), "AAAAAAAAAAAAAAAAAAAA... of more than 255 characters "
                                             "- a receipt reference has at most 255");
    std::memset(till.ReceiptReference, ' ', 2);
    EXPECT_EQ(CarriedReceiptReference(till).size(), MaxReceiptReferenceLength - 1);
    EXPECT_THAT(ReceiptReferenceRefusal(till),
                ::testing::Optional(StartsWith("  AAAAAAAAAAAAAAAAAA... of more than 255")));
}

// The record's setter never cuts a reference in silence: a text it cannot hold fills the field
// without an end mark, and the record is refused; two texts that share their first 255
// characters are never sent as one receipt. A text the record holds is taken as it is.
TEST(ReceiptReference, ATextTheRecordCannotHoldIsRefusedWhenSetThroughTheSetter) {
    const std::string c255(MaxReceiptReferenceLength, 'C');
    const struct {
        const char* name;
        std::string text;
        bool refused;
    } cases[] = {
        {"the longest", c255, false},
        {"the longest and a 1", c255 + "1", true},
        {"the longest and a 2", c255 + "2", true},
        {"300 characters", std::string(300, 'C'), true},
        {"a blank and the longest", " " + Longest, true},
        {"the longest and a blank", Longest + " ", true},
        {"a receipt padded with blanks to 300", "R1" + std::string(298, ' '), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMakePayment till;
        till.SetReceiptReference(c.text);
        EXPECT_EQ(ReceiptReferenceRefusal(till).has_value(), c.refused);
        EXPECT_EQ(ReceiptReferenceRefusal(c.text).has_value(), c.refused);
        if (c.refused) {
            EXPECT_THAT(*ReceiptReferenceRefusal(till),
                        EndsWith("... of more than 255 characters - a receipt reference has at "
                                 "most 255"));
            EXPECT_EQ(till.GetReceiptReference(), c.text.substr(0, MaxReceiptReferenceLength + 1));
        } else {
            EXPECT_EQ(till.GetReceiptReference(), c.text);
        }
        EXPECT_EQ(till.GetAccount(), "") << "the field after it is untouched";
    }
}

// The refusal shows the reference on one line, every control character named.
TEST(ReceiptReference, TheRefusalNamesTheControlCharacters) {
    const struct {
        std::string reference;
        const char* shown;
    } cases[] = {{"P\r\nQ", "P<CR><LF>Q"}, {"T1\t", "T1<TAB>"}, {"C\a3\x7F", "C<7>3<127>"}};
    for (const auto& c : cases) {
        const std::optional<std::string> refusal = ReceiptReferenceRefusal(c.reference);
        ASSERT_TRUE(refusal.has_value()) << c.shown;
        EXPECT_THAT(*refusal, StartsWith(std::string(c.shown) + " - "));
        EXPECT_THAT(*refusal,
                    EndsWith("a receipt reference can hold no line break, tab or other control "
                             "character"));
    }
}

} // namespace
