/*
 * Implements a small in-process COM runtime: length-prefixed BSTR strings with UTF-8/UTF-16
 * conversion, VARIANT and one-dimensional SAFEARRAY lifetimes, a class registry, and one
 * error-info slot. VariantClear and VariantCopy pass array payloads to the SAFEARRAY helpers, and
 * array elements of type VARIANT call back into VariantClear and VariantCopy. CoCreateInstance
 * asks CoGetClassObject for an IClassFactory from the registered provider, then calls
 * CreateInstance on it. The registry, the type-library records and the error slot are
 * function-local statics shared by every caller in the process.
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "com/errorinfo.h"
#include "com/object.h"
#include "com/oleauto.h"
#include "com/registry.h"

std::string com::FormatGuid(const GUID& g) {
    // The output is 38 characters (32 hex digits, 4 dashes and 2 braces) plus the terminator.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned{g.Data1}, unsigned{g.Data2}, unsigned{g.Data3}, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// ---- strings ----------------------------------------------------------------

BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length) {
    // This bound keeps the 4-byte prefix plus (length + 1) * 2 bytes within 32 bits. At the
    // largest accepted length, 2147483643, that is 4294967292 bytes.
    if (length > (0xFFFFFFFFu - 8u) / 2u) return nullptr;
    // Layout: a 32-bit prefix, then the characters, then a zero terminator. The BSTR points just
    // past the prefix.
    auto* block = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) + (length + 1u) * 2u));
    if (!block) return nullptr;
    // The prefix holds a byte count, not a character count, so SysStringLen halves it.
    block[0] = length * 2u;
    auto* chars = reinterpret_cast<OLECHAR*>(block + 1);
    // A null source gives a zero-filled string of the requested length instead of an error.
    if (text) std::memcpy(chars, text, length * sizeof(OLECHAR));
    else std::memset(chars, 0, length * sizeof(OLECHAR));
    // The terminator is not counted in the prefix. Embedded zeros before it are kept.
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    // The length stops at the first zero, so SysAllocString never copies past an embedded zero.
    return SysAllocStringLen(text, static_cast<std::uint32_t>(com::OleStrLen(text)));
}

void SysFreeString(BSTR text) {
    // Steps back over the prefix to the pointer that malloc returned. Only strings from
    // SysAllocStringLen may be passed here.
    if (text) std::free(reinterpret_cast<std::uint32_t*>(text) - 1);
}

std::uint32_t SysStringLen(BSTR text) {
    // Example: "abc" stores 6 in its prefix and reports 3. A null string reports 0.
    return text ? (reinterpret_cast<std::uint32_t*>(text) - 1)[0] / 2u : 0u;
}

// A zero-byte request allocates one byte, so a call that succeeds never returns null.
void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(void* block) { std::free(block); }

std::size_t com::OleStrLen(const OLECHAR* text) {
    std::size_t n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

// Each malformed sequence becomes U+FFFD and consumes only its lead byte. The following bytes are
// then read again as new characters.
std::u16string com::Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    // UTF-8 never needs fewer bytes than UTF-16 needs code units, so this reservation is enough.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF get extra = 4, which marks them invalid. Two-byte
        // overlongs are excluded here by the 0xC2 lower limit.
        std::size_t extra = b < 0x80 ? 0 : (b >= 0xC2 && b < 0xE0) ? 1 : (b >= 0xE0 && b < 0xF0) ? 2
                          : (b >= 0xF0 && b <= 0xF4) ? 3 : 4;
        if (extra == 0) {
            cp = b;
        } else if (extra < 4 && i + extra < s.size()) {
            // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
            // for four.
            char32_t v = b & (0x3Fu >> extra);
            bool ok = true;
            for (std::size_t k = 1; ok && k <= extra; ++k) {
                auto c = static_cast<unsigned char>(s[i + k]);
                if ((c & 0xC0) != 0x80) ok = false;
                else v = (v << 6) | (c & 0x3Fu);
            }
            // Example: E0 80 80 decodes to 0, which is below 0x800, so it is rejected as overlong.
            bool overlong = (extra == 2 && v < 0x800) || (extra == 3 && v < 0x10000);
            // Rejects surrogate code points and values above U+10FFFF. For example, F4 90 80 80
            // decodes to 0x110000 and is rejected.
            if (ok && !overlong && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
                len = extra + 1;
            }
        }
        // Example: U+1F600 minus 0x10000 is 0xF600. Its high ten bits give D83D and its low ten
        // bits give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string com::Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // Two units are combined only when a high surrogate is followed by a low one. Any lone
        // surrogate becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        // The output uses 1, 2, 3 or 4 bytes for code points below 0x80, 0x800 and 0x10000, and
        // above.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

BSTR com::AllocBstrFromUtf8(std::string_view utf8) {
    std::u16string wide = Utf8ToUtf16(utf8);
    // The length is passed explicitly, so zeros embedded in the UTF-8 input survive into the BSTR.
    BSTR b = SysAllocStringLen(wide.data(), static_cast<std::uint32_t>(wide.size()));
    // Unlike SysAllocStringLen, an allocation failure throws std::bad_alloc instead of returning
    // null.
    if (!b) throw std::bad_alloc();
    return b;
}

std::string com::BstrToUtf8(const OLECHAR* text) {
    // Conversion stops at the first zero, so any text after an embedded zero is dropped. A null
    // pointer gives an empty string.
    return text ? Utf16ToUtf8(std::u16string_view(text, OleStrLen(text))) : std::string();
}

// Returns null when allocation fails. The caller frees the result with CoTaskMemFree.
LPOLESTR com::TaskStringFromUtf8(std::string_view utf8) {
    std::u16string wide = Utf8ToUtf16(utf8);
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!out) return nullptr;
    std::memcpy(out, wide.data(), wide.size() * sizeof(OLECHAR));
    out[wide.size()] = 0;
    return out;
}

// ---- VARIANT ----------------------------------------------------------------

void VariantInit(VARIANT* v) {
    if (!v) return;
    v->vt = VT_EMPTY;
    // Clears the widest union member, so no earlier payload stays visible.
    v->llVal = 0;
}

// Releases what the VARIANT owns according to its vt, then resets it to VT_EMPTY. Scalar types
// need nothing released. A by-reference array is not owned, so it is left alone.
HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    if (v->vt & VT_ARRAY) {
        if (!(v->vt & VT_BYREF)) SafeArrayDestroy(v->parray);
    } else if (v->vt == VT_BSTR) {
        SysFreeString(v->bstrVal);
    } else if (v->vt == VT_UNKNOWN) {
        if (v->punkVal) v->punkVal->Release();
    }
    VariantInit(v);
    return S_OK;
}

namespace {
SAFEARRAY* CopySafeArray(const SAFEARRAY* src);
}

// Makes a deep copy: arrays are copied element by element, BSTRs are reallocated and IUnknown
// pointers are AddRef'd. All other types are copied bit for bit.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return S_OK;
    // The new payload is built in a local first, so on failure dest keeps its old value.
    VARIANT copy = *src;
    if ((src->vt & VT_ARRAY) && !(src->vt & VT_BYREF)) {
        copy.parray = src->parray ? CopySafeArray(src->parray) : nullptr;
        if (src->parray && !copy.parray) return E_OUTOFMEMORY;
    } else if (src->vt == VT_BSTR && src->bstrVal) {
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if (src->vt == VT_UNKNOWN && src->punkVal) {
        src->punkVal->AddRef();
    }
    // dest is cleared only after the copy has succeeded, then it takes ownership of the copied
    // payload.
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

// ---- SAFEARRAY --------------------------------------------------------------

namespace {
// Returns 0 for any unsupported type, which makes SafeArrayCreateVector fail.
std::uint32_t ElementSize(VARTYPE vt) {
    switch (vt) {
    case VT_VARIANT: return sizeof(VARIANT);
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: return sizeof(IUnknown*);
    case VT_I4: return 4;
    case VT_R8: return 8;
    case VT_BOOL: return 2;
    default: return 0;
    }
}

HRESULT ElementPointer(SAFEARRAY* a, const std::int32_t* index, void** element) {
    if (!a || !index) return E_INVALIDARG;
    // Uses 64-bit arithmetic so extreme indexes cannot wrap. Example: with lower bound 1 and 3
    // elements, index 3 gives offset 2, while indexes 0 and 4 give DISP_E_BADINDEX.
    std::int64_t offset = std::int64_t{*index} - a->rgsabound[0].lLbound;
    if (offset < 0 || offset >= std::int64_t{a->rgsabound[0].cElements}) return DISP_E_BADINDEX;
    *element = static_cast<char*>(a->pvData) + offset * a->cbElements;
    return S_OK;
}

// Each element is set to null after release, so a later clear or copy into that slot finds nothing
// to release twice.
void ClearElement(VARTYPE vt, void* element) {
    if (vt == VT_VARIANT) VariantClear(static_cast<VARIANT*>(element));
    else if (vt == VT_BSTR) { SysFreeString(*static_cast<BSTR*>(element)); *static_cast<BSTR*>(element) = nullptr; }
    else if (vt == VT_UNKNOWN) {
        auto*& p = *static_cast<IUnknown**>(element);
        if (p) p->Release();
        p = nullptr;
    }
}

HRESULT CopyElement(VARTYPE vt, void* dest, const void* src) {
    // VariantCopy clears the destination itself. The other types clear it here before writing.
    if (vt == VT_VARIANT) return VariantCopy(static_cast<VARIANT*>(dest), static_cast<const VARIANT*>(src));
    ClearElement(vt, dest);
    if (vt == VT_BSTR) {
        BSTR s = *static_cast<const BSTR*>(src);
        *static_cast<BSTR*>(dest) = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
        // When allocation fails, the destination is left null.
        return (s && !*static_cast<BSTR*>(dest)) ? E_OUTOFMEMORY : S_OK;
    }
    if (vt == VT_UNKNOWN) {
        IUnknown* p = *static_cast<IUnknown* const*>(src);
        if (p) p->AddRef();
        *static_cast<IUnknown**>(dest) = p;
        return S_OK;
    }
    std::memcpy(dest, src, ElementSize(vt));
    return S_OK;
}

SAFEARRAY* CopySafeArray(const SAFEARRAY* src) {
    // The copy keeps the source's type and bounds. On failure, SafeArrayDestroy releases the
    // elements already copied.
    SAFEARRAY* copy = SafeArrayCreateVector(src->vt, src->rgsabound[0].lLbound, src->rgsabound[0].cElements);
    if (!copy) return nullptr;
    for (std::uint32_t i = 0; i < src->rgsabound[0].cElements; ++i) {
        const void* from = static_cast<const char*>(src->pvData) + std::size_t{i} * src->cbElements;
        void* to = static_cast<char*>(copy->pvData) + std::size_t{i} * copy->cbElements;
        if (FAILED(CopyElement(src->vt, to, from))) {
            SafeArrayDestroy(copy);
            return nullptr;
        }
    }
    return copy;
}
}  // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, std::int32_t lowerBound, std::uint32_t count) {
    std::uint32_t size = ElementSize(vt);
    // Accepts at most 2^28 elements.
    if (size == 0 || count > (1u << 28)) return nullptr;
    auto* a = new (std::nothrow) SAFEARRAY;
    if (!a) return nullptr;
    a->vt = vt;
    a->cbElements = size;
    a->rgsabound[0] = {count, lowerBound};
    // calloc zero-fills, so BSTR and IUnknown elements start null. An empty array still gets a
    // one-element block, so pvData is never null.
    a->pvData = std::calloc(count ? count : 1, size);
    if (!a->pvData) {
        delete a;
        return nullptr;
    }
    return a;
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
    if (!a) return S_OK;
    // Refuses to free while any SafeArrayAccessData call is still unbalanced.
    if (a->cLocks) return MakeHresult(0x8002000Du);  // DISP_E_ARRAYISLOCKED
    for (std::uint32_t i = 0; i < a->rgsabound[0].cElements; ++i)
        ClearElement(a->vt, static_cast<char*>(a->pvData) + std::size_t{i} * a->cbElements);
    std::free(a->pvData);
    delete a;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* a, std::uint32_t dim, std::int32_t* bound) {
    if (!a || !bound) return E_INVALIDARG;
    if (dim != 1) return DISP_E_BADINDEX;
    *bound = a->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* a, std::uint32_t dim, std::int32_t* bound) {
    if (!a || !bound) return E_INVALIDARG;
    if (dim != 1) return DISP_E_BADINDEX;
    *bound = static_cast<std::int32_t>(std::int64_t{a->rgsabound[0].lLbound} + a->rgsabound[0].cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt) {
    if (!a || !vt) return E_INVALIDARG;
    *vt = a->vt;
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* a, const std::int32_t* index, const void* value) {
    void* element = nullptr;
    if (!value) return E_INVALIDARG;
    HRESULT hr = ElementPointer(a, index, &element);
    if (FAILED(hr)) return hr;
    // A BSTR or IUnknown element is passed by value, as in the platform's convention.
    if (a->vt == VT_BSTR || a->vt == VT_UNKNOWN) return CopyElement(a->vt, element, &value);
    return CopyElement(a->vt, element, value);
}

HRESULT SafeArrayGetElement(SAFEARRAY* a, const std::int32_t* index, void* value) {
    void* element = nullptr;
    if (!value) return E_INVALIDARG;
    HRESULT hr = ElementPointer(a, index, &element);
    if (FAILED(hr)) return hr;
    // The output slot is emptied first because CopyElement clears it before writing. Otherwise
    // whatever the caller left in it would be released. The caller owns the copy it receives.
    if (a->vt == VT_VARIANT) VariantInit(static_cast<VARIANT*>(value));
    else if (a->vt == VT_BSTR) *static_cast<BSTR*>(value) = nullptr;
    else if (a->vt == VT_UNKNOWN) *static_cast<IUnknown**>(value) = nullptr;
    return CopyElement(a->vt, value, element);
}

HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) {
    if (!a || !data) return E_INVALIDARG;
    // Each call must be paired with SafeArrayUnaccessData. While the count is nonzero,
    // SafeArrayDestroy fails.
    ++a->cLocks;
    *data = a->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) {
    // An unpaired unaccess fails instead of letting the count wrap.
    if (!a || a->cLocks == 0) return E_UNEXPECTED;
    --a->cLocks;
    return S_OK;
}

// ---- registry ---------------------------------------------------------------

namespace {
// In registration order; a host registry holds tens of entries.
std::vector<com::ClassRegistration>& Classes() {
    // Pointers from FindRegisteredClass are only valid until the next RegisterClass or
    // UnregisterClass, because both calls can move entries.
    static std::vector<com::ClassRegistration> classes;
    return classes;
}
std::vector<com::TypeLibInterfaceRecord>& TypeLibRecords() {
    static std::vector<com::TypeLibInterfaceRecord> records;
    return records;
}
}  // namespace

namespace {
class MakerFactory final : public com::ComObject<IClassFactory> {
public:
    explicit MakerFactory(com::InstanceMaker make) : make_(std::move(make)) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // make always receives a non-null out that has already been cleared.
        return make_(iid, out);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    com::InstanceMaker make_;
};
}  // namespace

com::ClassObjectProvider com::ClassObjectOf(InstanceMaker make) {
    // Each request builds a new factory. The provider keeps no pointer to it after returning.
    return [make = std::move(make)](REFCLSID, REFIID iid, void** out) -> HRESULT {
        auto* factory = new MakerFactory(make);
        const HRESULT hr = factory->QueryInterface(iid, out);
        factory->Release();
        return hr;
    };
}

void com::RegisterClass(ClassRegistration registration) {
    for (ClassRegistration& entry : Classes()) {
        if (entry.clsid == registration.clsid) {
            // Replaces the entry in place, so it keeps its original position in registration
            // order.
            entry = std::move(registration);
            return;
        }
    }
    Classes().push_back(std::move(registration));
}

bool com::UnregisterClass(REFCLSID clsid) {
    auto& classes = Classes();
    for (auto it = classes.begin(); it != classes.end(); ++it) {
        if (it->clsid == clsid) {
            // Erases only the first match. RegisterClass keeps each clsid unique.
            classes.erase(it);
            return true;
        }
    }
    return false;
}

const com::ClassRegistration* com::FindRegisteredClass(REFCLSID clsid) {
    for (const ClassRegistration& entry : Classes())
        if (entry.clsid == clsid) return &entry;
    return nullptr;
}

// Returns a copy, so the caller can iterate it while the registry changes.
std::vector<com::ClassRegistration> com::RegisteredClasses() { return Classes(); }

const std::vector<com::TypeLibInterfaceRecord>& com::TypeLibInterfaceRegistrations() {
    return TypeLibRecords();
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!progId || !clsid) return E_INVALIDARG;
    *clsid = GUID_NULL;
    std::string name = com::BstrToUtf8(progId);
    for (const com::ClassRegistration& entry : Classes()) {
        // Names are compared exactly after conversion to UTF-8. The first match in registration
        // order wins. An empty versioned ProgID never matches.
        if (entry.progId == name || (!entry.versionedProgId.empty() && entry.versionedProgId == name)) {
            *clsid = entry.clsid;
            return S_OK;
        }
    }
    return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
    if (!progId) return E_INVALIDARG;
    *progId = nullptr;
    const com::ClassRegistration* entry = com::FindRegisteredClass(clsid);
    // A class registered without a ProgID is reported as not registered for this lookup.
    if (!entry || entry->progId.empty()) return REGDB_E_CLASSNOTREG;
    *progId = com::TaskStringFromUtf8(entry->progId);
    return *progId ? S_OK : E_OUTOFMEMORY;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD, void*, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const com::ClassRegistration* entry = com::FindRegisteredClass(clsid);
    if (!entry || !entry->provider) return REGDB_E_CLASSNOTREG;
    // The class context and reserved arguments are ignored. Only the in-process registry is
    // consulted.
    return entry->provider(clsid, iid, out);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD classContext, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, classContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    // Guards against a provider that reports success but leaves the pointer null.
    if (!factory) return E_UNEXPECTED;
    hr = factory->CreateInstance(outer, iid, out);
    // The factory is released whether or not CreateInstance succeeded.
    factory->Release();
    return hr;
}

HRESULT RegisterTypeLibInterface(REFGUID typeLib, REFIID iid, const char* name) {
    // Records are appended without removing duplicates. A null name is stored as an empty string.
    TypeLibRecords().push_back({typeLib, iid, name ? name : ""});
    return S_OK;
}

// ---- error info -------------------------------------------------------------

namespace {
class ErrorInfoObject final : public com::ComObject<IErrorInfo> {
public:
    ErrorInfoObject(REFIID iid, std::string source, std::string description)
        : iid_(iid), source_(std::move(source)), description_(std::move(description)) {}
    HRESULT GetGUID(GUID* iid) override {
        if (!iid) return E_POINTER;
        *iid = iid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* source) override { return Give(source_, source); }
    HRESULT GetDescription(BSTR* text) override { return Give(description_, text); }

private:
    // Converts the stored UTF-8 text to a new BSTR on every call, and the caller frees it. A
    // bad_alloc from the conversion propagates to the caller.
    static HRESULT Give(const std::string& text, BSTR* out) {
        if (!out) return E_POINTER;
        *out = com::AllocBstrFromUtf8(text);
        return S_OK;
    }
    IID iid_;
    std::string source_, description_;
};

IErrorInfo*& ErrorSlot() {
    // One slot serves the whole process. The DWORD arguments of SetErrorInfo and GetErrorInfo are
    // ignored.
    static IErrorInfo* slot = nullptr;
    return slot;
}
}  // namespace

IErrorInfo* com::CreateErrorInfo(REFIID iid, std::string source, std::string description) {
    // Nothing is placed in the error slot here. Pass the result to SetErrorInfo for that.
    return new ErrorInfoObject(iid, std::move(source), std::move(description));
}

HRESULT SetErrorInfo(DWORD, IErrorInfo* info) {
    // AddRef runs before the old object is released. Without this order, setting the same object
    // again could drop its count to zero.
    if (info) info->AddRef();
    IErrorInfo* old = ErrorSlot();
    ErrorSlot() = info;
    if (old) old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(DWORD, IErrorInfo** info) {
    if (!info) return E_POINTER;
    *info = ErrorSlot();
    ErrorSlot() = nullptr;
    return *info ? S_OK : S_FALSE;
}
