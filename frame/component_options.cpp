/*
 * Reads components' named options from the VARIANT the host passes. FromInterface queries a value
 * for ISBIOArguments, FirstElement unwraps element 0 of an array of variants under a lock guard,
 * and NumberOf converts one value to a double. The import, export and either-form entry points
 * combine the first two, and the option readers then look values up by name.
 */
#include "frame/component_options.h"

#include <optional>
#include <system_error>

#include "base/text.h"

namespace cartovane {

namespace {
constexpr VARTYPE kDispatch = 9;  // VT_DISPATCH: an IUnknown as far as we are concerned

CfxComPtr<ISBIOArguments> FromInterface(const VARIANT& v, bool throwOnRefusal) {
    CfxComPtr<ISBIOArguments> arguments;
    // Any other variant type, or a null interface pointer, gives null without a query.
    if ((v.vt != VT_UNKNOWN && v.vt != kDispatch) || !v.punkVal) return arguments;
    HRESULT hr = v.punkVal->QueryInterface(IID_ISBIOArguments, arguments.OutVoid());
    if (FAILED(hr)) {
        arguments.Reset();
        // Only ExportArguments passes true, so only the export path reports a refusal. The reset
        // leaves no pointer behind either way.
        if (throwOnRefusal) Cfx::QueryInterfaceFailure(hr, IID_ISBIOArguments);
    }
    return arguments;
}

// Access to an array's data for the lifetime of the guard.
class ArrayAccess {
public:
    explicit ArrayAccess(SAFEARRAY* array) : array_(array) {
        HRESULT hr = SafeArrayAccessData(array_, &data_);
        if (FAILED(hr)) throw Cfx::CfxResult::WithStandardDescription(hr);
    }
    // Unlocking in the destructor means every return or throw in FirstElement releases the array.
    ~ArrayAccess() { SafeArrayUnaccessData(array_); }
    ArrayAccess(const ArrayAccess&) = delete;
    ArrayAccess& operator=(const ArrayAccess&) = delete;
    void* Data() const { return data_; }

private:
    SAFEARRAY* array_;
    void* data_ = nullptr;
};

// A copy of element 0 of an array of variants; nullopt for another value or an empty array.
std::optional<CfxVariant> FirstElement(const VARIANT& args) {
    if (args.vt != (VT_ARRAY | VT_VARIANT) || !args.parray) return std::nullopt;
    ArrayAccess access(args.parray);
    // Only the first dimension's count is checked, after the lock is taken. The guard unlocks on
    // this early return too.
    if (args.parray->rgsabound[0].cElements == 0) return std::nullopt;
    // The element is copied while the data is locked, so the returned value outlives the access.
    return CfxVariant(*static_cast<const VARIANT*>(access.Data()));
}

// Every integer type widens to double. Values of VT_I8 and VT_UI8 beyond 2^53 lose precision.
std::optional<double> NumberOf(const VARIANT& v) {
    switch (v.vt) {
        case VT_I1: return v.cVal;
        case VT_UI1: return v.bVal;
        case VT_I2: return v.iVal;
        case VT_UI2: return v.uiVal;
        case VT_I4:
        case VT_INT: return v.lVal;
        case VT_UI4:
        case VT_UINT: return v.ulVal;
        case VT_I8: return static_cast<double>(v.llVal);
        case VT_UI8: return static_cast<double>(v.ullVal);
        case VT_R4: return v.fltVal;
        case VT_R8: return v.dblVal;
        case VT_BSTR: {
            double value = 0;
            // Text counts only when ParseExact reports no error. For example, "2.5" gives 2.5.
            if (text::ParseExact(com::BstrToUtf8(v.bstrVal), value) == std::errc()) return value;
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}
}  // namespace

CfxComPtr<ISBIOArguments> ImportArguments(const VARIANT& args) { return FromInterface(args, false); }

CfxComPtr<ISBIOArguments> ExportArguments(const VARIANT& args) {
    std::optional<CfxVariant> element = FirstElement(args);
    // A non-array value is never queried directly here, unlike in AnyArguments.
    return element ? FromInterface(element->Get(), true) : CfxComPtr<ISBIOArguments>();
}

CfxComPtr<ISBIOArguments> AnyArguments(const VARIANT& args) {
    // The array form is tried first. A variant that is not an array of variants falls through to
    // the direct interface query.
    if (std::optional<CfxVariant> element = FirstElement(args)) return FromInterface(element->Get(), false);
    return FromInterface(args, false);
}

double NumberOption(ISBIOArguments* arguments, std::string_view name) {
    CfxBSTR key(name);
    CfxVariant value;
    std::optional<double> number;
    // A null collection and a failed GetValue both leave number empty, so they end at the same
    // throw as an unconvertible value.
    if (arguments && SUCCEEDED(arguments->GetValue(key.Get(), value.Out()))) number = NumberOf(value.Get());
    if (!number) throw Cfx::CfxResult(E_INVALIDARG, "The argument \"" + std::string(name) + "\" holds no number");
    return *number;
}

bool BoolOption(ISBIOArguments* arguments, std::string_view name, bool fallback) {
    if (!arguments) return fallback;
    CfxBSTR key(name);
    CfxVariant value;
    // A failed lookup, or a value of another type, gives the fallback without a throw, unlike
    // NumberOption.
    if (FAILED(arguments->GetValue(key.Get(), value.Out())) || !value.IsBoolOrInteger()) return fallback;
    return value.Bool();
}

}  // namespace cartovane
