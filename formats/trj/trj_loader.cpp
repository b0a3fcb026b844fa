/*
 * Reads TRJ trajectories for the frame-loading layer. Init probes the byte order and parses the
 * header into file_, which gives the record sizes, the first frame's start and the frame count.
 * PlayFrame reads a frame through ReadFrameAt, which seeks by learned frame starts and walks
 * frames not yet met in skip mode. PrepareCell then sets the model's cell, ApplyEnergies the
 * energy properties and MoveMatter the atoms. BuildMap runs on first play: it ties the file's
 * moving IDs to model positions and keeps every other atom fixed in the file's cell layout. When a
 * companion loader exists, it plays each frame first.
 */
#include "formats/trj/trj_loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "base/byte_swap.h"
#include "datamodel/atomistic.h"
#include "datamodel/energy_holder.h"
#include "datamodel/self_loading.h"
#include "datamodel/symmetry/definition.h"
#include "datamodel/symmetry/system.h"
#include "formats/trj/trj_layout.h"

const cartovane::LoaderRegistration<xxLoadTRJ> xxLoadTRJ::registration{"TRJLoader"};

namespace {

using cartovane::AsUnsignedCount;
using cartovane::CheckedMultiply;
using cartovane::FrameTransform;
using cartovane::HeaderCursor;

using cartovane::trj::kBetweenRecords;
using cartovane::trj::kTitleLine;
// When the first title line starts with this text, ReadHeader sets scaleVelocities, and velocity
// values are then multiplied by kVelocityScale as they are read.
constexpr std::string_view kScaledTitle = "Trajectory created by Kelvarin Vormane";
constexpr double kVelocityScale = 1000.0;

// ProbeByteOrder tries this on the raw version and then on the byte-swapped one.
bool IsVersion(int v) { return v >= cartovane::trj::kMinVersion && v <= cartovane::trj::kMaxVersion; }

// The energy-term index of the file for each energy template (-1: not in the file).
using H = xxClassicalEnergyHolder;
struct Term {
    const xxPropertyTemplate<double>* energy;
    int index;
};
// The indices follow the file's term order, not this list's order: the valence diagonal term is
// term 22 and the restraint term is term 8, while terms 9, 20 and 21 feed no template.
const Term kTerms[] = {
    {&H::m_pptPotentialEnergy, 0},
    {&H::m_pptBondEnergy, 1},
    {&H::m_pptAngleEnergy, 2},
    {&H::m_pptTorsionEnergy, 3},
    {&H::m_pptInversionEnergy, 4},
    {&H::m_pptVanDerWaalsEnergy, 5},
    {&H::m_pptElectrostaticEnergy, 6},
    {&H::m_pptHydrogenBondEnergy, 7},
    {&H::m_pptValenceDiagonalEnergy, 22},
    {&H::m_pptValenceCrossTermEnergy, 11},
    {&H::m_pptStretchStretchEnergy, 13},
    {&H::m_pptStretchBendStretchEnergy, 14},
    {&H::m_pptStretchTorsionStretchEnergy, 15},
    {&H::m_pptSeparatedStretchStretchEnergy, 18},
    {&H::m_pptTorsionStretchEnergy, 19},
    {&H::m_pptBendBendEnergy, 12},
    {&H::m_pptTorsionBendBendEnergy, 17},
    {&H::m_pptBendTorsionBendEnergy, 16},
    {&H::m_pptNonBondEnergy, 23},
    {&H::m_pptRestraintEnergy, 8},
    {&H::m_pptThreeBodyNonBondEnergy, 10},
};

// Whether every value of a frame the model takes (energies, cell, its velocities, stress) is
// finite; the coordinates are checked as they are read.
bool Finite(const cartovane::TrjFileState::FrameValues& f) {
    using cartovane::AllFinite;
    const double single[] = {f.temperature, f.total, f.kinetic};
    return AllFinite(single) && AllFinite(f.terms) && AllFinite(f.stress) && AllFinite(f.cell) &&
           AllFinite(f.cellVelocities);
}

}  // namespace

xxLoadTRJ::xxLoadTRJ() : RegisteredLoader(kBinaryFile) {}
xxLoadTRJ::~xxLoadTRJ() = default;

// The copy goes through TrajectoryLoader's copy constructor, which carries file_ (header, learned
// offsets, frame held) and results_ and learns the model afresh.
std::unique_ptr<xxFrameProvider> xxLoadTRJ::Clone() { return std::unique_ptr<xxFrameProvider>(new xxLoadTRJ(*this)); }

