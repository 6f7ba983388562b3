/*
 * Tests the per-kind settings of payment solutions. They cover the keys and defaults a new
 * solution of each kind writes, the survival of changed values through a save and a load, and the
 * read rules that correct or reject stored values. They also cover the Nets kind's
 * language-dependent default and BAXI.INI handling, and key look-up and secret marking on
 * SolutionSettings. Each test builds its own SolutionHome, so no config file is shared between
 * tests. CreateSolutionOfKind binds a kind number to a solution using the home's CV_Master.config.
 * SaveToSection and LoadFromSection move its Settings through that file, and Descriptions lists
 * each kind's keys with type, default, read rule and secrecy.
 */
#include "solution_catalogue.h"
#include "solution_home.h"
#include "solution_settings.h"

#include "cv/language_binding.h"
#include "cv/platform/profile_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace cv::manager {
namespace {

// The kind's keys as a new solution writes them, after the five common keys, joined by '|'.
std::string writtenKeys(const test::SolutionHome& home, int kind) {
    auto solution = CreateSolutionOfKind(kind, home.config());
    solution->SetIndex(1);
    EXPECT_TRUE(solution->SaveToSection("S"));
    // Reads back the whole file just written, section header included.
    std::istringstream lines(test::readFile(home.config()));
    std::string line;
    std::string keys;
    int skipped = 0;
    while (std::getline(lines, line)) {
        // Drops the CR of a CRLF line, so the joined keys hold no stray carriage returns.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines and the header are skipped without counting. Only the first five key lines
        // are counted, because || stops before skipped++ on those other lines. Kinds 0 and 13
        // write nothing after the five common keys, so they give "".
        if (line.empty() || line == "[S]" || skipped++ < 5)
            continue;
        // The '|' goes between keys only, so a kind with one extra key gives it alone.
        keys += (keys.empty() ? "" : "|") + line;
    }
    return keys;
}

struct DefaultsCase {
    int kind;
    const char* keys;
};

// Names a parameter "kind N" in gtest output instead of printing its bytes.
void PrintTo(const DefaultsCase& c, std::ostream* out) {
    *out << "kind " << c.kind;
}

class KindDefaults : public ::testing::TestWithParam<DefaultsCase> {};

TEST_P(KindDefaults, AreWrittenInTheKindsOrder) {
    const test::SolutionHome home;
    EXPECT_EQ(writtenKeys(home, GetParam().kind), GetParam().keys);
}

// Kinds 1, 3, 6 and 7 are not listed here, and each test is named "Kind" followed by its number.
// The round-trip test below covers kinds 1 to 20.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, KindDefaults,
    ::testing::Values(
        DefaultsCase{0, ""}, DefaultsCase{13, ""},
        DefaultsCase{2, "ComPort=COM1|Baudrate=115200|Protocol=1|Loglevel=3|Timeout=45|"
                        "ConvertIssuerIDToCardType=0"},
        DefaultsCase{4, "ComPort=COM1|Baudrate=9600|Loglevel=3|Timeout=45|OperID=0000|"
                        "TellusID=TLX0001|Protocol=1|Port=9500|DeviceString=|Verify Signature=0"},
        DefaultsCase{5, "ComPort=COM1|Baudrate=115200|Loglevel=3|Timeout=45|"
                        "CardInsertionTimeout=25|UseHostNetwork=0|AllowAutoModeCancel=0|"
                        "UseExtendedSettleReport=0|UseInteractivedialogs=0|"
                        "AllowManualEnterOfCode=0"},
        DefaultsCase{8, "ServerAddress=https://extdev.seqr.example.com/soap/merchant|"
                        "ResellerId=velmor|ResellerUser=|ResellerPsw=|"
                        "TerminalIdExternal=External TerminalId|"
                        "TerminalName=Test Tillo 1 Velmor|TerminalQRcode=000013050227|"
                        "TerminalId=|TerminalPsw=|InvoiceTitle=PAY IT NOW|Timeout=45|"
                        "CompanyName="},
        DefaultsCase{9, "ComPort=COM1|Baudrate=19200|Loglevel=3|Timeout=45"},
        DefaultsCase{10, "Protocol=1|Loglevel=3|Timeout=45|CardInsertionTimeout=10|"
                         "ServerAddress=localhost|Port=1024|TerminalId=1|StoreReciept=1|"
                         "ResellerId=v1|ResellerUser=|ResellerPsw=|ECR Debit=1|"
                         "UseRoomNumberAsFirstChoice=1"},
        DefaultsCase{11, "ServerAddress=https://clearing.example.com/OnlineClearing22/services/"
                         "OnlineClearingService|KIStoreId=4201554|ConceptId=Velmor|"
                         "StoreId=Velmor Store|StoreOwnerId=8|CountryCode=SE|StoreReciept=1|"
                         "Full Amount=1|Loglevel=3|Timeout=45"},
        DefaultsCase{12, "Loglevel=3|Timeout=45|ServerAddress=https://voucher.example.com/r24/"
                         "services|ResellerId=Velmor_TEST_Kund1|StoreReciept=1|"
                         "UsePinCodeVerification=1"},
        DefaultsCase{14, "Protocol=0|Loglevel=3|Timeout=45|StoreReciept=1|"
                         "ServerAddress=https://invoice.example.com/posapi|ResellerId=981|"
                         "ResellerUser=|ResellerPsw="},
        DefaultsCase{15, "ReceiptTitle=External payment|ReceiptAmountTitle=Amount:|"
                         "Full Amount=1|Loglevel=3|Timeout=45"},
        DefaultsCase{16, "ServerAddress=http://coupons.example.com/CouponService|StoreId=1|"
                         "StoreReciept=0|Full Amount=1|Loglevel=3|Timeout=45|"
                         "UseAsDiscountCoupon=1"},
        DefaultsCase{17, "ServerAddress=https://resurs.example.com/ws/V4/AfterShopFlowService|"
                         "ResellerUser=|StoreId=17103|Loglevel=3|Timeout=45"},
        DefaultsCase{18, "ServerAddress=http://club.example.com/ClubService/ClubService.asmx|"
                         "StoreId=30023|Protocol=1|StoreReciept=0|Full Amount=1|Loglevel=3|"
                         "Timeout=45|ShowSaldo=1|ShowExpiryDate=1"},
        DefaultsCase{19, "TerminalId=Pos 1|Loglevel=3|Timeout=45|TerminalName=TLX0001|"
                         "Verify Signature=1"},
        DefaultsCase{20, "TerminalId=0|Loglevel=3|Timeout=45|Verify Signature=1|"
                         "TerminalIP=0.0.0.0|TerminalPort=3000|ServerIP=192.0.2.10|"
                         "ServerPort=55101|AuthServerIP=192.0.2.10|AuthServerPort=55102|"
                         "AllowTip=1"}),
    [](const auto& info) { return "Kind" + std::to_string(info.param.kind); });

