#include "formats/his/his_loader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <optional>
#include <span>

#include "base/byte_swap.h"
#include "datamodel/atomistic.h"
#include "datamodel/energy_holder.h"
#include "datamodel/symmetry/definition.h"
#include "datamodel/symmetry/system.h"
#include "formats/trajectory/binary_header.h"

const cartovane::LoaderRegistration<xxLoadHIS> xxLoadHIS::registration{"HISLoader"};

namespace {

using cartovane::AllFiniteAsStored;
using cartovane::AsUnsignedCount;
using cartovane::CheckedAdd;
using cartovane::CheckedMultiply;
using cartovane::FrameTransform;
using cartovane::HeaderCursor;

constexpr std::uint64_t kVersionAt = 96;
constexpr std::uint64_t kFlagAt = 4;           // a frame's flag: the data of its first record
constexpr std::uint64_t kBetweenRecords = 8;   // a record's closing length word and the next one's opening
constexpr std::uint64_t kTitle = 80;
constexpr std::uint64_t kCellValues = 15;      // a b c alpha beta gamma and 9 more
constexpr std::uint64_t kH13Rest = 18 * 8 + 32928 + 4 + 4 * 8 + 4 + 6 * 8 + 6 * 4;  // after the cell values
constexpr std::size_t kStressValues = 54;      // six blocks of 9
constexpr std::uint64_t kFrameFixed = 636;     // F without the atoms and the counted energies
constexpr double kTimeStepUnit = 1000;
constexpr std::size_t kAhead = 8;  // objects prefetched ahead of the one being moved
constexpr std::size_t kCheckedPiece = 64 * 1024;  // floats read and checked at a time

// "V >= x" of the format: above, or within 1e-4.
bool AtLeast(double version, double x) { return version > x || std::fabs(version - x) <= 1e-4; }

// A version in the range a file of either byte order gives, clear of its bounds.
bool PlausibleVersion(double v) { return v > 0.1 && v < 1000 && v - 0.1 > 1e-4 && 1000 - v > 1e-4; }

}  // namespace

xxLoadHIS::xxLoadHIS() : RegisteredLoader(kBinaryFile) {}
xxLoadHIS::~xxLoadHIS() = default;

std::unique_ptr<xxFrameProvider> xxLoadHIS::Clone() { return std::unique_ptr<xxFrameProvider>(new xxLoadHIS(*this)); }

bool xxLoadHIS::ReadTrajectory(const xxTrajectory*, const std::vector<unsigned>& classTypes) {
    const bool oneMovableClass =
        classTypes.size() == 1 && (classTypes[0] == xxBondable::classType || classTypes[0] == xxAtom::classType ||
                                   classTypes[0] == xxMatter::classType);
    if (!oneMovableClass) return Refuse("A HIS trajectory moves one class of objects: bondables, atoms or matter.");

    OpenedFile file(*this);
    if (!file) return Refuse("Cannot open the HIS file " + fileName_ + ".");
    std::istream& in = GetIstream64();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) return Refuse("Cannot read the HIS file " + fileName_ + ".");
    const auto size = static_cast<std::uint64_t>(end);

    // The byte order: the version read as ours, else reversed, must be a plausible version.
    double version = 0;
    swapBytes_ = false;
    in.seekg(static_cast<std::streamoff>(kVersionAt));
    if (size < kVersionAt + sizeof version || !ReadTranslate(&version, sizeof version, 1, false))
        return Refuse("The HIS file " + fileName_ + " ends inside its header.");
    if (!PlausibleVersion(version)) {
        cartovane::ByteSwap8(version);
        if (!PlausibleVersion(version)) return Refuse("The HIS file " + fileName_ + " is in no byte order known.");
        swapBytes_ = true;
    }
    file_.version = version;
    return ReadHeader(size);
}

