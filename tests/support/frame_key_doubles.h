// Doubles for the frame loaders of runs (formats/meso/frame_keys.h): a listing service that
// hands out given names and records the patterns asked for, and an object loader that records
// what each self-loading object was given to load.
#pragma once

#include <string>
#include <vector>

#include "cfx/cfx.h"
#include "com/object.h"
#include "com/oleauto.h"
#include "datamodel/object_loader.h"
#include "frame/component_io.h"
#include "frame/loader_registration.h"
#include "utilities/file_listing.h"

namespace cvtest {

// Gives the same names for every pattern, one per Next; ListFiles fails when told to.
class FakeListing final : public com::ComObject<ISBFileListing> {
public:
    static CfxComPtr<FakeListing> Create(std::vector<std::string> names) {
        auto* listing = new FakeListing;
        listing->names = std::move(names);
        return CfxComPtr<FakeListing>::Adopt(listing);
    }
    std::vector<std::string> names;
    bool fail = false;
    std::vector<std::string> patterns;  // as asked, in order

    HRESULT ListFiles(BSTR pattern, ISBEnumFileNames** out) override {
        patterns.push_back(com::BstrToUtf8(pattern));
        *out = nullptr;
        if (fail) return E_FAIL;
        *out = new Names(names);
        return S_OK;
    }

private:
    FakeListing() = default;
    class Names final : public com::ComObject<ISBEnumFileNames> {
    public:
        explicit Names(std::vector<std::string> names) : names_(std::move(names)) {}
        HRESULT Next(ULONG count, LPOLESTR* out, ULONG* fetched) override {
            ULONG given = 0;
            for (; given < count && next_ < names_.size(); ++given) out[given] = com::TaskStringFromUtf8(names_[next_++]);
            *fetched = given;
            return given == count ? S_OK : S_FALSE;
        }

    private:
        std::vector<std::string> names_;
        std::size_t next_ = 0;
    };
};

// What a self-loading object was asked to load: the file behind the stream (empty for none) and
// the file's text.
struct LoadRecord {
    std::string object;
    std::string file;
    std::string text;
    friend bool operator==(const LoadRecord&, const LoadRecord&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const LoadRecord& r) {
    return os << r.object << " <- " << (r.file.empty() ? "(nothing)" : r.file) << " \"" << r.text << "\"";
}

// Registered as "RECORDINGLoader".
class RecordingObjectLoader final : public cartovane::RegisteredLoader<RecordingObjectLoader, xxObjectLoader> {
public:
    static const cartovane::LoaderRegistration<RecordingObjectLoader> registration;
    static std::vector<LoadRecord>& Loads() {
        static std::vector<LoadRecord> loads;
        return loads;
    }

    RecordingObjectLoader() = default;
    void Load(IUnknown* source, xxObject* target) override {
        LoadRecord record{target->GetName(), {}, {}};
        CfxComPtr<ISBStream> stream;
        if (source && SUCCEEDED(source->QueryInterface(IID_ISBStream, stream.OutVoid()))) {
            cartovane::FilePathOf(stream.Get(), record.file);
            char buffer[64];
            ULONG read = 0;
            if (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read))) record.text.assign(buffer, read);
        }
        Loads().push_back(std::move(record));
    }
};
inline const cartovane::LoaderRegistration<RecordingObjectLoader> RecordingObjectLoader::registration{"RECORDINGLoader"};

}  // namespace cvtest
