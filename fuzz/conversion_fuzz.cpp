// The mesoscale document transformer on models the input builds: molecule sets with any partner
// lists (self, repeated) and positions (NaN, infinities, 1e308), beads with connectors inside and
// across molecules, any boxes and scales. Each conversion succeeds or fails with an HRESULT, and a
// failure leaves the target empty. Then a two-frame run of the input's IDs, positions and cells
// goes through the TRJ writer: a refusal leaves no file, a finished file plays both frames.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include "datamodel/coarse_grain.h"
#include "datamodel/molecule_set.h"
#include "fuzz/fuzz_check.h"
#include "host/documents.h"
#include "meso_transformer/meso_transformer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trj_model.h"
#include "utilities/frame_writer.h"

namespace {

// Reads the fuzz bytes in order. Once they run out, Byte returns 0, so every builder below still
// finishes on a short input and takes the zero choice each time.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    double Number() {
        static constexpr double kSpecial[] = {0.0, -1.0, 1e308, -1e308, std::numeric_limits<double>::quiet_NaN(),
                                              std::numeric_limits<double>::infinity(), 1e-300, 8.0};
        const std::uint8_t b = Byte();
        // Bytes 248 to 255 pick one of the eight special values. Any other byte b gives (b - 100)
        // / 10: byte 0 gives -10.0, byte 100 gives 0.0 and byte 247 gives 14.7.
        return b >= 248 ? kSpecial[b - 248] : (double(b) - 100.0) / 10.0;
    }
    xxPoint3d Point() { return {Number(), Number(), Number()}; }
    bool More() const { return at_ < size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void BuildMeso(Input& in, xxTreeRoot& root) {
    // Builds zero to three sets. Each set has 0 to 4 beads per molecule and 0 to 4 molecules, and
    // its name is 0 to 2 letters 'S'.
    for (int sets = in.Byte() % 4; sets-- > 0;) {
        auto& set = root.CreateChild<xxMesoMoleculeSet>();
        set.SetName(std::string(in.Byte() % 3, 'S'));
        const int perMolecule = in.Byte() % 5, molecules = in.Byte() % 5;
        set.DefineSize(perMolecule, molecules);
        for (int b = 0; b < perMolecule; ++b) set.DefineBeadTypeName(b, std::string(in.Byte() % 3, 'A'));
        // The perMolecule > 0 test is checked before the modulo is taken, so the modulo never
        // divides by zero. Pairs may repeat or join a bead to itself.
        for (int c = in.Byte() % 6; c-- > 0 && perMolecule > 0;)
            set.AddConnections(in.Byte() % perMolecule, in.Byte() % perMolecule);
        // When this byte is a multiple of 4, the set gets no positions. Otherwise it gets exactly
        // GetNumBeads points between StartPointAddition and EndPointAddition.
        if (in.Byte() % 4 != 0) {
            set.StartPointAddition();
            for (std::uint64_t k = 0; k < set.GetNumBeads(); ++k) set.AddPoint(in.Point());
            set.EndPointAddition(true);
        }
        // The box comes from Number, so it may be zero, negative, NaN or infinite.
        const xxPoint3d box = in.Point();
        set.DefineDimensions(box.x, box.y, box.z);
    }
}

void BuildBeads(Input& in, xxTreeRoot& root) {
    std::vector<xxBeadType*> types;
    // Makes zero to two bead types with names of one or two 'T'. Their masses come from Number,
    // specials included.
    for (int t = in.Byte() % 3; t-- > 0;) {
        auto& type = root.CreateChild<xxBeadType>();
        type.SetName(std::string(1 + in.Byte() % 2, 'T'));
        type.SetMass(in.Number());
        types.push_back(&type);
    }
    std::vector<xxBead*> beads;
    // The root stays at index 0, so a bead may be placed outside every molecule.
    std::vector<xxTreeNode*> parents{&root};
    for (int m = in.Byte() % 3; m-- > 0;) parents.push_back(&root.CreateChild<xxMolecule>());
    for (int b = in.Byte() % 12; b-- > 0;) {
        auto& bead = parents[in.Byte() % parents.size()]->CreateChild<xxBead>();
        bead.SetID(in.Byte());
        bead.SetXYZ(in.Point());
        // The empty check guards the modulo. When types exist, about three beads in four get one.
        if (!types.empty() && in.Byte() % 4 != 0) bead.SetBeadType(types[in.Byte() % types.size()]);
        beads.push_back(&bead);
    }
    // This needs at least two beads. A pair drawn twice is joined twice, and a bead drawn with
    // itself is skipped.
    for (int c = in.Byte() % 8; c-- > 0 && beads.size() > 1;) {
        xxBead& a = *beads[in.Byte() % beads.size()];
        xxBead& b = *beads[in.Byte() % beads.size()];
        if (&a != &b) xxBeadConnector::Join(a, b);
    }
}

// The run's scratch directory, removed when the process ends.
const std::string& TrjPath() {
    static const cvtest::TempDir directory("cartovane-conversion-fuzz");
    static const std::string path = directory.File("run.trj");
    return path;
}

// Up to four atoms with IDs from the input (0, negative and repeated ones among them), with or
// without a cell, written as two frames and played back.
void WriteRun(Input& in) {
    // Even bytes give a run without a cell, odd ones a 3-D run with a cell.
    const int dimension = in.Byte() % 2 == 0 ? 0 : 3;
    std::vector<int> ids;
    // Draws one to four IDs from -1 to 4.
    for (int k = 1 + in.Byte() % 4; k-- > 0;) ids.push_back(int(in.Byte() % 6) - 1);
    cvtest::TrjModel model(TrjPath(), ids, dimension);
    const std::vector<const xxMatter*> moving(model.atoms.begin(), model.atoms.end());
    std::unique_ptr<xxFrameWriter> writer = xxFrameWriter::Create("trj");
    Check(writer != nullptr);
    bool finished = false;
    // The writer reports refusals by throwing Cfx::CfxResult. finished is set only after Finish
    // returns, so a throw from Begin, WriteFrame or Finish leaves it false.
    try {
        writer->Begin(TrjPath(), moving, dimension != 0);
        for (int frame = 0; frame < 2; ++frame) {
            std::vector<xxPoint3d> positions;
            for (std::size_t k = 0; k < moving.size(); ++k) positions.push_back(in.Point());
            std::optional<std::array<xxPoint3d, 3>> cell;
            if (dimension != 0) cell = std::array<xxPoint3d, 3>{in.Point(), in.Point(), in.Point()};
            writer->WriteFrame({positions, cell, in.Number()});
        }
        writer->Finish();
        finished = true;
    } catch (const Cfx::CfxResult& failure) {
        Check(FAILED(failure.Hr()));
    }
    // A refused run must leave no file, and a finished one must leave one.
    Check(finished == std::filesystem::exists(TrjPath()));
    if (!finished) return;
    xxTrajectory& trajectory = model.Trajectory();
    Check(trajectory.IsTrajectoryValid() && trajectory.GetNumFrames() == 2);
    Check(trajectory.SetCurrentFrame(1) && trajectory.SetCurrentFrame(2));
    // The trajectory is deleted and the file removed, so the next input starts with no run on
    // disk.
    trajectory.Delete();
    std::filesystem::remove(TrjPath());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The transformer is made once per process. The host and meso classes are registered before
    // creating it.
    static CfxComPtr<IMesoDocTransformer> transformer = [] {
        host::RegisterHostClasses();
        meso::RegisterMesoDocTransformer();
        CfxComPtr<IMesoDocTransformer> made;
        Check(Cfx::CfxCreateImpl(kMesoDocTransformerProgID, nullptr, 21, IID_IMesoDocTransformer, made.OutVoid(),
                                 false) == S_OK);
        return made;
    }();
    Input in(data, size);
    // Length, mass and energy come from the first three bytes, and both conversions use the same
    // values.
    const double length = in.Number(), mass = in.Number(), energy = in.Number();
    const bool group = in.Byte() % 2 != 0, box = in.Byte() % 2 != 0;

    auto meso = host::Model3dDocument::Create(kMeso3dStructureDocumentProgID);
    BuildMeso(in, meso->Tree());
    auto beads = host::Model3dDocument::Create(kAtomistic3dStructureDocumentProgID);
    // A failed conversion must leave the target document without children.
    if (FAILED(transformer->ConvertMesoToBead(meso.Get(), beads.Get(), length, mass, energy)))
        Check(beads->Tree().NumChildren() == 0);

    auto source = host::Model3dDocument::Create(kAtomistic3dStructureDocumentProgID);
    BuildBeads(in, source->Tree());
    auto back = host::Model3dDocument::Create(kMeso3dStructureDocumentProgID);
    if (FAILED(transformer->ConvertBeadToMeso(source.Get(), back.Get(), length, mass, energy,
                                              group ? VARIANT_TRUE : VARIANT_FALSE, box ? VARIANT_TRUE : VARIANT_FALSE)))
        Check(back->Tree().NumChildren() == 0);
    // The TRJ run takes whatever bytes the two models left.
    WriteRun(in);
    return 0;
}