bool xxLoadHIS::ReadHeader(std::uint64_t size) {
    cartovane::HisFileState& f = file_;
    const std::string damaged = "The HIS file " + fileName_ + " has a damaged header: ";
    std::istream& in = GetIstream64();
    in.clear();
    in.seekg(0);
    HeaderCursor c(*this, size);
    int flag = 0, k1 = 0, k2 = 0, n = 0, ignored = 0, m = 0, g = 0, k5 = 0, k6 = 0, e = 0;
    auto cut = [&] { return Refuse(damaged + "it is cut short or a count does not fit the file."); };

    if (!c.Skip(4) || !c.Read(&flag, 1)) return cut();  // H1
    const std::uint64_t flagEnd = c.At();
    if (!c.NextRecord() || !c.Skip(kTitle + 8) || !c.NextRecord() || !c.Skip(kTitle) || !c.NextRecord() ||
        !c.Skip(kTitle))  // H2 to H4
        return cut();
    if (!c.NextRecord() || !c.ReadCount(k1) || !c.Skip(CheckedMultiply(AsUnsignedCount(k1), 4 + 8))) return cut();  // H5
    if (!c.NextRecord() || !c.ReadCount(k2) || !c.Skip(CheckedMultiply(AsUnsignedCount(k2), 4))) return cut();      // H6
    const std::uint64_t nameWidth = AtLeast(f.version, 2.9) ? 5 : 4;
    if (!c.NextRecord() || !c.ReadCount(n) || !c.Skip(CheckedMultiply(AsUnsignedCount(n), 4 + nameWidth)))
        return cut();                                                                                // H7
    if (!c.NextRecord() || !c.Read(&ignored, 1) || !c.ReadCount(m)) return cut();                    // H8
    if (m > n) return Refuse(damaged + "more movable atoms than atoms.");
    std::vector<int> movable;
    if (AtLeast(f.version, 2.6)) {
        if (!c.Fits(CheckedMultiply(AsUnsignedCount(m), 4))) return cut();
        movable.resize(AsUnsignedCount(m));
        if (!c.Read(movable.data(), movable.size())) return cut();
        for (int number : movable)
            if (number < 1 || number > n)
                return Refuse(damaged + "movable atom " + std::to_string(number) + " is no atom of 1 ... " +
                              std::to_string(n) + ".");
    }
    if (!c.NextRecord() || !c.ReadCount(g) || !c.Skip(CheckedMultiply(AsUnsignedCount(g), 8))) return cut();     // H9
    if (!c.NextRecord() || !c.ReadCount(k5) || !c.Skip(CheckedMultiply(AsUnsignedCount(k5), 12))) return cut();  // H10
    if (!c.NextRecord() || !c.ReadCount(k6)) return cut();                                                        // H11
    if (k6 > 0 && (!c.NextRecord() || !c.Skip(CheckedMultiply(AsUnsignedCount(k6), 8)))) return cut();           // H12
    if (!c.NextRecord()) return cut();                                                                            // H13
    f.cellSkip = c.At() - flagEnd;
    double cell[kCellValues];
    if (!c.Read(cell, kCellValues)) return cut();
    const std::uint64_t cellEnd = c.At();
    double timeStep = 0;
    int steps = 0, first = 0;
    if (!c.Skip(kH13Rest) || !c.NextRecord() || !c.ReadCount(e) || !c.Read(&timeStep, 1) || !c.Read(&steps, 1) ||
        !c.Read(&first, 1))  // H14
        return cut();
    f.h14Skip = c.At() - cellEnd;

    // Frame 0's energy record, positions and velocities must be there before anything is
    // sized by N, and each frame after it must have a size.
    const std::optional<std::uint64_t> countedEnergies = CheckedAdd(
        CheckedMultiply(AsUnsignedCount(e), AsUnsignedCount(g) + 1), CheckedMultiply(AsUnsignedCount(g), 5));  // E (1 + G) + 5 G
    const std::optional<std::uint64_t> skippedEnergies = CheckedAdd(countedEnergies, 2);  // the rest of the 59 besides 3 and 54
    const std::optional<std::uint64_t> energyBytes = CheckedMultiply(CheckedAdd(countedEnergies, 59), 8);
    const std::optional<std::uint64_t> atomBytes = CheckedMultiply(AsUnsignedCount(n), 12);
    const std::optional<std::uint64_t> frame0Rest =
        CheckedAdd(CheckedAdd(CheckedAdd(energyBytes, 3 * kBetweenRecords), CheckedMultiply(atomBytes, 2)), 4);
    if (!c.Fits(frame0Rest) || !skippedEnergies) return cut();

    const int stored = AtLeast(f.version, 2.6) ? m : n;
    const std::optional<std::uint64_t> frameSize = CheckedAdd(
        CheckedAdd(CheckedMultiply(AsUnsignedCount(stored), 24), CheckedMultiply(countedEnergies, 8)), kFrameFixed);
    if (!frameSize) return cut();

    f.atoms = n;
    f.storedPerFrame = stored;
    f.movable = std::move(movable);
    f.everyAtomInOrder = f.movable.size() == AsUnsignedCount(n);
    for (std::size_t k = 0; k < f.movable.size() && f.everyAtomInOrder; ++k)
        f.everyAtomInOrder = f.movable[k] == static_cast<int>(k + 1);
    f.timeStep = timeStep / kTimeStepUnit;
    f.stepsBetweenFrames = steps;
    f.firstStep = first == 0 ? 1 : first;
    f.energySkip = *skippedEnergies * 8;
    f.frame0End = c.At() + *frame0Rest - 4;
    f.frames = cartovane::FixedStrideFrames(0, f.frame0End + 4, *frameSize);
    std::copy_n(cell, 6, f.staged.cell.begin());
    f.periodic = std::any_of(f.staged.cell.begin(), f.staged.cell.end(), [](double v) { return v != 0; });

    const std::size_t values = 3 * AsUnsignedCount(n);
    f.positions.assign(values, 0.0f);
    f.velocities.assign(values, 0.0f);
    f.stagedPositions.assign(values, 0.0f);
    f.stagedVelocities.assign(values, 0.0f);
    if (!ReadFrameBody(0)) return cut();
    CommitFrame(0);
    // What later frames that store only the movable atoms leave of frame 0 must be finite too.
    if (AtLeast(f.version, 2.6) && !f.everyAtomInOrder) {
        std::vector<bool> stays(AsUnsignedCount(n), true);
        for (int number : f.movable) stays[static_cast<std::size_t>(number - 1)] = false;
        for (std::size_t k = 0; k < stays.size() && f.unstoredFinite; ++k)
            f.unstoredFinite = !stays[k] || (AllFiniteAsStored(std::span(f.positions).subspan(3 * k, 3), SwapsBytes()) &&
                                             AllFiniteAsStored(std::span(f.velocities).subspan(3 * k, 3), SwapsBytes()));
    }

    f.frameCount = f.frames.CountWithin(size);
    return true;
}