bool xxLoadTRJ::ReadTrajectory(const xxTrajectory* trajectory, const std::vector<unsigned>& classTypes) {
    for (unsigned type : classTypes) {
        const xxClass* cls = xxClass::FindClassByTypeIfExists(type);
        // The companion lives in file_, so a refused Init drops it along with the rest of the
        // state.
        if (cls && cls->IsA(xxSelfLoadingObject::classType)) MakeCompanion(trajectory, classTypes);
    }
    OpenedFile file(*this);
    if (!file) return Refuse("Cannot open the TRJ file " + fileName_ + ".");
    if (!ProbeByteOrder()) return Refuse("The file " + fileName_ + " is no TRJ file: it has no version of 1 ... 3000.");
    return ReadHeader();
}

std::vector<unsigned> xxLoadTRJ::DefaultClassTypes() const {
    return {xxBondable::classType, xxSelfLoadingObject::classType};
}

void xxLoadTRJ::MakeCompanion(const xxTrajectory* trajectory, const std::vector<unsigned>& classTypes) {
    const xxClass* cls = xxClass::FindClassIfExists(kCompanionClass);
    if (!cls || cls->IsAbstract()) return;
    std::unique_ptr<xxClassInstance> instance = cls->CreateNew();
    auto* provider = dynamic_cast<xxFrameProvider*>(instance.get());
    if (!provider) return;
    // Ownership moves from instance to loader in one step. An instance that is no frame provider,
    // or a companion whose Init fails, is destroyed at scope end.
    instance.release();
    std::unique_ptr<xxFrameProvider> loader(provider);
    if (loader->Init(trajectory, classTypes)) file_.companion.Replace(std::move(loader));
}

bool xxLoadTRJ::ProbeByteOrder() {
    std::istream& in = GetIstream64();
    in.clear();
    // Offset 4 passes the first record's leading length word, and clear() lets the seek work after
    // an earlier failed read.
    in.seekg(4);
    char text[4];
    std::int32_t version = 0;
    in.read(text, sizeof text);
    in.read(reinterpret_cast<char*>(&version), sizeof version);
    if (!in) return false;
    swapBytes_ = false;
    // The native order is tried first. Example: version 2010 written in the other order reads as a
    // negative number, and after ByteSwap4 it reads as 2010, so swapBytes_ becomes true.
    if (IsVersion(version)) return true;
    cartovane::ByteSwap4(version);
    if (!IsVersion(version)) return false;
    swapBytes_ = true;
    return true;
}

bool xxLoadTRJ::ReadTitles(HeaderCursor& c) {
    for (std::vector<std::string>& lines : file_.titles) {
        int length = 0, n = 0;
        // Four bytes are skipped before the record's length and its line count n.
        if (!c.Skip(4) || !c.ReadCount(length) || !c.ReadCount(n)) return false;
        const std::optional<std::uint64_t> text = CheckedMultiply(AsUnsignedCount(n), kTitleLine);
        // The n lines of 80 characters, counted without overflow, must fit in the record's length
        // after its first 4 bytes and also in the file. Example: n = 2 needs a length of at least
        // 164, and bytes past 164 are skipped afterwards.
        if (!text || 4 + *text > AsUnsignedCount(length) || !c.Fits(text)) return false;
        lines.resize(AsUnsignedCount(n));
        for (std::string& line : lines)
            if (!c.ReadText(line, kTitleLine)) return false;
        if (!c.Skip(AsUnsignedCount(length) - 4 - *text)) return false;
    }
    return true;
}

