// The configuration dialog's logic on a real dispatcher and CV_Master.config: start-up,
// registering, the multi-payment slots, edit mode, the grid's marks, deleting, checking, and the
// terminal commands of Reset and Update. Message boxes are answered by the test.
#include "configuration_dialog.h"
#include "manager_home.h"
#include "selection_dialog.h"
#include "settings_grid_printing.h"
#include "solution_catalogue.h"

#include "cv/platform/component.h"
#include "cv/platform/profile_file.h"

#include <QTimer>

#include <gmock/gmock.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace cv::test {
namespace {

using manager::SettingsPage;
using manager::SolutionConfiguration;
using manager::TCV_ValueListEditor;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace MessageResult = platform::MessageResult;

class Configuration : public ManagerHome {
protected:
    // Built lazily on the first call, with the fixture's handler. Each test must write the file
    // with config() and install plug-ins before that first call, because the dialog reads
    // CV_Master.config and writes back corrections when it is constructed. Tests that call
    // dialog() without using the result do so to force that construction at a chosen point, for
    // example before taking configText() as the baseline.
    SolutionConfiguration& dialog() {
        if (!dialog_)
            dialog_ = std::make_unique<SolutionConfiguration>(handler());
        return *dialog_;
    }
    // The dialog is destroyed here, so each test starts with a fresh one built from that test's
    // own file.
    void TearDown() override { dialog_.reset(); }

    std::string read(const std::string& section, const std::string& key) const {
        return platform::ProfileFile(file("CV_Master.config")).readString(section, key, "<none>");
    }
    // Like read(), this opens the file anew, so it reflects sections the dialog has erased or
    // renamed.
    bool hasSection(const std::string& section) const {
        return platform::ProfileFile(file("CV_Master.config")).sectionExists(section);
    }

    // The operator picks the kind in the list and presses New.
    void newSolution(const std::string& typeName) {
        // The position of the kind name in AvailableKinds is what SelectKind takes. The ASSERT
        // only ends this helper, so a caller keeps running after an unknown kind, with gtest
        // already holding the failure.
        const auto& kinds = dialog().AvailableKinds();
        const auto found = std::find(kinds.begin(), kinds.end(), typeName);
        ASSERT_NE(found, kinds.end()) << typeName;
        dialog().SelectKind(static_cast<int>(found - kinds.begin()));
        dialog().New();
    }
    TCV_ValueListEditor& page() {
        // The editor of whichever page is active. ActivePage returns an int, which is cast back to
        // SettingsPage to look up the page's grid.
        return *dialog().Pages().Editor(static_cast<SettingsPage>(dialog().ActivePage()));
    }
    // The operator puts the cursor on the row and changes its value.
    void edit(const QString& key, const QString& value) {
        // RowOfKey returns a 1-based row, and the assertion treats 0 as "key not found". The model
        // index is therefore row - 1 in column 1, the value column. SetCurrentRow comes first, so
        // the dialog sees the same cursor move an operator would make before the value changes.
        TCV_ValueListEditor& grid = page();
        const int row = grid.RowOfKey(key);
        ASSERT_GT(row, 0) << key.toStdString();
        grid.SetCurrentRow(row);
        ASSERT_TRUE(grid.setData(grid.index(row - 1, 1), value, Qt::EditRole));
    }

