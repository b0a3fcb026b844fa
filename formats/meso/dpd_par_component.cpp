/*
 * Turns a DPD run's parameter file into document objects. Import parses the file and sizes the
 * grid, from the existing molecule sets or else from the file (GridOf). It then finds or makes one
 * density field per bead and points the molecule sets at their coordinate files through load keys
 * carrying "%RootName%" and "%TimeStep%". Next it creates the trajectory and sets it to frame
 * GetNumFrames(). The colour maps are set last, from each field's mean at that point and the run's
 * density.
 */
#include "formats/meso/dpd_par_component.h"

#include <algorithm>
#include <cmath>
#include <istream>

#include "datamodel/molecule_set.h"
#include "formats/meso/dpd_par_file.h"
#include "formats/meso/dpd_par_loader.h"
#include "frame/clsids.h"
#include "frame/component_io.h"
#include "frame/stream_buf.h"
#include "utilities/import_utilities.h"

namespace cartovane {
namespace {

constexpr char kGridSizes[] =
    "All three grid sizes, indicating the number of data points, must be integer numbers greater than 1.";
constexpr char kGridSpacing[] = "Grid spacing must be more than 0.0.";
constexpr char kSystemDensity[] = "Sytem Density must be more than 0.0.";

// Every grid and density check in this file fails through here with E_UNEXPECTED and its own
// message.
[[noreturn]] void Fail(const char* message) { throw Cfx::CfxResult(E_UNEXPECTED, message); }

// The run's grid and bead density: from the molecule sets already in the document when there
// are any (and the spacing is not vanishingly small), else from the file.
struct RunGrid {
    GridCounts counts;
    double spacing = 0;
    double density = 0;
};

// Points along a box edge d at spacing: d / spacing + 0.5, truncated, from 2 to INT_MAX.
int CountAlong(double d, double spacing) {
    // The + 0.5 rounds to the nearest count: an edge of 10.0 at spacing 0.7 gives 14.29 + 0.5 =
    // 14.79, so 14 points.
    const double n = d / spacing + 0.5;
    // The negated range also refuses NaN, and its upper bound keeps the cast to int defined.
    if (!(n >= 2.0 && n < 2147483648.0)) Fail(kGridSizes);
    return static_cast<int>(n);
}

RunGrid GridOf(const DpdParInfo& info, const std::vector<xxMesoMoleculeSet*>& sets) {
    RunGrid grid;
    grid.spacing = info.spacing;
    // Only the first set's box gives the counts. A spacing below 1e-5 takes the file's counts
    // instead of dividing by it.
    if (!sets.empty() && grid.spacing >= 1e-5) {
        const xxPoint3d& box = sets.front()->GetDimensions();
        grid.counts = {CountAlong(box.x, grid.spacing), CountAlong(box.y, grid.spacing), CountAlong(box.z, grid.spacing)};
        grid.density = MeanBeadDensity(sets);
    } else {
        // File counts below 2 are raised to 2 rather than refused: nx = 1 becomes 2.
        grid.counts = {std::max(info.nx, 2), std::max(info.ny, 2), std::max(info.nz, 2)};
        grid.density = info.density;
    }
    // The edges are formed in single precision: a spacing that makes one of them infinite is no
    // spacing either; a grid of more points than a field could hold fails before any field is made.
    CheckRunGrid(grid.counts, grid.spacing, EdgeFactor::CountLessOne, EdgePrecision::Single, kGridSpacing);
    // Refuses zero, negative, NaN and infinite densities, such as one from MeanBeadDensity over a
    // box of volume 0.
    if (!(grid.density > 0.0) || !std::isfinite(grid.density)) Fail(kSystemDensity);
    return grid;
}

// The colour map shows 0 ... density; the entries below the field's mean are left out.
void SetDensityColorMap(const xxScalarFieldBase& field, double density) {
    xxColorMap* map = field.GetColorMap();
    if (!map) return;
    const double mean = field.GetFieldValuesMean();
    map->SetMinValue(0.0);
    map->SetCropLow(true);
    map->SetMaxValue(static_cast<float>(density));
    map->SetCropHigh(false);
    const int size = map->GetSizeMap();
    // With a colour map of 256 entries, mean 0.75 and density 3, ceil(0.25 * 256) = 64 entries are
    // excluded. A mean that is not positive, or not below the density, excludes half the map plus
    // one (129 of 256).
    const int excluded = mean > 0.0 && density > mean ? static_cast<int>(std::ceil(mean / density * size)) : size / 2 + 1;
    // The min keeps the excluded range inside the map.
    for (int i = 0; i < std::min(excluded, size); ++i) map->SetExclusion(i, true);
}

std::string DensityKey(const std::string& bead) { return "%RootName%.%TimeStep%." + bead + ".Dpd_den"; }
std::string CoordinateKey(const std::string& molecule) { return "%RootName%.%TimeStep%." + molecule + ".Dpd_xyz"; }

}  // namespace

void CollectMoleculeSets(const xxTreeNode& root, std::vector<xxMesoMoleculeSet*>& sets) {
    const std::vector<xxMesoMoleculeSet*> found = root.DescendentsOf<xxMesoMoleculeSet>();
    sets.insert(sets.end(), found.begin(), found.end());
}

xxMesoMoleculeSet* FindMoleculeSetByName(const std::vector<xxMesoMoleculeSet*>& sets, const std::string& name) {
    const auto found = std::find_if(sets.begin(), sets.end(), [&](const xxMesoMoleculeSet* set) { return set->GetName() == name; });
    return found == sets.end() ? nullptr : *found;
}

double MeanBeadDensity(const std::vector<xxMesoMoleculeSet*>& sets) {
    if (sets.empty()) return 0.0;
    const xxPoint3d& box = sets.front()->GetDimensions();
    // Only the first set's box gives the volume, though the beads of every set are counted.
    const double volume = box.x * box.y * box.z;
    double beads = 0.0;
    for (xxMesoMoleculeSet* set : sets) {
        // Each set is loaded before it is counted, so a self-loading set may read its file during
        // this call.
        set->EnsureSelfLoadedNow();
        beads += static_cast<double>(set->GetNumBeads());
    }
    return beads / volume;
}

xxScalarFieldBase& FindOrCreateDensityField(const std::string& bead, xxTreeRoot& tree) {
    const std::string key = DensityKey(bead);
    xxScalarFieldBase* found = nullptr;
    // Fields are matched by load key, not by name, so a renamed field is still found.
    tree.ForEachDescendent([&](xxObject& object) {
        auto* field = object.As<xxScalarFieldBase>();
        if (field && field->GetLoadKey() == key) found = field;
        return found == nullptr;
    });
    if (found) return *found;
    std::unique_ptr<xxScalarFieldBase> field = CreateGridField("FloatField", "Unable to create a FloatField.");
    field->SetName(bead + " Density");
    field->SetLoadKey(key);
    field->SetLoaderClass("DPD_DenLoader");
    // The reference is taken before ownership passes to the tree; moving the unique_ptr does not
    // move the field itself.
    xxScalarFieldBase& made = *field;
    tree.AdoptChild(std::move(field));
    return made;
}

HRESULT CDPDParImpExp::Import(ISBStream* source, ISBDocumentRoot* document, const VARIANT&) {
    return Cfx::Guarded(CLSID_DPDParImpExp, IID_ISBImporter, [&]() -> HRESULT {
        xxTreeRoot& tree = DpdTreeRoot(document);
        // The document root is resolved before the stream is checked.
        if (!source) throw Cfx::CfxResult(E_POINTER, "Stream required in call to Import.");
        ULONG size = 0;
        CheckHost(source->GetSize(&size));
        // An empty file is refused before anything is parsed.
        if (size == 0) throw Cfx::CfxResult(E_UNEXPECTED, Cfx::CfxFormat("The file is empty", {}));

        DpdParInfo info;
        {
            CSBStreamBuf buffer(source);
            std::istream in(&buffer);
            ParseDpdParFile(in, info);
        }
        std::vector<xxMesoMoleculeSet*> sets;
        CollectMoleculeSets(tree, sets);
        // GridOf may throw here, before any field or set has been created.
        const RunGrid grid = GridOf(info, sets);

        std::vector<xxScalarFieldBase*> fields;
        for (const std::string& bead : info.beadNames) {
            xxScalarFieldBase& field = FindOrCreateDensityField(bead, tree);
            fields.push_back(&field);
            if (const std::optional<xxColor> color = BeadTypeColor(tree, bead)) field.SetColor(*color);
            // With densityFrame 20 the quantization value is 0.05.
            field.SetQuantizationValue(1.0 / info.densityFrame);
            SetFieldGrid(field, grid.counts, grid.spacing, EdgeFactor::CountLessOne, EdgePrecision::Single,
                         GridRegion::Discretized);
        }
        // The default xyzFrameMultiple of 0 means no coordinate files, so no sets are made or
        // rekeyed.
        if (info.xyzFrameMultiple >= 1) {
            // Sets made here do not join the list: a name given twice makes two sets.
            for (const std::string& molecule : info.moleculeNames) {
                // A set found among the existing ones keeps its data but has its load key and
                // loader replaced.
                xxMesoMoleculeSet* set = FindMoleculeSetByName(sets, molecule);
                if (!set) {
                    set = &tree.CreateChild<xxMesoMoleculeSet>();
                    set->InitialiseObjectToDefault();
                    set->SetName(molecule);
                }
                set->SetLoadKey(CoordinateKey(molecule));
                set->SetLoaderClass("DPD_XYZLoader");
            }
        }

        // The frame is set only when a trajectory comes back.
        if (xxTrajectory* trajectory = ImportUtilities::CreateDefaultedTrajectory(
                ContainerRoot(true), tree, DPDParLoader::kTrajectoryType, xxSelfLoadingObject::classType))
            trajectory->SetCurrentFrame(trajectory->GetNumFrames());

        // The maps are set after the trajectory step, so GetFieldValuesMean reads what the fields
        // hold at that point.
        for (const xxScalarFieldBase* field : fields) SetDensityColorMap(*field, grid.density);
        return S_OK;
    });
}

}  // namespace cartovane