bool xxLoadTRJ::ReadHeader() {
    cartovane::TrjFileState& f = file_;
    const std::string damaged = "The TRJ file " + fileName_ + " has a damaged header: ";
    auto cut = [&] { return Refuse(damaged + "it is cut short or a count does not fit the file."); };
    struct stat status {};
    if (::stat(fileName_.c_str(), &status) != 0) return Refuse("Cannot read the size of the TRJ file " + fileName_ + ".");
    f.fileSize = static_cast<std::int64_t>(status.st_size);

    std::istream& in = GetIstream64();
    in.clear();
    in.seekg(4);
    HeaderCursor c(*this, static_cast<std::uint64_t>(f.fileSize), 4);
    std::string text;
    if (!c.ReadText(text, 4) || !c.Read(f.h1.data(), f.h1.size())) return cut();
    std::copy_n(text.begin(), 4, f.h1Text.begin());
    f.version = f.h1[0];
    const int v = f.version;
    if (v >= 311 && !ReadTitles(c)) return cut();

    if (v > 150) {
        // The flags record holds 5 integers below version 300 and 8 from 300 on. Below 2000 any
        // nonzero first flag means a three-dimensional cell; from 2000 the first flag is the
        // dimension itself.
        const std::size_t n = v < 300 ? 5 : 8;
        std::array<int, 8> flags{};
        if (!c.NextRecord() || !c.Read(flags.data(), n)) return cut();
        f.periodicity = v < 2000 && flags[0] != 0 ? 3 : flags[0];
        for (std::size_t i = 1; i < 8; ++i) f.flags[i] = flags[i] != 0 ? 1 : 0;
    }

    // Before version 200 only the atom count and NMOVE are given, and every atom moves in file
    // order. From 200 on, molecules and the moving IDs are listed.
    if (v < 200) {
        int counts[4];
        if (!c.NextRecord() || !c.Read(counts, 4)) return cut();
        if (counts[0] < 0 || counts[1] < 0) return Refuse(damaged + "a count below 0.");
        f.totalAtoms = counts[0];
        f.nmove = counts[1];
        f.allMove = true;
    } else {
        if (!c.NextRecord() || !c.Read(&f.nmol, 1)) return cut();
        if (f.nmol < 1) return Refuse(damaged + "it lists no molecule.");
        // Sixteen bytes a molecule (two integers and an 8-character name) are checked against the
        // file before any array is sized by the count; NMOVE is checked the same way below, at 4
        // bytes an ID.
        if (!c.Fits(CheckedMultiply(AsUnsignedCount(f.nmol), 16))) return cut();
        f.molecules1.resize(AsUnsignedCount(f.nmol));
        f.molecules2.resize(AsUnsignedCount(f.nmol));
        f.moleculeNames.resize(AsUnsignedCount(f.nmol));
        if (!c.Read(f.molecules1.data(), f.molecules1.size()) || !c.Read(f.molecules2.data(), f.molecules2.size()))
            return cut();
        for (std::string& name : f.moleculeNames)
            if (!c.ReadText(name, 8)) return cut();
        f.totalAtoms = f.molecules2[0];
        if (!c.NextRecord() || !c.ReadCount(f.nmove) || !c.Fits(CheckedMultiply(AsUnsignedCount(f.nmove), 4)))
            return cut();
        f.movingIds.resize(AsUnsignedCount(f.nmove));
        if (!c.Read(f.movingIds.data(), f.movingIds.size())) return cut();
    }
    int t1 = 0, t2 = 0;
    if (!c.NextRecord() || !c.ReadCount(t1) || !c.ReadText(f.text1, AsUnsignedCount(t1))) return cut();
    if (!c.NextRecord() || !c.ReadCount(t2) || !c.ReadText(f.text2, AsUnsignedCount(t2))) return cut();
    f.headerEnd = static_cast<std::int64_t>(c.At());
    f.scaleVelocities = !f.titles[0].empty() && f.titles[0][0].starts_with(kScaledTitle);

    SizeRecords();
    if (f.frameSize <= 0) return Refuse(damaged + "its frames have no size.");
    if (f.fileSize - f.headerEnd - 4 < 0) return cut();
    // Only the first frame's start is known now, past the header's closing length and the energy
    // record's leading length; later starts are learned as frames are read.
    f.offsets = cartovane::LearnedFrameOffsets(static_cast<std::uint64_t>(f.headerEnd + kBetweenRecords));
    CountFrames();
    return true;
}

void xxLoadTRJ::SizeRecords() {
    cartovane::TrjFileState& f = file_;
    const cartovane::trj::RecordSizes sizes = cartovane::trj::SizeRecords(f.version, f.periodicity, f.flags);
    f.record = sizes.record;
    f.cellLeadIn = sizes.cellLeadIn;
    f.cellRest = sizes.cellRest;
    // Each axis of a coordinate block is NMOVE values plus 8 length bytes. frameSize is one x, y,
    // z set plus each present record with its 8 length bytes. Example: version 2010 with NMOVE 100
    // gives 808 bytes an axis and 2424 for the positions.
    f.coordinateRecord = static_cast<std::int64_t>(f.nmove) * sizes.coordinateWidth + 8;
    f.frameSize = 3 * f.coordinateRecord;
    for (std::size_t i = 1; i <= 9; ++i)
        if (f.record[i] > 0) f.frameSize += f.record[i] + 8;
}

