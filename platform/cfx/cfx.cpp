/*
 * Implements the framework's error handling, along with owning BSTR and VARIANT wrappers and
 * fixed-size block pools. One last-error record is shared by every caller in the process, and the
 * SetLastError overloads, CfxReportError and RecordResult all write it. At a component boundary, a
 * thrown object goes through ClassifyCaughtException and ResultFromCaughtException, and
 * RecordResult then stores it in the record and in the COM error info and returns its HRESULT.
 * LastError throws whatever the record holds, so a failure must be recorded before it is called.
 * MemoryPool threads a free list through the unused blocks of malloc'd chunks.
 */
#include "cfx/cfx.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace Cfx {

std::string ExceptionText(const std::exception& e) {
    const char* text = e.what();
    if (!text) return {};
    // Swaps the standard library's own what() names for these two failures for the host runtime's
    // texts, matching Cfx::BadAlloc and Cfx::BadCast.
    if (std::strcmp(text, "std::bad_alloc") == 0) return "bad allocation";
    if (std::strcmp(text, "std::bad_cast") == 0) return "bad cast";
    return text;
}

std::string CfxResult::StandardDescription(HRESULT hr) {
    struct Entry {
        HRESULT hr;
        const char* text;
    };
    static constexpr Entry kTexts[] = {
        {S_OK, "The operation completed successfully."},
        {S_FALSE, "Incorrect function."},
        {E_NOTIMPL, "Not implemented"},
        {E_NOINTERFACE, "No such interface supported"},
        {E_POINTER, "Invalid pointer"},
        {E_ABORT, "Operation aborted"},
        {E_FAIL, "Unspecified error"},
        {E_UNEXPECTED, "Catastrophic failure"},
        {E_ACCESSDENIED, "General access denied error"},
        {E_HANDLE, "Invalid handle"},
        {E_OUTOFMEMORY, "Ran out of memory"},
        {E_INVALIDARG, "One or more arguments are invalid"},
        {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
        {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
        {REGDB_E_CLASSNOTREG, "Class not registered"},
        {CO_E_CLASSSTRING, "Invalid class string"},
        {DISP_E_TYPEMISMATCH, "Type mismatch."},
        {DISP_E_BADINDEX, "Invalid index."},
        {STG_E_INVALIDFUNCTION, "Unable to perform requested operation."},
        {STG_E_FILENOTFOUND, "%1 could not be found."},
        {STG_E_WRITEFAULT, "A disk error occurred during a write operation."},
        {STG_E_READFAULT, "A disk error occurred during a read operation."},
    };
    // A linear scan over the table. Any HRESULT not listed falls through to a hex text, such as
    // 0x80040200 giving "Error 0x80040200".
    for (const Entry& e : kTexts)
        if (e.hr == hr) return e.text;
    // "Error 0x" plus eight hex digits and the terminator needs 17 bytes, so 32 cannot truncate.
    char text[32];
    std::snprintf(text, sizeof text, "Error 0x%08X", static_cast<unsigned>(hr));
    return text;
}

namespace {
// A function-local static, created on first use. Every accessor in this file reads and writes this
// one record.
LastErrorRecord& Last() {
    static LastErrorRecord record;
    return record;
}

// Uses the registered ProgID as the error source, and falls back to the GUID text when the class
// is unregistered or its ProgID is empty.
std::string SourceText(REFCLSID clsid) {
    if (const com::ClassRegistration* entry = com::FindRegisteredClass(clsid))
        if (!entry->progId.empty()) return entry->progId;
    return com::FormatGuid(clsid);
}

// Incremented only by DiagnoseEntryToGenericCatch and read by GenericCatchEntries.
long genericCatchEntries = 0;

// The recorded failure, when one is recorded.
CfxResult RecordedFailure() {
    const LastErrorRecord& last = Last();
    // A ThrowFlag means the record holds the failure. When the record holds a success code, E_FAIL
    // "Internal Error" is returned instead, so success is never reported as a failure's result.
    if (!FAILED(last.hr)) return {E_FAIL, "Internal Error"};
    return {last.hr, last.description, last.messageId};
}
}  // namespace

void CfxResult::LastError() {
    // Throws the record as it stands, even S_OK. LastErrorCheckNotS_OK guards against that case.
    throw CfxResult(Last().hr, Last().description, Last().messageId);
}

CfxResult CfxResult::OfFailedCall(HRESULT hr) {
    // Only the HRESULT is compared. An older failure with the same code lends its description: if
    // the record holds E_FAIL "Disk full" and the call fails with E_FAIL, "Disk full" is returned.
    if (Last().hr == hr) return {Last().hr, Last().description, Last().messageId};
    return WithStandardDescription(hr);
}

void CfxResult::LastErrorCheckNotS_OK(HRESULT failure) {
    // Only S_OK counts as nothing recorded. Any other recorded code, including a success such as
    // S_FALSE, is thrown as it is.
    if (Last().hr == S_OK) throw CfxResult::WithStandardDescription(failure);
    LastError();
}

// The description is always the standard one. Only the message identifier comes from the record,
// where CfxReportError left it.
CfxResult CfxResult::Reported(HRESULT hr) { return {hr, StandardDescription(hr), Last().messageId}; }

const LastErrorRecord& GetLastError() { return Last(); }

void SetLastError(HRESULT hr) {
    LastErrorRecord& last = Last();
    // The same HRESULT keeps its text and identifier. A record of E_FAIL "Disk full" stays "Disk
    // full" after SetLastError(E_FAIL). This overload never touches clsid or iid.
    if (last.hr != hr) {
        last.description = CfxResult::StandardDescription(hr);
        last.messageId = 0;
    }
    last.hr = hr;
}

void SetLastError(HRESULT hr, std::string description) {
    Last().hr = hr;
    Last().description = std::move(description);
    Last().messageId = 0;
}

void SetLastError(const CfxResult& result) {
    SetLastError(result.Hr(), result.Description());
    // Set after the call, because the two-argument overload resets messageId to 0.
    Last().messageId = result.MessageId();
}

void SetLastErrorWithStandardDescription(HRESULT hr) {
    SetLastError(hr, CfxResult::StandardDescription(hr));
}

// Resets every field, including clsid and iid.
void ClearLastError() { Last() = LastErrorRecord{}; }

CfxResult MakeResultFromHresult(HRESULT hr) {
    // Only S_OK skips recording. Other success codes are recorded too, so S_FALSE comes back with
    // "Incorrect function.".
    if (hr == S_OK) return CfxResult(S_OK);
    SetLastError(hr);
    return CfxResult(hr, Last().description, Last().messageId);
}

CaughtException ClassifyCaughtException() noexcept {
    CaughtKind kind = CaughtKind::Other;
    HRESULT hr = E_FAIL;
    try {
        // The inner try rethrows the exception being handled, so calling this function outside a
        // catch block ends in std::terminate. The outer try catches failures while building the
        // result, such as a throw from copying a description. That is why kind and hr are set
        // before each result is built.
        try {
            throw;
        } catch (const CfxResult& r) {
            kind = CaughtKind::Result;
            hr = r.Hr();
            return {kind, r};
        } catch (const CfxResult::ThrowFlag&) {
            kind = CaughtKind::ThrowFlag;
            return {kind, RecordedFailure()};
        } catch (HRESULT thrown) {
            kind = CaughtKind::Hresult;
            hr = thrown;
            return {kind, CfxResult::WithStandardDescription(thrown)};
        } catch (const std::bad_alloc& e) {
            kind = CaughtKind::BadAlloc;
            hr = E_OUTOFMEMORY;
            return {kind, {hr, ExceptionText(e)}};
        } catch (const std::exception& e) {
            kind = CaughtKind::Exception;
            // hr keeps its initial E_FAIL for any other standard exception.
            return {kind, {hr, ExceptionText(e)}};
        } catch (...) {
            return {kind, {hr, "Internal Error"}};
        }
    } catch (...) {
        // No memory for the text: the HRESULT alone.
        return {kind, CfxResult(hr)};
    }
}

CfxResult ResultFromCaughtException() noexcept {
    CaughtException caught = ClassifyCaughtException();
    // Only exceptions of no known kind, such as a thrown int, reach the diagnostic hook.
    if (caught.kind == CaughtKind::Other) DiagnoseEntryToGenericCatch();
    return std::move(caught.result);
}

HRESULT RecordResult(const CfxResult& result, REFCLSID clsid, REFIID iid) noexcept {
    try {
        // The fields are written one by one. A throw partway through leaves the earlier fields
        // updated, and the error info is not installed.
        LastErrorRecord& last = Last();
        last.hr = result.Hr();
        last.clsid = clsid;
        last.iid = iid;
        last.messageId = result.MessageId();
        last.description = result.Description();
        // The error info's source is the class's ProgID, or its GUID text when it has none.
        IErrorInfo* info = com::CreateErrorInfo(iid, SourceText(clsid), result.Description());
        SetErrorInfo(0, info);
        // Releases this function's reference to the error info after installing it.
        info->Release();
    } catch (...) {
        // Out of memory while recording: the HRESULT still goes back.
    }
    return result.Hr();
}

CfxResult Prefixed(std::string_view prefix, const CfxResult& inner) {
    std::string description;
    // The 3 is the length of " - ". A prefix "Load" and a description "Bad file" give "Load - Bad
    // file".
    description.reserve(prefix.size() + 3 + inner.Description().size());
    description.append(prefix).append(" - ").append(inner.Description());
    return {inner.Hr(), std::move(description), inner.MessageId()};
}

void DiagnoseEntryToGenericCatch() noexcept { ++genericCatchEntries; }
long GenericCatchEntries() noexcept { return genericCatchEntries; }

void ThrowNullDereference() {
    throw CfxResult(E_POINTER, "Attempt to use a null interface pointer");
}

void QueryInterfaceFailure(HRESULT hr, REFIID iid) {
    // A success code from QueryInterface still becomes E_NOINTERFACE, so the thrown result is
    // never a success. An S_OK gives E_NOINTERFACE.
    throw CfxResult(FAILED(hr) ? hr : E_NOINTERFACE,
                    "QueryInterface failed for " + com::FormatGuid(iid));
}

// "%1 of %2 (%%)" with {"3","5"} gives "3 of 5 (%)". A placeholder with no matching argument, such
// as %3 with two arguments, yields nothing. A trailing "%", "%0" and "%a" are copied as written.
std::string CfxFormat(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(format.size());
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c == '%' && i + 1 < format.size()) {
            char n = format[i + 1];
            if (n == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
            if (n >= '1' && n <= '9') {
                // Only one digit is read, so "%12" is argument 1 followed by "2".
                auto index = static_cast<std::size_t>(n - '1');
                if (index < args.size()) out.append(*(args.begin() + index));
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

HRESULT CfxCreateImpl(REFCLSID clsid, IUnknown* outer, DWORD classContext, REFIID iid, void** out,
                      bool throwOnFailure) {
    HRESULT hr = CoCreateInstance(clsid, outer, classContext, iid, out);
    if (FAILED(hr) && throwOnFailure) {
        // Records hr first so that LastError throws it. If the record already held the same hr,
        // its earlier description is kept.
        SetLastError(hr);
        CfxResult::LastError();
    }
    return hr;
}

HRESULT CfxCreateImpl(std::string_view progId, IUnknown* outer, DWORD classContext, REFIID iid,
                      void** out, bool throwOnFailure) {
    // Cleared first so that a failed ProgID lookup leaves the out slot null.
    if (out) *out = nullptr;
    CLSID clsid{};
    std::u16string wide = com::Utf8ToUtf16(progId);
    HRESULT hr = CLSIDFromProgID(wide.c_str(), &clsid);
    if (FAILED(hr)) {
        // A failed ProgID lookup is thrown or returned without being written to the last-error
        // record.
        if (throwOnFailure) throw CfxResult(hr, "Unknown ProgID \"" + std::string(progId) + "\"");
        return hr;
    }
    return CfxCreateImpl(clsid, outer, classContext, iid, out, throwOnFailure);
}

}  // namespace Cfx

HRESULT CfxReportError(HRESULT hr, REFCLSID clsid, std::int32_t messageId) {
    // GetLastError returns a const reference to the same record, so the cast gives write access to
    // it.
    Cfx::LastErrorRecord& last = const_cast<Cfx::LastErrorRecord&>(Cfx::GetLastError());
    try {
        Cfx::SetLastError(hr, Cfx::CfxResult::StandardDescription(hr));
    } catch (...) {
    }
    last.clsid = clsid;
    last.iid = GUID_NULL;
    // Written after SetLastError, which resets messageId to 0. CfxResult::Reported later picks
    // this identifier up.
    last.messageId = messageId;
    return hr;
}

CfxBSTR CfxProgIDFromCLSID(REFCLSID clsid) {
    LPOLESTR progId = nullptr;
    const HRESULT hr = ProgIDFromCLSID(clsid, &progId);
    if (FAILED(hr)) throw Cfx::CfxResult(hr, "No ProgID is registered for the class " + com::FormatGuid(clsid));
    // Frees the CoTaskMem string once it has been copied into the BSTR, including when that copy
    // throws.
    const std::unique_ptr<OLECHAR, decltype(&CoTaskMemFree)> owned(progId, &CoTaskMemFree);
    return CfxBSTR(owned.get());
}

// ---- CfxBSTR / CfxVariant ---------------------------------------------------

CfxBSTR::CfxBSTR(const OLECHAR* text) : b_(SysAllocString(text)) {
    // A null text gives a null BSTR without error. Only a non-null text with a null allocation
    // counts as out of memory.
    if (text && !b_) throw Cfx::BadAlloc();
}

// Copies by length, so embedded null characters survive the copy.
CfxBSTR::CfxBSTR(const CfxBSTR& o) : b_(o.b_ ? SysAllocStringLen(o.b_, SysStringLen(o.b_)) : nullptr) {
    if (o.b_ && !b_) throw Cfx::BadAlloc();
}

CfxVariant::CfxVariant(std::string_view utf8) {
    v_.bstrVal = com::AllocBstrFromUtf8(utf8);
    v_.vt = VT_BSTR;
}
CfxVariant::CfxVariant(bool value) {
    v_.vt = VT_BOOL;
    v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}
CfxVariant::CfxVariant(std::int32_t value) {
    v_.vt = VT_I4;
    v_.lVal = value;
}
CfxVariant::CfxVariant(double value) {
    v_.vt = VT_R8;
    v_.dblVal = value;
}
CfxVariant::CfxVariant(const VARIANT& v) {
    if (FAILED(VariantCopy(&v_, &v))) throw Cfx::BadAlloc();
}

namespace {

[[noreturn]] void TypeMismatch() { throw Cfx::CfxResult(DISP_E_TYPEMISMATCH, "Type mismatch."); }

// The value of an integer VARIANT; nothing for another type. Signed and unsigned 64-bit values
// are kept apart, as neither type holds both.
struct IntegerValue {
    bool isInteger = false;
    bool negative = false;
    std::uint64_t magnitude = 0;  // |value|

    static IntegerValue Of(std::int64_t v) {
        // The negation is done in unsigned arithmetic so that INT64_MIN works:
        // -9223372036854775808 gets magnitude 9223372036854775808, which a signed negation cannot
        // hold.
        return {true, v < 0, v < 0 ? std::uint64_t(0) - std::uint64_t(v) : std::uint64_t(v)};
    }
    static IntegerValue Of(std::uint64_t v) { return {true, false, v}; }
    // Magnitudes above 2^53 round to the nearest double.
    double AsDouble() const { return negative ? -double(magnitude) : double(magnitude); }
};

IntegerValue IntegerOf(const VARIANT& v) {
    switch (v.vt) {
    case VT_I1: return IntegerValue::Of(std::int64_t{v.cVal});
    case VT_UI1: return IntegerValue::Of(std::uint64_t{v.bVal});
    case VT_I2: return IntegerValue::Of(std::int64_t{v.iVal});
    case VT_UI2: return IntegerValue::Of(std::uint64_t{v.uiVal});
    case VT_I4: case VT_INT: return IntegerValue::Of(std::int64_t{v.lVal});
    case VT_UI4: case VT_UINT: return IntegerValue::Of(std::uint64_t{v.ulVal});
    case VT_I8: return IntegerValue::Of(std::int64_t{v.llVal});
    case VT_UI8: return IntegerValue::Of(std::uint64_t{v.ullVal});
    // VT_BOOL, the real types and every other type land here, as not an integer.
    default: return {};
    }
}

}  // namespace

bool CfxVariant::IsInteger() const { return IntegerOf(v_).isInteger; }

bool CfxVariant::IsBoolOrInteger() const { return v_.vt == VT_BOOL || IsInteger(); }

bool CfxVariant::Bool() const {
    if (v_.vt == VT_BOOL) return v_.boolVal != VARIANT_FALSE;
    const IntegerValue value = IntegerOf(v_);
    if (!value.isInteger) TypeMismatch();
    // Any nonzero integer is true, so VT_I4 -1 gives true.
    return value.magnitude != 0;
}

std::int32_t CfxVariant::Long() const {
    constexpr std::uint64_t kMaxPositive = 2147483647u, kMaxNegative = 2147483648u;
    if (const IntegerValue value = IntegerOf(v_); value.isInteger) {
        // The bounds are asymmetric. VT_I8 -2147483648 passes, while +2147483648 throws.
        if (value.magnitude > (value.negative ? kMaxNegative : kMaxPositive)) TypeMismatch();
        return value.negative ? std::int32_t(-std::int64_t(value.magnitude)) : std::int32_t(value.magnitude);
    }
    double real;
    if (v_.vt == VT_R4) real = double(v_.fltVal);
    else if (v_.vt == VT_R8) real = v_.dblVal;
    else TypeMismatch();
    // Also false for NaN.
    if (!(real >= -2147483648.0 && real <= 2147483647.0) || real != std::trunc(real)) TypeMismatch();
    // The checks above make the cast exact: 3.0 gives 3, while 3.5 and 1e10 throw.
    return static_cast<std::int32_t>(real);
}

double CfxVariant::Double() const {
    if (v_.vt == VT_R8) return v_.dblVal;
    if (v_.vt == VT_R4) return double(v_.fltVal);
    const IntegerValue value = IntegerOf(v_);
    if (!value.isInteger) TypeMismatch();
    return value.AsDouble();
}

// ---- qor::MemoryPool --------------------------------------------------------

namespace qor {

// Chunks form a singly linked list headed by chunks_. Each holds blocks blocks of blockSize_
// bytes.
struct MemoryPool::Chunk {
    Chunk* next;
    std::size_t blocks;
    unsigned char* data;
};

namespace {
constexpr std::size_t kBlocksPerChunk = 64;
std::size_t RoundUp(std::size_t size) {
    constexpr std::size_t a = alignof(std::max_align_t);
    // A free block stores the next-free pointer in itself, so it can be no smaller than a pointer.
    // The size is then rounded to max_align_t: with 16-byte alignment, 20 becomes 32 and 1 becomes
    // 16.
    size = size < sizeof(void*) ? sizeof(void*) : size;
    return (size + a - 1) / a * a;
}
}  // namespace

MemoryPool::MemoryPool(std::size_t blockSize) : blockSize_(RoundUp(blockSize)) {}

MemoryPool::~MemoryPool() {
    while (chunks_) {
        Chunk* next = chunks_->next;
        std::free(chunks_->data);
        delete chunks_;
        chunks_ = next;
    }
}

MemoryPool& MemoryPool::GetPool(std::size_t blockSize) {
    // Keyed by the rounded size, so GetPool(20) and GetPool(30) share the 32-byte pool under
    // 16-byte alignment. Pools live until static destruction.
    static std::map<std::size_t, std::unique_ptr<MemoryPool>> pools;
    std::size_t key = RoundUp(blockSize);
    auto& pool = pools[key];
    if (!pool) pool.reset(new MemoryPool(key));
    return *pool;
}

void* MemoryPool::allocate() {
    // The capacity check comes before any growth. Lowering the capacity below inUse_ reclaims
    // nothing; allocate just returns null until enough blocks are given back.
    if (inUse_ >= capacity_) return nullptr;
    if (!free_) {
        auto* data = static_cast<unsigned char*>(std::malloc(blockSize_ * kBlocksPerChunk));
        if (!data) return nullptr;
        auto* chunk = new (std::nothrow) Chunk{chunks_, kBlocksPerChunk, data};
        if (!chunk) {
            std::free(data);
            return nullptr;
        }
        chunks_ = chunk;
        // The loop runs backwards, so block 0 ends up at the head of the free list and a fresh
        // chunk is handed out in address order.
        for (std::size_t i = kBlocksPerChunk; i-- > 0;) {
            void* block = data + i * blockSize_;
            *static_cast<void**>(block) = free_;
            free_ = block;
        }
    }
    void* block = free_;
    // Pops the head: the next-free pointer is read from inside the block being handed out.
    free_ = *static_cast<void**>(block);
    ++inUse_;
    ++allocations_;
    return block;
}

bool MemoryPool::owns(const void* block) const {
    auto* p = static_cast<const unsigned char*>(block);
    for (const Chunk* c = chunks_; c; c = c->next) {
        // A pointer into the middle of a block fails the multiple-of-blockSize_ test. The search
        // walks every chunk.
        if (p >= c->data && p < c->data + c->blocks * blockSize_)
            return static_cast<std::size_t>(p - c->data) % blockSize_ == 0;
    }
    return false;
}

bool MemoryPool::deallocate(void* block) {
    if (!block || !owns(block)) return false;
    *static_cast<void**>(block) = free_;
    free_ = block;
    --inUse_;
    ++giveBacks_;
    return true;
}

void MemoryPool::SetCapacity(std::size_t blocks) { capacity_ = blocks; }

}  // namespace qor
