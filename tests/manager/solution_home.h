#pragma once

#include "test_support.h"

#include <filesystem>
#include <string>

namespace cv::test {

// A home folder with CV_Master.config, into which fixture plug-ins are installed under the
// names the catalogue gives them.
class SolutionHome {
public:
    std::string config() const { return dir_.file("CV_Master.config"); }
    std::string folder() const { return dir_.path() + "/"; }
    std::string file(const std::string& name) const { return dir_.file(name); }

    // Copies tests/fixtures/<fixture>.so to `name`, owner-writable only.
    std::string install(const std::string& fixture, const std::string& name) const {
        const std::string target = dir_.file(name);
        std::filesystem::copy_file(fixtureFile(fixture + ".so"), target,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(target, std::filesystem::perms::owner_all);
        return target;
    }

    void writeConfig(const std::string& content) const { writeFile(config(), content); }

private:
    TempDir dir_;
};

} // namespace cv::test