void xxLoadTRJ::CountFrames() {
    cartovane::TrjFileState& f = file_;
    const std::int64_t rest = f.fileSize - f.headerEnd - 4;
    // Velocities and forces each add three more axis records, so a file of equal frames divides by
    // one of these sizes.
    const std::int64_t sizes[] = {f.frameSize, f.frameSize + 3 * f.coordinateRecord,
                                  f.frameSize + 6 * f.coordinateRecord};
    int dividing = 0;
    std::int64_t count = 0;
    // Only a single dividing size settles the count. Example: a frameSize of 1000 and axis records
    // of 100 give 1000, 1300 and 1600. A rest of 6000 is 6 frames, while one of 13000 divides by
    // two sizes and is walked.
    for (std::int64_t s : sizes)
        if (rest % s == 0 && dividing++ == 0) count = rest / s;
    if (dividing == 1) {
        f.frameCount = static_cast<int>(std::min<std::int64_t>(count, INT_MAX));
    } else {
        // The walk reads frames in skip mode until one fails, learning their offsets on the way.
        int n = 0;
        while (n < INT_MAX && ReadFrameAt(n, true) == cartovane::kFrameRead) ++n;
        f.frameCount = n;
    }
    // The time step is frame 1's time less frame 0's, and it stays 0 when fewer than two frames
    // read.
    f.timeStep = 0;
    if (ReadFrameAt(0, true) == cartovane::kFrameRead) {
        const double t0 = f.read.time;
        if (ReadFrameAt(1, true) == cartovane::kFrameRead) f.timeStep = f.read.time - t0;
    }
    GetIstream64().clear();
}

// Reaching a frame not met yet passes over the ones before it in skip mode.
bool xxLoadTRJ::SeekFrame(int frame) {
    std::istream& in = GetIstream64();
    const std::int64_t fileSize = file_.fileSize;
    auto seek = [&](std::uint64_t offset) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        return !in.fail();
    };
    std::optional<std::uint64_t> start = file_.offsets.Start(frame);
    if (!start)
        start = file_.offsets.Reach(frame, [&](std::uint64_t at) -> std::optional<std::uint64_t> {
            std::int64_t next = 0;
            if (!seek(at) || !ReadFrame(true, static_cast<std::int64_t>(at), next) || next >= fileSize)
                return std::nullopt;
            return static_cast<std::uint64_t>(next);
        });
    return start && *start < static_cast<std::uint64_t>(fileSize) && seek(*start);
}

int xxLoadTRJ::ReadFrameAt(int frame, bool skip) {
    // The file is open for this read only. A negative frame, or no learned start, cannot be
    // sought.
    if (frame < 0 || file_.offsets.Known() == 0) return cartovane::kFrameCannotReach;
    OpenedFile file(*this);
    if (!file) return cartovane::kFrameCannotOpen;
    if (!SeekFrame(frame)) return cartovane::kFrameCannotReach;
    std::int64_t next = 0;
    if (!ReadFrame(skip, static_cast<std::int64_t>(*file_.offsets.Start(frame)), next))
        return cartovane::kFrameCannotRead;
    // Only a full read replaces the frame the model shows; a skip read updates only file_.read.
    if (!skip) file_.frame = file_.read;
    // The next start comes from this frame's size, so a later frame is reached without a walk.
    file_.offsets.Learn(frame, static_cast<std::uint64_t>(next));
    return cartovane::kFrameRead;
}