// Every setting changed from its default survives a save and a load into a new object.
TEST(KindSettingsRoundTrip, KeepsEveryChangedValue) {
    // Kind 0 is skipped here. Each kind gets a fresh home, so no earlier kind's section can be
    // read back.
    for (int kind = 1; kind <= 20; ++kind) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        const test::SolutionHome home;
        auto saved = CreateSolutionOfKind(kind, home.config());
        SolutionSettings& settings = saved->Settings();
        // Every setting moves away from its default. A text becomes "changed <key>", an integer
        // becomes 2 and a boolean is negated.
        for (const SettingDescription& d : settings.Descriptions()) {
            switch (d.type()) {
            case SettingType::Text:
                settings.SetText(d.key, "changed " + std::string(d.key));
                break;
            case SettingType::Integer:
                settings.SetInteger(d.key, 2); // a valid protocol of every kind
                break;
            case SettingType::Boolean:
                // std::get<bool> throws if a boolean setting had a non-boolean default.
                settings.SetBoolean(d.key, !std::get<bool>(d.defaultValue));
                break;
            }
        }
        ASSERT_TRUE(saved->SaveToSection(saved->GetSectionName()));
        auto loaded = CreateSolutionOfKind(kind, home.config());
        // The new object reads the section the first one wrote, so only values that went through
        // the file can match.
        loaded->LoadFromSection(saved->GetSectionName());
        for (const SettingDescription& d : settings.Descriptions()) {
            // A NeverRead key always loads as "0", whatever was saved. The Qliro Protocol read
            // case shows the same.
            if (d.rule == ReadRule::NeverRead)
                EXPECT_EQ(loaded->Settings().ValueText(d.key), "0") << d.key;
            else
                EXPECT_EQ(loaded->Settings().ValueText(d.key), settings.ValueText(d.key)) << d.key;
        }
    }
}

