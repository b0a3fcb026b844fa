// The host's file-listing service: the names of the files that match a pattern with "*".
#pragma once

#include "cfx/cfx.h"
#include "com/types.h"
#include "com/unknown.h"

inline constexpr IID IID_ISBEnumFileNames = com::MakeGuid("{A2FC238F-B1A8-439A-82FF-3957166D4BF5}");
inline constexpr IID IID_ISBFileListing = com::MakeGuid("{B690C719-9B7A-458B-87F0-7292D815D1FE}");

struct ISBEnumFileNames : IUnknown {
    // Up to count names, each a CoTaskMemAlloc'd string the caller frees; S_FALSE when fewer
    // than count were left (none once the listing is exhausted).
    virtual HRESULT Next(ULONG count, LPOLESTR* names, ULONG* fetched) = 0;

protected:
    ~ISBEnumFileNames() = default;
};
CV_DECLARE_IID(ISBEnumFileNames, IID_ISBEnumFileNames);

struct ISBFileListing : IUnknown {
    // Full paths of the files matching pattern; "*" stands for any run of characters.
    virtual HRESULT ListFiles(BSTR pattern, ISBEnumFileNames** names) = 0;

protected:
    ~ISBFileListing() = default;
};
CV_DECLARE_IID(ISBFileListing, IID_ISBFileListing);

namespace cartovane {

// The host's listing over the file system. A pattern is a directory text (up to its last "/")
// and a last component in which each "*" stands for any run of characters, the empty one
// included; every other character stands for itself ("[", "?" and "\" are characters of real
// names, and a "*" before the last "/" is one too). The listing holds the regular files of that
// directory (symbolic links followed) whose names match, in byte order, each as the pattern's
// own directory text followed by the file name, so that a name lines up with its pattern
// character for character; a pattern without a directory gives bare names from the working
// directory. A directory that does not exist gives an empty listing, one that cannot be read
// E_ACCESSDENIED (or E_FAIL) with the last error set; a pattern without "*" lists the one file
// it names when that is a regular file. Names that are not UTF-8 cannot be handed out as
// wide text and are left out.
CfxComPtr<ISBFileListing> CreateFileListing();

}  // namespace cartovane