std::uint64_t xxLoadHIS::FrameBytes(int frame) const {
    if (frame == 0) return file_.frame0End + 4 - kFlagAt;
    return file_.frames.Stride();
}

int xxLoadHIS::ReadFrame(int frame) {
    OpenedFile file(*this);
    if (!file) return cartovane::kFrameCannotOpen;
    std::istream& in = GetIstream64();
    in.clear();
    const std::optional<std::uint64_t> start = file_.frames.Start(frame);
    if (!start || *start > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max()) - kFlagAt)
        return cartovane::kFrameCannotReach;
    in.seekg(static_cast<std::streamoff>(*start + kFlagAt));
    if (in.fail()) return cartovane::kFrameCannotReach;
    return ReadFrameRecords(frame) && StagedFrameIsFinite(frame) ? cartovane::kFrameRead : cartovane::kFrameCannotRead;
}

bool xxLoadHIS::ReadFrameRecords(int frame) {
    int flag = -1;
    std::string none;
    if (!ReadTranslate(&flag, sizeof flag, 1, false) || flag != (frame == 0 ? 0 : 1)) return false;
    if (frame == 0) {
        double cell[kCellValues];
        if (!Read(none, static_cast<std::size_t>(file_.cellSkip), true) ||
            !ReadTranslate(cell, sizeof(double), kCellValues, false) ||
            !Read(none, static_cast<std::size_t>(file_.h14Skip), true))
            return false;
        std::copy_n(cell, 6, file_.staged.cell.begin());
    }
    return ReadFrameBody(frame);
}

// From the end of the frame's flag (frame 0: of H14) to the closing length word of its
// velocities.
bool xxLoadHIS::ReadFrameBody(int frame) {
    cartovane::HisFileState& f = file_;
    std::string none;
    auto next = [&] { return Read(none, kBetweenRecords, true); };
    double stress[kStressValues];
    if (!next() || !ReadTranslate(f.staged.energies.data(), sizeof(double), 3, false) ||
        !Read(none, static_cast<std::size_t>(f.energySkip), true) ||
        !ReadTranslate(stress, sizeof(double), kStressValues, false) || !next())
        return false;
    // Blocks 1, 3 and 5 (from 1) are kept.
    for (std::size_t b = 0; b < 3; ++b) std::copy_n(stress + 18 * b, 9, f.staged.stress.begin() + 9 * b);
    if (frame > 0) {
        double cell[kCellValues];
        if (!ReadTranslate(cell, sizeof(double), kCellValues, false) || !next()) return false;
        std::copy_n(cell, 6, f.staged.cell.begin());
    }
    // The positions and velocities are read as they lie and turned into our byte order as the
    // model takes them (MoveAtoms): one pass over them instead of two. They are checked for
    // values that are not finite piece by piece, while each piece just read is in the cache.
    const std::size_t values = 3 * AsUnsignedCount(frame == 0 ? f.atoms : f.storedPerFrame);
    f.stagedFinite = true;
    auto raw = [&](std::vector<float>& into) {
        for (std::size_t at = 0; at < values; at += kCheckedPiece) {
            const std::size_t n = std::min(kCheckedPiece, values - at);
            GetIstream64().read(reinterpret_cast<char*>(into.data() + at), static_cast<std::streamsize>(n * sizeof(float)));
            if (GetIstream64().fail()) return false;
            f.stagedFinite = f.stagedFinite && AllFiniteAsStored(std::span(into).subspan(at, n), SwapsBytes());
        }
        return true;
    };
    return raw(f.stagedPositions) && next() && raw(f.stagedVelocities) && Read(none, 4, true);
}

