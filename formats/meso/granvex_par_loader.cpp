/*
 * Builds the Granvex frame loader on FrameKeyLoader. AddListings turns each field's key, or the
 * fixed inclusion pattern, into a glob in the document's directory with "*" at the step, and
 * CollectTimeSteps then drops a leading step 0. PlayFrame builds one frame file name from the
 * first self-loading object's key, hands that file to every self-loading object, then reparses it
 * for the solid inclusions.
 */
#include "formats/meso/granvex_par_loader.h"

#include "base/file_names.h"
#include "datamodel/iterator.h"
#include "datamodel/meso.h"
#include "datamodel/self_loading.h"
#include "granvex/granvex.h"
#include "utilities/trajectory.h"

namespace cartovane {
namespace {
// Static storage matters here: FrameKeyLoader keeps only a pointer to these texts, so they must
// outlive every loader and clone.
constexpr FrameKeyTexts kGranvexParTexts{6, "Granvex_par", "Granvex_par", "Granvex Par Files *.Granvex_par)|"};

// Only the first occurrence is replaced; when the text is absent, the string is left unchanged.
void ReplaceFirst(std::string& text, std::string_view what, std::string_view by) {
    const std::size_t at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), by);
}
}  // namespace

const LoaderRegistration<GranvexParLoader> GranvexParLoader::registration{"GRANVEX_PARLoader"};

GranvexParLoader::GranvexParLoader() : RegisteredLoader(kGranvexParTexts) {}

// Goes through the private copy constructor, whose FrameKeyLoader part keeps the found steps and
// resets the current frame to kNoFrame.
std::unique_ptr<xxFrameProvider> GranvexParLoader::Clone() {
    return std::unique_ptr<xxFrameProvider>(new GranvexParLoader(*this));
}

std::vector<unsigned> GranvexParLoader::DefaultClassTypes() const {
    return {xxSelfLoadingObject::classType, xxMesoSolidInclusion::classType};
}

GranvexParLoader::Place GranvexParLoader::DocumentPlace() const {
    const std::string rootName = RootName();
    // For a RootName of "/data/run1" the split falls after the last "/", giving {"/data/",
    // "run1"}.
    const std::size_t split = LastComponentStart(rootName);
    return {rootName.substr(0, split), rootName.substr(split)};
}

std::string GranvexParLoader::BuildFrameFileName(const Place& place, const std::string& key, int step) {
    // A temporary StepListFrames gives the zero-padded text, so step 42 becomes "000042"; with
    // place {"/data/", "run1"} and an empty key this yields "/data/run1.000042.Granvex_bin".
    const std::string text = StepListFrames(kGranvexParTexts.stepDigits).TextOf(step);
    if (key.empty()) return place.directory + place.root + "." + text + ".Granvex_bin";
    std::string name = key;
    ReplaceFirst(name, StepListFrames::kRootName, place.root);
    ReplaceFirst(name, StepListFrames::kTimeStep, text);
    return place.directory + name;
}

void GranvexParLoader::AddListings(const xxObject& object, const std::string& rootName,
                                   std::vector<StepListFrames::Pattern>& patterns) const {
    const std::size_t split = LastComponentStart(rootName);
    const std::string_view directory = std::string_view(rootName).substr(0, split);
    const std::string_view root = std::string_view(rootName).substr(split);
    std::string key;
    if (const auto* loading = object.As<xxSelfLoadingObject>()) {
        key = loading->GetLoadKey();
    } else if (object.IsA(xxMesoSolidInclusion::classType)) {
        key = std::string(StepListFrames::kRootName) + "." + std::string(StepListFrames::kTimeStep) + ".Granvex_bin";
    } else {
        return;
    }
    // The root goes in and the directory is prefixed before the step is looked for, so stepAt is
    // an offset into the full glob: "/data/" plus "run1.*.Granvex_bin" puts the "*" at 11.
    ReplaceFirst(key, StepListFrames::kRootName, root);
    StepListFrames::Pattern pattern{std::string(directory) + key, std::nullopt};
    const std::size_t step = pattern.glob.find(StepListFrames::kTimeStep);
    // A key without the step marker leaves stepAt empty, and the base CollectTimeSteps skips that
    // pattern.
    if (step != std::string::npos) {
        pattern.glob.replace(step, StepListFrames::kTimeStep.size(), "*");
        pattern.stepAt = step;
    }
    patterns.push_back(std::move(pattern));
}

void GranvexParLoader::CollectTimeSteps() {
    FrameKeyLoader::CollectTimeSteps();
    // Runs after the base has filled file_, so the drop sees the whole step list.
    file_.DropFirstStepIfZero();
}

bool GranvexParLoader::PlayFrame(int frame, bool again, xxIterator& objects, const xxTransformMatrix*) {
    const int step = file_.Step(frame);
    results_ = {.energy = std::nullopt, .time = step, .third = 0.0, .timeStep = 0.0};
    if (again) return true;  // the objects hold the frame already
    // The trajectory is bound as const, but it is the document's own object, and the step is
    // its property to show.
    const_cast<xxTrajectory*>(trajectory_)->SetSimulationStep(step);
    const Place place = DocumentPlace();
    std::optional<std::string> name;
    std::vector<xxMesoSolidInclusion*> inclusions;
    xxObjectSnapshot snapshot;
    objects.Copy(snapshot);
    for (xxObject* object : snapshot.Objects()) {
        if (auto* loading = object->As<xxSelfLoadingObject>()) {
            // The name comes from the first self-loading object only. Later objects get the same
            // file whatever their keys, each through its own newly opened stream, which is null
            // when the file does not open.
            if (!name) name = BuildFrameFileName(place, loading->GetLoadKey(), step);
            const CfxComPtr<ISBStream> stream = OpenFrameFile(*name);
            loading->RequestSelfLoad(stream.Get(), step);
        } else if (auto* inclusion = object->As<xxMesoSolidInclusion>()) {
            inclusions.push_back(inclusion);
        }
    }
    if (inclusions.empty()) return true;
    // Inclusions with no self-loading object in the frame fall back to the empty key's name.
    if (!name) name = BuildFrameFileName(place, "", step);
    const CfxComPtr<ISBStream> stream = OpenFrameFile(*name);
    if (!stream) return true;  // no file: the inclusions stay where they are
    try {
        // Only a CfxResult from parsing or updating becomes a refusal, which names the frame index
        // and the file.
        CGranvexSolidInclusionLoader::Update(CGranvexParser::Parse(stream.Get(), false), inclusions);
    } catch (const Cfx::CfxResult& failure) {
        return Refuse("The inclusions of frame " + std::to_string(frame) + " cannot be read from " + *name + ": " +
                      failure.Description());
    }
    return true;
}

}  // namespace cartovane