bool xxLoadTRJ::ReadFrame(bool skip, std::int64_t start, std::int64_t& next) {
    cartovane::TrjFileState& file = file_;
    const int v = file.version;
    std::string none;
    auto skipBytes = [&](std::int64_t n) { return Read(none, static_cast<std::size_t>(n), true); };
    // skipRecord passes an absent record as nothing and a present one together with the 8 length
    // bytes before it.
    auto skipRecord = [&](std::size_t i) { return file.record[i] == 0 || skipBytes(file.record[i] + kBetweenRecords); };
    cartovane::TrjFileState::FrameValues f;
    // Energy record, value by value at its offset.
    const cartovane::trj::EnergyLayout e = cartovane::trj::EnergyRecordLayout(v);
    std::int64_t at = 0;  // in the record
    // readAt passes the gap from at to offset, reads count values of the target's width and moves
    // at past them, so fields must be asked for in rising offset order.
    auto readAt = [&](std::int64_t offset, auto* into, std::size_t count, bool skipValues) {
        const std::size_t width = sizeof *into;
        const bool read = skipBytes(offset - at) && ReadTranslate(into, width, count, skipValues);
        at = offset + static_cast<std::int64_t>(width * count);
        return read;
    };
    bool ok = true;
    if (e.wide) {
        // The time and the two flags are read even in skip mode: counting needs the time, and the
        // flags decide the frame's size.
        if (!readAt(e.time, &f.time, 1, false)) return false;
        ok = readAt(e.temperature, &f.temperature, 1, false) && readAt(e.third, &f.third, 1, false) &&
             readAt(e.terms, f.terms.data(), f.terms.size(), skip);
    } else {
        float time = 0, third = 0;
        if (!readAt(e.time, &time, 1, false)) return false;
        ok = readAt(e.third, &third, 1, false);
        f.time = time;
        f.third = third;
    }
    ok = ok && readAt(e.total, &f.total, 1, skip) && readAt(e.kinetic, &f.kinetic, 1, skip) &&
         readAt(e.velocities, &f.velocities, 1, false);
    if (e.forces >= 0) ok = ok && readAt(e.forces, &f.forces, 1, false);
    ok = ok && skipBytes(e.size - at);

    // A cell is read only in periodic runs from version 220 on. Otherwise records 2 ... 9 are
    // passed over, the old cell and stress records included.
    f.hasCell = file.periodicity != 0 && v >= 220;
    if (!f.hasCell) {
        for (std::size_t i = 2; i <= 9 && ok; ++i) ok = skipRecord(i);
    } else {
        // This lands on the cell values by passing records 2 to 4, then the length words and
        // lead-in of record 5.
        ok = ok && skipRecord(2) && skipRecord(3) && skipRecord(4) && skipBytes(file.cellLeadIn + kBetweenRecords);
        std::array<double, 6> c{}, w{};
        if (v >= 2010) {
            // From 2010 on there are six f64 cell values, then six f64 cell velocities. Before
            // that there are six f32 values, and the velocities stay 0.
            ok = ok && ReadTranslate(c.data(), 8, 6, skip) && ReadTranslate(w.data(), 8, 6, skip);
        } else {
            std::array<float, 6> narrow{};
            ok = ok && ReadTranslate(narrow.data(), 4, 6, skip);
            std::copy(narrow.begin(), narrow.end(), c.begin());
        }
        f.cell = cartovane::trj::CellVectors(c);
        f.cellVelocities = cartovane::trj::CellVectors(w);
        int unused = 0;
        // Then come the rest of record 5 with the length words, the stress record's int32 and six
        // f64 values, and the rest of record 6 (for version 2010: 116 - 4 - 48 = 64 bytes).
        ok = ok && skipBytes(file.cellRest + kBetweenRecords) && ReadTranslate(&unused, 4, 1, skip) &&
             ReadTranslate(f.stress.data(), 8, 6, skip) &&
             skipBytes(file.record[6] - cartovane::trj::kStressValues - 48) && skipRecord(7) &&
             skipRecord(8) && skipRecord(9);
    }
    // Forces count only from 2002 on, where the layout has a forces flag.
    const bool hasVelocities = f.velocities != 0, hasForces = v >= 2002 && f.forces != 0;
    f.velocities = hasVelocities ? 1 : 0;
    f.forces = hasForces ? 1 : 0;
    const int blocks = 1 + (hasVelocities ? 1 : 0) + (hasForces ? 1 : 0);
    // frameSize already holds one set of blocks. Example: velocities without forces give 2 blocks,
    // so the next frame starts three axis records past start + frameSize.
    next = start + file.frameSize + (blocks - 1) * 3 * file.coordinateRecord;
    // The frame's last length word must lie in the file: a frame cut short fails here, and the
    // coordinates of a frame only passed over are sought past instead of read.
    if (!ok || next - 4 > file.fileSize) return false;
    // Skip mode passes over the energies and the cell without reading them, so only a full read
    // checks them.
    if (!skip && !Finite(f)) return false;
    const int modelAtoms = file_.modelAtoms;
    // modelAtoms below 1 means there is no map yet or no mapped atom, and the coordinates are then
    // sought past.
    if (skip || modelAtoms < 1) {
        GetIstream64().seekg(blocks * 3 * file.coordinateRecord, std::ios::cur);
    } else {
        ok = ok && ReadCoordinates(file.positions, false);
        if (hasVelocities) ok = ok && ReadCoordinates(file.velocities, file.scaleVelocities);
        if (hasForces) ok = ok && ReadCoordinates(file.forces, false);
    }
    if (!ok || GetIstream64().fail()) return false;
    skipBytes(kBetweenRecords);  // to the next frame; the last frame's file ends before that
    file.read = f;
    // A full read needs BuildMap's map (modelAtoms 0 or more); a skip read does not.
    return skip || modelAtoms >= 0;
}

