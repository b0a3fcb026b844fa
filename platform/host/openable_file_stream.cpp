// The host file stream that components create through the registry and open by name (see
// streams.h): until its Open it holds only the mode asked for; from then on each call goes to
// the stream CreateFileStream made for the file.
#include <new>
#include <string>

#include "com/registry.h"
#include "host/stream_detail.h"
#include "host/streams.h"

namespace host {
namespace {

using detail::Fail;

// The only mode Open accepts; any other value fails with E_INVALIDARG, so this stream can only
// ever read a file.
constexpr LONG kOpenForReading = 1;

// Before Open it keeps only binary_. Afterwards stream_ and file_ point at one stream that
// CreateFileStream made, and every call is forwarded to it.
class OpenableFileStream final : public com::ComObject<ISBStream, ISBFileStream> {
public:
    // Open succeeds at most once. A failed Open leaves stream_ null, so Open may be called again.
    HRESULT Open(LONG mode, const VARIANT& fileName) override {
        if (stream_) return Fail(E_UNEXPECTED, "Open: the stream is open already");
        if (mode != kOpenForReading)
            return Fail(E_INVALIDARG, "Open: mode " + std::to_string(mode) + " is not 1 (reading)");
        if (fileName.vt != VT_BSTR) return Fail(E_INVALIDARG, "Open: the file name is not a string");
        CfxComPtr<ISBStream> opened;
        if (HRESULT hr = CreateFileStream(com::BstrToUtf8(fileName.bstrVal), FileMode::Read, opened.Out()); FAILED(hr))
            return hr;
        CfxComPtr<ISBFileStream> file;
        // The ISBFileStream view is kept so that GetFilePath, Flush and Commit can be forwarded.
        if (HRESULT hr = opened->QueryInterface(IID_ISBFileStream, file.OutVoid()); FAILED(hr)) return hr;
        // The mode chosen before Open carries over to the opened file. Both members are set only
        // after all three calls succeed, so a failure leaves nothing half open.
        if (HRESULT hr = opened->SetBinaryMode(binary_ ? VARIANT_TRUE : VARIANT_FALSE); FAILED(hr)) return hr;
        stream_ = opened;
        file_ = file;
        return S_OK;
    }

    HRESULT Read(void* buffer, ULONG count, ULONG* bytesRead) override {
        // The count is cleared even when the stream is not open, so a caller never reads a stale
        // value.
        if (!stream_) {
            if (bytesRead) *bytesRead = 0;
            return NotOpen("Read");
        }
        return stream_->Read(buffer, count, bytesRead);
    }
    HRESULT Write(const void* buffer, ULONG count, ULONG* bytesWritten) override {
        if (!stream_) {
            if (bytesWritten) *bytesWritten = 0;
            return NotOpen("Write");
        }
        return stream_->Write(buffer, count, bytesWritten);
    }
    HRESULT Seek(LONG offset, DWORD origin, ULONG* newPosition) override {
        return stream_ ? stream_->Seek(offset, origin, newPosition) : NotOpen("Seek");
    }
    HRESULT GetSize(ULONG* size) override { return stream_ ? stream_->GetSize(size) : NotOpen("GetSize"); }

    // Before Open, this reports the mode that SetBinaryMode stored; afterwards the file stream
    // answers.
    HRESULT GetBinaryMode(VARIANT_BOOL* binary) override {
        if (stream_) return stream_->GetBinaryMode(binary);
        if (!binary) return Fail(E_POINTER, "GetBinaryMode: null pointer");
        *binary = binary_ ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // After Open the change goes to the file stream only. binary_ is no longer read from then on.
    HRESULT SetBinaryMode(VARIANT_BOOL binary) override {
        if (stream_) return stream_->SetBinaryMode(binary);
        binary_ = binary != VARIANT_FALSE;
        return S_OK;
    }

    // The out pointer is set to null before failing, so the caller never frees an uninitialised
    // string.
    HRESULT GetFilePath(BSTR* path) override {
        if (!file_) {
            if (path) *path = nullptr;
            return NotOpen("GetFilePath");
        }
        return file_->GetFilePath(path);
    }
    // Before Open, Flush and Commit succeed and do nothing, unlike the other calls.
    HRESULT Flush() override { return file_ ? file_->Flush() : S_OK; }
    HRESULT Commit() override { return file_ ? file_->Commit() : S_OK; }

private:
    static HRESULT NotOpen(const char* call) {
        return Fail(E_UNEXPECTED, std::string(call) + ": the stream has not been opened");
    }

    // False, the default, means text mode.
    bool binary_ = false;  // until the file is open
    CfxComPtr<ISBStream> stream_;
    CfxComPtr<ISBFileStream> file_;
};

}  // namespace

namespace detail {
// Registers the class under its ProgID and under a ".1" versioned ProgID, both naming the same
// factory.
void RegisterFileStreamClass() {
    com::RegisterClass({CLSID_HostFileStream, kHostFileStreamProgID, std::string(kHostFileStreamProgID) + ".1",
                        "Host file stream", GUID_NULL, com::ClassObjectOf([](REFIID iid, void** out) -> HRESULT {
                            // Release follows QueryInterface, so the object's life rests on the
                            // interface handed back through out.
                            auto* stream = new (std::nothrow) OpenableFileStream();
                            if (!stream) return Fail(E_OUTOFMEMORY, "Cannot create a file stream: out of memory");
                            const HRESULT hr = stream->QueryInterface(iid, out);
                            stream->Release();
                            return hr;
                        })});
}
}  // namespace detail

}  // namespace host
