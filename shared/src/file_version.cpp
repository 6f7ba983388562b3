#include "cv/log_file.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace cv {

namespace {

constexpr std::size_t kVersionTextLimit = 30;
constexpr const char* kVersionSection = ".cv_version";

bool readAt(std::ifstream& in, std::uint64_t offset, void* into, std::size_t size) {
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(into), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(in.gcount()) == size;
}

} // namespace

// Our binaries carry their version in an ELF section of their own (see the version marker
// that the build adds to every deliverable), so it is read like a version resource: from the
// file, without loading it.
std::string GetFileVersion(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    Elf64_Ehdr header{};
    if (!in || !readAt(in, 0, &header, sizeof header))
        return {};
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shstrndx >= header.e_shnum)
        return {};

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!readAt(in, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr)))
        return {};
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    if (names.sh_size > (1u << 20))
        return {};
    std::vector<char> nameTable(names.sh_size + 1, '\0');
    if (!readAt(in, names.sh_offset, nameTable.data(), names.sh_size))
        return {};

    for (const Elf64_Shdr& section : sections) {
        if (section.sh_name >= names.sh_size || section.sh_type != SHT_PROGBITS ||
            std::strcmp(&nameTable[section.sh_name], kVersionSection) != 0)
            continue;
        std::vector<char> text(std::min<std::uint64_t>(section.sh_size, 256) + 1, '\0');
        if (!readAt(in, section.sh_offset, text.data(), text.size() - 1))
            return {};
        return std::string(text.data(), strnlen(text.data(), kVersionTextLimit));
    }
    return {};
}

} // namespace cv
