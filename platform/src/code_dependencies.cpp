#include "code_dependencies.h"

#include "loader_subfolders.h"
#include "owner_rule.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace cv::platform::detail {

namespace {

// Bounds on what is read from a file that may be anybody's making.
constexpr std::size_t mostProgramHeaders = 512;
constexpr std::size_t mostDynamicBytes = 1 << 20;
// The largest string tables of real libraries are a few MiB (LLVM's: 3 MiB). It is read once,
// and the names taken from that copy.
constexpr std::size_t mostStringTableBytes = 16 << 20;
// The loader sets no limit, but each library takes several memory areas of the 65530 that a
// process has (vm.max_map_count), so no loader could take more than some 16,000; real programs
// and libraries need a few dozen.
constexpr std::size_t mostNeededLibraries = 1024;
constexpr const char* unreadableDynamicSection =
    "is an ELF file whose dynamic section cannot be read";
// The kernel reads no more of a script's first line than this (BINPRM_BUF_SIZE).
constexpr std::size_t interpreterLineBytes = 256;
// Deeper than any real chain of scripts and libraries.
constexpr int deepestVisit = 32;
// The places one check looks at for the libraries needed (each a folder of a search path or a
// subfolder the loader tries there, for one name): a real program and all it loads need a few
// thousand, while names times folders of a crafted file could be millions.
constexpr std::size_t mostPlacesLooked = 1 << 16;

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
    std::string interpreter;         // PT_INTERP, or empty
    std::vector<std::string> needed; // each name once, in the file's order
    std::string searchPath;          // DT_RUNPATH, else DT_RPATH
};

// The text at `at` of the string table `table`, ending at its zero byte; nothing when it does
// not end within the table or within `limit` bytes.
std::optional<std::string_view> textAt(std::string_view table, std::uint64_t at,
                                       std::size_t limit) {
    if (at >= table.size())
        return std::nullopt;
    const std::string_view text = table.substr(static_cast<std::size_t>(at), limit);
    const std::size_t end = text.find('\0');
    if (end == std::string_view::npos)
        return std::nullopt;
    return text.substr(0, end);
}

