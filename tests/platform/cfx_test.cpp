/*
 * Exercises the Cfx error layer and the helpers built on it. Guarded turns every kind of thrown
 * value into an HRESULT and records it, with its class, interface and message identifier, in the
 * last-error record and in COM error info. WithinPrefixedLevels sorts the same thrown values in
 * the same way, but rethrows them as a CfxResult with a prefixed description and records nothing.
 * Further tests cover how SetLastError keeps or replaces descriptions and message identifiers,
 * CfxFormat placeholders, null dereference, CfxVariant number reads, and creation through the
 * factory table and registry. Every test shares one last-error record, so each case sets it first
 * through a recorder function.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "cfx/ccfx.h"
#include "cfx/cfx.h"
#include "support/thrown_result.h"

namespace {

using Cfx::CfxResult;

// These identities only tag results: each Guarded call and each report carries them, and the
// ladder test checks that the record gives back exactly these two.
const CLSID kClass = com::MakeGuid("{AAAAAAAA-0000-0000-0000-000000000001}");
const IID kIface = com::MakeGuid("{BBBBBBBB-0000-0000-0000-000000000002}");

std::string ErrorInfoDescription() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK) return "<none>";
    CfxBSTR text;
    info->GetDescription(text.Out());
    info->Release();
    return text.ToString();
}

// Both ladders classify what is thrown the same way: the boundary records the result, the
// prefixed levels throw it on with their prefix.
struct ThrownCase {
    const char* what;
    void (*before)();  // what was recorded before the throw
    // Throws the value under test; every body in kThrown throws, so neither path ever sees it
    // return.
    void (*body)();
    // The expected HRESULT, description and message identifier hold for both paths; genericCatches
    // counts entries into the catch-all handler, which only the double thrown by "anything"
    // reaches.
    HRESULT hr;
    const char* description;
    std::int32_t messageId;
    long genericCatches;
};

// ThrowFlag carries no result of its own, so these recorders set what it stands for: a recorded
// failure with its text, a report with its message identifier, nothing, or the success code
// S_FALSE, where the last two both end as E_FAIL "Internal Error".
void NothingRecorded() { Cfx::ClearLastError(); }
void FailureRecorded() { Cfx::SetLastError(E_INVALIDARG, "recorded text"); }
void ReportRecorded() { CfxReportError(E_UNEXPECTED, kClass, 452); }
void SuccessRecorded() { Cfx::SetLastError(S_FALSE); }

// A CfxResult keeps its own text and message identifier, a bare HRESULT takes its standard text,
// both bad_alloc kinds become E_OUTOFMEMORY, and other std::exception types give E_FAIL with their
// what() text; after a report, ThrowFlag yields E_UNEXPECTED with the standard text and identifier
// 452.
const ThrownCase kThrown[] = {
    {"CfxResult", NothingRecorded, [] { throw CfxResult(E_UNEXPECTED, "Empty Document"); }, E_UNEXPECTED,
     "Empty Document", 0, 0},
    {"CfxResult of a report", NothingRecorded, [] { throw CfxResult(E_FAIL, "Unspecified error", 400); }, E_FAIL,
     "Unspecified error", 400, 0},
    {"HRESULT", NothingRecorded, [] { throw E_POINTER; }, E_POINTER, "Invalid pointer", 0, 0},
    {"bad_alloc", NothingRecorded, [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, "bad allocation", 0, 0},
    {"host bad_alloc", NothingRecorded, [] { throw Cfx::BadAlloc(); }, E_OUTOFMEMORY, "bad allocation", 0, 0},
    {"bad_cast", NothingRecorded, [] { throw std::bad_cast(); }, E_FAIL, "bad cast", 0, 0},
    {"exception", NothingRecorded, [] { throw std::runtime_error("broken"); }, E_FAIL, "broken", 0, 0},
    {"anything", NothingRecorded, [] { throw 1.5; }, E_FAIL, "Internal Error", 0, 1},
    {"ThrowFlag after a failure", FailureRecorded, [] { throw CfxResult::ThrowFlag{}; }, E_INVALIDARG,
     "recorded text", 0, 0},
    {"ThrowFlag after a report", ReportRecorded, [] { throw CfxResult::ThrowFlag{}; }, E_UNEXPECTED,
     "Catastrophic failure", 452, 0},
    {"ThrowFlag with nothing recorded", NothingRecorded, [] { throw CfxResult::ThrowFlag{}; }, E_FAIL,
     "Internal Error", 0, 0},
    {"ThrowFlag after a success code", SuccessRecorded, [] { throw CfxResult::ThrowFlag{}; }, E_FAIL,
     "Internal Error", 0, 0},
};

TEST(CatchLadder, EachKindGivesItsResultAndKeepsTheDescription) {
    for (const ThrownCase& c : kThrown) {
        SCOPED_TRACE(c.what);
        // The recorder must run before the counter is read and before the body throws, because the
        // ThrowFlag cases take their result from what it recorded.
        c.before();
        // Only the change in the counter is compared, so generic catches from earlier cases or
        // tests don't count against this one.
        long entries = Cfx::GenericCatchEntries();
        // The lambda would return S_OK only if the body returned, so hr always comes from the
        // catch ladder here.
        HRESULT hr = Cfx::Guarded(kClass, kIface, [&]() -> HRESULT {
            c.body();
            return S_OK;
        });
        EXPECT_EQ(hr, c.hr);
        EXPECT_EQ(Cfx::GetLastError().hr, c.hr);
        EXPECT_EQ(Cfx::GetLastError().description, c.description);
        EXPECT_EQ(Cfx::GetLastError().messageId, c.messageId);
        EXPECT_EQ(Cfx::GetLastError().clsid, kClass);
        EXPECT_EQ(Cfx::GetLastError().iid, kIface);
        EXPECT_EQ(ErrorInfoDescription(), c.description);
        EXPECT_EQ(Cfx::GenericCatchEntries() - entries, c.genericCatches);
    }
}

TEST(PrefixedLevels, EachKindLeavesWithThePrefixAndRecordsNothing) {
    for (const ThrownCase& c : kThrown) {
        SCOPED_TRACE(c.what);
        c.before();
        // The snapshot lets the test show that the prefixed path leaves the record as it was, even
        // in the ThrowFlag cases that read it.
        const Cfx::LastErrorRecord before = Cfx::GetLastError();
        long entries = Cfx::GenericCatchEntries();
        try {
            Cfx::WithinPrefixedLevels("Unable to process XSD content", c.body);
            ADD_FAILURE() << "no exception";
        } catch (const CfxResult& r) {
            EXPECT_EQ(r.Hr(), c.hr);
            // The prefix and the inner description are joined with " - ", and the HRESULT and
            // message identifier pass through unchanged.
            EXPECT_EQ(r.Description(), std::string("Unable to process XSD content - ") + c.description);
            EXPECT_EQ(r.MessageId(), c.messageId);
        }
        EXPECT_EQ(Cfx::GetLastError().hr, before.hr);
        EXPECT_EQ(Cfx::GetLastError().description, before.description);
        EXPECT_EQ(Cfx::GenericCatchEntries() - entries, c.genericCatches);
    }
}

// The inner level turns the runtime_error into a CfxResult carrying its prefix; the outer level
// catches that CfxResult and adds its own prefix in front, so prefixes read from the outermost
// level inward.
TEST(PrefixedLevels, NestedPrefixesChainOutward) {
    try {
        Cfx::WithinPrefixedLevels("Unable to process MTD content", [] {
            Cfx::WithinPrefixedLevels("Unable to parse XSD as valid XML", [] { throw std::runtime_error("mismatched tag"); });
        });
        ADD_FAILURE() << "no exception";
    } catch (const CfxResult& r) {
        EXPECT_EQ(r.Hr(), E_FAIL);
        EXPECT_EQ(r.Description(), "Unable to process MTD content - Unable to parse XSD as valid XML - mismatched tag");
    }
}

// A failure that is returned rather than thrown passes straight through: the record still holds
// the E_INVALIDARG that FailureRecorded set.
TEST(CatchLadder, AReturnedResultPassesUnrecorded) {
    FailureRecorded();
    EXPECT_EQ(Cfx::Guarded(kClass, kIface, []() -> HRESULT { return STG_E_READFAULT; }), STG_E_READFAULT);
    EXPECT_EQ(Cfx::GetLastError().hr, E_INVALIDARG);
}

// With no text given, SetLastError keeps the earlier description only when the HRESULT is the
// same; a different HRESULT takes its standard description.
TEST(LastError, SameHresultKeepsTheDescriptionOtherHresultTakesTheStandardOne) {
    Cfx::SetLastError(E_FAIL, "Unable to parse XSD as valid XML - mismatched tag");
    Cfx::SetLastError(E_FAIL);
    EXPECT_EQ(Cfx::GetLastError().description, "Unable to parse XSD as valid XML - mismatched tag");
    Cfx::SetLastError(E_UNEXPECTED);
    EXPECT_EQ(Cfx::GetLastError().description, "Catastrophic failure");
    Cfx::SetLastErrorWithStandardDescription(E_UNEXPECTED);
    EXPECT_EQ(Cfx::GetLastError().description, "Catastrophic failure");
}

// With nothing recorded, the given STG_E_READFAULT is thrown; once E_ACCESSDENIED "locked" is
// recorded, the recorded failure and its text are thrown in place of the argument.
TEST(LastError, CheckNotSOkNeverThrowsSuccess) {
    Cfx::ClearLastError();
    try {
        CfxResult::LastErrorCheckNotS_OK(STG_E_READFAULT);
    } catch (const CfxResult& r) {
        EXPECT_EQ(r.Hr(), STG_E_READFAULT);
    }
    Cfx::SetLastError(E_ACCESSDENIED, "locked");
    try {
        CfxResult::LastErrorCheckNotS_OK(STG_E_READFAULT);
    } catch (const CfxResult& r) {
        EXPECT_EQ(r.Hr(), E_ACCESSDENIED);
        EXPECT_EQ(r.Description(), "locked");
    }
}

// A reported message identifier stays with its failure until another failure is recorded.
TEST(LastError, MessageIdentifierStaysWithItsFailure) {
    // Starting from a report with identifier 400: the same HRESULT keeps 400, another HRESULT or a
    // failure with its own text drops it to 0, and a CfxResult that carries 408 brings that
    // identifier in.
    struct Case {
        const char* what;
        void (*after)();
        HRESULT hr;
        std::int32_t messageId;
    } cases[] = {
        {"same HRESULT again", [] { Cfx::SetLastError(E_UNEXPECTED); }, E_UNEXPECTED, 400},
        {"another HRESULT", [] { Cfx::SetLastError(E_FAIL); }, E_FAIL, 0},
        {"a failure with its own text", [] { Cfx::SetLastError(E_UNEXPECTED, "Empty Document"); }, E_UNEXPECTED, 0},
        {"a result of a report", [] { Cfx::SetLastError(CfxResult(E_FAIL, "x", 408)); }, E_FAIL, 408},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a fresh report, so no case depends on what an earlier case left
        // behind.
        CfxReportError(E_UNEXPECTED, kClass, 400);
        c.after();
        EXPECT_EQ(Cfx::GetLastError().hr, c.hr);
        EXPECT_EQ(Cfx::GetLastError().messageId, c.messageId);
    }

    CfxReportError(E_UNEXPECTED, kClass, 409);
    try {
        // LastError throws the recorded failure together with its message identifier.
        CfxResult::LastError();
    } catch (const CfxResult& r) {
        EXPECT_EQ(r.Hr(), E_UNEXPECTED);
        EXPECT_EQ(r.MessageId(), 409);
    }
    // The caller's own HRESULT, described by the report.
    CfxResult failed = CfxResult::Reported(E_FAIL);
    EXPECT_EQ(failed.Hr(), E_FAIL);
    // The description is the standard text of the caller's E_FAIL, not the text of the reported
    // E_UNEXPECTED; only the identifier 409 comes from the report.
    EXPECT_EQ(failed.Description(), "Unspecified error");
    EXPECT_EQ(failed.MessageId(), 409);
}

// %n takes the n-th argument counting from 1 and may repeat or come in any order; %% gives one %;
// a number with no argument becomes empty text; a lone % at the end stays as it is.
TEST(Helpers, FormatFillsNumberedPlaceholders) {
    EXPECT_EQ(Cfx::CfxFormat("%1 save failed. ", {"XTD"}), "XTD save failed. ");
    EXPECT_EQ(Cfx::CfxFormat("%2-%1-%1 100%%", {"a", "b"}), "b-a-a 100%");
    EXPECT_EQ(Cfx::CfxFormat("%3 missing", {"a"}), " missing");
    EXPECT_EQ(Cfx::CfxFormat("trailing %", {}), "trailing %");
}

TEST(Helpers, NullDereferenceIsEPointer) {
    // A default CfxComPtr holds null, so operator-> is reached with nothing to point at.
    CfxComPtr<IUnknown> none;
    try {
        static_cast<void>(none.operator->());  // the dereference itself throws
        ADD_FAILURE();
    } catch (const CfxResult& r) {
        EXPECT_EQ(r.Hr(), E_POINTER);
    }
}

// Number reads of a variant: integers of every width, reals holding whole numbers, and what is
// refused as a type mismatch.
TEST(Variant, NumberReadsTakeIntegersAndRealsAndRefuseTheRest) {
    // Of builds a raw VARIANT of the given type, lets the caller fill the matching union member,
    // and wraps it in a CfxVariant.
    auto Of = [](VARTYPE type, auto assign) {
        VARIANT v;
        VariantInit(&v);
        v.vt = type;
        assign(v);
        return CfxVariant(v);
    };
    // An empty optional marks a read that must throw the type mismatch.
    constexpr std::optional<double> kRefused;
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // Long accepts a value that fits a signed 32-bit integer, whether it comes from an integer
    // type or from a whole real. So I4 minimum -2147483648 passes, while UI4 2147483648, one past
    // the largest signed value, is refused. Double accepts any integer or real: UI8 ~0ULL reads as
    // 18446744073709551616.0 because 2^64-1 rounds to 2^64 in a double.
    struct Case {
        const char* what;
        CfxVariant value;
        bool isInteger;
        std::optional<double> asLong, asDouble;  // nothing: a type mismatch
    } cases[] = {
        {"I1 -5", Of(VT_I1, [](VARIANT& v) { v.cVal = -5; }), true, -5, -5},
        {"UI1 200", Of(VT_UI1, [](VARIANT& v) { v.bVal = 200; }), true, 200, 200},
        {"I2 -300", Of(VT_I2, [](VARIANT& v) { v.iVal = -300; }), true, -300, -300},
        {"UI2 60000", Of(VT_UI2, [](VARIANT& v) { v.uiVal = 60000; }), true, 60000, 60000},
        {"I4 min", CfxVariant(std::int32_t{-2147483647 - 1}), true, -2147483648.0, -2147483648.0},
        {"INT 7", Of(VT_INT, [](VARIANT& v) { v.lVal = 7; }), true, 7, 7},
        {"UI4 beyond 31 bits", Of(VT_UI4, [](VARIANT& v) { v.ulVal = 2147483648u; }), true, kRefused, 2147483648.0},
        {"UINT 9", Of(VT_UINT, [](VARIANT& v) { v.ulVal = 9; }), true, 9, 9},
        {"I8 within", Of(VT_I8, [](VARIANT& v) { v.llVal = -2147483648LL; }), true, -2147483648.0, -2147483648.0},
        {"I8 beyond", Of(VT_I8, [](VARIANT& v) { v.llVal = 1LL << 40; }), true, kRefused, 1099511627776.0},
        {"UI8 top", Of(VT_UI8, [](VARIANT& v) { v.ullVal = ~0ULL; }), true, kRefused, 18446744073709551616.0},
        {"R8 whole", CfxVariant(2.0), false, 2, 2},
        {"R8 fraction", CfxVariant(2.5), false, kRefused, 2.5},
        {"R8 beyond", CfxVariant(2147483648.0), false, kRefused, 2147483648.0},
        {"R8 NaN", CfxVariant(kNaN), false, kRefused, kNaN},
        {"R4 whole", Of(VT_R4, [](VARIANT& v) { v.fltVal = -3.0f; }), false, -3, -3},
        {"R4 fraction", Of(VT_R4, [](VARIANT& v) { v.fltVal = 0.25f; }), false, kRefused, 0.25},
        {"BOOL", CfxVariant(true), false, kRefused, kRefused},
        {"text", CfxVariant(std::string_view("2")), false, kRefused, kRefused},
        {"empty", CfxVariant(), false, kRefused, kRefused},
    };
    // True only when the read throws a CfxResult with DISP_E_TYPEMISMATCH and "Type mismatch."; a
    // read that returns, or throws another result, fails the check.
    auto Mismatch = [](auto read) {
        try {
            read();
        } catch (const CfxResult& r) {
            return r.Hr() == DISP_E_TYPEMISMATCH && r.Description() == "Type mismatch.";
        }
        return false;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.IsInteger(), c.isInteger);
        if (!c.asLong) EXPECT_TRUE(Mismatch([&] { return c.value.Long(); }));
        else EXPECT_EQ(c.value.Long(), *c.asLong);
        // NaN never compares equal, even to itself, so an expected NaN is checked with isnan.
        if (!c.asDouble) EXPECT_TRUE(Mismatch([&] { return c.value.Double(); }));
        else if (std::isnan(*c.asDouble)) EXPECT_TRUE(std::isnan(c.value.Double()));
        else EXPECT_EQ(c.value.Double(), *c.asDouble);
    }
    // A boolean is an integer to Bool and IsBoolOrInteger only.
    EXPECT_TRUE(CfxVariant(true).IsBoolOrInteger());
    // The low 32 bits of 1 << 63 are all zero, yet Bool gives true, so Bool takes the whole 64-bit
    // value into account.
    EXPECT_TRUE(Of(VT_UI8, [](VARIANT& v) { v.ullVal = 1ULL << 63; }).Bool());
}

TEST(Helpers, ReportErrorRecordsTheMessageIdentifier) {
    // CfxReportError returns the HRESULT it was given and records it together with the class and
    // the message identifier.
    EXPECT_EQ(CfxReportError(E_UNEXPECTED, kClass, 457), E_UNEXPECTED);
    EXPECT_EQ(Cfx::GetLastError().messageId, 457);
    EXPECT_EQ(Cfx::GetLastError().clsid, kClass);
    EXPECT_EQ(Cfx::GetLastError().hr, E_UNEXPECTED);
}

// A registered class that the registry creates through the in-process framework.
class Thing final : public CCfxUnknown {};
// The creation function that the factory entry for kThing calls; the new object goes out through
// out.
HRESULT CreateThing(CCfxUnknown** out) {
    *out = new Thing;
    return S_OK;
}
const CLSID kThing = com::MakeGuid("{CCCCCCCC-0000-0000-0000-000000000003}");
const GUID kLib = com::MakeGuid("{DDDDDDDD-0000-0000-0000-000000000004}");
// A single-entry table; the count passed to EnableFactoryComponents has to match its length.
const CCfxFactoryData kTable[] = {
    {&kThing, &CreateThing, "a thing", "Test.Thing.1", "Test.Thing", &kLib, nullptr, nullptr},
};

TEST(CreateImpl, CreatesByClsidOrProgIdThroughTheRegistry) {
    // The table has to be enabled before RegisterAll, so that registration has entries to publish.
    CCfxFactoryData::EnableFactoryComponents(nullptr, kTable, 1);
    ASSERT_EQ(CCfxFactoryData::RegisterAll(), S_OK);
    // Live objects are counted from this baseline, so objects left by other tests don't matter.
    long live = CCfxUnknown::LiveObjects();
    IUnknown* object = nullptr;
    // With the last argument true, failure throws a CfxResult; with false, it comes back as a
    // failing HRESULT, as the two calls for the unknown "Test.Nothing" show.
    ASSERT_EQ(Cfx::CfxCreateImpl("Test.Thing", nullptr, 21, IID_IUnknown, reinterpret_cast<void**>(&object), true),
              S_OK);
    EXPECT_EQ(CCfxUnknown::LiveObjects(), live + 1);
    // CanUnloadNow answers S_FALSE while an object made through the factory is still alive.
    EXPECT_EQ(CCfxFactoryData::CanUnloadNow(), S_FALSE);
    object->Release();
    EXPECT_EQ(CCfxUnknown::LiveObjects(), live);
    ASSERT_EQ(Cfx::CfxCreateImpl(kThing, nullptr, 21, IID_IUnknown, reinterpret_cast<void**>(&object), false), S_OK);
    object->Release();
    // An interface the object does not answer creates nothing that stays alive.
    EXPECT_EQ(Cfx::CfxCreateImpl(kThing, nullptr, 21, kIface, reinterpret_cast<void**>(&object), false), E_NOINTERFACE);
    EXPECT_EQ(CCfxUnknown::LiveObjects(), live);
    EXPECT_TRUE(FAILED(Cfx::CfxCreateImpl("Test.Nothing", nullptr, 21, IID_IUnknown, reinterpret_cast<void**>(&object), false)));
    EXPECT_THROW(Cfx::CfxCreateImpl("Test.Nothing", nullptr, 21, IID_IUnknown, reinterpret_cast<void**>(&object), true),
                 CfxResult);
    // After UnregisterAll the ProgID no longer resolves through the registry.
    CCfxFactoryData::UnregisterAll();
    CLSID id{};
    EXPECT_TRUE(FAILED(CLSIDFromProgID(u"Test.Thing", &id)));
}

}  // namespace

namespace {

// The version-independent name "Test.Named" is returned, not "Test.Named.1"; a class that is not
// registered throws REGDB_E_CLASSNOTREG, and the braced CLSID appears in the text.
TEST(ProgIDFromCLSID, GivesTheVersionIndependentNameOrThrowsNamingTheClass) {
    const CLSID registered = com::MakeGuid("{CCCCCCCC-0000-0000-0000-000000000005}");
    const CLSID unknown = com::MakeGuid("{CCCCCCCC-0000-0000-0000-000000000006}");
    com::RegisterClass({registered, "Test.Named", "Test.Named.1", "named", GUID_NULL, {}});
    EXPECT_EQ(CfxProgIDFromCLSID(registered).ToString(), "Test.Named");
    // cvtest::Thrown runs the lambda and hands back the CfxResult it threw, so its fields can be
    // checked afterwards.
    const CfxResult failure = cvtest::Thrown([&] { CfxProgIDFromCLSID(unknown); });
    EXPECT_EQ(failure.Hr(), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(failure.Description(), "No ProgID is registered for the class {CCCCCCCC-0000-0000-0000-000000000006}");
    com::UnregisterClass(registered);
}

}  // namespace