// A section that holds CRs inside its lines (a file edited elsewhere) reads the same after the
// settings were saved, also for a key that drops its blanks.
TEST(KindSettingsRoundTrip, ASectionWithCarriageReturnsReadsTheSameAfterASave) {
    const test::SolutionHome home;
    // Several values hold a carriage return inside the line. Each reads up to that CR:
    // OperID=12\r34 gives 12, Baudrate=96\r00 gives 96, and ComPort, whose value starts with a CR,
    // reads empty.
    home.writeConfig("[S]\r\nComPort=\r\x01\r\nOperID=12\r34\r\nTellusID=TLX\rOLD\r\n"
                     "DeviceString=\"dev\rice\"\r\nBaudrate=96\r00\r\n");
    platform::ProfileFile config(home.config());
    // Kind 4 is used directly, with the ProfileFile opened on the home's config.
    SolutionSettings first(4);
    first.Load(config, "S");

    // The values read with the stray CRs are saved, then read by a second object. Both must agree
    // key by key, DeviceString and ComPort's dropped blanks included.
    ASSERT_TRUE(first.Save(config, "S"));

    SolutionSettings second(4);
    second.Load(config, "S");
    for (const SettingDescription& d : first.Descriptions())
        EXPECT_EQ(second.ValueText(d.key), first.ValueText(d.key)) << d.key;
    EXPECT_EQ(first.ValueText("ComPort"), "");
    EXPECT_EQ(first.ValueText("OperID"), "12");
    EXPECT_EQ(first.ValueText("Baudrate"), "96");
}

// One section read by a new solution of the kind; the value of one key afterwards.
struct ReadCase {
    const char* name;
    int kind;
    const char* section; // the section's lines after the header
    const char* key;
    const char* expected;
};

void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadRules : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadRules, GiveTheKeysValue) {
    const ReadCase& c = GetParam();
    const test::SolutionHome home;
    // An empty BAXI.INI lets kind 4 load without the missing-file error that the Nets load test
    // expects.
    test::writeFile(home.file("BAXI.INI"), "");
    home.writeConfig(std::string("[S]\r\n") + c.section);
    auto solution = CreateSolutionOfKind(c.kind, home.config());
    solution->LoadFromSection("S");
    EXPECT_EQ(solution->Settings().ValueText(c.key), c.expected);
}

