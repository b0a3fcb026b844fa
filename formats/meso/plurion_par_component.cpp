/*
 * Imports a Plurion run's parameter file into a document. The parsed file gives bead names, grid
 * and spacing; these are checked against the file name and basic limits. Then two fields per bead
 * (density, then potential) are added, each set up to load itself from the run's collection files
 * by key. The run's mask file is imported when the run says it used one, then a trajectory is
 * created and moved, and the colour maps are set last from the fields' values.
 */
#include "formats/meso/plurion_par_component.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <string>
#include <vector>

#include "base/file_names.h"
#include "datamodel/self_loading.h"
#include "formats/meso/frame_keys.h"
#include "formats/meso/plurion_par_file.h"
#include "formats/meso/plurion_mask.h"
#include "formats/meso/plurion_par_loader.h"
#include "frame/clsids.h"
#include "frame/component_io.h"
#include "frame/stream_buf.h"
#include "utilities/import_utilities.h"
#include "utilities/trajectory.h"

namespace cartovane {
namespace {

constexpr char kNotFromFile[] = "Plurion_par files may only be imported from file-system.";
// Shown when the file's System/Name disagrees with the file name, because the load keys use the
// root name to find output files.
constexpr char kSystemName[] =
    "When importing a Plurion_par as an MTD, all associated files ( *_Coll, *_Ther, *_Rst) must have the same root "
    "name.\nThe current Plurin_par, has a System/Name attribute that differs from its file name, so will have "
    "produced output with that different name.\n\nPlease rename the Plurion_par file consistent with the associated "
    "results files, and also edit or remove the System/Name attribute.";
constexpr char kGridSizes[] =
    "All three grid sizes, indicating the number of data points, must be integer numbers greater than 0.";
constexpr char kGridSpacing[] = "Grid spacing must be more than 0.0.";
constexpr char kNoMask[] = "Cant find mask file associated with par file.";
constexpr char kCollectionLoader[] = "Plurion_collLoader";

[[noreturn]] void Fail(const char* message) { throw Cfx::CfxResult(E_UNEXPECTED, message); }

// A pass over the beads: the density fields are shown, the potential fields hidden.
struct FieldPass {
    const char* nameSuffix;
    const char* keyKind;
    bool visible;
};
constexpr FieldPass kPasses[] = {{" Density", "dens", true}, {" Potential", "pot", false}};

// The colour map shows the field's values from its minimum (density) or from the minimum with
// lower values shown too (potential) up to its maximum; a field without a positive maximum shows
// 0 ... 1. The density fields leave out the entries below their mean.
void SetColorMap(const xxScalarFieldBase& field, bool density) {
    xxColorMap* map = field.GetColorMap();
    if (!map) return;
    double min = field.GetFieldValuesMinimum(), mean = field.GetFieldValuesMean(), max = field.GetFieldValuesMaximum();
    // A field whose maximum is not positive, or is NaN, gets 0 to 1 with mean 0.5, which excludes
    // half the map.
    if (!(max > 0.0)) min = 0.0, mean = 0.5, max = 1.0;
    map->SetMinValue(min);
    map->SetCropLow(density);
    map->SetMaxValue(max);
    map->SetCropHigh(false);
    if (!density) return;
    const int size = map->GetSizeMap();
    // Entries below the mean are excluded: with min 0, mean 0.25, max 1 and 256 entries, ceil(0.25
    // * 256 / 1) = 64 entries; a mean not strictly between min and max excludes size / 2 + 1, 129
    // of 256.
    const int excluded =
        mean > min && max > mean ? static_cast<int>(std::ceil((mean - min) * size / (max - min))) : size / 2 + 1;
    for (int i = 0; i < std::min(excluded, size); ++i) map->SetExclusion(i, true);
}

}  // namespace

HRESULT CPlurionParImpExp::Import(ISBStream* source, ISBDocumentRoot* document, const VARIANT&) {
    return Cfx::Guarded(CLSID_PlurionParImpExp, IID_ISBImporter, [&]() -> HRESULT {
        xxTreeRoot& tree = PlurionTreeRoot(document);
        if (!source) throw Cfx::CfxResult(E_POINTER, "Stream required in call to Import.");
        ULONG size = 0;
        CheckHost(source->GetSize(&size));
        if (size == 0) throw Cfx::CfxResult(E_UNEXPECTED, Cfx::CfxFormat("The file is empty", {}));
        std::string path;
        // The file path is required, since the root name and the mask path are built from it.
        if (FAILED(FilePathOf(source, path))) Fail(kNotFromFile);
        const std::string_view root = ObjectNameOfPath(path);

        PlurionParInfo info;
        {
            CSBStreamBuf buffer(source);
            std::istream in(&buffer);
            ParsePlurionParFile(in, info);
        }
        // An empty system name is accepted; only a given name must equal the file's root.
        if (!info.systemName.empty() && info.systemName != root) Fail(kSystemName);
        const GridCounts counts{info.nx, info.ny, info.nz};
        if (counts.nx <= 0 || counts.ny <= 0 || counts.nz <= 0) Fail(kGridSizes);
        CheckRunGrid(counts, info.spacing, EdgeFactor::AtLeastOne, EdgePrecision::Single, kGridSpacing);
        if (!xxClass::FindClassIfExists("FloatField")) throw "Unable to find FloatField's meta class.";
        if (!xxClass::FindClassIfExists(kCollectionLoader)) throw "Unable to find Plurion_Coll loader's meta class.";

        std::vector<xxScalarFieldBase*> fields;
        // Passes are the outer loop, so all density fields come before all potential fields; with
        // beads A and B the order is A Density, B Density, A Potential, B Potential, which the
        // colour-map loop's half split relies on.
        for (const FieldPass& pass : kPasses) {
            for (const std::string& bead : info.beadNames) {
                const std::optional<xxColor> color = BeadTypeColor(tree, bead);
                std::unique_ptr<xxScalarFieldBase> made = CreateGridField("FloatField", "Unable to create a FloatField.");
                xxScalarFieldBase& field = *made;
                // The field is adopted before it is configured, so it stays in the document if a
                // later step throws.
                tree.AdoptChild(std::move(made));
                fields.push_back(&field);
                field.SetName(bead + pass.nameSuffix);
                if (color) field.SetColor(*color);
                // For pass "dens" and bead "A" the key is
                // "%RootName%.dens.A.%TimeStep%.Plurion_coll", its placeholders filled in when
                // loading.
                field.SetLoadKey(std::string("%RootName%.") + pass.keyKind + "." + bead + ".%TimeStep%.Plurion_coll");
                field.SetLoaderClass(kCollectionLoader);
                SetFieldGrid(field, counts, info.spacing, EdgeFactor::AtLeastOne, EdgePrecision::Single,
                             GridRegion::Discretized);
                field.SetVisibility(pass.visible);
            }
        }

        if (info.maskFlag) {
            // The mask sits beside the parameter file: "run.Plurion_par" gives
            // "run.mask.Plurion_ascii".
            const CfxComPtr<ISBStream> maskFile =
                OpenFrameFile(std::string(PathWithoutExtension(path)) + ".mask.Plurion_ascii");
            if (!maskFile) Fail(kNoMask);
            // A mask that cannot be read leaves the run without one; the run imports all the same.
            CPlurionMaskImpExp mask;
            // The mask import is called with empty arguments.
            static_cast<void>(mask.Import(maskFile.Get(), document, VARIANT{}));
        }

        if (xxTrajectory* trajectory = ImportUtilities::CreateDefaultedTrajectory(
                ContainerRoot(true), tree, PlurionParLoader::kTrajectoryType, xxSelfLoadingObject::classType))
            trajectory->SetCurrentFrame(trajectory->GetNumFrames());

        // The first half are the density fields (an odd count cannot occur: two per bead).
        for (std::size_t i = 0; i < fields.size(); ++i) SetColorMap(*fields[i], i < fields.size() / 2);
        return S_OK;
    });
}

}  // namespace cartovane
