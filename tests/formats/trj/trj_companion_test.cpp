// The TRJ loader's companion: the loader registered as "FLDLoader", made when the trajectory
// also moves self-loading objects, and handed every frame before the TRJ part. The model holds
// a field whose key names a real FLD file beside it; its object loader is a recorder under a
// name of this test's own, which notes each call: where the stream stood and where the first
// atom was at that moment.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datamodel/fields.h"
#include "datamodel/self_loading.h"
#include "formats/meso/fld_loader.h"
#include "formats/trj/trj_loader.h"
#include "frame/loader_registration.h"
#include "support/fld_file.h"
#include "support/temp_dir.h"
#include "support/trj_file.h"
#include "support/trj_model.h"

namespace {

class FieldRecorder : public cartovane::RegisteredLoader<FieldRecorder, xxObjectLoader> {
public:
    static const cartovane::LoaderRegistration<FieldRecorder> registration;

    struct Call {
        ULONG position;      // of the stream when handed over
        xxPoint3d firstAtom; // where the model's first atom stood then
    };
    struct Record {
        const xxAtom3d* firstAtom = nullptr;
        std::vector<Call> calls;
    };
    static Record& Log() {
        static Record record;
        return record;
    }

    void Load(IUnknown* source, xxObject*) override {
        if (!source) return;
        CfxComPtr<ISBStream> stream;
        ASSERT_TRUE(SUCCEEDED(source->QueryInterface(IID_ISBStream, stream.OutVoid())));
        ULONG position = 0;
        ASSERT_TRUE(SUCCEEDED(stream->Seek(0, SB_SEEK_CUR, &position)));
        Log().calls.push_back({position, Log().firstAtom->GetXYZ()});
    }
};

const cartovane::LoaderRegistration<FieldRecorder> FieldRecorder::registration{"TrjCompanionTestRecorder"};

struct Played {
    cvtest::TempDir dir;
    cvtest::TrjParameters params;
    cvtest::FldParameters fld;
    cvtest::TrjModel model;
    xxFloatField& field;
    xxTrajectory& trajectory;

    explicit Played(bool selfLoading)
        : model(dir.Put("run.trj", cvtest::MakeTrj(params).Bytes()), {1, 2}),
          field(model.Tree().CreateChild<xxFloatField>()),
          trajectory(model.Trajectory()) {
        host::RegisterHostClasses();
        dir.Put("run.fld", cvtest::MakeFld(fld));
        field.SetLoadKey("%RootName%.fld");
        field.SetLoaderClass(FieldRecorder::ClassName());
        FieldRecorder::Log() = {model.atoms[0], {}};
        if (selfLoading) trajectory.SetClassTypes({xxMatter::classType, xxSelfLoadingObject::classType});
    }
    xxLoadTRJ& Loader() { return dynamic_cast<xxLoadTRJ&>(*trajectory.GetFrameLoader()); }
    const xxLoadFLD* Companion() { return dynamic_cast<const xxLoadFLD*>(Loader().Companion()); }
    ULONG FrameAt(int n) const {
        return static_cast<ULONG>(fld::kMinHeaderSize + static_cast<std::uint64_t>(n) * *fld::SectionSize(fld.counts));
    }
};

TEST(TrjCompanion, IsTheFieldLoaderAndIsMadeOnlyForSelfLoadingClassTypes) {
    for (bool selfLoading : {false, true}) {
        Played p(selfLoading);
        ASSERT_TRUE(p.trajectory.IsTrajectoryValid()) << p.trajectory.GetLoaderError();
        ASSERT_EQ(p.Companion() != nullptr, selfLoading);
        if (selfLoading) {
            EXPECT_EQ(p.Companion()->Known().count(&p.field), 1u);
        }
    }
}

// Each frame's stream stands at the frame, and is handed over before the TRJ part moves a thing.
TEST(TrjCompanion, LoadsEachFrameFirst) {
    Played p(true);
    ASSERT_TRUE(p.trajectory.SetCurrentFrame(2));
    const xxPoint3d atFrame2 = p.model.atoms[0]->GetXYZ();
    ASSERT_TRUE(p.trajectory.SetCurrentFrame(3));
    ASSERT_TRUE(p.trajectory.SetCurrentFrame(3));  // the frame shown: nothing handed over again
    ASSERT_TRUE(p.trajectory.SetCurrentFrame(1));
    const std::vector<FieldRecorder::Call>& calls = FieldRecorder::Log().calls;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].position, p.FrameAt(1));
    EXPECT_EQ(calls[1].position, p.FrameAt(2));
    EXPECT_EQ(calls[1].firstAtom, atFrame2);
    EXPECT_EQ(calls[2].position, p.FrameAt(0));
}

TEST(TrjCompanion, AClonesGetsItsOwnAndTheSourceKeepsIts) {
    Played p(true);
    ASSERT_TRUE(p.trajectory.IsTrajectoryValid());
    const xxFrameProvider* own = p.Loader().Companion();
    std::unique_ptr<xxFrameProvider> clone = p.Loader().Clone();
    const auto& copy = dynamic_cast<const xxLoadTRJ&>(*clone);
    ASSERT_NE(copy.Companion(), nullptr);
    EXPECT_NE(copy.Companion(), own);
    EXPECT_EQ(p.Loader().Companion(), own);
    EXPECT_EQ(dynamic_cast<const xxLoadFLD&>(*copy.Companion()).Known().size(), 1u);
}

// A trajectory read from a document takes the loader's class types: the fields play too.
TEST(TrjCompanion, ATrajectoryReadFromADocumentPlaysItsFields) {
    EXPECT_EQ(xxLoadTRJ().DefaultClassTypes(),
              (std::vector<unsigned>{xxBondable::classType, xxSelfLoadingObject::classType}));
}

}  // namespace