    // Empty until dialog() is first called, and reset again in TearDown.
    std::unique_ptr<SolutionConfiguration> dialog_;
};

// --- Start-up ---------------------------------------------------------------------------------

struct StartUp {
    // One start-up case. Its text is appended right after the [Master] header; comPorts is the
    // count the dialog should report, and writtenComPorts is what UseMaxComPort should hold in the
    // file afterwards.
    const char* name;
    const char* master; // lines of [Master]
    int comPorts;
    const char* writtenComPorts;
};

// gtest prints only the case name, so failures show "Missing" or "Zero" rather than a byte dump of
// the struct.
void PrintTo(const StartUp& c, std::ostream* out) {
    *out << c.name;
}

class StartUpCases : public Configuration, public ::testing::WithParamInterface<StartUp> {};

TEST_P(StartUpCases, ReadsTheComPortCountAndWritesBackWhatItReplaced) {
    // Slots are seeded so that MP_2 holds -4, MP_3 holds 0, and MP_1 and MP_4 are absent. Together
    // these cover negative, zero and missing values in a single start-up.
    config(std::string("[Master]\n") + GetParam().master + "[MP_2]\nPaymentSolutionIndex=-4\n" +
           "[MP_3]\nPaymentSolutionIndex=0\n");
    dialog();
    EXPECT_EQ(dialog().ComPortCount(), GetParam().comPorts);
    // A missing, zero or negative count is replaced by 15 and that 15 is written back into the
    // file. A positive count such as 8 is kept as it is.
    EXPECT_EQ(read("Master", "UseMaxComPort"), GetParam().writtenComPorts);
    // Missing or negative slots are written back as 0; the others stay as they are.
    for (const char* section : {"MP_1", "MP_2", "MP_3", "MP_4"})
        EXPECT_EQ(read(section, "PaymentSolutionIndex"), "0") << section;
}

// The lambda names each generated test after its case, for example
// UseMaxComPort/StartUpCases.ReadsThe...WritesBackWhatItReplaced/Negative.
INSTANTIATE_TEST_SUITE_P(UseMaxComPort, StartUpCases,
                         ::testing::Values(StartUp{"Missing", "", 15, "15"},
                                           StartUp{"Zero", "UseMaxComPort=0\n", 15, "15"},
                                           StartUp{"Negative", "UseMaxComPort=-3\n", 15, "15"},
                                           StartUp{"Given", "UseMaxComPort=8\n", 8, "8"}),
                         [](const auto& info) { return std::string(info.param.name); });

class ComPortBound : public Configuration, public ::testing::WithParamInterface<const char*> {};

// Any count above 256 is clamped to 256. Both values here exceed it; 2147483647 is the largest
// 32-bit int, so the parse itself must not overflow. The Bambora section gives the grid a ComPort
// row whose pick list shows the clamp, ending at COM256.
TEST_P(ComPortBound, ACountNoMachineHasIsClampedWithAWarning) {
    config(std::string("[Master]\nUseMaxComPort=") + GetParam() + "\n" +
           "[KX_1_Bambora]\nName=Bambora\nIndex=1\nPaymentSolutionIndex=5\nComPort=COM3\n");
    EXPECT_EQ(dialog().ComPortCount(), 256);
    EXPECT_EQ(page().ItemProps("ComPort")->pickList.back(), "COM256");
    // The warning line has to name the value as the operator wrote it, so the regex appends
    // GetParam() after "UseMaxComPort ".
    EXPECT_THAT(managerLog(),
                ::testing::ContainsRegex(std::string("WARNING +\\|.*UseMaxComPort ") + GetParam()));
    // The file keeps what the operator wrote.
    EXPECT_EQ(read("Master", "UseMaxComPort"), GetParam());
}

INSTANTIATE_TEST_SUITE_P(UseMaxComPort, ComPortBound, ::testing::Values("3000000", "2147483647"));

TEST_F(Configuration, ACountUpToTheBoundIsTakenAsItIs) {
    // 256 is the bound itself. It must be taken without a warning, so the log must not mention the
    // key at all.
    config("[Master]\nUseMaxComPort=256\n");
    EXPECT_EQ(dialog().ComPortCount(), 256);
    EXPECT_THAT(managerLog(), Not(HasSubstr("UseMaxComPort")));
}

TEST_F(Configuration, OffersTheKindsWhosePlugInsAreInTheHomeFolderAndLogsThem) {
    // With the two plug-ins installed, the kinds come in the order SEQR then Extern, and the first
    // kind is preselected.
    installTwoSolutions();
    EXPECT_THAT(dialog().AvailableKinds(), ElementsAre("SEQR", "Extern"));
    EXPECT_EQ(dialog().SelectedKind(), 0);
    EXPECT_TRUE(dialog().Actions().kindListEnabled);
    const std::string log = managerLog();
    // Each module name is followed by a tab and a space in the start-up log line. The three checks
    // pin that format.
    EXPECT_THAT(log, HasSubstr("--  Enter SETUP - Available Modules CV_Server.so\t "));
    EXPECT_THAT(log, HasSubstr("  ZN_SEQR.so\t "));
    EXPECT_THAT(log, HasSubstr("  CV_Extern.so\t "));
    // The grid lists the solutions and shows the first.
    ASSERT_EQ(dialog().Rows().size(), 2U);
    EXPECT_EQ(dialog().Rows()[1].name, "SEQR");
    EXPECT_EQ(dialog().GridRow(), 1);
    EXPECT_EQ(dialog().Current()->Index(), 2);
}

TEST_F(Configuration, WithoutPlugInsNewDoesNothing) {
    // The solutions are configured, but no plug-in files are installed, so the kind list is empty
    // and disabled. New must then neither enter edit mode nor replace the solution shown.
    config(TwoSolutions);
    EXPECT_TRUE(dialog().AvailableKinds().empty());
    EXPECT_FALSE(dialog().Actions().kindListEnabled);
    dialog().New();
    EXPECT_FALSE(dialog().IsEditing());
    EXPECT_EQ(dialog().Current()->Index(), 2);
}

// --- Register ---------------------------------------------------------------------------------

struct NewIndex {
    // Sections of solutions already present; expected is the Index the new solution must receive.
    const char* existing; // sections
    int expected;
};

class RegisteringANewSolution : public Configuration,
                                public ::testing::WithParamInterface<NewIndex> {};

TEST_P(RegisteringANewSolution, TakesTheNextFreeIndexAfterTheCount) {
    // ISMULTIPAYMENT starts at 1, so the slot choice made below is applied rather than ignored.
    config(std::string("[Master]\nPaymentSolutionIndex=1\nISMULTIPAYMENT=1\n") +
           GetParam().existing);
    install("CV_Extern.so");
    newSolution("Extern");
    EXPECT_TRUE(dialog().IsEditing());
    // Until it is registered, a new solution has Index 0.
    EXPECT_EQ(dialog().Current()->Index(), 0);
    // The surrounding blanks must be trimmed, which the Name key checked below proves.
    dialog().EditDisplayName("  Till  ");
    edit("MultiPay Terminal", "2 - MP 2");
    // A single Register writes the solution's section, the MP_2 slot and the grid refresh
    // together.
    dialog().Register();

    const int index = GetParam().expected;
    const std::string section = "KX_" + std::to_string(index) + "_Till";
    EXPECT_EQ(read(section, "Index"), std::to_string(index));
    // This is the PaymentSolutionIndex written for the Extern kind, as opposed to the solution's
    // own Index.
    EXPECT_EQ(read(section, "PaymentSolutionIndex"), "15");
    EXPECT_EQ(read(section, "Name"), "Till");
    // The slot choice is applied with the Index the solution got.
    EXPECT_EQ(read("MP_2", "PaymentSolutionIndex"), std::to_string(index));
    EXPECT_EQ(read("Master", "ISMULTIPAYMENT"), "1");
    EXPECT_FALSE(dialog().IsEditing());
    EXPECT_EQ(dialog().Rows().size(), 3U);
    EXPECT_EQ(dialog().Current()->Index(), index);
    EXPECT_EQ(handler().Solutions().size(), 3U);
}

// With two solutions present, the search starts after the count, at 3. With 1 and 3 taken, 3 is
// busy and 4 is the result. With 1 and 2 taken, 3 is free and is the result.
INSTANTIATE_TEST_SUITE_P(
    Indexes, RegisteringANewSolution,
    ::testing::Values(NewIndex{"[KX_1_A]\nName=A\nIndex=1\nPaymentSolutionIndex=15\n"
                               "[KX_3_B]\nName=B\nIndex=3\nPaymentSolutionIndex=15\n",
                               4},
                      NewIndex{"[KX_1_A]\nName=A\nIndex=1\nPaymentSolutionIndex=15\n"
                               "[KX_2_B]\nName=B\nIndex=2\nPaymentSolutionIndex=15\n",
                               3}));

TEST_F(Configuration, RenamingMovesTheSectionAndKeepsTheKeysTheManagerDoesNotWrite) {
    // ReceiptReference and OwnNote are keys the dialog has no rows for. They must survive the move
    // from KX_2_Extern to KX_2_Front desk.
    config("[Master]\nPaymentSolutionIndex=2\n[KX_2_Extern]\nName=Extern\nIndex=2\n"
           "PaymentSolutionIndex=15\nReceiptReference=R-17\nOwnNote=by hand\n");
    install("CV_Extern.so");
    ASSERT_EQ(dialog().Current()->Index(), 2);
    dialog().EditDisplayName("Front desk");
    edit("Timeout", "30");
    dialog().Register();

    // The section name is KX_<Index>_<display name>, so a rename writes a new section and erases
    // the old one instead of editing it in place.
    EXPECT_FALSE(hasSection("KX_2_Extern"));
    EXPECT_EQ(read("KX_2_Front desk", "Timeout"), "30");
    EXPECT_EQ(read("KX_2_Front desk", "ReceiptReference"), "R-17");
    EXPECT_EQ(read("KX_2_Front desk", "OwnNote"), "by hand");
    EXPECT_EQ(dialog().Rows()[0].name, "Front desk");
}

TEST_F(Configuration, ASectionNamedOtherwiseThanComputedIsTheOneErased) {
    // Loaded from a section whose name does not match its Name key.
    config("[Master]\nPaymentSolutionIndex=2\n[KX_2_Old]\nName=Extern\nIndex=2\n"
           "PaymentSolutionIndex=15\n");
    install("CV_Extern.so");
    dialog().EditDisplayName("Extern");
    dialog().Register();
    EXPECT_FALSE(hasSection("KX_2_Old"));
    EXPECT_TRUE(hasSection("KX_2_Extern"));
}

TEST_F(Configuration, ARowThatIsNoNumberStopsRegisterUntilItIsFixed) {
    installTwoSolutions();
    dialog();
    // Baseline taken after construction, so the dialog's own start-up write-backs are not counted
    // as a change.
    const std::string before = configText();
    dialog().EditDisplayName("Renamed");
    // One bad integer row blocks the whole Register. The name change and the MP_1 slot choice made
    // in the same edit are not written either, and the solution keeps its old display name.
    edit("Timeout", "4x");
    edit("MultiPay Terminal", "1 - MP 1");
    dialog().Register();
    EXPECT_EQ(configText(), before);
    EXPECT_TRUE(dialog().IsEditing());
    EXPECT_EQ(dialog().Current()->GetDisplayName(), "Extern");
    // The refusal is shown in a message box, which the fixture collects in boxes.texts rather than
    // displaying.
    EXPECT_THAT(boxes.texts, ::testing::Contains(HasSubstr("'4x' is not a valid integer value")));

    // The other edits are still pending, so fixing the one bad row is enough for the next Register
    // to write all three: name, Timeout and slot.
    edit("Timeout", "50");
    dialog().Register();
    EXPECT_EQ(read("KX_2_Renamed", "Timeout"), "50");
    EXPECT_EQ(read("MP_1", "PaymentSolutionIndex"), "2");
    EXPECT_FALSE(dialog().IsEditing());
}

// Nothing keeps two solutions from having the same Index; a rename must not take over the
// section another solution is stored under.
struct TakenSection {
    // Case name used by PrintTo and as the test-name suffix.
    const char* name;
    // Solution sections appended after a [Master] line that names Index 2 as master.
    const char* sections;
    bool renameNew; // else the solution shown first is renamed
    // Display name the operator types. owner is the solution the refusal box must name as holding
    // that section.
    const char* typed;
    const char* owner;
};

// Only the case name is printed for failures.
void PrintTo(const TakenSection& c, std::ostream* out) {
    *out << c.name;
}

class SectionOfAnother : public Configuration,
                         public ::testing::WithParamInterface<TakenSection> {};

TEST_P(SectionOfAnother, IsRefusedWithABoxAndNothingIsWritten) {
    const TakenSection& c = GetParam();
    // Every case uses Index 2 as master, so the solution shown first is the one stored in
    // KX_2_Front.
    config(std::string("[Master]\nPaymentSolutionIndex=2\n") + c.sections);
    install("CV_Extern.so");
    if (c.renameNew)
        newSolution("Extern");
    else
        dialog();
    const std::string before = configText();
    const std::size_t solutions = handler().Solutions().size();
    // The refusal must leave the file byte for byte unchanged, add no solution, and keep edit mode
    // on, so the operator can pick another name.
    dialog().EditDisplayName(c.typed);
    dialog().Register();

    EXPECT_EQ(configText(), before);
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_THAT(boxes.texts.back(), HasSubstr(std::string("belongs to the solution ") + c.owner));
    // Besides the box, the third status panel carries the same refusal text.
    EXPECT_THAT(dialog().StatusPanels()[2], HasSubstr("belongs to the solution"));
    EXPECT_TRUE(dialog().IsEditing());
    EXPECT_EQ(handler().Solutions().size(), solutions);
}

// In the first two cases Front is renamed to the name or case of Back's section, which shares
// Index 2. In the third, the new solution gets Index 2, the next free one, and so computes
// KX_2_Till, the section Old till is stored under despite its Index of 1.
INSTANTIATE_TEST_SUITE_P(
    Renames, SectionOfAnother,
    ::testing::Values(
        TakenSection{"SameIndexOtherName",
                     "[KX_2_Front]\nName=Front\nIndex=2\nPaymentSolutionIndex=15\nTimeout=11\n"
                     "[KX_2_Back]\nName=Back\nIndex=2\nPaymentSolutionIndex=15\nTimeout=22\n",
                     false, "Back", "Back"},
        // Section names are compared without regard to case, as the file's reader does.
        TakenSection{"OtherCase",
                     "[KX_2_Front]\nName=Front\nIndex=2\nPaymentSolutionIndex=15\n"
                     "[KX_2_Back]\nName=Back\nIndex=2\nPaymentSolutionIndex=15\n",
                     false, "BACK", "Back"},
        // A new solution's Index is free, but a section of that name may be held by a solution
        // stored under another name than its own.
        TakenSection{"NewOntoASectionHeldUnderAnotherIndex",
                     "[KX_2_Till]\nName=Old till\nIndex=1\nPaymentSolutionIndex=15\n", true, "Till",
                     "Old till"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Configuration, RenamingOntoItsOwnSectionInAnotherCaseIsNoClash) {
    // Back has a different Index, so only Front's own section can match "FRONT" when case is
    // ignored.
    config("[Master]\nPaymentSolutionIndex=2\n"
           "[KX_2_Front]\nName=Front\nIndex=2\nPaymentSolutionIndex=15\n"
           "[KX_3_Back]\nName=Back\nIndex=3\nPaymentSolutionIndex=15\n");
    install("CV_Extern.so");
    // Changing only the case of its own name counts as no clash. No box appears and the section is
    // rewritten under the new spelling, KX_2_FRONT.
    dialog().EditDisplayName("FRONT");
    dialog().Register();
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(read("KX_2_FRONT", "Name"), "FRONT");
    EXPECT_EQ(read("KX_3_Back", "Name"), "Back");
}

// An Ethernet terminal is stored as address:port in ComPort; without an address it would come
// back as a serial port.
struct MissingAddress {
    // Case name for printing and the test-name suffix.
    const char* name;
    // Written as the section's PaymentSolutionIndex. It decides the kind's page and which Protocol
    // choices it offers. ethernet is the Protocol choice typed into the grid, and address is the
    // text that must be refused.
    int kind;
    const char* ethernet;
    const char* address;
};

void PrintTo(const MissingAddress& c, std::ostream* out) {
    *out << c.name;
}

class EthernetTerminal : public Configuration,
                         public ::testing::WithParamInterface<MissingAddress> {};

TEST_P(EthernetTerminal, WithoutAnAddressIsRefusedWithABoxNamingIt) {
    const MissingAddress& c = GetParam();
    // The terminal starts on a serial port, COM2. Choosing an Ethernet protocol is what makes the
    // Address row required.
    config("[Master]\nPaymentSolutionIndex=1\n[KX_1_Terminal]\nName=Terminal\nIndex=1\n"
           "PaymentSolutionIndex=" +
           std::to_string(c.kind) + "\nComPort=COM2\n");
    dialog();
    const std::string before = configText();
    edit("Protocol", c.ethernet);
    edit("Address", c.address);
    dialog().Register();

    EXPECT_EQ(configText(), before);
    // Exactly one box appears, and it names the row in double quotes, so the operator knows which
    // field to fill.
    ASSERT_EQ(boxes.texts.size(), 1U);
    EXPECT_THAT(boxes.texts.front(), HasSubstr("\"Address\""));
    EXPECT_TRUE(dialog().IsEditing());

    // With an address it is stored as the terminal's address and port.
    edit("Address", "10.1.2.3");
    dialog().Register();
    EXPECT_THAT(read("KX_1_Terminal", "ComPort"), ::testing::StartsWith("10.1.2.3:"));
    EXPECT_FALSE(dialog().IsEditing());
}

// Empty text, blanks only, and an address missing its first group are all refused for Bambora. The
// Paypoint case checks that the same rule applies to that kind's own protocol choice.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EthernetTerminal,
    ::testing::Values(MissingAddress{"BamboraEmpty", 5, "Ethernet", ""},
                      MissingAddress{"BamboraBlanks", 5, "Ethernet", "   "},
                      MissingAddress{"BamboraNoFirstGroup", 5, "Ethernet", ".2.3.4"},
                      MissingAddress{"PaypointEmpty", 2, "Paypoint over ethernet", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
    // Name typed for a new solution in an empty [Master] file, so the new solution gets Index 1.
    const char* typed;
    // The section name expected after Register.
    const char* section; // empty: refused
};

class DisplayNames : public Configuration, public ::testing::WithParamInterface<NameCase> {};

// Section names are bracketed in the file, so a name that contains a bracket or a control
// character would break the file's structure. Such a name is refused, with a "must not contain"
// status text.
TEST_P(DisplayNames, AreTrimmedAndRefusedWhenTheyWouldBreakTheSectionName) {
    config("[Master]\n");
    install("CV_Extern.so");
    newSolution("Extern");
    dialog().EditDisplayName(GetParam().typed);
    dialog().Register();
    // The cases with an empty expected section are the refused ones.
    if (*GetParam().section) {
        EXPECT_TRUE(hasSection(GetParam().section));
        EXPECT_FALSE(dialog().IsEditing());
    } else {
        // On refusal no solution section may appear at all, and the handler must not gain the new
        // solution.
        EXPECT_THAT(configText(), Not(HasSubstr("[KX_")));
        EXPECT_TRUE(dialog().IsEditing());
        EXPECT_THAT(dialog().StatusPanels()[2], HasSubstr("must not contain"));
        EXPECT_TRUE(handler().Solutions().empty());
    }
}

// " Bar 2 " is trimmed at both ends but keeps its inner blank. An empty name makes the section
// take the plug-in's file name.
INSTANTIATE_TEST_SUITE_P(Names, DisplayNames,
                         ::testing::Values(NameCase{" Bar 2 ", "KX_1_Bar 2"},
                                           // The section takes the plug-in's file name.
                                           NameCase{"", "KX_1_CV_Extern.so"}, NameCase{"[Bar]", ""},
                                           NameCase{"Bar]x", ""}, NameCase{"Bar\x01", ""}));

TEST_F(Configuration, RegisterWithoutEditsLeavesTheFileAsItWas) {
    // Sections as the manager writes them, for a kind with a page of each sort.
    config("[Master]\nPaymentSolutionIndex=1\nUseMaxComPort=15\nCheckProcess=1\n[MP_1]"
           "\nPaymentSolutionIndex=0\n"
           "[MP_2]\nPaymentSolutionIndex=0\n[MP_3]\nPaymentSolutionIndex=0\n"
           "[MP_4]\nPaymentSolutionIndex=0\n");
    const std::string configPath = file("CV_Master.config");
    int index = 1;
    // Each kind is saved by its own SaveToSection under Index 1 to 11, so the file holds exactly
    // the manager's format for eleven kinds.
    for (int kind : {2, 4, 5, 8, 10, 11, 14, 15, 17, 18, 20}) {
        auto solution = manager::CreateSolutionOfKind(kind, configPath);
        solution->SetIndex(index);
        solution->SetDisplayName("Kind " + std::to_string(kind));
        solution->SaveToSection(solution->GetSectionName());
        ++index;
    }
    dialog();
    const std::string before = configText();
    // Rows are 1-based for SelectRow, while Rows() is indexed from 0. The message names the row
    // that changed the file.
    for (int row = 1; row <= static_cast<int>(dialog().Rows().size()); ++row) {
        dialog().SelectRow(row);
        // Edit mode is forced without any edit, so Register runs on every row's values exactly as
        // they were loaded.
        dialog().SetEditMode(true);
        dialog().Register();
        // The file is compared after every row against the same baseline, so any rewrite that is
        // not a true round trip fails on the row that caused it.
        EXPECT_EQ(configText(), before) << dialog().Rows()[row - 1].name;
    }
}

// --- Multi-payment slots ----------------------------------------------------------------------

struct SlotCase {
    // Case name for printing and the test-name suffix.
    const char* name;
    // The [MP_n] sections the file starts with.
    const char* slotSections; // [MP_n]
    // The MultiPay Terminal text entered for the master solution.
    const char* chosen;
    // PaymentSolutionIndex of MP_1 to MP_4 after Register, in order. mode is the ISMULTIPAYMENT
    // value expected afterwards.
    std::vector<std::string> expected; // MP_1..MP_4 afterwards
    const char* mode;
};

void PrintTo(const SlotCase& c, std::ostream* out) {
    *out << c.name;
}

class Slots : public Configuration, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(Slots, TheChoiceOfTheMasterSolutionMovesItsSlot) {
    // Solution 2 is the master and the one shown and edited. Solution 5 only occupies slots in
    // some cases.
    config(std::string("[Master]\nPaymentSolutionIndex=2\nISMULTIPAYMENT=1\n") +
           "[KX_2_Extern]\nName=Extern\nIndex=2\nPaymentSolutionIndex=15\n"
           "[KX_5_Other]\nName=Other\nIndex=5\nPaymentSolutionIndex=15\n" +
           GetParam().slotSections);
    install("CV_Extern.so");
    ASSERT_EQ(dialog().Current()->Index(), 2);
    edit("MultiPay Terminal", GetParam().chosen);
    dialog().Register();
    // All four slots are read, including those the file never had, because the dialog writes every
    // slot at start-up.
    for (int slot = 1; slot <= 4; ++slot)
        EXPECT_EQ(read("MP_" + std::to_string(slot), "PaymentSolutionIndex"),
                  GetParam().expected[static_cast<std::size_t>(slot - 1)])
            << slot;
    EXPECT_EQ(read("Master", "ISMULTIPAYMENT"), GetParam().mode);
}

// A slot taken from another solution drops that solution from it: MP_3 goes from 5 to 2. Moving
// 2's own slot clears MP_1 and leaves 5's MP_4 untouched. Choosing "0 - OFF" when no other slot is
// held turns ISMULTIPAYMENT off. Free text that is not a list entry, such as "MP 9", counts the
// same as OFF.
INSTANTIATE_TEST_SUITE_P(Choices, Slots,
                         ::testing::Values(SlotCase{"TakesTheSlotOfAnother",
                                                    "[MP_3]\nPaymentSolutionIndex=5\n",
                                                    "3 - MP 3",
                                                    {"0", "0", "2", "0"},
                                                    "1"},
                                           SlotCase{"MovesItsOwnSlot",
                                                    "[MP_1]\nPaymentSolutionIndex=2\n"
                                                    "[MP_4]\nPaymentSolutionIndex=5\n",
                                                    "2 - MP 2",
                                                    {"0", "2", "0", "5"},
                                                    "1"},
                                           SlotCase{"FreeingTheLastSlotEndsMultiPayment",
                                                    "[MP_1]\nPaymentSolutionIndex=2\n",
                                                    "0 - OFF",
                                                    {"0", "0", "0", "0"},
                                                    "0"},
                                           SlotCase{"ATypedTextFreesTheSlot",
                                                    "[MP_1]\nPaymentSolutionIndex=2\n",
                                                    "MP 9",
                                                    {"0", "0", "0", "0"},
                                                    "0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Configuration, ASlotChangeIsLogged) {
    installTwoSolutions();
    // In the two-solution setup no slot is held, which is why the log reports old index 0.
    edit("MultiPay Terminal", "4 - MP 4");
    dialog().Register();
    // The log gives the slot number, then the solution's Index, then the index the slot held
    // before.
    EXPECT_THAT(managerLog(), HasSubstr("--- Update MultiPay index 4 with Solution 2 old index 0"));
}

// --- The grid's marks --------------------------------------------------------------------------

struct MarkCase {
    // Case name for printing and the test-name suffix.
    const char* name;
    const char* master;             // [Master] lines and slots
    // Expected IndexCell of the rows for Index 2 and Index 5, in file order.
    std::vector<std::string> cells; // Index cells of Index 2 and 5
};

void PrintTo(const MarkCase& c, std::ostream* out) {
    *out << c.name;
}

class Marks : public Configuration, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(Marks, TheIndexCellNamesTheMasterAndTheSlots) {
    // Each case supplies its own [Master] section, so the case text has to start with that header.
    config(std::string(GetParam().master) +
           "[KX_2_Extern]\nName=Extern\nIndex=2\nPaymentSolutionIndex=15\n"
           "[KX_5_Other]\nName=Other\nIndex=5\nPaymentSolutionIndex=15\n");
    std::vector<std::string> cells;
    for (const auto& row : dialog().Rows())
        cells.push_back(dialog().IndexCell(*row.solution));
    EXPECT_EQ(cells, GetParam().cells);
}

// Outside multi-payment, only the master is marked: " 2 *MT". Inside it, a slot holder shows its
// slot, and the master's star replaces the blank before it, as in " 2*MP2". A master that holds no
// slot falls back to the *MT mark.
INSTANTIATE_TEST_SUITE_P(
    Modes, Marks,
    ::testing::Values(MarkCase{"MasterOutsideMultiPayment",
                               "[Master]\nPaymentSolutionIndex=2\n",
                               {" 2 *MT", " 5"}},
                      MarkCase{"SlotHoldersInMultiPayment",
                               "[Master]\nPaymentSolutionIndex=2\nISMULTIPAYMENT=1\n"
                               "[MP_2]\nPaymentSolutionIndex=2\n[MP_1]\nPaymentSolutionIndex=5\n",
                               {" 2*MP2", " 5 MP1"}},
                      MarkCase{"MasterWithoutSlotInMultiPayment",
                               "[Master]\nPaymentSolutionIndex=5\nISMULTIPAYMENT=1\n"
                               "[MP_3]\nPaymentSolutionIndex=2\n",
                               {" 2 MP3", " 5 *MT"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Configuration, MasterStoresTheChosenSolutionAndAnEmptyChoiceChangesNothing) {
    installTwoSolutions();
    // The dialog gets its selection dialog through the SelectMaster hook, so the test supplies one
    // it has filled itself.
    manager::SolutionSelection selection;
    dialog().SelectMaster = [&selection] { return &selection; };
    // Fills the selection with the handler's solutions and preselects Index 5, so Master() takes
    // 5.
    selection.FillList(handler().Solutions(), 5);
    dialog().Master();
    EXPECT_EQ(handler().MasterIndex(), 5);
    EXPECT_EQ(read("Master", "PaymentSolutionIndex"), "5");
    // The new master is kept in the handler, written into [Master], and named in the status panel
    // together with its kind.
    EXPECT_EQ(dialog().StatusPanels()[2], "Master Terminal SEQR 5");

    // An empty list yields no choice, and a null dialog stands for Cancel. Neither may change the
    // master.
    selection.FillList({}, 0);
    dialog().Master();
    EXPECT_EQ(handler().MasterIndex(), 5);
    dialog().SelectMaster = [] { return nullptr; }; // Cancel
    dialog().Master();
    EXPECT_EQ(handler().MasterIndex(), 5);
}

// --- Edit mode and what is offered --------------------------------------------------------------

TEST_F(Configuration, EditModeDecidesWhatIsOffered) {
    installTwoSolutions();
    // The state label is used for SCOPED_TRACE. The remaining fields are the expected edit mode
    // and the button flags in the order the lambda checks them.
    struct Expected {
        const char* state;
        bool editing, registerOn, newOn, deleteOn, checkOn, cancelOn, exitOn, cancelCaption;
    };
    const auto expect = [this](const Expected& e) {
        const auto a = dialog().Actions();
        SCOPED_TRACE(e.state);
        EXPECT_EQ(dialog().IsEditing(), e.editing);
        EXPECT_EQ(a.registerEnabled, e.registerOn);
        EXPECT_EQ(a.newEnabled, e.newOn);
        // The kind list is enabled exactly when New is, so no separate expected field is needed.
        EXPECT_EQ(a.kindListEnabled, e.newOn);
        EXPECT_EQ(a.deleteEnabled, e.deleteOn);
        EXPECT_EQ(a.checkEnabled, e.checkOn);
        EXPECT_EQ(a.cancelEditEnabled, e.cancelOn);
        EXPECT_EQ(a.exitEnabled, e.exitOn);
        EXPECT_EQ(a.cancelButtonIsCancel, e.cancelCaption);
        // Reset stays hidden throughout, since there is no connected Bambora in this setup.
        EXPECT_FALSE(a.resetVisible);
    };
    dialog();
    // A solution that has just been shown offers New, Delete, Check and Exit. Register and Cancel
    // are off, and the cancel button does not carry the Cancel caption.
    expect({"shown", false, false, true, true, true, false, true, false});
    edit("Timeout", "20");
    // A single edited row switches to edit mode. Only Register and Cancel are offered, and the
    // cancel button takes the Cancel caption.
    expect({"a row edited", true, true, false, false, false, true, false, true});
    dialog().Cancel();
    expect({"cancelled", false, false, true, true, true, false, true, false});
    // Cancel restores the value from the file, which is 45 here, not the 20 that was typed.
    EXPECT_EQ(page().Value("Timeout"), "45");
    newSolution("SEQR");
    expect({"new", true, true, false, false, false, true, false, true});
    dialog().Cancel();
    // The new solution is gone; the grid's solution is shown again.
    EXPECT_EQ(dialog().Current()->Index(), 2);
    // Editing the display name alone starts edit mode, the same as editing a grid row.
    dialog().EditDisplayName("x");
    expect({"name edited", true, true, false, false, false, true, false, true});
}

TEST_F(Configuration, TheNamePanelAndItsButtonsFollowTheActivePage) {
    installTwoSolutions();
    dialog();
    // On start-up the Shared page is active, and the third status panel shows the kind's
    // description.
    EXPECT_TRUE(dialog().Actions().namePanelVisible);
    EXPECT_EQ(dialog().ActivePage(), static_cast<int>(SettingsPage::Shared));
    EXPECT_EQ(dialog().StatusPanels()[2], "Velmor Extern Terminal");
    // An error line makes the Error tab visible and shows up in the status panel prefixed with
    // "***".
    dialog().AddErrorLine("plug-in said no");
    EXPECT_TRUE(dialog().TabVisible(manager::ErrorPage));
    EXPECT_EQ(dialog().StatusPanels()[2], "*** plug-in said no");
    dialog().SelectPage(manager::ErrorPage);
    // The Error page is not a settings page, so the name panel, Register and Check are all hidden
    // while it is active.
    EXPECT_FALSE(dialog().Actions().namePanelVisible);
    EXPECT_FALSE(dialog().Actions().registerVisible);
    EXPECT_FALSE(dialog().Actions().checkVisible);
    // A hidden page cannot be chosen.
    dialog().SelectPage(static_cast<int>(SettingsPage::Nets));
    EXPECT_EQ(dialog().ActivePage(), manager::ErrorPage);
    // Only one kind page is visible at a time.
    dialog().SelectRow(2);
    EXPECT_TRUE(dialog().TabVisible(static_cast<int>(SettingsPage::SEQR)));
    EXPECT_FALSE(dialog().TabVisible(static_cast<int>(SettingsPage::Shared)));
}

TEST_F(Configuration, AnotherRowWhileEditingAsksAndOnlyYesLeavesTheEdits) {
    installTwoSolutions();
    edit("Timeout", "20");
    // Both No and Cancel keep the current row, the edited value and edit mode. Every attempt shows
    // a box, so together with the Yes attempt there are three.
    for (int answer : {MessageResult::No, MessageResult::Cancel}) {
        boxes.answer = answer;
        dialog().SelectRow(2);
        EXPECT_EQ(dialog().GridRow(), 1);
        EXPECT_EQ(dialog().Current()->Index(), 2);
        EXPECT_EQ(page().Value("Timeout"), "20");
        EXPECT_TRUE(dialog().IsEditing());
    }
    boxes.answer = MessageResult::Yes;
    // Yes discards the pending edits and moves to the solution in row 2, which has Index 5.
    dialog().SelectRow(2);
    EXPECT_EQ(dialog().Current()->Index(), 5);
    EXPECT_FALSE(dialog().IsEditing());
    EXPECT_EQ(boxes.texts.size(), 3U);
}

// --- Delete -----------------------------------------------------------------------------------

class Deleting : public Configuration, public ::testing::WithParamInterface<int> {};

// Any answer other than Yes must leave the file and the handler's solutions untouched.
TEST_P(Deleting, OnlyYesDeletes) {
    installTwoSolutions();
    dialog();
    const std::string before = configText();
    boxes.answer = GetParam();
    dialog().Delete();
    // The confirmation names the section to be deleted on its own line.
    EXPECT_EQ(boxes.texts.back(), "Delete current configuration? \nKX_2_Extern");
    EXPECT_EQ(configText(), before);
    EXPECT_EQ(handler().Solutions().size(), 2U);
}

INSTANTIATE_TEST_SUITE_P(Answers, Deleting,
                         ::testing::Values(MessageResult::No, MessageResult::Cancel));

TEST_F(Configuration, DeleteFreesTheSlotsOfTheIndexAndWarnsOfAMasterGone) {
    // Solution 2 is master and holds MP_1, while solution 5 holds MP_2.
    config(std::string("[Master]\nPaymentSolutionIndex=2\nISMULTIPAYMENT=1\n") +
           "[KX_2_Extern]\nName=Extern\nIndex=2\nPaymentSolutionIndex=15\n"
           "[KX_5_Other]\nName=Other\nIndex=5\nPaymentSolutionIndex=15\n"
           "[MP_1]\nPaymentSolutionIndex=2\n[MP_2]\nPaymentSolutionIndex=5\n");
    boxes.answer = MessageResult::Yes;
    // Deletes the solution shown first, which is Index 2, the master.
    dialog().Delete();
    EXPECT_FALSE(hasSection("KX_2_Extern"));
    EXPECT_EQ(read("MP_1", "PaymentSolutionIndex"), "0");
    // Only slots holding the deleted Index are freed. MP_2 still holds 5, so ISMULTIPAYMENT stays
    // 1.
    EXPECT_EQ(read("MP_2", "PaymentSolutionIndex"), "5");
    EXPECT_EQ(read("Master", "ISMULTIPAYMENT"), "1");
    // The master entry is left pointing at the removed Index, and this is reported in the log.
    EXPECT_THAT(managerLog(), HasSubstr("*** Master solution 2 no longer exists"));
    ASSERT_EQ(handler().Solutions().size(), 1U);
    // The first remaining solution is shown.
    EXPECT_EQ(dialog().Current()->Index(), 5);
    EXPECT_EQ(dialog().Rows().size(), 1U);
    EXPECT_FALSE(dialog().IsEditing());
}

TEST_F(Configuration, ASolutionRunningAPaymentIsNotDeleted) {
    installTwoSolutions();
    // The scripted plug-in holds inside MakePayment, and logs "MakePayment holding", until
    // releasePlugin() is called.
    script("Hold=MakePayment\n");
    // Yes is preset, so the refusal to delete cannot come from the confirmation box.
    boxes.answer = MessageResult::Yes;
    dialog();
    TMakePayment payment;
    payment.PaymentSolutionIndex = 2;
    payment.Amount = 10;
    // The zero-delay timer can only fire while MakePayment processes events. So the lambda runs
    // during the payment and, once the plug-in is holding, tries the delete. CloseAll and
    // releasePlugin then let MakePayment return.
    QTimer::singleShot(0, [this] {
        ASSERT_TRUE(pumpUntil(
            [this] { return pluginLog().find("MakePayment holding") != std::string::npos; }));
        dialog().Delete();
        dialog().CloseAll();
        releasePlugin();
    });
    EXPECT_TRUE(handler().MakePayment(payment));
    // The solution being paid with must survive the delete, and the log must say that it is in
    // use.
    EXPECT_TRUE(hasSection("KX_2_Extern"));
    EXPECT_EQ(handler().Solutions().size(), 2U);
    EXPECT_THAT(managerLog(), HasSubstr("Extern is in use"));
}

// --- Check, Reset and Update -------------------------------------------------------------------

TEST_F(Configuration, CheckRegistersTheTerminalAndReportsTheOutcome) {
    installTwoSolutions();
    // An error left over from earlier must be cleared by a successful Check, both in the dialog's
    // lines and in the handler's list.
    handler().AddError("an old error");
    dialog().Check();
    EXPECT_EQ(dialog().StatusPanels()[2], "Check OK Extern Connected");
    EXPECT_TRUE(dialog().ErrorLines().empty());
    EXPECT_TRUE(handler().ErrorList().empty());
    // The first row's status column shows the connection state.
    EXPECT_EQ(dialog().Rows()[0].status, "Connected");

    // The solutions are closed first, so the next Check registers again with the failing script
    // instead of reusing the existing connection.
    handler().CloseAllSolutions();
    script("Register=0\nRegisterError=Terminal offline\n");
    dialog().Check();
    // The terminal's error is shown in the status panel, added to the error lines, and makes the
    // Error tab visible.
    const std::string error = dialog().Current()->LastError();
    EXPECT_THAT(error, HasSubstr("Terminal offline"));
    EXPECT_EQ(dialog().StatusPanels()[2], error);
    EXPECT_THAT(dialog().ErrorLines(), ::testing::Contains(HasSubstr("Terminal offline")));
    EXPECT_TRUE(dialog().TabVisible(manager::ErrorPage));
}

class TerminalCommands : public Configuration {
protected:
    // A single Bambora solution with Index 1 and kind 5. The assembly registration ties the class
    // id in catalogue entry 5's dependency to KX_Samport.so under "Bambora.Connect".
    void SetUp() override {
        config("[Master]\nPaymentSolutionIndex=1\n"
               "[KX_1_Bambora]\nName=Bambora\nIndex=1\nPaymentSolutionIndex=5\n");
        install("CV_Samport.so");
        install("KX_Samport.so");
        const auto& dependency = manager::CatalogueEntry(5).dependency;
        const std::string classId(dependency.guid);
        ASSERT_TRUE(platform::registerAssembly(
            file("KX_Samport.so"), {{classId.c_str(), "Bambora.Connect", nullptr}}, true));
    }
};

TEST_F(TerminalCommands, ResetAndUpdateReachThePlugInOfAConnectedBamboraOnly) {
    // Before a Check there is no connected Bambora, so Reset is hidden and calling it reaches no
    // plug-in.
    EXPECT_FALSE(dialog().Actions().resetVisible);
    dialog().Reset();
    EXPECT_THAT(pluginLog(), Not(HasSubstr("RequestInfo")));

    // Check connects the terminal, which makes Reset and Update visible.
    dialog().Check();
    ASSERT_EQ(dialog().StatusPanels()[2], "Check OK Bambora Connected");
    EXPECT_TRUE(dialog().Actions().resetVisible);
    EXPECT_TRUE(dialog().Actions().updateVisible);
    // Reset reports the plug-in's InfoText in the status panel.
    script("InfoText=Parameters loaded\n");
    dialog().Reset();
    EXPECT_EQ(dialog().StatusPanels()[2], "Parameters loaded");
    // When the scripted call fails, Update reports "Update NOT EXECUTED". The two RequestInfo
    // numbers are checked after both commands have run.
    script("Success=0\n");
    dialog().Update();
    EXPECT_EQ(dialog().StatusPanels()[2], "Update NOT EXECUTED");
    EXPECT_THAT(pluginLog(), HasSubstr("RequestInfo 700"));
    EXPECT_THAT(pluginLog(), HasSubstr("RequestInfo 701"));
}

TEST_F(TerminalCommands, EveryActionIsRefusedWhileTheCallPumpsEvents) {
    dialog().Check();
    // The plug-in holds inside RequestInfo, so Reset pumps events, and the timer lambda runs,
    // while the call is still under way.
    script("Hold=RequestInfo\n");
    manager::ConfigurationActions during;
    bool busy = false;
    // While the call is held, the lambda records the busy flag and the offered actions, then tries
    // Delete, Check and a rename. Every one of them must be ignored.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(pumpUntil(
            [this] { return pluginLog().find("RequestInfo holding") != std::string::npos; }));
        busy = dialog().IsBusy();
        during = dialog().Actions();
        boxes.answer = MessageResult::Yes;
        dialog().Delete();
        dialog().Check();
        dialog().EditDisplayName("renamed meanwhile");
        releasePlugin();
    });
    dialog().Reset();
    // Busy was reported during the call, and every action flag was off.
    EXPECT_TRUE(busy);
    EXPECT_FALSE(during.deleteEnabled || during.checkEnabled || during.resetEnabled ||
                 during.newEnabled || during.exitEnabled || during.masterEnabled);
    // Afterwards no box had been shown, the solution remains, no edit mode was entered, and the
    // name is still Bambora. Delete is offered again.
    EXPECT_FALSE(dialog().IsBusy());
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(handler().Solutions().size(), 1U);
    EXPECT_FALSE(dialog().IsEditing());
    EXPECT_EQ(dialog().DisplayNameText(), "Bambora");
    EXPECT_TRUE(dialog().Actions().deleteEnabled);
}

TEST_F(Configuration, RegisteringNetsOverEthernetCreatesTheCheckProcessSetting) {
    // A Nets solution, kind 4, with Protocol=2, and no CheckProcess key in [Master].
    config("[Master]\nPaymentSolutionIndex=1\n"
           "[KX_1_Nets]\nName=Nets\nIndex=1\nPaymentSolutionIndex=4\nProtocol=2\n");
    // Register without edits is enough. The missing CheckProcess key is created with the value 1
    // and logged.
    dialog().SetEditMode(true);
    dialog().Register();
    EXPECT_EQ(read("Master", "CheckProcess"), "1");
    EXPECT_THAT(managerLog(), HasSubstr("Create Setting for CheckProcess"));

    // An existing CheckProcess=0 is not overwritten. Only a recommendation to change it is logged.
    platform::ProfileFile(file("CV_Master.config")).writeString("Master", "CheckProcess", "0");
    dialog().SetEditMode(true);
    dialog().Register();
    EXPECT_EQ(read("Master", "CheckProcess"), "0");
    EXPECT_THAT(managerLog(), HasSubstr("*** Recomend change of setting for CheckProcess ***"));
}

} // namespace
} // namespace cv::test
