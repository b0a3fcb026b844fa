/*
 * Lists the regular files whose names match a pattern with "*" in its last component, and hands
 * the sorted names out as task-allocated wide strings. FileListing::ListFiles turns the BSTR
 * pattern into UTF-8 and passes it to ListMatching. ListMatching splits the pattern at its last
 * "/", reads that directory, and keeps each entry that matches the component, is a regular file
 * once links are followed, and is UTF-8. The names then move into a FileNames enumerator, whose
 * cursor next_ moves forward with each Next call.
 */
#include "utilities/file_listing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "com/object.h"
#include "com/oleauto.h"

namespace cartovane {
namespace {

// Whether name matches a last component in which "*" stands for any run of characters. The
// other characters are compared as they are; a mismatch after a "*" lets that "*" take one
// character more, which is all the backtracking a pattern of "*" alone needs.
bool Matches(std::string_view pattern, std::string_view name) noexcept {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    // Worked trace for pattern "a*c" and name "abc". The "a" matches. The "*" sets star=1 and
    // resume=1. The "c" fails against "b", so p goes back to 2 and n to 2. The "c" then matches,
    // and p ends at 3, the pattern's size, so the result is true.
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // Only the latest "*" is retried. It takes one more character of the name, and the
            // rest of the pattern is compared again from there.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Whether the name survives the trip through wide text unchanged.
bool IsUtf8(std::string_view name) {
    // A name of ASCII bytes alone needs no conversion.
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return true;
    return com::Utf16ToUtf8(com::Utf8ToUtf16(name)) == name;
}

bool IsRegularFile(const char* path) {
    struct stat st {};
    // stat follows links, so a link to a regular file counts as one.
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

HRESULT DirectoryFailure(const std::string& directory, int error) {
    // Only a denied permission is told apart from other failures. Every other errno becomes
    // E_FAIL, and its text goes into the last error.
    const HRESULT hr = error == EACCES || error == EPERM ? E_ACCESSDENIED : E_FAIL;
    Cfx::SetLastError(hr, "Cannot list " + directory + ": " + std::strerror(error));
    return hr;
}

// The names of the listing of pattern, in order.
HRESULT ListMatching(const std::string& pattern, std::vector<std::string>& names) {
    names.clear();
    // Without a "*" the pattern is a single path. It is listed only when it names a regular file;
    // a missing file gives an empty listing with S_OK.
    if (pattern.find('*') == std::string::npos) {
        if (!pattern.empty() && IsRegularFile(pattern.c_str()) && IsUtf8(pattern)) names.push_back(pattern);
        return S_OK;
    }
    const std::size_t slash = pattern.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    const std::string_view component = std::string_view(pattern).substr(directory.size());
    if (component.find('*') == std::string_view::npos) return S_OK;  // the "*" lies in the directory text

    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(directory.empty() ? "." : directory.c_str()), &::closedir);
    if (!folder) {
        const int error = errno;
        // A directory that is missing, or a path part that is not a directory, gives an empty
        // listing rather than a failure.
        if (error == ENOENT || error == ENOTDIR) return S_OK;
        return DirectoryFailure(directory.empty() ? "." : directory, error);
    }
    // fstatat below resolves entry names relative to this open directory, not the working
    // directory.
    const int at = ::dirfd(folder.get());
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view name = entry->d_name;
        if (!Matches(component, name)) continue;
        if (entry->d_type != DT_REG) {
            // A link, or a file system that does not say: ask, following links.
            if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
            struct stat st {};
            // A flags value of 0 follows links, so only links whose target is a regular file are
            // kept.
            if (::fstatat(at, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        }
        if (!IsUtf8(name)) continue;
        names.push_back(directory + std::string(name));
    }
    // readdir gives entries in no set order; sorting makes the listing the same on every call.
    std::sort(names.begin(), names.end());
    return S_OK;
}

class FileNames final : public com::ComObject<ISBEnumFileNames> {
public:
    explicit FileNames(std::vector<std::string> names) : names_(std::move(names)) {}

    HRESULT Next(ULONG count, LPOLESTR* names, ULONG* fetched) override {
        // fetched is zeroed first, so a call that fails reports that nothing came.
        if (fetched) *fetched = 0;
        if (count > 0 && !names) return E_POINTER;
        if (count > 1 && !fetched) return E_POINTER;  // the caller could not tell how many came
        ULONG given = 0;
        for (; given < count && next_ < names_.size(); ++given, ++next_) {
            LPOLESTR name = com::TaskStringFromUtf8(names_[next_]);
            // On an allocation failure, the strings already given in this call are freed and their
            // slots nulled. next_ is moved back by the same count, so a later call hands those
            // names out again.
            if (!name) {
                for (ULONG i = 0; i < given; ++i) {
                    CoTaskMemFree(names[i]);
                    names[i] = nullptr;
                }
                next_ -= given;
                return E_OUTOFMEMORY;
            }
            names[given] = name;
        }
        if (fetched) *fetched = given;
        // Worked example: with 3 names left and count 5, given is 3, so fetched is 3 and the
        // result is S_FALSE. The next call gives 0 names and again S_FALSE.
        return given == count ? S_OK : S_FALSE;
    }

private:
    std::vector<std::string> names_;
    std::size_t next_ = 0;
};

class FileListing final : public com::ComObject<ISBFileListing> {
public:
    HRESULT ListFiles(BSTR pattern, ISBEnumFileNames** names) override {
        if (!names) return E_POINTER;
        *names = nullptr;
        return Cfx::Guarded(GUID_NULL, IID_ISBFileListing, [&]() -> HRESULT {
            std::vector<std::string> found;
            if (HRESULT hr = ListMatching(com::BstrToUtf8(pattern), found); FAILED(hr)) return hr;
            *names = new FileNames(std::move(found));
            return S_OK;
        });
    }
};

}  // namespace

CfxComPtr<ISBFileListing> CreateFileListing() { return CfxComPtr<ISBFileListing>::Adopt(new FileListing()); }

}  // namespace cartovane
