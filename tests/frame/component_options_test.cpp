/*
 * Tests the option helpers that read values out of a host::Arguments collection. BoolOption reads
 * a named flag and falls back to a default. NumberOption reads a number or throws.
 * ImportArguments, ExportArguments and AnyArguments recognise the collection, whether it arrives
 * as an interface variant or as element 0 of a variant array. Each test builds a collection
 * through WithFlag or Create, sets named values, and passes the collection, or its import or
 * export variant form, to a helper. The collection's own enumeration is also checked: names come
 * back 1-based and sorted, and bad indices and null out pointers give HRESULT codes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "frame/component_options.h"
#include "support/thrown_result.h"

namespace {

using cartovane::BoolOption;
using cartovane::ExportArguments;
using cartovane::ImportArguments;

// Builds a new collection that holds one value under "Flag". The variant is moved in, and the
// caller owns the returned reference.
CfxComPtr<host::Arguments> WithFlag(CfxVariant value) {
    CfxComPtr<host::Arguments> args = host::Arguments::Create();
    args->SetValue("Flag", std::move(value));
    return args;
}

// Only booleans and integers are read as flags: integer 5 reads true and integer 0 reads false.
// The string "true" and the double 1.0 both give the fallback, which is false in their rows.
TEST(ComponentOptions, OnlyBooleansAndIntegersCount) {
    struct Case {
        const char* what;
        CfxVariant value;
        bool fallback;
        bool expected;
    } cases[] = {
        {"true", CfxVariant(true), false, true},
        {"false", CfxVariant(false), true, false},
        {"integer 0", CfxVariant(std::int32_t{0}), true, false},
        {"integer 5", CfxVariant(std::int32_t{5}), false, true},
        {"string", CfxVariant(std::string_view("true")), false, false},
        {"double", CfxVariant(1.0), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto args = WithFlag(c.value);
        EXPECT_EQ(BoolOption(args.Get(), "Flag", c.fallback), c.expected);
        // An absent name gives the fallback in every row, whatever type the present value has.
        EXPECT_EQ(BoolOption(args.Get(), "Missing", c.fallback), c.fallback);
    }
    // A null collection gives the fallback, here true.
    EXPECT_TRUE(BoolOption(nullptr, "Flag", true));
}

// AsImportArgument wraps the collection as an interface variant and AsExportArgument wraps it as
// an array. Each helper accepts only its own form, and ExportArguments also refuses an empty
// variant.
TEST(ComponentOptions, ImportTakesAnInterfaceAndExportAnArray) {
    auto args = WithFlag(CfxVariant(true));
    CfxVariant asInterface = args->AsImportArgument();
    CfxVariant asArray = args->AsExportArgument();
    EXPECT_TRUE(ImportArguments(asInterface.Get()));
    EXPECT_FALSE(ImportArguments(asArray.Get()));
    EXPECT_TRUE(ExportArguments(asArray.Get()));
    EXPECT_FALSE(ExportArguments(asInterface.Get()));
    EXPECT_FALSE(ExportArguments(CfxVariant().Get()));
}

// A fresh collection counts 0. Radii is set before MaskType, yet index 1 names MaskType and index
// 2 names Radii: names come back sorted, not in insertion order.
TEST(ComponentOptions, ArgumentsNameTheirValuesInNameOrderFromOne) {
    CfxComPtr<host::Arguments> args = host::Arguments::Create();
    LONG count = -1;
    ASSERT_EQ(args->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    args->SetValue("Radii", CfxVariant(2.0));
    args->SetValue("MaskType", CfxVariant(std::int32_t{2}));
    ASSERT_EQ(args->GetCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    const char* expected[] = {"MaskType", "Radii"};
    for (LONG index = 1; index <= count; ++index) {
        BSTR name = nullptr;
        ASSERT_EQ(args->GetName(index, &name), S_OK);
        // expected[index - 1] maps the collection's 1-based index onto the 0-based array.
        EXPECT_EQ(com::BstrToUtf8(name), expected[index - 1]);
        // Each returned BSTR belongs to the caller and is freed after each check.
        SysFreeString(name);
    }
    // 0, 3 and -1 all lie outside 1..2. Each gives E_INVALIDARG and must leave the out parameter
    // null.
    for (LONG outside : {0, 3, -1}) {
        // A non-null sentinel lets the test see GetName clear the pointer. It is never read as a
        // string.
        BSTR name = reinterpret_cast<BSTR>(&count);
        EXPECT_EQ(args->GetName(outside, &name), E_INVALIDARG);
        EXPECT_EQ(name, nullptr);
    }
    // A null out pointer gives E_POINTER for both GetName and GetCount.
    EXPECT_EQ(args->GetName(1, nullptr), E_POINTER);
    EXPECT_EQ(args->GetCount(nullptr), E_POINTER);
    // The collection answers the argument interface's identifier.
    CfxComPtr<ISBIOArguments> asked;
    // The cast selects the ISBIOArguments base before QueryInterface. On S_OK, asked holds the
    // returned reference and releases it when it goes out of scope.
    EXPECT_EQ(static_cast<ISBIOArguments*>(args.Get())
                  ->QueryInterface(com::MakeGuid("{2E77EE30-66A5-11D3-9C41-009027426A29}"), asked.OutVoid()),
              S_OK);
}

// For an empty array, ExportArguments returns false. cLocks back at 0 shows that any lock taken on
// the array was released.
TEST(ComponentOptions, EmptyArrayGivesNothingAndARefusingElementLeavesTheArrayUnlocked) {
    SAFEARRAY* empty = SafeArrayCreateVector(VT_VARIANT, 0, 0);
    VARIANT v;
    // v is set up field by field and never cleared, so each array is destroyed by hand.
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = empty;
    EXPECT_FALSE(ExportArguments(v));
    EXPECT_EQ(empty->cLocks, 0u);
    SafeArrayDestroy(empty);

    // An element that is an interface but not an argument collection.
    CfxComPtr<host::DiagnosticsManager> notArguments = host::DiagnosticsManager::Create();
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    VARIANT element;
    element.vt = VT_UNKNOWN;
    // SafeArrayPutElement stores a copy of this VT_UNKNOWN variant, which holds its own reference.
    // SafeArrayDestroy later releases that reference.
    element.punkVal = static_cast<ISBDiagnosticsManager*>(notArguments.Get());
    std::int32_t index = 0;
    ASSERT_EQ(SafeArrayPutElement(array, &index, &element), S_OK);
    v.parray = array;
    // Here an element that is an interface but not a collection makes ExportArguments throw, while
    // AnyArguments in the next test reports none for the same shape. cLocks shows the lock was
    // released on the throwing path too.
    EXPECT_THROW(ExportArguments(v), Cfx::CfxResult);
    EXPECT_EQ(array->cLocks, 0u);
    // SafeArrayDestroy returns S_OK only for an unlocked array, which is a second check on the
    // lock count.
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

}  // namespace

namespace {

// An interface value, or element 0 of an array holding one, is the collection; nothing else is,
// and an interface that is no collection is none rather than a failure.
TEST(ComponentOptions, EitherFormIsTheCollection) {
    auto args = WithFlag(CfxVariant(true));
    // A diagnostics manager serves as an interface that is not an argument collection.
    CfxComPtr<host::DiagnosticsManager> notArguments = host::DiagnosticsManager::Create();
    VARIANT foreign;
    foreign.vt = VT_UNKNOWN;
    foreign.punkVal = static_cast<ISBDiagnosticsManager*>(notArguments.Get());
    CfxVariant foreignInArray;
    {
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 1);
        std::int32_t index = 0;
        ASSERT_EQ(SafeArrayPutElement(array, &index, &foreign), S_OK);
        // The array is written straight into foreignInArray's raw VARIANT, and the test never
        // destroys it itself.
        VARIANT* slot = foreignInArray.Out();
        slot->vt = VT_ARRAY | VT_VARIANT;
        slot->parray = array;
    }
    struct Case {
        const char* what;
        CfxVariant value;
        bool collection;
    } cases[] = {
        {"interface", args->AsImportArgument(), true},
        {"array", args->AsExportArgument(), true},
        {"empty", CfxVariant(), false},
        {"plain number", CfxVariant(2.0), false},
        {"foreign interface", CfxVariant(foreign), false},
        {"foreign interface in an array", foreignInArray, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // AnyArguments yields something testable as bool. It is true only for the two forms of the
        // real collection.
        EXPECT_EQ(static_cast<bool>(cartovane::AnyArguments(c.value.Get())), c.collection);
    }
}

// Numeric variants give their value. Text must parse as a number in full: "1e2" gives 100, but
// "7.5x", "abc" and the empty text do not. A boolean is no number here, unlike in BoolOption.
TEST(ComponentOptions, NumbersComeFromNumericValuesAndWholeNumberTexts) {
    struct Case {
        const char* what;
        CfxVariant value;
        // NaN marks the rows expected to throw. isnan is used because NaN never compares equal.
        double expected;  // NaN: no number
    } cases[] = {
        {"double", CfxVariant(7.5), 7.5},
        {"integer", CfxVariant(std::int32_t{-3}), -3},
        {"text", CfxVariant(std::string_view("7.5")), 7.5},
        {"scientific text", CfxVariant(std::string_view("1e2")), 100},
        {"text with more", CfxVariant(std::string_view("7.5x")), std::nan("")},
        {"words", CfxVariant(std::string_view("abc")), std::nan("")},
        {"empty text", CfxVariant(std::string_view("")), std::nan("")},
        {"boolean", CfxVariant(true), std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CfxComPtr<host::Arguments> args = host::Arguments::Create();
        args->SetValue("LengthScale", c.value);
        if (std::isnan(c.expected)) {
            // cvtest::Thrown runs the lambda and hands back the CfxResult it throws. The
            // description quotes the argument's name.
            const Cfx::CfxResult failure = cvtest::Thrown([&] { cartovane::NumberOption(args.Get(), "LengthScale"); });
            EXPECT_EQ(failure.Hr(), E_INVALIDARG);
            EXPECT_EQ(failure.Description(), "The argument \"LengthScale\" holds no number");
        } else {
            EXPECT_EQ(cartovane::NumberOption(args.Get(), "LengthScale"), c.expected);
        }
    }
    {
        SCOPED_TRACE("absent");
        // An absent value throws E_INVALIDARG both for a null collection and for one without the
        // name, since NumberOption has no fallback.
        EXPECT_EQ(cvtest::Thrown([] { cartovane::NumberOption(nullptr, "MassScale"); }).Hr(), E_INVALIDARG);
        EXPECT_EQ(cvtest::Thrown([] { cartovane::NumberOption(host::Arguments::Create().Get(), "MassScale"); }).Hr(),
                  E_INVALIDARG);
    }
}

}  // namespace