// Reads one coordinate block into its model positions; false also when a value is not finite.
bool xxLoadTRJ::ReadCoordinates(std::vector<double>& into, bool scale) {
    cartovane::TrjFileState& f = file_;
    const std::size_t n = AsUnsignedCount(f.nmove);
    const auto width = static_cast<std::size_t>(cartovane::trj::SizeFor(cartovane::trj::kCoordinateWidth, f.version));
    // The block must lie in the file before anything is sized by NMOVE.
    if (static_cast<std::uint64_t>(f.fileSize) / width < n) return false;
    const std::size_t atoms = AsUnsignedCount(file_.modelAtoms);
    const std::size_t values = 3 * atoms;
    // The buffer spans every model atom and is zeroed only when its size changes, so atoms the
    // file does not write keep their earlier values.
    if (into.size() != values) into.assign(values, 0.0);
    std::string none;
    std::vector<double>* raw[] = {&f.rawX, &f.rawY, &f.rawZ};
    for (std::vector<double>* axis : raw) {
        axis->resize(n);
        if (!Read(none, 8, true)) return false;
        if (width == 8) {
            if (!ReadTranslate(axis->data(), 8, n, false)) return false;
        } else {
            f.rawFloat.resize(n);
            if (!ReadTranslate(f.rawFloat.data(), 4, n, false)) return false;
            std::copy(f.rawFloat.begin(), f.rawFloat.end(), axis->begin());
        }
        if (scale)
            for (double& value : *axis) value *= kVelocityScale;
        // The check comes after scaling, so a value that scaling overflows fails too.
        if (!cartovane::AllFinite(*axis)) return false;
    }
    for (std::size_t k = 0; k < n; ++k) {
        // The target is model position k when every atom moves, and otherwise the position
        // BuildMap gave the ID. Positions of -1 and positions out of range are passed over.
        const std::int64_t p = f.allMove ? static_cast<std::int64_t>(k) : f.moving[k];
        if (p < 0 || static_cast<std::size_t>(p) >= atoms) continue;
        double* to = into.data() + 3 * static_cast<std::size_t>(p);
        to[0] = f.rawX[k];
        to[1] = f.rawY[k];
        to[2] = f.rawZ[k];
    }
    return true;
}

void xxLoadTRJ::BuildMap(xxIterator& objects) {
    cartovane::TrjFileState& m = file_;
    m.fixed.clear();
    m.movingBits.clear();
    if (m.allMove) {
        m.modelAtoms = m.nmove;
        return;
    }
    const std::vector<int>& ids = m.movingIds;
    std::unordered_map<int, std::size_t> index;
    index.reserve(ids.size());
    // emplace keeps the first index of an ID that is listed twice.
    for (std::size_t k = 0; k < ids.size(); ++k) index.emplace(ids[k], k);
    m.moving.assign(ids.size(), -1);

    // Fixed atoms are stored in the file's cell layout, so MoveMatter turns them with the frame's
    // transform just like the moving ones.
    xxTransformMatrix toCell;
    if (symmetrySystem_) {
        const xxSymmetryDefinition& d = symmetrySystem_->GetSymmetryDefinition();
        if (d.GetDimension() == 3) toCell = d.GetTransformationToOrientation(xxLatticeOrientation::kCAlongZ);
        else if (d.GetDimension() == 2) toCell = d.GetTransformationToOrientation(xxLatticeOrientation::kPlaneBAlongZ);
    }
    objects.Copy(m.snapshot);
    // q numbers the matter objects with an ID of 1 or more, moving or fixed, in snapshot order.
    // MoveMatter walks the same order with the same filter.
    int q = 0;
    for (xxObject* object : m.snapshot.Objects()) {
        auto* matter = object->As<xxMatter>();
        if (!matter || matter->GetID() < 1) continue;
        const auto found = index.find(matter->GetID());
        // A model object whose ID an earlier one took stays where it is.
        if (found != index.end() && m.moving[found->second] < 0) {
            m.moving[found->second] = q;
            m.movingBits.push_back(true);
        } else {
            m.fixed.emplace_back(matter, toCell.Apply(matter->GetXYZ()));
            m.movingBits.push_back(false);
        }
        if (q == INT_MAX) break;
        ++q;
    }
    m.modelAtoms = q;
}

void xxLoadTRJ::ApplyEnergies() const {
    if (!targetObject_ || !targetObject_->IsA(H::classType)) return;
    xxObject& root = *targetObject_;
    const cartovane::TrjFileState::FrameValues& f = file_.frame;
    H::m_pptTotalEnergy.SetValue(root, f.total);
    H::m_pptKineticEnergy.SetValue(root, f.kinetic);
    // Files up to 2001 carry no energy terms and no temperature.
    const bool carried = file_.version >= 2002;
    for (const Term& t : kTerms) {
        if (carried) t.energy->SetValue(root, f.terms[static_cast<std::size_t>(t.index)]);
        else t.energy->UnassignValue(root);
    }
    if (carried) H::m_pptTemperature.SetValue(root, f.temperature);
    else H::m_pptTemperature.UnassignValue(root);
}

