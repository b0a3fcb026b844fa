// Puts test streams where a component creates the host file stream by CLSID: while a
// ServedStreams lives, each creation of host::CLSID_HostFileStream hands out the next of its
// streams (RecordingStreams, whose Open can be failed), and E_OUTOFMEMORY once they are used
// up; its destructor registers the host's own class again.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "com/object.h"
#include "com/registry.h"
#include "host/documents.h"
#include "host/streams.h"
#include "support/recording_stream.h"

namespace cvtest {

class ServedStreams {
public:
    ServedStreams() {
        host::RegisterHostClasses();
        com::RegisterClass({host::CLSID_HostFileStream, host::kHostFileStreamProgID, "", "Test streams", GUID_NULL,
                            [this](REFCLSID, REFIID iid, void** out) -> HRESULT {
                                auto* factory = new Factory(*this);
                                const HRESULT hr = factory->QueryInterface(iid, out);
                                factory->Release();
                                return hr;
                            }});
    }
    ~ServedStreams() { host::RegisterHostClasses(); }
    ServedStreams(const ServedStreams&) = delete;
    ServedStreams& operator=(const ServedStreams&) = delete;

    // The stream the next creation after those before it hands out.
    RecordingStream& Add(std::string_view bytes) {
        streams_.push_back(std::make_unique<RecordingStream>(bytes));
        return *streams_.back();
    }
    std::size_t Served() const { return next_; }
    RecordingStream& At(std::size_t i) { return *streams_.at(i); }

private:
    class Factory final : public com::ComObject<IClassFactory> {
    public:
        explicit Factory(ServedStreams& owner) : owner_(owner) {}
        HRESULT CreateInstance(IUnknown*, REFIID iid, void** out) override {
            *out = nullptr;
            if (owner_.next_ >= owner_.streams_.size()) return E_OUTOFMEMORY;
            return owner_.streams_[owner_.next_++]->QueryInterface(iid, out);
        }
        HRESULT LockServer(BOOL) override { return S_OK; }

    private:
        ServedStreams& owner_;
    };

    std::vector<std::unique_ptr<RecordingStream>> streams_;
    std::size_t next_ = 0;
};

}  // namespace cvtest
