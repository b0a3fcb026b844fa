// The mesoscale component frame: the export stubs, each family's answer to a document without
// a tree, the components' two lifetimes in the pool, object names and bead colours, and the
// grid-field set-up.
#include "formats/meso/meso_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "datamodel/meso.h"
#include "datamodel/molecule_set.h"
#include "formats/meso/dpd_den.h"
#include "formats/meso/dpd_xyz.h"
#include "frame/clsids.h"
#include "host/documents.h"
#include "support/host_doubles.h"
#include "support/recording_stream.h"

namespace {

using namespace cartovane;

// ---- export and the document's tree ----

// The component as the class factory makes it, asked for one of its interfaces.
template <class T, class Interface>
CfxComPtr<Interface> Made() {
    // The component is created, asked for the interface, and then its creation reference is
    // dropped, so the returned pointer keeps it alive on its own.
    CCfxUnknown* made = nullptr;
    EXPECT_EQ(T::CreateInstance(&made), S_OK);
    CfxComPtr<Interface> part;
    EXPECT_EQ(made->DelegatedQueryInterface(InterfaceId<Interface>::value, part.OutVoid()), S_OK);
    made->DelegatedRelease();
    return part;
}

TEST(MesoFrame, ExportIsNotImplementedWhateverItIsGiven) {
    CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(kMeso3dDocumentProgID);
    cvtest::RecordingStream stream;
    // Both exporters must give E_NOTIMPL whether given nulls or a real stream and document, and
    // must write nothing to the stream.
    for (CfxComPtr<ISBExporter> exporter : {Made<CDPDDenImpExp, ISBExporter>(), Made<CDPDXyzImpExp, ISBExporter>()}) {
        Cfx::ClearLastError();
        EXPECT_EQ(exporter->Export(nullptr, nullptr, VARIANT{}), E_NOTIMPL);
        EXPECT_EQ(exporter->Export(&stream, static_cast<ISBDocumentRoot*>(document.Get()), VARIANT{}), E_NOTIMPL);
        EXPECT_EQ(Cfx::GetLastError().hr, S_OK);  // no ladder recorded anything
        EXPECT_TRUE(stream.Calls().empty());
    }
}

// A document that is no 3-D document: it has no direct interface to its tree.
class PlainDocument final : public com::ComObject<ISBDocumentRoot> {
public:
    // Only ISBDocumentRoot is implemented, so a tree-root lookup that asks this document for the
    // 3-D document interface gets E_NOINTERFACE.
    HRESULT GetProgID(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetScopeOwner(IUnknown**) override { return E_NOTIMPL; }
    HRESULT CopyInto(ISBDocumentRoot*) override { return E_NOTIMPL; }
};

// What GetTreeRoot of each family threw: its HRESULT and description.
Cfx::CfxResult TreeRootFailure(xxTreeRoot& (*treeRoot)(ISBDocumentRoot*), ISBDocumentRoot* document) {
    // Whatever the call throws is turned into a CfxResult; returning normally counts as S_OK.
    try {
        treeRoot(document);
    } catch (...) {
        return Cfx::ResultFromCaughtException();
    }
    return Cfx::CfxResult(S_OK);
}

TEST(MesoFrame, EachFamilyAnswersADocumentWithoutATreeItsOwnWay) {
    const CfxComPtr<cvtest::ForwardingDocument> noTree =
        cvtest::ForwardingDocument::Over(host::Model3dDocument::Create(kMeso3dDocumentProgID));
    // The forwarding document exposes the 3-D interface but hands back no tree, so each family
    // reaches its own "no TreeRoot" error.
    noTree->nullTree = true;
    PlainDocument plain;
    constexpr char kNoTree[] = "Can't obtain the TreeRoot from Model3dDocumentDIRECT.";
    struct Family {
        const char* name;
        xxTreeRoot& (*treeRoot)(ISBDocumentRoot*);
        // The families differ only on a null document: DPD answers E_INVALIDARG, Plurion and mask
        // E_POINTER.
        HRESULT nullDocument;
    } families[] = {
        {"DPD", &DpdTreeRoot, E_INVALIDARG},
        {"Plurion", &PlurionTreeRoot, E_POINTER},
        {"mask", &MaskTreeRoot, E_POINTER},  // the null dereference
    };
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(TreeRootFailure(f.treeRoot, nullptr).Hr(), f.nullDocument);
        EXPECT_EQ(TreeRootFailure(f.treeRoot, &plain).Hr(), E_NOINTERFACE);
        const Cfx::CfxResult missing = TreeRootFailure(f.treeRoot, noTree.Get());
        EXPECT_EQ(missing.Hr(), E_UNEXPECTED);
        EXPECT_EQ(missing.Description(), kNoTree);
    }
}

TEST(MesoFrame, TheDpdImportsAnswerANullDocumentWithInvalidArgument) {
    cvtest::RecordingStream stream;
    for (CfxComPtr<ISBImporter> importer : {Made<CDPDDenImpExp, ISBImporter>(), Made<CDPDXyzImpExp, ISBImporter>()}) {
        // A null document is refused before the stream is read, with the standard E_INVALIDARG
        // description.
        EXPECT_EQ(importer->Import(&stream, nullptr, VARIANT{}), E_INVALIDARG);
        EXPECT_EQ(Cfx::GetLastError().description, Cfx::CfxResult::StandardDescription(E_INVALIDARG));
        EXPECT_TRUE(stream.Calls().empty());
    }
}

// ---- lifetimes: made by the class factory, or by the data model through the registry ----

template <class T>
class MesoLoaderLifetime : public ::testing::Test {
protected:
    // Components come from the pool for their own size; TearDown lifts the cap that the full-pool
    // test sets, so other tests can allocate.
    static qor::MemoryPool& Pool() { return qor::MemoryPool::GetPool(sizeof(T)); }
    void TearDown() override { Pool().SetCapacity(qor::MemoryPool::kUnlimited); }
};
using Loaders = ::testing::Types<CDPDDenImpExp, CDPDXyzImpExp>;
TYPED_TEST_SUITE(MesoLoaderLifetime, Loaders);

TYPED_TEST(MesoLoaderLifetime, IsRegisteredUnderItsNameAsAnObjectLoader) {
    const xxClass& cls = xxClass::FindClass(TypeParam::ClassName());
    EXPECT_EQ(&cls, &TypeParam::registration.GetClass());
    ASSERT_EQ(cls.Bases().size(), 1u);
    EXPECT_EQ(cls.Bases()[0], &xxObjectLoader::Class);
    EXPECT_FALSE(cls.IsAbstract());
}

// Each creation path takes one pool block and returns it when the last owner goes, and the
// live-object count ends where it started.
TYPED_TEST(MesoLoaderLifetime, EitherWayItComesFromThePoolAndGoesBack) {
    const std::size_t inUse = this->Pool().BlocksInUse();
    const long live = CCfxUnknown::LiveObjects();
    {
        std::unique_ptr<xxClassInstance> loader = xxClass::FindClass(TypeParam::ClassName()).CreateNew();
        ASSERT_NE(loader, nullptr);
        EXPECT_TRUE(this->Pool().owns(dynamic_cast<TypeParam*>(loader.get())));
        EXPECT_NE(dynamic_cast<xxObjectLoader*>(loader.get()), nullptr);
        EXPECT_TRUE(loader->IsA(xxObjectLoader::Class.TypeId()));
        EXPECT_EQ(this->Pool().BlocksInUse(), inUse + 1);
    }
    EXPECT_EQ(this->Pool().BlocksInUse(), inUse);
    {
        CCfxUnknown* made = nullptr;
        ASSERT_EQ(TypeParam::CreateInstance(&made), S_OK);
        EXPECT_TRUE(this->Pool().owns(dynamic_cast<TypeParam*>(made)));
        CfxComPtr<ISBImporter> importer;
        ASSERT_EQ(made->DelegatedQueryInterface(IID_ISBImporter, importer.OutVoid()), S_OK);
        made->DelegatedRelease();
        // After DelegatedRelease the importer reference alone holds the block, which is freed when
        // importer leaves scope.
        EXPECT_EQ(this->Pool().BlocksInUse(), inUse + 1);
    }
    EXPECT_EQ(this->Pool().BlocksInUse(), inUse);
    EXPECT_EQ(CCfxUnknown::LiveObjects(), live);
}

TYPED_TEST(MesoLoaderLifetime, AFullPoolIsBadAllocEitherWay) {
    // A capacity equal to the blocks already in use makes the next allocation fail, and
    // CreateInstance must leave made null.
    this->Pool().SetCapacity(this->Pool().BlocksInUse());
    CCfxUnknown* made = nullptr;
    EXPECT_THROW(TypeParam::CreateInstance(&made), std::bad_alloc);
    EXPECT_EQ(made, nullptr);
    EXPECT_THROW(xxClass::FindClass(TypeParam::ClassName()).CreateNew(), std::bad_alloc);
}

// The data model's own path: a self-loading object has its loader made, used and destroyed.
TEST(MesoFrame, SelfLoadingObjectsLoadThroughTheRegisteredComponents) {
    const long live = CCfxUnknown::LiveObjects();
    auto field = std::make_unique<xxFloatField>();
    field->SetLoaderClass("DPD_DenLoader");
    // A header followed by eight values loads fully, so the maximum is the last value, 8.
    cvtest::RecordingStream grid("2 2 2 1\n1 2 3 4 5 6 7 8");
    field->RequestSelfLoad(static_cast<ISBStream*>(&grid), 100);
    EXPECT_FALSE(field->GetLoadFailure().has_value());
    EXPECT_EQ(field->GetFieldValuesMaximum(), 8.0);

    cvtest::RecordingStream cut("2 2 2 1\n1 2 3");
    // The same header with only three values fails with E_UNEXPECTED and leaves the field without
    // values.
    field->RequestSelfLoad(static_cast<ISBStream*>(&cut), 200);
    ASSERT_TRUE(field->GetLoadFailure().has_value());
    EXPECT_EQ(field->GetLoadFailure()->Hr(), E_UNEXPECTED);
    EXPECT_FALSE(field->HasValues());

    auto set = std::make_unique<xxMesoMoleculeSet>();
    set->SetLoaderClass("DPD_XYZLoader");
    set->RequestSelfLoad(nullptr, 100);
    EXPECT_FALSE(set->GetLoadFailure().has_value());
    // Reference counts back at 1 and an unchanged live count show each loader was destroyed and
    // released its stream.
    EXPECT_EQ(grid.Refs(), 1u);
    EXPECT_EQ(cut.Refs(), 1u);
    EXPECT_EQ(CCfxUnknown::LiveObjects(), live);
}

// ---- names, colours and grids ----

TEST(MesoFrame, ObjectsAreNamedAfterTheStreamsFile) {
    struct Case {
        const char* path;  // null: no file behind the stream
        const char* name;
    } cases[] = {
        {"C:\\runs\\a.b.Dpd_den", "a.b"},
        {"dir/a.Dpd_den", "a"},
        {"/x/v1.2/run.Dpd_den", "run"},
        {"run.00000100.A.Dpd_den", "run.00000100.A"},
        {"/x/plain", "plain"},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(none)");
        cvtest::RecordingStream stream;
        if (c.path) stream.SetFilePath(c.path);
        EXPECT_EQ(ObjectNameOf(&stream), c.name);
    }
    EXPECT_EQ(ObjectNameOf(nullptr), "");
}

TEST(MesoFrame, BeadColoursComeOnlyFromAMesoscaleRoot) {
    auto mesoRoot = std::make_unique<xxMesoTreeRoot>();
    auto plainRoot = std::make_unique<xxTreeRoot>();
    xxMesoTreeRoot& meso = *mesoRoot;
    xxTreeRoot& plain = *plainRoot;
    auto& bead = meso.CreateChild<xxMesoBeadType>();
    bead.SetName("W");
    bead.SetColor(xxColor(1, 2, 3));
    EXPECT_EQ(BeadTypeColor(meso, "W"), xxColor(1, 2, 3));
    // An unknown bead name takes whatever colour FindBeadType gives it, while an empty name and a
    // root that is not mesoscale give no colour.
    EXPECT_EQ(BeadTypeColor(meso, "Other"), meso.FindBeadType("Other").GetColor());
    EXPECT_EQ(BeadTypeColor(meso, ""), std::nullopt);
    EXPECT_EQ(BeadTypeColor(plain, "W"), std::nullopt);
}

TEST(MesoFrame, GridFieldsAreMadeByClassNameWithTheFormatsMessages) {
    EXPECT_TRUE(CreateGridField("FloatField", "no float")->IsA(xxFloatField::classType));
    EXPECT_TRUE(CreateGridField("BoolField", "no bool")->IsA(xxBoolField::classType));
    struct Case {
        const char* className;
        const char* classMissing;
        const char* expected;
    } cases[] = {
        {"NoSuchField", "", "Unable to create a FloatField."},
        {"NoSuchField", "Cant find class of FloatField.", "Cant find class of FloatField."},
        {"MesoMoleculeSet", "Cant find class of FloatField.", "Unable to create a FloatField."},
        {"ScalarFieldBase", "", "Unable to create a FloatField."},  // abstract
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        try {
            CreateGridField(c.className, "Unable to create a FloatField.", c.classMissing);
            ADD_FAILURE() << "created";
        } catch (const Cfx::CfxResult& failure) {
            EXPECT_EQ(failure.Hr(), E_UNEXPECTED);
            EXPECT_EQ(failure.Description(), c.expected);
        }
    }
}

TEST(MesoFrame, GridEdgesSpanSpacingTimesTheEdgeFactorInTheGivenPrecision) {
    struct Case {
        const char* name;
        GridCounts counts;
        double spacing;
        EdgeFactor factor;
        EdgePrecision precision;
        GridRegion region;
        // CountLessOne gives (n - 1) * spacing, so a single point gives an edge of 0; AtLeastOne
        // gives at least one spacing; Single computes the edge in float.
        double a, b, c;  // the edge lengths along i, j, k
    } cases[] = {
        {"n - 1", {2, 3, 5}, 0.5, EdgeFactor::CountLessOne, EdgePrecision::Double, GridRegion::RootVoxel, 0.5, 1, 2},
        {"n - 1 of one point", {1, 3, 5}, 0.5, EdgeFactor::CountLessOne, EdgePrecision::Double, GridRegion::Discretized,
         0, 1, 2},
        {"at least one", {1, 3, 5}, 0.5, EdgeFactor::AtLeastOne, EdgePrecision::Double, GridRegion::Discretized, 0.5, 1,
         2},
        {"double", {4, 2, 2}, 0.1, EdgeFactor::CountLessOne, EdgePrecision::Double, GridRegion::RootVoxel, 0.1 * 3, 0.1,
         0.1},
        {"single", {4, 2, 2}, 0.1, EdgeFactor::CountLessOne, EdgePrecision::Single, GridRegion::Discretized,
         static_cast<double>(0.1f * 3.0f), static_cast<double>(0.1f), static_cast<double>(0.1f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto field = std::make_unique<xxFloatField>();
        SetFieldGrid(*field, c.counts, c.spacing, c.factor, c.precision, c.region);
        const xxGridGeometry grid = field->GetStorageGrid();
        EXPECT_EQ(grid.Count(1), c.counts.nx);
        EXPECT_EQ(grid.Count(2), c.counts.ny);
        EXPECT_EQ(grid.Count(3), c.counts.nz);
        EXPECT_EQ(grid.Region().Origin(), xxPoint3d::origin);
        EXPECT_EQ(grid.Region().Edge(1), c.a * xxPoint3d::iVector);
        EXPECT_EQ(grid.Region().Edge(2), c.b * xxPoint3d::jVector);
        EXPECT_EQ(grid.Region().Edge(3), c.c * xxPoint3d::kVector);
    }
    // 0.1 * 3 in double differs from the float product, so the single-precision case really checks
    // float arithmetic.
    EXPECT_NE(0.1 * 3, static_cast<double>(0.1f * 3.0f));  // the two precisions differ here
}

}  // namespace
