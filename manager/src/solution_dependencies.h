#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cv::manager {

// The registration kinds of a dependency: a COM library found through its type library, or a
// class of a registered assembly (any other value; the catalogue uses 2).
inline constexpr std::uint8_t kDependencyTypeLibrary = 1;
inline constexpr std::uint8_t kDependencyAssemblyClass = 2;

// One component a payment solution needs beside its plug-in.
class TPaymentSolutionDependsOn {
public:
    explicit TPaymentSolutionDependsOn(std::string fileName);

    std::string FileName; // file name without folder
    std::string Guid;     // "{...}": type-library id for kind 1, class id otherwise
    std::uint8_t Kind = 0;

    bool IsComplete() const;  // FileName and Guid both set
    bool HasFileName() const; // FileName set

    // The registered file of the component, empty when it is not registered. The registry is
    // only read.
    std::string GetRegisteredPath() const;

    // True when there is nothing to look up (not complete), else when the registered file
    // exists.
    bool IsRegistered() const;

    // Looks for FileName (ignoring case) in `folder`, then in $HomeOfCorvane. `path` is the
    // file found, or the last place looked at. True also when FileName is empty.
    bool LocateFile(const std::string& folder, std::string& path) const;

    // The file is found, or a complete dependency is registered elsewhere.
    bool IsPresent(const std::string& folder) const;
};

// The dependencies of one solution, in the order they were added.
class TPaymentSolutionDependecyHolder {
public:
    void Add(const std::string& fileName, const std::string& guid, std::uint8_t kind);

    // Each stops at the first dependency that fails and names it in FailedName (empty when
    // all pass).
    bool AllPresent(const std::string& folder);
    bool AllRegistered();
    const std::string& FailedName() const { return failedName_; }

    bool Empty() const { return items_.empty(); }
    std::size_t Count() const { return items_.size(); }
    const TPaymentSolutionDependsOn& Item(std::size_t i) const { return *items_.at(i); }
    // Some dependency has both a file name and an identifier.
    bool HasCompleteDependency() const;

private:
    std::vector<std::unique_ptr<TPaymentSolutionDependsOn>> items_;
    std::string failedName_;
};

// The program that registers one component file, in the home folder.
inline constexpr const char* kInstallerProgram = "CV_Installer";

// The installer's command lines for one component file: a COM library alone, an assembly with
// "/ASM" and "/codebase".
std::vector<std::string> LibraryInstallerArguments(const std::string& path);
std::vector<std::string> AssemblyInstallerArguments(const std::string& path);

// Runs the installer (by full path from `homeFolder`) for each complete dependency whose file
// is found from `solutionFolder`, then checks the registry again. Reports through `setError`
// (an empty text clears) and shows an error box for each failure. True when every such
// dependency is registered afterwards.
bool RegisterDependencies(const TPaymentSolutionDependecyHolder& dependencies,
                          const std::string& solutionFolder,
                          const std::function<void(const std::string&)>& setError);
// The same with the folder of the installer given.
bool RegisterDependencies(const TPaymentSolutionDependecyHolder& dependencies,
                          const std::string& solutionFolder, const std::string& homeFolder,
                          const std::function<void(const std::string&)>& setError);

// Starts `program` (an absolute path; never through a shell) with `arguments` and waits for
// its end while the event loop keeps running. False when it could not be started.
bool RunAndWait(const std::string& program, const std::vector<std::string>& arguments);

} // namespace cv::manager