std::optional<FrameTransform> xxLoadTRJ::PrepareCell(const xxTransformMatrix* transform) {
    FrameTransform m;
    // A caller's transform is applied unless it is the identity. Without a symmetry system, or in
    // a run without a cell, it is all that applies.
    if (transform) m = {*transform, !transform->IsIdentity()};
    const int periodicity = file_.periodicity;
    if (!symmetrySystem_ || periodicity == 0) return m;
    xxSymmetryDefinition& d = symmetrySystem_->GetSymmetryDefinition();
    if (d.GetDimension() != periodicity) {
        Refuse("The TRJ file's run is " + std::to_string(periodicity) + "-dimensional and the model's cell is not.");
        return std::nullopt;
    }
    const cartovane::TrjFileState::FrameValues& f = file_.frame;
    const bool space = periodicity == 3;
    const int orientation = space ? xxLatticeOrientation::kCAlongZ : xxLatticeOrientation::kPlaneBAlongZ;
    const std::array<xxPoint3d, 3>& cell = f.cell;
    // The plane group takes the file's b and c.
    const xxPoint3d& first = space ? cell[0] : cell[1];
    const xxPoint3d& second = space ? cell[1] : cell[2];
    if (transform) {
        // Laid out as the caller turns them: the vectors themselves, turned, not parameters.
        const auto turned = [&] {
            const xxPoint3d a = m.matrix.TransformCartesianVector(first), b = m.matrix.TransformCartesianVector(second);
            if (space) {
                const xxPoint3d c = m.matrix.TransformCartesianVector(cell[2]);
                // Checked before anything changes: the definition refuses what the cell does.
                xxCell::FromVectors(xxSymmetryConvert::ToVector(a), xxSymmetryConvert::ToVector(b),
                                    xxSymmetryConvert::ToVector(c));
                static_cast<xxSpaceGroup&>(d).SetCellVectors(a, b, c, true);
            } else {
                const xxVector3 va = xxSymmetryConvert::ToVector(a), vb = xxSymmetryConvert::ToVector(b);
                // A plane cell is checked with the unit normal of a and b as its third vector.
                xxCell::FromVectors(va, vb, (1 / va.Cross(vb).Length()) * va.Cross(vb));
                static_cast<xxPlaneGroup&>(d).SetCellVectors(a, b, true);
            }
            // The caller's transform is kept. When the frame has no cell the lambda never runs,
            // and m is used as it stands.
            return m;
        };
        if (f.hasCell && !RefusingCell(turned)) return std::nullopt;
    } else if (f.hasCell) {
        const std::optional<FrameTransform> applied =
            space ? ApplyCellVectors(d, first, second, cell[2], orientation) : ApplyCellVectors(d, first, second, orientation);
        if (!applied) return std::nullopt;
        m = *applied;
    } else {
        // No cell in the frame: the model keeps its own, seen in the file's layout.
        m = FrameTransform::Orientation(d.GetTransformationFromOrientation(orientation));
    }
    if (f.hasCell) {
        // A plane run takes its cell from b and c but its velocities from the first two.
        const std::array<xxPoint3d, 3>& w = f.cellVelocities;
        d.SetVector1Velocity(m.matrix.TransformCartesianVector(w[0]));
        d.SetVector2Velocity(m.matrix.TransformCartesianVector(w[1]));
        if (space) d.SetVector3Velocity(m.matrix.TransformCartesianVector(w[2]));
        if (auto* system = symmetrySystem_->As<xxMatterSymmetrySystem>()) {
            const std::array<double, 6>& s = f.stress;
            // The six values fill a symmetric matrix: s0, s1 and s2 sit on the diagonal, and each
            // of s3, s4 and s5 sits in two mirrored places.
            const xxMatrix3x3 tensor(std::array<double, 9>{s[0], s[5], s[4], s[5], s[1], s[3], s[4], s[3], s[2]});
            xxMatterSymmetrySystem::m_ppt_TrajectoryStress.SetValue(
                *system, m.matrix.TransformCartesianTensor(tensor, xxPoint3d::zero));
        }
    }
    return m;
}

