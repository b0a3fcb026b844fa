// A fresh temporary directory, removed with everything in it afterwards: a test's own, or, held
// in a static, a fuzz target's or a benchmark's for the whole run. The prefix of its name says
// who made it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/temp_directory.h"

namespace cvtest {

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "cartovane-test") : dir_(prefix) {}

    const std::filesystem::path& Path() const { return dir_.Path(); }
    std::string File(std::string_view name) const { return (Path() / name).string(); }

    // Writes bytes to name (binary) and gives the path.
    std::string Put(std::string_view name, std::string_view bytes) const {
        std::string p = File(name);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + p);
        return p;
    }
    // The names in the directory, sorted (hidden ones too).
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The raw bytes of a file.
    static std::string Slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    cartovane::TemporaryDirectory dir_;
};

}  // namespace cvtest