bool xxLoadHIS::StagedFrameIsFinite(int frame) const {
    const cartovane::HisFileState& f = file_;
    const bool scattered = frame > 0 && AtLeast(f.version, 2.6) && !f.everyAtomInOrder;
    return f.stagedFinite && cartovane::AllFinite(f.staged.energies) &&
           (!symmetrySystem_ || cartovane::AllFinite(f.staged.stress)) &&
           (!scattered || f.unstoredFinite);
}

// The staged frame becomes the loader's. A frame that stores every atom in order (frame 0, a
// file before 2.6, or one whose movable atoms are all atoms in order) replaces the atoms'
// values; a later frame of a file with movable atoms gives them theirs by number, and the other
// atoms keep what was read for them last.
void xxLoadHIS::CommitFrame(int frame) {
    cartovane::HisFileState& f = file_;
    f.kept = f.staged;
    if (frame == 0 || !AtLeast(f.version, 2.6) || f.everyAtomInOrder) {
        f.positions.swap(f.stagedPositions);
        f.velocities.swap(f.stagedVelocities);
        return;
    }
    const float* p = f.stagedPositions.data();
    const float* v = f.stagedVelocities.data();
    for (std::size_t k = 0; k < f.movable.size(); ++k, p += 3, v += 3) {
        const std::size_t to = 3 * static_cast<std::size_t>(f.movable[k] - 1);
        std::copy(p, p + 3, f.positions.data() + to);
        std::copy(v, v + 3, f.velocities.data() + to);
    }
}

cartovane::FrameResults xxLoadHIS::Results(int frame) const {
    const cartovane::HisFileState& f = file_;
    // ((i + 1) I + S - 1) in 64 bits: long runs pass any 32-bit step number.
    const std::int64_t step = (std::int64_t{frame} + 1) * f.stepsBetweenFrames + f.firstStep - 1;
    return {.energy = f.kept.energies[0],
            .time = static_cast<double>(step) * f.timeStep,
            .third = f.timeStep,
            .timeStep = f.stepsBetweenFrames * f.timeStep};
}

void xxLoadHIS::MapAtoms(xxIterator& objects) {
    if (model_.atomMap.IsCurrent()) return;
    const unsigned bondables[] = {xxBondable::classType};
    model_.atomMap.Build(modelObject_, bondables, objects);
}

void xxLoadHIS::CheckTreeRoot() const {
    if (!treeRoot_) throw Cfx::CfxResult(E_ABORT, "Trajectory reader has not initialized correctly.");
    if (!treeRoot_->IsA(xxClassicalEnergyHolder::classType))
        throw Cfx::CfxResult(E_ABORT, "Trajectory reader is operating on an unexpected kind of document.");
}

// Only a space group takes the file's cell (and its orientation); a plane group keeps its own.
std::optional<FrameTransform> xxLoadHIS::ApplyFileCell(const std::array<double, 6>& cell) {
    if (!symmetrySystem_) return FrameTransform{};
    xxSymmetryDefinition& definition = symmetrySystem_->GetSymmetryDefinition();
    if (!definition.As<xxSpaceGroup>()) return FrameTransform{};
    return ApplyCell(definition, xxSymmetryUtility::CellParameters3D{cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]},
                     xxLatticeOrientation::kXYZ);
}

template <bool Swapped>
void xxLoadHIS::MoveAtoms(const FrameTransform& orientation) const {
    auto value = [](const float* at) {
        float f = *at;
        if constexpr (Swapped) cartovane::ByteSwap4(f);
        return static_cast<double>(f);
    };
    const std::span<const cartovane::FrameAtomMap::Mapped> mapped = model_.atomMap.Objects();
    const auto atoms = static_cast<std::size_t>(file_.atoms);
    for (std::size_t i = 0; i < mapped.size(); ++i) {
        // The objects lie apart in memory: ask for the ones a few steps ahead early.
        if (i + kAhead < mapped.size()) __builtin_prefetch(mapped[i + kAhead].object, 1);
        const cartovane::FrameAtomMap::Mapped& m = mapped[i];
        if (m.atom >= atoms) continue;
        const float* p = file_.positions.data() + 3 * m.atom;
        const float* v = file_.velocities.data() + 3 * m.atom;
        m.object->SetXYZ(orientation.Point({value(p), value(p + 1), value(p + 2)}));
        m.object->SetVelocity(1000.0 * orientation.Vector({value(v), value(v + 1), value(v + 2)}));
    }
}