// Each case starts from the kind's defaults, so a missing or rejected value shows the default.
// NotANumber keeps Baudrate at 115200, the kind-2 default listed above. A Full Amount other than 0
// or 1 falls back to the concept rule. That rule matches the concept in any case: OrmHolmsLEDEN
// and ormholmsleden both give 1.
INSTANTIATE_TEST_SUITE_P(
    Sections, ReadRules,
    ::testing::Values(
        // 1. Nets without a protocol: a serial port means 1, anything else 3 and no port.
        ReadCase{"NetsSerialPort", 4, "ComPort=COM3\r\n", "Protocol", "1"},
        ReadCase{"NetsUsbProtocol", 4, "ComPort=USB\r\nDeviceString=dev\r\n", "Protocol", "3"},
        ReadCase{"NetsUsbPort", 4, "ComPort=USB\r\nDeviceString=dev\r\n", "ComPort", ""},
        ReadCase{"NetsUsbDevice", 4, "ComPort=USB\r\nDeviceString=dev\r\n", "DeviceString", ""},
        ReadCase{"NetsProtocolKept", 4, "ComPort=USB\r\nProtocol=2\r\n", "ComPort", "USB"},
        // 2. Room Debit: 0 or missing becomes 1.
        ReadCase{"RoomDebitMissing", 10, "", "Protocol", "1"},
        ReadCase{"RoomDebitZero", 10, "Protocol=0\r\n", "Protocol", "1"},
        ReadCase{"RoomDebitTwo", 10, "Protocol=2\r\n", "Protocol", "2"},
        // 3. Norvale: outside 1 and 2 becomes 1.
        ReadCase{"NorvaleSeven", 18, "Protocol=7\r\n", "Protocol", "1"},
        ReadCase{"NorvaleZero", 18, "Protocol=0\r\n", "Protocol", "1"},
        ReadCase{"NorvaleTwo", 18, "Protocol=2\r\n", "Protocol", "2"},
        // 4. ClearOn's Full Amount: stored 0 or 1 wins, else the concept decides.
        ReadCase{"ClearOnConcept", 11, "ConceptId=OrmHolmsLEDEN\r\n", "Full Amount", "1"},
        ReadCase{"ClearOnOtherConcept", 11, "ConceptId=Velmor\r\n", "Full Amount", "0"},
        ReadCase{"ClearOnStoredOne", 11, "ConceptId=Velmor\r\nFull Amount=1\r\n", "Full Amount",
                 "1"},
        ReadCase{"ClearOnStoredZero", 11, "ConceptId=ormholmsleden\r\nFull Amount=0\r\n",
                 "Full Amount", "0"},
        ReadCase{"ClearOnOtherText", 11, "ConceptId=ormholmsleden\r\nFull Amount=yes\r\n",
                 "Full Amount", "1"},
        // 5. Blanks leave the port names of kinds 2, 4 and 5, not of kind 9.
        ReadCase{"PointBlanks", 2, "ComPort= COM 2 \r\n", "ComPort", "COM2"},
        ReadCase{"NetsBlanks", 4, "ComPort=CO M2\r\n", "ComPort", "COM2"},
        ReadCase{"BamboraBlanks", 5, "ComPort=COM 2\r\n", "ComPort", "COM2"},
        ReadCase{"SamportV1Blanks", 9, "ComPort=COM 2\r\n", "ComPort", "COM 2"},
        // Unreadable values keep the current one; Qliro's protocol is never read.
        ReadCase{"NotANumber", 2, "Baudrate=fast\r\n", "Baudrate", "115200"},
        ReadCase{"NotABoolean", 19, "Verify Signature=yes\r\n", "Verify Signature", "1"},
        ReadCase{"AnyNumberIsTrue", 5, "UseHostNetwork=-3\r\n", "UseHostNetwork", "1"},
        ReadCase{"QliroProtocol", 14, "Protocol=5\r\n", "Protocol", "0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetsSolution, VerifiesSignaturesByDefaultOnlyInDanish) {
    const test::SolutionHome home;
    for (const auto& [language, expected] :
         {std::pair{"DA", true}, std::pair{"SE", false}, std::pair{"NO", false}}) {
        // The language is detected from the given lambda, and a Nets object built afterwards takes
        // its Verify Signature default from it. Only DA gives true.
        DetectLanguage([language = std::string(language)] { return language; }, home.folder());
        EXPECT_EQ(TPaymentSolutionNets(home.config()).Settings().Boolean("Verify Signature"),
                  expected)
            << language;
    }
    // Leaves the detected language at SE rather than at NO, the loop's last value, for tests that
    // run afterwards.
    DetectLanguage([] { return std::string("SE"); }, home.folder());
}

TEST(NetsSolution, LoadMakesBaxiIniFromItsDefaultOrReportsItMissing) {
    const test::SolutionHome home;
    home.writeConfig("[S]\r\n");
    TPaymentSolutionNets nets(home.config());
    // With neither BAXI.INI nor BAXI.INI.default present, loading reports the file missing.
    nets.LoadFromSection("S");
    EXPECT_EQ(nets.LastError(), "*** ERROR BAXI.INI MISSING ***");

    test::writeFile(home.file("BAXI.INI.default"), "[Baxi]\r\n");
    // Clears the earlier error, so the check below sees only what the second load reports.
    nets.SetError("");
    nets.LoadFromSection("S");
    EXPECT_EQ(nets.LastError(), "");
    EXPECT_EQ(test::readFile(home.file("BAXI.INI")), "[Baxi]\r\n");
    // The default file is moved rather than copied. BAXI.INI gets its content and the default file
    // is gone.
    EXPECT_FALSE(std::filesystem::exists(home.file("BAXI.INI.default")));
}

TEST(SolutionSettings, RefusesKeysTheKindDoesNotHave) {
    SolutionSettings vim(19);
    // Asking for a key the kind lacks throws out_of_range.
    EXPECT_THROW(vim.Text("ComPort"), std::out_of_range);
    // TerminalId is a text setting in kind 19, so reading it as an integer throws
    // bad_variant_access.
    EXPECT_THROW(vim.Integer("TerminalId"), std::bad_variant_access);
    // Kind 13 lacks even Timeout, in line with its empty key list above.
    EXPECT_FALSE(SolutionSettings(13).Has("Timeout"));
    vim.SetText("TerminalName", "Till 2");
    EXPECT_EQ(vim.Text("TerminalName"), "Till 2");
}

TEST(SolutionSettings, MarksPasswordsAsSecret) {
    std::vector<std::string> secrets;
    // Kinds 0 to 20 are scanned, including kind 0, which the round-trip test skips.
    for (int kind = 0; kind <= 20; ++kind)
        for (const SettingDescription& d : SettingsOfKind(kind).settings)
            if (d.secret)
                secrets.push_back(std::to_string(kind) + " " + std::string(d.key));
    // Exactly four settings are secret: ResellerPsw in kinds 8, 10 and 14, and TerminalPsw in kind
    // 8.
    EXPECT_EQ(secrets, (std::vector<std::string>{"8 ResellerPsw", "8 TerminalPsw", "10 ResellerPsw",
                                                 "14 ResellerPsw"}));
}

} // namespace
} // namespace cv::manager