void xxLoadTRJ::MoveMatter(xxIterator& objects, const FrameTransform& m) {
    cartovane::TrjFileState& f = file_;
    objects.Copy(f.snapshot);
    const auto atoms = static_cast<std::size_t>(std::max(f.modelAtoms, 0));
    // These are set only when the frame has them and their buffer spans every model atom;
    // otherwise each moved atom's value is unassigned.
    const bool velocities = f.frame.velocities != 0 && f.velocities.size() == 3 * atoms;
    const bool forces = f.frame.forces != 0 && f.forces.size() == 3 * atoms;
    if (velocities) xxMatter::m_pptRelativeVelocity.Reserve(atoms);
    // The frame's value of moving position p, turned with the positions; unassigned without one.
    auto setVector = [&](const xxDetachedPropertyTemplate<xxPoint3d>& property, bool given,
                         const std::vector<double>& buffer, xxMatter& matter, std::size_t at) {
        if (!given) return property.UnassignValue(matter);
        property.SetValue(matter, m.Vector({buffer[3 * at], buffer[3 * at + 1], buffer[3 * at + 2]}));
    };
    std::size_t p = 0;
    for (xxObject* object : f.snapshot.Objects()) {
        if (p >= atoms) break;
        auto* matter = object->As<xxMatter>();
        if (!matter || matter->GetID() < 1) continue;
        // A fixed atom takes a position p too, but it is placed after the loop.
        if (!f.allMove && !f.movingBits[p]) {
            ++p;
            continue;
        }
        const double* at = f.positions.data() + 3 * p;
        matter->SetXYZ(m.Point({at[0], at[1], at[2]}));
        setVector(xxMatter::m_pptRelativeVelocity, velocities, f.velocities, *matter, p);
        setVector(xxMatter::m_pptForce, forces, f.forces, *matter, p);
        ++p;
    }
    for (const auto& [matter, point] : f.fixed) matter->SetXYZ(m.Point(point));
}

bool xxLoadTRJ::PlayFrame(int frame, bool again, xxIterator& objects, const xxTransformMatrix* transform) {
    // The companion's results are not used: this frame's own replace them.
    if (xxFrameProvider* companion = file_.companion.Loader()) {
        // The companion plays the same frame on the same objects first, and the iterator is then
        // reset for this loader's own walk.
        double energy = 0, time = 0, third = 0, timeStep = 0;
        companion->LoadFrame(frame, objects, &energy, &time, &third, &timeStep, transform);
        objects.Reset();
    }
    // The map is built once, on first play; modelAtoms below 0 marks it as not built.
    if (file_.modelAtoms < 0) BuildMap(objects);
    // When the frame is asked again, the values still in file_.frame are reused, and only the
    // cell, energies and atoms are set anew through the new transform.
    if (!again)
        if (const int code = ReadFrameAt(frame, false); code != cartovane::kFrameRead) return FrameNotRead(frame, code);
    const std::optional<FrameTransform> m = PrepareCell(transform);
    if (!m) return false;
    ApplyEnergies();
    MoveMatter(objects, *m);
    const cartovane::TrjFileState::FrameValues& f = file_.frame;
    results_ = {.energy = f.total, .time = f.time, .third = f.third, .timeStep = file_.timeStep};
    return true;
}

xxBool xxLoadTRJ::IsCompatibleWith(xxIterator* objects) {
    if (!objects || file_.frameCount < 0) return false;
    const int periodicity = file_.periodicity;
    const bool periodic = periodicity != 0;
    if (periodic != (symmetrySystem_ != nullptr)) {
        SetErrorMessage(periodic ? "The TRJ file has a cell and the model has none."
                                 : "The TRJ file has no cell and the model has one.");
        return false;
    }
    std::size_t count = 0;
    if (symmetrySystem_) {
        if (symmetrySystem_->GetSymmetryDefinition().GetDimension() != periodicity) {
            SetErrorMessage("The TRJ file's run is " + std::to_string(periodicity) +
                            "-dimensional and the model's cell is not.");
            return false;
        }
        count = symmetrySystem_->Iterator(xxMatter::classType, xxSymmetrySystem::kParentsAndSymmetryImages, false).size();
    } else {
        // The iterator is reset before and after counting, so the caller walks objects from the
        // start.
        objects->Reset();
        while (xxObject* object = objects->GetNext())
            if (object->IsA(xxMatter::classType)) ++count;
        objects->Reset();
    }
    const int total = file_.totalAtoms;
    if (total >= 0 && count == static_cast<std::size_t>(total)) return true;
    SetErrorMessage(Cfx::CfxFormat("The TRJ file has %1 atoms and the model %2.",
                                   {std::to_string(total), std::to_string(count)}));
    return false;
}