// Reads what the file held by `fd` asks for; nothing, with the `failure` that ends the sentence
// "<path> ...", when it cannot be told or lies beyond the bounds above.
template <class Ehdr, class Phdr, class Dyn>
std::optional<ElfNeeds> readElfNeeds(int fd, std::string& failure) {
    const auto unreadable = [&] {
        failure = unreadableDynamicSection;
        return std::nullopt;
    };
    Ehdr header{};
    if (!readAt(fd, 0, &header, sizeof header) ||
        (header.e_phnum != 0 && header.e_phentsize != sizeof(Phdr)) ||
        header.e_phnum > mostProgramHeaders)
        return unreadable();
    std::vector<Phdr> segments(header.e_phnum);
    if (!readAt(fd, header.e_phoff, segments.data(), segments.size() * sizeof(Phdr)))
        return unreadable();
    ElfNeeds needs;
    const Phdr* dynamic = nullptr;
    for (const Phdr& segment : segments) {
        if (segment.p_type == PT_DYNAMIC)
            dynamic = &segment;
        if (segment.p_type == PT_INTERP) {
            auto interpreter = readText(fd, segment.p_offset, PATH_MAX);
            if (!interpreter)
                return unreadable();
            needs.interpreter = std::move(*interpreter);
        }
    }
    if (!dynamic)
        return needs;
    if (dynamic->p_filesz > mostDynamicBytes)
        return unreadable();
    std::vector<Dyn> entries(dynamic->p_filesz / sizeof(Dyn));
    if (!readAt(fd, dynamic->p_offset, entries.data(), entries.size() * sizeof(Dyn)))
        return unreadable();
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
    // The loader ignores DT_RPATH once a file has DT_RUNPATH.
    const auto searchAt = runpathAt ? runpathAt : rpathAt;
    if (neededAt.empty() && !searchAt)
        return needs;
    if (neededAt.size() > mostNeededLibraries) {
        failure = "names " + std::to_string(neededAt.size()) +
                  " libraries it needs, more than the " + std::to_string(mostNeededLibraries) +
                  " allowed";
        return std::nullopt;
    }
    if (tableSize > mostStringTableBytes) {
        failure = "has a string table of " + std::to_string(tableSize) + " bytes, more than the " +
                  std::to_string(mostStringTableBytes) + " allowed";
        return std::nullopt;
    }
    // The string table is named by its address once loaded: the loaded segment holding it
    // tells where it lies in the file.
    std::optional<std::uint64_t> tableOffset;
    for (const Phdr& segment : segments) {
        if (segment.p_type == PT_LOAD && tableAddress >= segment.p_vaddr &&
            tableAddress - segment.p_vaddr < segment.p_filesz &&
            tableSize <= segment.p_filesz - (tableAddress - segment.p_vaddr))
            tableOffset = segment.p_offset + (tableAddress - segment.p_vaddr);
    }
    std::string table(static_cast<std::size_t>(tableSize), '\0');
    if (!tableOffset || !readAt(fd, *tableOffset, table.data(), table.size()))
        return unreadable();
    std::set<std::string_view> named;
    for (const std::uint64_t at : neededAt) {
        // A name longer than a path cannot be opened by the loader.
        const auto name = textAt(table, at, PATH_MAX);
        if (!name) {
            if (!textAt(table, at, table.size()))
                return unreadable();
            failure = "names a library it needs by a text longer than a path can be";
            return std::nullopt;
        }
        if (named.insert(*name).second)
            needs.needed.emplace_back(*name);
    }
    if (searchAt) {
        const auto searchPath = textAt(table, *searchAt, table.size());
        if (!searchPath)
            return unreadable();
        needs.searchPath = *searchPath;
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

// Why a library that the walk to it found `missed` could still be put there by someone else, or
// an empty text. The walk stopped at an entry that is missing or no folder (the library, a
// folder on the way, or the target of a link on the way): whoever may make or replace that entry
// decides what the loader finds there. So the folder where it would be made or stands must be
// beyond others' reach, sticky or not, and an entry standing there must be root's or ours (its
// owner may swap it for a folder of theirs in a folder others may write).
std::string othersMayAddTo(const ReachedEntry& missed, const std::string& library) {
    // Nothing can be made through an empty link.
    if (missed.error == ENOENT && missed.missingIn.empty())
        return {};
    // A place that the loader cannot reach either: a folder closed to this user, a loop of
    // links, a path too long.
    if (missed.error == EACCES || missed.error == ELOOP || missed.error == ENAMETOOLONG)
        return {};
    // What keeps the check from looking (no file descriptor or memory left) would not keep
    // the loader.
    if (missed.error != ENOENT && missed.error != ENOTDIR)
        return missed.refusal;
    std::string reason =
        missed.error == ENOTDIR ? ownedByAnother(missed.info, "the file", missed.path) : "";
    if (reason.empty())
        reason = othersMayChange(missed.missingInInfo, "the folder", missed.missingIn);
    return reason.empty() ? reason : reason + ", who could put " + library + " there";
}

// Why the library the loader may take from `candidate` must not be loaded, or an empty text: a
// file found there must pass the rule, and a place without one must not let others add it.
std::string refusalOfPlace(const std::string& candidate, const std::string& name,
                           CodeVisit& visit) {
    ReachedEntry reached = reachThroughTrustedFolders(candidate, visit.walked);
    if (reached.fd.valid())
        return openReachedCode(std::move(reached), candidate, CodeKind::Library, visit).refusal();
    if (reached.error == 0)
        return reached.refusal;
    return othersMayAddTo(reached, name);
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
        // The loader finds nothing in a folder the second time that it did not the first.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    }
    return folders;
}

// Why a library that the code at `path` needs must not be loaded, or an empty text. The loader
// tries each folder of the search path, in each the subfolders it names first, and takes the
// first file of that name that it can load; it passes over one it cannot (another machine's)
// for the next. So every place is checked, in the loader's order.
std::string refusalOfNeededLibrary(const std::string& name, const std::string& path,
                                   const std::vector<std::string>& folders, CodeVisit& visit) {
    const auto needed = [&](const std::string& reason) {
        return "the library " + name + " that " + path + " needs: " + reason;
    };
    if (name.find('$') != std::string::npos)
        return needed("the loader would expand its name");
    const auto refusalOfLookingAt = [&](const std::string& candidate) -> std::string {
        if (visit.checked.count(candidate) != 0)
            return {};
        if (++visit.placesLooked > mostPlacesLooked)
            return "the loader would look for the libraries needed in more than " +
                   std::to_string(mostPlacesLooked) + " places";
        return refusalOfPlace(candidate, name, visit);
    };
    if (name.find('/') != std::string::npos) {
        const std::string reason = refusalOfLookingAt(name);
        return reason.empty() ? reason : needed(reason);
    }
    if (folders.empty())
        return {};
    const LoaderSubfolders searched =
        subfoldersTheLoaderSearches(visit.loader.empty() ? loaderOfThisProcess() : visit.loader);
    if (searched.subfolders.empty())
        return needed(searched.failure);
    for (const std::string& folder : folders) {
        for (const std::string& subfolder : searched.subfolders) {
            const std::string place = subfolder.empty() ? folder : folder + "/" + subfolder;
            const std::string reason = refusalOfLookingAt(place + "/" + name);
            if (!reason.empty())
                return needed(subfolder.empty() ? reason
                                                : reason + " (the loader looks for it in " + place +
                                                      " before " + folder + ")");
        }
    }
    // Else the loader takes it from the system's folders, which are root's.
    return {};
}

std::string refusalOfElf(int readable, const std::string& path, const std::string& origin,
                         CodeKind kind, CodeVisit& visit) {
    unsigned char ident[EI_NIDENT] = {};
    std::optional<ElfNeeds> needs;
    std::string failure = unreadableDynamicSection;
    if (readAt(readable, 0, ident, sizeof ident) && ident[EI_DATA] == ELFDATA2LSB) {
        if (ident[EI_CLASS] == ELFCLASS64)
            needs = readElfNeeds<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(readable, failure);
        else if (ident[EI_CLASS] == ELFCLASS32)
            needs = readElfNeeds<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(readable, failure);
    }
    if (!needs)
        return path + " " + failure;
    if (kind == CodeKind::Program && !needs->interpreter.empty()) {
        const TrustedCode interpreter =
            openTrustedCodeAt(needs->interpreter, CodeKind::Library, visit);
        if (!interpreter.ok())
            return "the program interpreter of " + path + ": " + interpreter.refusal();
        // It is the loader that searches for the program's libraries.
        visit.loader = needs->interpreter;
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
