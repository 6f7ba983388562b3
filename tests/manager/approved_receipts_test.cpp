// The file of approved receipts and their saved results, as the manager writes it and as people,
// other tools and damage leave it.
#include "approved_receipts.h"

#include "cv/log_file.h"

#include "receipt_file_home.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using cv::manager::ApprovedReceipts;
using ::testing::HasSubstr;

struct Home : cv::test::ReceiptFileHome {
    std::string file() const { return folder.file("Approved_Receipts.dat"); }
    ApprovedReceipts receipts(std::size_t resultsKept = 100, std::size_t entriesKept = 1000) {
        return ApprovedReceipts(file(), resultsKept, entriesKept, *log);
    }
};

ApprovedReceipts::Approval find(const ApprovedReceipts& receipts, const std::string& reference) {
    std::string why;
    const auto look = receipts.Find(reference, why);
    EXPECT_TRUE(look) << why;
    EXPECT_TRUE(look && look->approval) << reference;
    return look && look->approval ? *look->approval : ApprovedReceipts::Approval{};
}

// A saved result comes back byte for byte, whatever bytes its texts hold (its message carries
// line breaks as BEL), and the file shows no damage for them.
TEST(ApprovedReceiptsFile, ASavedResultComesBackAsItWasSaved) {
    Home home;
    ApprovedReceipts receipts = home.receipts();
    const std::string saved = "[DATA]\r\nResponseIsSuccess=1\r\nResponseMessage=Godk\xE4nt\x07rad 2"
                              "\r\nAmount=12,5\r\nReceiptReference= R 1%20 \r\n"
                              "[ResponseCustReceiptTxt]\r\n0=100 % \x1b\x0c\t\x7f\r\n";
    ASSERT_TRUE(receipts.Enter("R1", 12.5, saved));

    const ApprovedReceipts::Approval approval = find(receipts, "R1");
    ASSERT_TRUE(approval.result);
    EXPECT_EQ(approval.result->content(), saved);
    EXPECT_EQ(approval.amount, 12.5);
    EXPECT_FALSE(approval.returned);
    EXPECT_FALSE(cv::platform::ProfileText(cv::test::readFile(home.file())).damage().any());
}

// Nothing is dropped to make room: once twice the results kept have one, the oldest entries keep
// their receipt and amount without the result; a receipt entered again takes the place of its
// earlier entries; the file counts as full at the entries it keeps.
TEST(ApprovedReceiptsFile, TheBoundTakesOnlySavedResultsAndTheFileFillsUp) {
    Home home;
    ApprovedReceipts receipts = home.receipts(1, 4);
    for (const char* receipt : {"A", "B", "C", "A"})
        ASSERT_TRUE(receipts.Enter(receipt, 10, std::string("[DATA]\r\nR=") + receipt + "\r\n"));
    std::vector<std::string> held;
    for (const auto& receipt : receipts.Receipts())
        held.push_back(receipt.reference);
    // Entries that give up their result move behind those that keep one.
    EXPECT_EQ(held, (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_FALSE(find(receipts, "B").result);
    EXPECT_EQ(find(receipts, "B").amount, 10);
    EXPECT_TRUE(find(receipts, "C").result);
    EXPECT_EQ(find(receipts, "A").result->content(), "[DATA]\r\nR=A\r\n");

    std::string why;
    EXPECT_FALSE(receipts.Find("D", why)->full);
    ASSERT_TRUE(receipts.Enter("D", 10, "[DATA]\r\n"));
    EXPECT_TRUE(receipts.Find("E", why)->full);
    EXPECT_FALSE(receipts.Find("E", why)->approval);
}

// A section that is no entry of the file's own form holds its receipts as approved, without a
// saved result: a forgotten receipt stays approved while such a section names it (logged).
TEST(ApprovedReceiptsFile, ASectionItCannotUnderstandKeepsItsReceiptsApproved) {
    Home home;
    const std::string byHand = "[Notes]\r\nReceiptReference=R1\r\n";
    cv::test::writeFile(home.file(), byHand);
    ApprovedReceipts receipts = home.receipts();
    EXPECT_FALSE(find(receipts, "R1").result);

    ASSERT_TRUE(receipts.Enter("R1", 10, "[DATA]\r\n"));
    EXPECT_TRUE(find(receipts, "R1").result);
    ASSERT_TRUE(receipts.MarkReturned("R1"));
    EXPECT_TRUE(find(receipts, "R1").returned);
    ASSERT_TRUE(receipts.Forget("R1"));
    EXPECT_EQ(cv::test::readFile(home.file()), byHand);
    EXPECT_FALSE(find(receipts, "R1").result);
    EXPECT_THAT(home.logText(), HasSubstr("Receipt R1 stays recorded as approved: " + home.file() +
                                          ": [Notes] is kept as it stands"));
}

} // namespace
