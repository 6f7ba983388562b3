// The home folder of the build tree is laid out as installed: its programs and libraries look
// for libraries beside themselves and in the system's folders, never in the current folder.
#include "test_support.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// The DT_RPATH and DT_RUNPATH texts of an ELF file of our machine's class; nothing for a file
// that is none.
std::optional<std::vector<std::string>> librarySearchPaths(const std::string& path) {
    const std::string bytes = cv::test::readFile(path);
    Elf64_Ehdr header{};
    if (bytes.size() < sizeof header || bytes.compare(0, SELFMAG, ELFMAG) != 0 ||
        bytes[EI_CLASS] != ELFCLASS64)
        return std::nullopt;
    std::memcpy(&header, bytes.data(), sizeof header);
    const auto sectionAt = [&](std::size_t index) {
        Elf64_Shdr section{};
        std::memcpy(&section, bytes.data() + header.e_shoff + index * header.e_shentsize,
                    sizeof section);
        return section;
    };
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynamic = sectionAt(i);
        if (dynamic.sh_type != SHT_DYNAMIC)
            continue;
        const Elf64_Shdr strings = sectionAt(dynamic.sh_link);
        for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size;
             at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry{};
            std::memcpy(&entry, bytes.data() + dynamic.sh_offset + at, sizeof entry);
            if (entry.d_tag == DT_RPATH || entry.d_tag == DT_RUNPATH)
                paths.emplace_back(bytes.c_str() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    return paths;
}

TEST(LibrarySearchPath, EveryProgramAndLibraryOfTheHomeSearchesOnlyItsOwnFolder) {
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(cv::test::homeFile(""))) {
        const auto paths = librarySearchPaths(entry.path().string());
        if (!paths)
            continue;
        ++checked;
        EXPECT_EQ(*paths, std::vector<std::string>{"$ORIGIN"}) << entry.path();
    }
    EXPECT_GE(checked, 10) << "the home holds every deliverable";
}

// What the search path means: a library of the system's that a stranger put into the folder
// the till is started from is not taken in its place.
TEST(LibrarySearchPath, ALibraryPlantedInTheWorkingFolderIsNotLoaded) {
    cv::test::TempDir work;
    cv::test::writeFile(work.file("libQt6Core.so.6"), "planted\n");
    QProcess till;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("LD_LIBRARY_PATH");
    till.setProcessEnvironment(environment);
    till.setWorkingDirectory(QString::fromStdString(work.path()));
    till.start(QString::fromStdString(cv::test::homeFile("tillodesk")), {});
    ASSERT_TRUE(till.waitForFinished(60000));
    const std::string errors = till.readAllStandardError().toStdString();
    EXPECT_EQ(errors.find("libQt6Core"), std::string::npos) << errors;
    // Without a command the till answers with its usage.
    EXPECT_EQ(till.exitCode(), 2) << errors;
}

} // namespace
