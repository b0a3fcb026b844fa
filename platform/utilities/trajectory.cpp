/*
 * Implements the trajectory's loader life cycle. GetFrameLoader makes the loader lazily, looked up
 * by the upper-cased type name, binds it with Init, and keeps it only when the model is
 * compatible. Changing the type, class types or parent, or a fresh Load, drops it through
 * DropLoader. DropLoader also clears the error, the current frame and the results. SetCurrentFrame
 * maps 1-based frames to the loader's 0-based ones and turns the NaN markers that LoadFrame left
 * untouched into empty results.
 */
#include "utilities/trajectory.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "datamodel/atomistic.h"
#include "datamodel/iterator.h"
#include "datamodel/property_bits.h"
#include "datamodel/symmetry/system.h"
#include "utilities/load.h"
#include "base/text.h"

namespace {

// NaN marks a value the loader did not write; any other value, infinities included, counts as
// given.
std::optional<double> Given(double value) {
    if (std::isnan(value)) return std::nullopt;
    return value;
}
}  // namespace

const xxPropertyTemplate<std::string> xxTrajectory::m_pptTrajectoryType("TrajectoryType", &xxTrajectory::Class,
                                                                        XX_FIELD(xxTrajectory, type_),
                                                                        xxPropertyBit::kTrajectoryType);
const xxPropertyTemplate<int> xxTrajectory::m_ppnSimulationStep("SimulationStep", &xxTrajectory::Class,
                                                                XX_FIELD(xxTrajectory, simulationStep_),
                                                                xxPropertyBit::kSimulationStep);
XX_IMPLEMENT_CLASS(xxTrajectory, "Trajectory", xxObject, 1, &xxTrajectory::m_pptTrajectoryType,
                   &xxTrajectory::m_ppnSimulationStep)

std::optional<double> xxFrameProvider::FrameTime(int) { return std::nullopt; }
std::vector<unsigned> xxFrameProvider::DefaultClassTypes() const { return {xxBondable::classType}; }

xxTrajectory::xxTrajectory() = default;
xxTrajectory::~xxTrajectory() = default;

std::string xxTrajectory::LoaderClassName(const std::string& type) {
    return cartovane::text::ToUpper(type) + "Loader";
}

// The property is set before the drop, so the next GetFrameLoader reads the new type.
void xxTrajectory::SetTrajectoryType(std::string type) {
    m_pptTrajectoryType.SetValue(*this, std::move(type));
    DropLoader();
}

void xxTrajectory::SetClassTypes(std::vector<unsigned> classTypes) {
    classTypes_ = std::move(classTypes);
    // Explicit class types now win over the loader's DefaultClassTypes.
    classTypesFromDocument_ = false;
    DropLoader();
}

void xxTrajectory::DropLoader() {
    loader_.reset();
    loaderTried_ = false;
    loaderError_.clear();
    // Frame 0 means GetCurrentFrame reports no frame until the new loader loads one.
    currentFrame_ = 0;
    results_ = {};
}

xxFrameProvider* xxTrajectory::GetFrameLoader() {
    if (!loaderTried_) {
        loaderTried_ = true;  // a refusal (or a throw) is not asked again until something changes
        loader_ = MakeLoader();
    }
    return loader_.get();
}

std::unique_ptr<xxFrameProvider> xxTrajectory::MakeLoader() {
    const std::string& type = GetTrajectoryType();
    xxTreeRoot* tree = GetTreeRoot();
    // An empty type or a trajectory outside a tree gives null; since loaderTried_ is already set,
    // it stays null until something drops the loader.
    if (type.empty() || !tree) return nullptr;
    const xxClass* cls = xxClass::FindClassIfExists(LoaderClassName(type));
    if (!cls || cls->IsAbstract() || !cls->IsA(xxFrameProvider::Class.TypeId())) return nullptr;
    std::unique_ptr<xxClassInstance> instance = cls->CreateNew();
    auto* provider = dynamic_cast<xxFrameProvider*>(instance.get());
    if (!provider) return nullptr;
    instance.release();
    std::unique_ptr<xxFrameProvider> loader(provider);
    // Only a trajectory read from a document takes the loader's defaults; the flag stays set, so
    // each remade loader supplies them again.
    if (classTypesFromDocument_) classTypes_ = loader->DefaultClassTypes();

    // Both refusals copy the error message when the loader is also an xxLoad; returning null
    // destroys the loader.
    auto refused = [&] {
        if (const auto* load = dynamic_cast<const xxLoad*>(loader.get())) loaderError_ = load->GetErrorMessage();
        return nullptr;
    };
    if (!loader->Init(this, classTypes_)) return refused();
    xxModelIterator objects(*tree, classTypes_);
    if (!loader->IsCompatibleWith(&objects)) return refused();
    return loader;
}

int xxTrajectory::GetNumFrames() {
    xxFrameProvider* loader = GetFrameLoader();
    // A negative count from the loader is reported as 0.
    return loader ? std::max(loader->GetNumFrames(), 0) : 0;
}

bool xxTrajectory::SetCurrentFrame(int frame) {
    xxFrameProvider* loader = GetFrameLoader();
    xxTreeRoot* tree = GetTreeRoot();
    // With 10 frames, 1 through 10 pass and frame 10 loads loader frame 9; a negative loader count
    // lets no frame pass.
    if (!loader || !tree || frame < 1 || frame > loader->GetNumFrames()) return false;

    // What stays NaN the loader did not give.
    constexpr double unset = std::numeric_limits<double>::quiet_NaN();
    double energy = unset, time = unset, third = unset, timeStep = unset;
    xxModelIterator objects(*tree, classTypes_);
    if (!loader->LoadFrame(frame - 1, objects, &energy, &time, &third, &timeStep, nullptr)) return false;
    // Images are synchronized only after a successful load; a failed load returns before
    // currentFrame_ and results_ change.
    for (xxSymmetrySystem* system : tree->ChildrenOf<xxSymmetrySystem>()) system->SynchronizeImages();

    currentFrame_ = frame;
    results_ = {Given(energy), Given(time), Given(third), Given(timeStep)};
    return true;
}

std::optional<double> xxTrajectory::GetFrameTime(int frame) {
    xxFrameProvider* loader = GetFrameLoader();
    if (!loader || frame < 1 || frame > loader->GetNumFrames()) return std::nullopt;
    return loader->FrameTime(frame - 1);
}

void xxTrajectory::Load(xxInput& in) {
    xxObject::Load(in);
    // Class types are not saved, so after a load they start as bondables and are replaced when the
    // loader is made.
    classTypes_ = {xxBondable::classType};
    classTypesFromDocument_ = true;
    DropLoader();
}
