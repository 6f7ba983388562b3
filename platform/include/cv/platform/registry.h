#pragma once

#include "cv/platform/export.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::platform {

class ProfileText;

// The registry roots the system uses: HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER.
enum class RegistryRoot { ClassesRoot, LocalMachine, CurrentUser };

// A small file-backed key store in place of the Windows registry, one file per root, named
// after the root, in the folder given by CV_REGISTRY_DIR; without it the machine roots live in
// /var/lib/cv/registry and the user root in $XDG_CONFIG_HOME/cv/registry (else
// ~/.config/cv/registry). The machine files are created readable by everyone, the user file by
// the owner only.
//
// Keys are paths of names separated by backslashes ("CLSID\{...}\InprocServer32"); a leading or
// trailing backslash is ignored, an empty name inside a path makes it invalid (reads find
// nothing, writes fail). Key and value names ignore ASCII case; the empty value name is the
// key's default value. Values are texts (Windows-1252 bytes, line breaks included) or
// integers; a value read as the other type is not found.
//
// A file is read and written only when no other user can have written it or put it there, the
// rule of settings files (readTrustedData): the user's file found through HOME or XDG_CONFIG_HOME
// kept from another user, or a FIFO in its place, is passed over as an empty store, named with
// the reason in a WARNING (once a process), and is not written either. Nor is anything made or
// written on the way to a store whose folder, or a folder or link on the way to it, fails the
// rule, though a missing store there reads as an empty one.
//
// Nothing is cached. Readers never write (a missing file is an empty store); each write is one
// locked read-modify-write that replaces the file atomically, so writers in several processes
// never lose each other's values. Writers create the key and the root's folder as needed and
// answer false on failure (a machine root without the rights to write it, a store the rule
// refuses, a store that would grow beyond what its readers take); failure() then says why.
class CV_EXPORT Registry {
public:
    // The root's file is found from the environment now.
    explicit Registry(RegistryRoot root);

    static std::string filePath(RegistryRoot root);
    const std::string& filePath() const { return path_; }

    // A key exists when it was created or holds a subkey. The root key always exists.
    bool keyExists(std::string_view key) const;
    bool valueExists(std::string_view key, std::string_view name) const;
    std::optional<std::string> readString(std::string_view key, std::string_view name) const;
    std::optional<int> readInteger(std::string_view key, std::string_view name) const;
    // The names of the key's direct subkeys, each once, as first spelled in the file.
    std::vector<std::string> subkeys(std::string_view key) const;

    bool createKey(std::string_view key);
    bool writeString(std::string_view key, std::string_view name, std::string_view value);
    bool writeInteger(std::string_view key, std::string_view name, int value);
    // False when there was nothing to delete.
    bool deleteValue(std::string_view key, std::string_view name);
    // Deletes the key with its values and all its subkeys; the root key cannot be deleted.
    bool deleteKey(std::string_view key);

    // Why the last write of this object failed, naming the store ("<file> is not written: the
    // folder ... belongs to another user (4242)"); empty when it did not.
    const std::string& failure() const { return failure_; }

private:
    // The store as it stands: empty when its file is missing or was passed over.
    ProfileText stored() const;
    // The one way the store is written: `edit` as one locked change of the store's file, its
    // folders made first when `makeFolders`.
    bool change(const std::function<bool(ProfileText&)>& edit, bool makeFolders);

    RegistryRoot root_;
    std::string path_;
    std::string failure_;
};

} // namespace cv::platform
