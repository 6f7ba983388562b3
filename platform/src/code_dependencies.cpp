#include "code_dependencies.h"

#include "owner_rule.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace cv::platform::detail {

namespace {

// Bounds on what is read from a file that may be anybody's making.
constexpr std::size_t mostProgramHeaders = 512;
constexpr std::size_t mostDynamicBytes = 1 << 20;
// The kernel reads no more of a script's first line than this (BINPRM_BUF_SIZE).
constexpr std::size_t interpreterLineBytes = 256;
// Deeper than any real chain of scripts and libraries.
constexpr int deepestVisit = 32;

UniqueFd openForReading(int pathFd) {
    const std::string self = "/proc/self/fd/" + std::to_string(pathFd);
    return UniqueFd(::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

bool readAt(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// A text that ends at its first zero byte, no longer than `limit`; nothing when it does not end.
std::optional<std::string> readText(int fd, std::uint64_t offset, std::size_t limit) {
    std::string text;
    char chunk[256];
    while (text.size() < limit) {
        const ssize_t got = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        const std::size_t usable = std::min(static_cast<std::size_t>(got), limit - text.size());
        const auto* end = static_cast<const char*>(std::memchr(chunk, '\0', usable));
        if (end)
            return text.append(chunk, static_cast<std::size_t>(end - chunk));
        text.append(chunk, usable);
        offset += usable;
    }
    return std::nullopt;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What the dynamic section and the program headers of an ELF file ask the kernel and the
// loader to bring.
struct ElfNeeds {
    std::string interpreter; // PT_INTERP, or empty
    std::vector<std::string> needed;
    std::string searchPath; // DT_RUNPATH, else DT_RPATH
};

template <class Ehdr, class Phdr, class Dyn> std::optional<ElfNeeds> readElfNeeds(int fd) {
    Ehdr header{};
    if (!readAt(fd, 0, &header, sizeof header) ||
        (header.e_phnum != 0 && header.e_phentsize != sizeof(Phdr)) ||
        header.e_phnum > mostProgramHeaders)
        return std::nullopt;
    std::vector<Phdr> segments(header.e_phnum);
    if (!readAt(fd, header.e_phoff, segments.data(), segments.size() * sizeof(Phdr)))
        return std::nullopt;
    ElfNeeds needs;
    const Phdr* dynamic = nullptr;
    for (const Phdr& segment : segments) {
        if (segment.p_type == PT_DYNAMIC)
            dynamic = &segment;
        if (segment.p_type == PT_INTERP) {
            auto interpreter = readText(fd, segment.p_offset, PATH_MAX);
            if (!interpreter)
                return std::nullopt;
            needs.interpreter = std::move(*interpreter);
        }
    }
    if (!dynamic)
        return needs;
    if (dynamic->p_filesz > mostDynamicBytes)
        return std::nullopt;
    std::vector<Dyn> entries(dynamic->p_filesz / sizeof(Dyn));
    if (!readAt(fd, dynamic->p_offset, entries.data(), entries.size() * sizeof(Dyn)))
        return std::nullopt;
    std::uint64_t tableAddress = 0, tableSize = 0;
    std::vector<std::uint64_t> neededAt;
    std::optional<std::uint64_t> rpathAt, runpathAt;
    for (const Dyn& entry : entries) {
        if (entry.d_tag == DT_NULL)
            break;
        switch (entry.d_tag) {
        case DT_STRTAB:
            tableAddress = entry.d_un.d_ptr;
            break;
        case DT_STRSZ:
            tableSize = entry.d_un.d_val;
            break;
        case DT_NEEDED:
            neededAt.push_back(entry.d_un.d_val);
            break;
        case DT_RPATH:
            rpathAt = entry.d_un.d_val;
            break;
        case DT_RUNPATH:
            runpathAt = entry.d_un.d_val;
            break;
        default:
            break;
        }
    }
    // The string table is named by its address once loaded: the loaded segment holding it
    // tells where it lies in the file.
    std::optional<std::uint64_t> tableOffset;
    for (const Phdr& segment : segments) {
        if (segment.p_type == PT_LOAD && tableAddress >= segment.p_vaddr &&
            tableAddress - segment.p_vaddr < segment.p_filesz)
            tableOffset = segment.p_offset + (tableAddress - segment.p_vaddr);
    }
    const auto text = [&](std::uint64_t at) -> std::optional<std::string> {
        if (!tableOffset || at >= tableSize)
            return std::nullopt;
        return readText(fd, *tableOffset + at, static_cast<std::size_t>(tableSize - at));
    };
    for (const std::uint64_t at : neededAt) {
        auto name = text(at);
        if (!name)
            return std::nullopt;
        needs.needed.push_back(std::move(*name));
    }
    // The loader ignores DT_RPATH once a file has DT_RUNPATH.
    if (const auto searchAt = runpathAt ? runpathAt : rpathAt) {
        auto searchPath = text(*searchAt);
        if (!searchPath)
            return std::nullopt;
        needs.searchPath = std::move(*searchPath);
    }
    return needs;
}

enum class FileStart { Script, Elf, Other };

FileStart kindOfStart(const char* start, std::size_t size) {
    if (size >= 2 && start[0] == '#' && start[1] == '!')
        return FileStart::Script;
    if (size >= SELFMAG && std::memcmp(start, ELFMAG, SELFMAG) == 0)
        return FileStart::Elf;
    return FileStart::Other;
}

// The interpreter that the kernel takes from a script's first line: after "#!" and blanks, up
// to the next blank or the line's end.
std::string interpreterOf(std::string_view line) {
    line = line.substr(2, line.find('\n') == std::string_view::npos ? line.size() - 2
                                                                    : line.find('\n') - 2);
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    line.remove_prefix(start);
    return std::string(line.substr(0, line.find_first_of(" \t")));
}

// Why a library missing from `folder` could still be put there by someone else, or an empty
// text: the folder, or the nearest folder above it that exists, must be beyond others' reach,
// sticky or not.
std::string othersMayAddTo(std::string folder, const std::string& library) {
    for (;;) {
        const ReachedEntry reached = reachThroughTrustedFolders(folder + "/");
        if (reached.fd.valid()) {
            const std::string reason = othersMayChange(reached.info, "the folder", reached.path);
            return reason.empty() ? reason : reason + ", who could put " + library + " there";
        }
        if (reached.error == 0)
            return reached.refusal;
        // A folder that cannot be reached for another reason is not searched by the loader
        // either.
        if (reached.error != ENOENT || folder == "/")
            return {};
        folder = folderOf(folder);
    }
}

// The folders of `searchPath` with $ORIGIN put in; a folder the loader would expand otherwise
// ($LIB, $PLATFORM) or take from the current folder is not known here, so it is refused.
std::optional<std::vector<std::string>>
searchFolders(const std::string& searchPath, const std::string& origin, std::string& refusal) {
    std::vector<std::string> folders;
    std::size_t start = 0;
    while (!searchPath.empty() && start <= searchPath.size()) {
        const std::size_t end = std::min(searchPath.find(':', start), searchPath.size());
        const std::string entry = searchPath.substr(start, end - start);
        start = end + 1;
        std::string folder = entry;
        for (const std::string_view token : {"${ORIGIN}", "$ORIGIN"}) {
            for (std::size_t at = folder.find(token); at != std::string::npos;
                 at = folder.find(token, at + origin.size()))
                folder.replace(at, token.size(), origin);
        }
        if (folder.find('$') != std::string::npos || folder.empty() || folder.front() != '/') {
            refusal = "its library search path \"" + searchPath + "\" holds \"" + entry +
                      "\", which the loader would expand or take from the current folder";
            return std::nullopt;
        }
        folders.push_back(std::move(folder));
    }
    return folders;
}

// Why a library that the code at `path` needs must not be loaded, or an empty text.
std::string refusalOfNeededLibrary(const std::string& name, const std::string& path,
                                   const std::vector<std::string>& folders, CodeVisit& visit) {
    const auto needed = [&](const std::string& reason) {
        return "the library " + name + " that " + path + " needs: " + reason;
    };
    if (name.find('$') != std::string::npos)
        return needed("the loader would expand its name");
    if (name.find('/') != std::string::npos) {
        const TrustedCode library = openTrustedCodeAt(name, CodeKind::Library, visit);
        return library.ok() || library.error() != 0 ? std::string() : needed(library.refusal());
    }
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + name;
        if (visit.checked.count(candidate) != 0)
            return {};
        const TrustedCode library = openTrustedCodeAt(candidate, CodeKind::Library, visit);
        if (library.ok())
            return {};
        if (library.error() == 0)
            return needed(library.refusal());
        if (visit.closedFolders.count(folder) != 0)
            continue;
        if (std::string reason = othersMayAddTo(folder, name); !reason.empty())
            return needed(reason);
        visit.closedFolders.insert(folder);
    }
    // Not among the file's own folders: the loader takes it from the system's, which are root's.
    return {};
}

std::string refusalOfElf(int readable, const std::string& path, const std::string& origin,
                         CodeKind kind, CodeVisit& visit) {
    unsigned char ident[EI_NIDENT] = {};
    std::optional<ElfNeeds> needs;
    if (readAt(readable, 0, ident, sizeof ident) && ident[EI_DATA] == ELFDATA2LSB) {
        if (ident[EI_CLASS] == ELFCLASS64)
            needs = readElfNeeds<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(readable);
        else if (ident[EI_CLASS] == ELFCLASS32)
            needs = readElfNeeds<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(readable);
    }
    if (!needs)
        return path + " is an ELF file whose dynamic section cannot be read";
    if (kind == CodeKind::Program && !needs->interpreter.empty()) {
        const TrustedCode interpreter =
            openTrustedCodeAt(needs->interpreter, CodeKind::Library, visit);
        if (!interpreter.ok())
            return "the program interpreter of " + path + ": " + interpreter.refusal();
    }
    std::string refusal;
    const auto folders = searchFolders(needs->searchPath, origin, refusal);
    if (!folders)
        return path + ": " + refusal;
    for (const std::string& name : needs->needed) {
        if (std::string reason = refusalOfNeededLibrary(name, path, *folders, visit);
            !reason.empty())
            return reason;
    }
    return {};
}

} // namespace

bool startsWithInterpreterLine(int fd) {
    const UniqueFd readable = openForReading(fd);
    char start[2] = {};
    return readable.valid() && readAt(readable.get(), 0, start, sizeof start) &&
           kindOfStart(start, sizeof start) == FileStart::Script;
}

std::string refusalOfWhatCodeBrings(int fd, const std::string& path, CodeKind kind,
                                    CodeVisit& visit) {
    struct Deeper {
        int& depth;
        ~Deeper() { --depth; }
    } deeper{++visit.depth};
    if (visit.depth > deepestVisit)
        return path + " brings code through too many others";
    const UniqueFd readable = openForReading(fd);
    if (!readable.valid())
        return path + " cannot be read to check what it brings with it: " + std::strerror(errno);
    char start[interpreterLineBytes];
    const ssize_t got = ::pread(readable.get(), start, sizeof start, 0);
    if (got < 0)
        return path + " cannot be read to check what it brings with it: " + std::strerror(errno);
    const std::size_t size = static_cast<std::size_t>(got);
    switch (kindOfStart(start, size)) {
    case FileStart::Script: {
        // Only a program is handed to an interpreter; a library is never a script.
        if (kind != CodeKind::Program)
            return {};
        const std::string interpreter = interpreterOf(std::string_view(start, size));
        if (interpreter.empty() || interpreter.front() != '/')
            return path + " names no interpreter by a full path on its first line";
        const TrustedCode started = openTrustedCodeAt(interpreter, CodeKind::Program, visit);
        return started.ok() ? std::string()
                            : "the interpreter of " + path + ": " + started.refusal();
    }
    case FileStart::Elf:
        return refusalOfElf(readable.get(), path, folderOf(path), kind, visit);
    case FileStart::Other:
        break;
    }
    return {};
}

} // namespace cv::platform::detail
