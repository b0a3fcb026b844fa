#include "formats/arc/arc_loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <istream>
#include <limits>
#include <numbers>
#include <optional>
#include <string_view>

#include "cfx/cfx.h"
#include "datamodel/symmetry/definition.h"
#include "datamodel/symmetry/system.h"
#include "datamodel_extras/carmdf_atom_order.h"
#include "formats/carmdf/car_scan.h"
#include "sdk/text_parser.h"

namespace cs = cartovane::carscan;
using cartovane::FixedStrideFrames;
using cartovane::FrameTransform;
using cartovane::LearnedFrameOffsets;

const cartovane::LoaderRegistration<xxLoadArc> xxLoadArc::registration{"ARCLoader"};

namespace {

// Columns "%lf" reads from: x, y and z of an atom line (archive 3 puts its numbers one column
// further right; the scan skips the blank before them), and the title's value.
constexpr std::size_t kXColumn = 5, kYColumn = 20, kZColumn = 35, kValueColumn = 61;
constexpr double kRadiansPerDegree = std::numbers::pi / 180;

// A number read from a fixed column; a line that ends before the column, or no finite number
// there, leaves value as it was.
void ReadColumn(std::string_view line, std::size_t column, double& value) noexcept {
    if (column >= line.size()) return;
    std::size_t pos = column;
    cartovane::text::ScanDouble(line, pos, value);
}

// The file from its start: the stream may stand anywhere, or at its end, after a read before.
std::istream& FromStart(std::istream& in) {
    in.clear();
    in.seekg(0);
    return in;
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace

// How one frame is read. A skim only finds where the frame ends: it takes the header lines where
// they stand and every line up to the closing "end" pair as an atom line, so that a damaged
// frame is counted and found to be damaged only when it is played.
struct xxLoadArc::FrameRead {
    bool skim = false;
    std::size_t maxAtoms = std::numeric_limits<std::size_t>::max();  // more atom lines damage the frame
    double* xyz = nullptr;   // the atom lines' coordinates go here; null to leave them
    double* cell = nullptr;  // the cell line's numbers, zero where absent; null to leave them
    double value = 0;        // the title's value; stays when the frame has none
    std::size_t atoms = 0;   // atom lines read
};

xxLoadArc::xxLoadArc() : RegisteredLoader(kTextFile) {}
xxLoadArc::~xxLoadArc() = default;

std::unique_ptr<xxFrameProvider> xxLoadArc::Clone() { return std::unique_ptr<xxFrameProvider>(new xxLoadArc(*this)); }

std::size_t xxLoadArc::FrameIndexBytes() const {
    const auto* offsets = std::get_if<LearnedFrameOffsets>(&file_.frames);
    return offsets ? offsets->Bytes() : 0;
}

bool xxLoadArc::ReadTrajectory(const xxTrajectory*, const std::vector<unsigned>&) {
    OpenedFile file(*this);
    if (!file) return Refuse("The trajectory file " + fileName_ + " cannot be opened.");
    try {
        CTextIOStreamParser parser(FromStart(GetIstream()));
        std::optional<std::string_view> line = parser.ReadLine(cs::kLineLimit);
        if (!line || cs::ArchiveOf(*line) == cs::CarArchive::None)
            return Refuse("Arc file is not in Archive format 2 or 3.");
        // The line end the file uses (1 or 2 bytes), for a last line that lacks it: the header's.
        const std::uint64_t header = parser.GetLineLength();
        const std::uint64_t lineEnd =
            parser.WasLineTruncated() ? 1 : std::clamp<std::uint64_t>(parser.GetLinePosition() - header, 1, 2);
        line = parser.ReadLine(cs::kLineLimit);
        if (!line || !cs::IsKnownPeriodicity(*line)) return Refuse("Arc file has unrecognized PBC info");
        const cs::CarPeriodicity periodicity = cs::PeriodicityOf(*line);
        file_.threeD = periodicity == cs::CarPeriodicity::ThreeD;
        file_.twoD = periodicity == cs::CarPeriodicity::TwoD;
        file_.periodic = file_.threeD || file_.twoD;
        CountFrames(parser, parser.GetLinePosition(), lineEnd);
    } catch (const Cfx::CfxResult& r) {
        return Refuse(r.Description());
    } catch (const std::exception& e) {
        return Refuse(Cfx::ExceptionText(e));
    }
    if (file_.frameCount <= 0) return Refuse("The trajectory file " + fileName_ + " holds no complete frame.");
    if (file_.atomCount <= 0)
        return Refuse("The first frame of the trajectory file " + fileName_ + " has no atoms.");
    file_.xyz.assign(3 * static_cast<std::size_t>(file_.atomCount), 0.0);
    return true;
}

bool xxLoadArc::ReadFrameLines(CTextParser& parser, FrameRead& read) const {
    auto next = [&] { return parser.ReadLine(cs::kLineLimit); };
    std::optional<std::string_view> line = next();
    if (!line) return false;
    if (!line->starts_with("!DATE")) {  // a title
        ReadColumn(*line, kValueColumn, read.value);
        line = next();
        if (!line || (!read.skim && !line->starts_with("!DATE"))) return false;
    }
    if (file_.periodic) {
        line = next();
        if (!line) return false;
        if (read.cell) {
            std::fill(read.cell, read.cell + 6, 0.0);
            cs::ScanCellNumbers(*line, read.cell, file_.threeD ? 6 : 3);
        }
    }
    read.atoms = 0;
    while (true) {
        line = next();
        if (!line) return false;
        if (cs::IsBlankOrComment(*line)) continue;
        if (line->starts_with("end")) {
            // The line after a single "end" is an atom line, whatever it holds.
            line = next();
            if (!line) return false;
            if (line->starts_with("end")) return true;
        }
        if (read.atoms >= read.maxAtoms) return false;  // before anything is stored
        if (read.xyz) {
            double* p = read.xyz + 3 * read.atoms;
            ReadColumn(*line, kXColumn, p[0]);
            ReadColumn(*line, kYColumn, p[1]);
            ReadColumn(*line, kZColumn, p[2]);
        }
        ++read.atoms;
    }
}

void xxLoadArc::CountFrames(CTextParser& parser, std::uint64_t start0, std::uint64_t lineEnd) {
    FrameRead frame0;
    if (!ReadFrameLines(parser, frame0)) return;
    file_.atomCount = static_cast<int>(std::min<std::size_t>(frame0.atoms, INT_MAX));
    const std::uint64_t start1 = parser.GetLinePosition();
    const std::uint64_t length = start1 - start0;
    const std::optional<std::uint64_t> size = FileSize(fileName_);
    if (!size) return;
    const FixedStrideFrames stride(start0, start1, length);
    file_.frames = stride;
    file_.frameCount = 1;
    if (*size <= start1) return;

    // Frames of frame 0's length fill the rest exactly, perhaps but for the last line end.
    const std::uint64_t rest = *size - start0;
    for (std::uint64_t whole : {rest, rest + lineEnd})
        if (whole % length == 0) {
            file_.frameCount = stride.CountWithin(start0 + whole);
            return;
        }
    // Frames of other lengths: find every start once, reading only the lines' structure.
    LearnedFrameOffsets offsets(start0);
    offsets.Learn(0, start1);
    FrameRead skim{.skim = true};
    (void)offsets.Reach(INT_MAX, [&](std::uint64_t) -> std::optional<std::uint64_t> {
        if (!ReadFrameLines(parser, skim)) return std::nullopt;
        return parser.GetLinePosition();
    });
    offsets.ShrinkToFit();
    // The last start known is where the last whole frame ends.
    file_.frameCount = static_cast<int>(std::min<std::size_t>(offsets.Known() - 1, INT_MAX));
    file_.frames = std::move(offsets);
}

int xxLoadArc::ReadFrame(int frame, double& value) {
    OpenedFile file(*this);
    if (!file) return cartovane::kFrameCannotOpen;
    const std::optional<std::uint64_t> start =
        std::visit([&](const auto& frames) { return frames.Start(frame); }, file_.frames);
    if (!start) return cartovane::kFrameCannotReach;
    // Whatever goes wrong inside is recorded as the last error and ends as its HRESULT.
    bool reached = true;
    const HRESULT hr = Cfx::Guarded(GUID_NULL, GUID_NULL, [&]() -> HRESULT {
        CTextIOStreamParser parser(FromStart(GetIstream()));
        if (!parser.SetLinePosition(*start)) {
            reached = false;
            return S_OK;
        }
        file_.next = file_.xyz;  // a field a line lacks keeps the frame before's value
        FrameRead read;
        read.maxAtoms = static_cast<std::size_t>(file_.atomCount);
        read.xyz = file_.next.data();
        read.cell = file_.cell;
        read.value = value;
        if (!ReadFrameLines(parser, read))
            throw Cfx::CfxResult(E_UNEXPECTED, "Unexpected error reading frame " + std::to_string(frame) +
                                                   ".\nWill attempt to display frames read in so far.");
        value = read.value;
        return S_OK;
    });
    if (FAILED(hr)) {
        SetErrorMessage(Cfx::GetLastError().description);
        return hr;
    }
    return reached ? cartovane::kFrameRead : cartovane::kFrameCannotReach;
}

std::optional<FrameTransform> xxLoadArc::ApplyFileCell() {
    xxSymmetryDefinition& definition = symmetrySystem_->GetSymmetryDefinition();
    const double* c = file_.cell;
    if (file_.threeD)
        return ApplyCell(definition,
                         xxSymmetryUtility::CellParameters3D{c[0], c[1], c[2], c[3] * kRadiansPerDegree,
                                                             c[4] * kRadiansPerDegree, c[5] * kRadiansPerDegree},
                         xxLatticeOrientation::kXYZ);
    return ApplyCell(definition, xxSymmetryUtility::CellParameters2D{c[0], c[1], c[2] * kRadiansPerDegree},
                     xxLatticeOrientation::kXY);
}

void xxLoadArc::BuildAtomMap(xxIterator& objects) {
    cartovane::ArcModelState& m = model_;
    m.atomMap.clear();
    m.mappedCount = 0;
    xxCarMdfAtomOrder order;
    const bool ordered = modelObject_ && order.DefineAtomOrder(*modelObject_, classTypes_);
    objects.Reset();
    while (xxObject* object = objects.GetNext()) {
        const std::size_t position =
            ordered ? order.FindPositionNear(*object, m.atomMap.size()) : xxCarMdfAtomOrder::npos;
        const int line = position == xxCarMdfAtomOrder::npos || position > INT_MAX ? -1 : static_cast<int>(position);
        m.atomMap.push_back(line);
        if (line >= 0) ++m.mappedCount;
    }
    objects.Reset();
    m.built = true;
}

bool xxLoadArc::PlayFrame(int frame, bool, xxIterator& objects, const xxTransformMatrix* transform) {
    if (!model_.built) BuildAtomMap(objects);

    // The value carries over from the frame shown to one without a title.
    double value = results_.energy.value_or(0);
    if (const int code = ReadFrame(frame, value); code != cartovane::kFrameRead)
        return FAILED(code) ? false : FrameNotRead(frame, code);
    // The whole frame is read: check what can be refused, then move.
    FrameTransform orientation;
    if (symmetrySystem_ && file_.periodic) {
        const std::optional<FrameTransform> applied = ApplyFileCell();
        if (!applied) return false;
        orientation = *applied;
    }
    if (transform) orientation = FrameTransform::Given(*transform);
    objects.Copy(model_.snapshot);
    const std::size_t count = std::min(model_.snapshot.GetSize(), model_.atomMap.size());
    for (std::size_t i = 0; i < count; ++i) {
        const int line = model_.atomMap[i];
        if (line < 0 || line >= file_.atomCount) continue;
        const double* p = file_.next.data() + 3 * static_cast<std::size_t>(line);
        model_.snapshot.GetAt(i).SetXYZ(orientation.Point({p[0], p[1], p[2]}));
    }
    file_.xyz.swap(file_.next);
    results_ = {.energy = value, .time = std::nullopt, .third = 0.0, .timeStep = 0.0};
    return true;
}

xxBool xxLoadArc::IsCompatibleWith(xxIterator* objects) {
    if (!objects || file_.atomCount <= 0) return false;
    if ((symmetrySystem_ != nullptr) != file_.periodic) return false;
    if (symmetrySystem_) {
        const int dimension = symmetrySystem_->GetSymmetryDefinition().GetDimension();
        if (dimension != (file_.threeD ? 3 : 2)) return false;
    }
    if (!model_.built) BuildAtomMap(*objects);
    return model_.mappedCount == static_cast<std::size_t>(file_.atomCount);
}