void xxLoadHIS::ApplyEnergies() const {
    xxObject& root = *treeRoot_;
    const std::array<double, 3>& energies = file_.kept.energies;
    using H = xxClassicalEnergyHolder;
    H::m_pptTotalEnergy.SetValue(root, energies[0]);
    H::m_pptKineticEnergy.SetValue(root, energies[2]);
    H::m_pptPotentialEnergy.SetValue(root, energies[1]);
    for (const xxPropertyTemplate<double>* unassigned :
         {&H::m_pptValenceDiagonalEnergy, &H::m_pptBondEnergy, &H::m_pptAngleEnergy, &H::m_pptTorsionEnergy,
          &H::m_pptInversionEnergy, &H::m_pptValenceCrossTermEnergy, &H::m_pptStretchStretchEnergy,
          &H::m_pptStretchBendStretchEnergy, &H::m_pptStretchTorsionStretchEnergy,
          &H::m_pptSeparatedStretchStretchEnergy, &H::m_pptTorsionStretchEnergy, &H::m_pptBendBendEnergy,
          &H::m_pptTorsionBendBendEnergy, &H::m_pptBendTorsionBendEnergy, &H::m_pptNonBondEnergy,
          &H::m_pptHydrogenBondEnergy, &H::m_pptVanDerWaalsEnergy, &H::m_pptElectrostaticEnergy,
          &H::m_pptRestraintEnergy, &H::m_pptThreeBodyNonBondEnergy, &H::m_pptTemperature})
        unassigned->UnassignValue(root);
}

// Scaled (and turned) copies: the blocks stay as read, so showing a frame again gives the same.
void xxLoadHIS::ApplyStresses(const xxTransformMatrix* transform) const {
    auto* system = symmetrySystem_ ? symmetrySystem_->As<xxMatterSymmetrySystem>() : nullptr;
    if (!system) return;
    auto block = [&](std::size_t b) {
        std::array<double, 9> values;
        for (std::size_t k = 0; k < 9; ++k) values[k] = file_.kept.stress[9 * b + k] * -0.0001;
        xxMatrix3x3 tensor(values);
        return transform ? transform->TransformCartesianTensor(tensor, xxPoint3d::zero) : tensor;
    };
    xxMatterSymmetrySystem::m_pptPotentialStress.SetValue(*system, block(2));
    xxMatterSymmetrySystem::m_ppt_TrajectoryStress.SetValue(*system, block(0));
}

bool xxLoadHIS::PlayFrame(int frame, bool again, xxIterator& objects, const xxTransformMatrix* transform) {
    CheckTreeRoot();
    MapAtoms(objects);
    if (!again)
        if (const int code = ReadFrame(frame); code != cartovane::kFrameRead) return FrameNotRead(frame, code);

    // Everything that can refuse the frame comes before anything moves.
    std::optional<FrameTransform> orientation = ApplyFileCell(again ? file_.kept.cell : file_.staged.cell);
    if (!orientation) return false;
    if (transform) orientation = FrameTransform::Given(*transform);
    if (!again) CommitFrame(frame);

    if (SwapsBytes()) MoveAtoms<true>(*orientation);
    else MoveAtoms<false>(*orientation);
    ApplyEnergies();
    ApplyStresses(transform);
    results_ = Results(frame);
    return true;
}

xxBool xxLoadHIS::IsCompatibleWith(xxIterator* objects) {
    if (!objects || file_.frameCount <= 0) return false;
    if (file_.periodic != (symmetrySystem_ != nullptr)) {
        SetErrorMessage(file_.periodic ? "The HIS file has a cell and the model has none."
                                       : "The HIS file has no cell and the model has one.");
        return false;
    }
    MapAtoms(*objects);
    if (model_.atomMap.MappedCount() == static_cast<std::size_t>(file_.atoms)) return true;
    SetErrorMessage(Cfx::CfxFormat("The HIS file moves %1 atoms and the model has %2.",
                                   {std::to_string(file_.atoms), std::to_string(model_.atomMap.MappedCount())}));
    return false;
}
