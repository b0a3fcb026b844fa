// File names: the stem that names what a file holds, the parts of a path that name objects
// after their file, and finding a file by a name whose letter case may differ from the name on
// disk (files written on systems that ignore case, "RUN.ARC" beside "run.car", are opened by the
// name their partner implies).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/text.h"

namespace cartovane {

// The file name of path without its directory and its last extension ("/d/run.1.qor" gives
// "run.1"; a name that only begins with a dot keeps it); empty for an empty path.
inline std::string FileStem(const std::string& path) { return std::filesystem::path(path).stem().string(); }

// Names derived from paths that may come from either kind of system: "/" and "\" both end a
// directory, so "C:\runs\a.Dpd_den" and "runs/a.Dpd_den" name the same object. The extension
// is the last component's text from its last "." on, unless that "." is its first character
// (".hidden" has none); a "." in a directory is no extension.

// Where the last component of path begins: after its last "/" or "\", else 0.
constexpr std::size_t LastComponentStart(std::string_view path) noexcept {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? 0 : separator + 1;
}

// Where the extension of path's last component begins; path.size() when it has none.
constexpr std::size_t ExtensionStart(std::string_view path) noexcept {
    const std::size_t start = LastComponentStart(path);
    const std::size_t dot = path.rfind('.');
    return dot != std::string_view::npos && dot > start ? dot : path.size();
}

// path without the extension of its last component, directory kept: "/x/v1.2/run.Dpd_par"
// gives "/x/v1.2/run".
constexpr std::string_view PathWithoutExtension(std::string_view path) noexcept {
    return path.substr(0, ExtensionStart(path));
}

// path with the extension of its last component replaced by extension (".trj"), or extension
// added when it has none ("/d/run" gives "/d/run.trj"); an empty path stays empty.
inline std::string ReplaceExtension(std::string_view path, std::string_view extension) {
    if (path.empty()) return {};
    std::string out(PathWithoutExtension(path));
    out += extension;
    return out;
}

// The name of what the file at path holds: its last component without the extension
// ("C:\runs\a.b.Dpd_den" gives "a.b", "dir/a.Dpd_den" gives "a").
constexpr std::string_view ObjectNameOfPath(std::string_view path) noexcept {
    const std::string_view stem = PathWithoutExtension(path);
    return stem.substr(LastComponentStart(stem));
}

// The file to open for path: path itself when it names a regular file, else the one regular file
// of its directory whose name equals path's without regard to ASCII case; nullopt when there is
// no such file or more than one (then any choice would be a guess).
inline std::optional<std::string> FindFileIgnoringCase(const std::string& path) {
    namespace fs = std::filesystem;
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    const fs::path p(path);
    if (fs::is_regular_file(p, ec)) return path;
    const std::string wanted = p.filename().string();
    if (wanted.empty()) return std::nullopt;
    const fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    std::optional<std::string> found;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!text::EqualsNoCase(name, wanted)) continue;
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc)) continue;
        if (found) return std::nullopt;
        found = p.parent_path().empty() ? name : it->path().string();
    }
    return found;
}

}  // namespace cartovane
