#include "formats/trj/trj_writer.h"

#include <array>
#include <cstring>
#include <string>

#include "datamodel/atomistic.h"
#include "datamodel/symmetry/cell.h"
#include "datamodel/symmetry/definition.h"

const cartovane::LoaderRegistration<xxWriteTRJ> xxWriteTRJ::registration{"TRJWriter"};

namespace {

// Records [int32 n][n bytes][int32 n] in the host's byte order, appended to a byte buffer.
class Records {
public:
    explicit Records(std::vector<char>& bytes) : bytes_(bytes) {}

    // Appends a record of size zero bytes, to be set, and gives its payload's offset.
    std::size_t Open(std::size_t size) {
        Put(static_cast<std::int32_t>(size));
        const std::size_t at = bytes_.size();
        bytes_.resize(at + size, 0);
        Put(static_cast<std::int32_t>(size));
        return at;
    }
    template <class T>
    void Set(std::size_t at, const T& value) {
        std::memcpy(bytes_.data() + at, &value, sizeof value);
    }
    // A record of these integers.
    void Ints(std::initializer_list<std::int32_t> values) {
        std::size_t at = Open(4 * values.size());
        for (std::int32_t v : values) {
            Set(at, v);
            at += 4;
        }
    }

private:
    template <class T>
    void Put(const T& value) {
        const auto* raw = reinterpret_cast<const char*>(&value);
        bytes_.insert(bytes_.end(), raw, raw + sizeof value);
    }

    std::vector<char>& bytes_;
};

// The turn that lays the cell out as the file holds it: c along z, b in the yz plane.
struct FileAxes {
    xxPoint3d x, y, z;
    xxPoint3d Turn(const xxPoint3d& p) const { return {p.Dot(x), p.Dot(y), p.Dot(z)}; }
};
FileAxes AxesOf(const std::array<xxPoint3d, 3>& cell) {
    const auto& [a, b, c] = cell;
    if (!(a.Dot(b.Cross(c)) > 0))
        throw Cfx::CfxResult(E_INVALIDARG, "The frame's cell is not a right-handed set of vectors with a volume");
    const xxPoint3d z = c.Normalised(), x = b.Cross(c).Normalised();
    const FileAxes axes{x, z.Cross(x), z};
    // The cell as the file holds it must be one the model takes back: tiny vectors can pass the
    // sign test and still give a degenerate cell once turned.
    try {
        (void)xxCell::FromVectors(xxSymmetryConvert::ToVector(axes.Turn(a)), xxSymmetryConvert::ToVector(axes.Turn(b)),
                                  xxSymmetryConvert::ToVector(axes.Turn(c)));
    } catch (const Cfx::CfxResult&) {
        throw Cfx::CfxResult(E_INVALIDARG, "The frame's cell is not a right-handed set of vectors with a volume");
    }
    return axes;
}

}  // namespace

void xxWriteTRJ::WriteHeader(std::span<const xxMatter* const> moving, bool hasCell) {
    if (moving.size() > kMaxMoving)
        throw Cfx::CfxResult(E_INVALIDARG, "A TRJ file holds at most " + std::to_string(kMaxMoving) +
                                               " moving objects, not " + std::to_string(moving.size()));
    const auto n = static_cast<std::int32_t>(moving.size());
    const int periodicity = hasCell ? 3 : 0;
    sizes_ = cartovane::trj::SizeRecords(kVersion, periodicity, {periodicity});
    moving_ = moving.size();

    std::vector<char> header;
    Records r(header);
    const std::size_t h1 = r.Open(4 + 4 * cartovane::trj::kHeaderIntegers);
    std::memcpy(header.data() + h1, "TRJ ", 4);
    r.Set(h1 + 4, std::int32_t{kVersion});
    r.Ints({0});  // no title lines in either list
    r.Ints({0});
    r.Ints({periodicity, 0, 0, 0, 0, 0, 0, 0});
    // One molecule holding every moving object; its name is blank.
    const std::size_t molecules = r.Open(4 + 4 + 4 + cartovane::trj::kMoleculeName);
    r.Set(molecules, std::int32_t{1});
    r.Set(molecules + 4, std::int32_t{1});
    r.Set(molecules + 8, n);
    std::memset(header.data() + molecules + 12, ' ', cartovane::trj::kMoleculeName);
    std::size_t ids = r.Open(4 + 4 * moving.size());
    r.Set(ids, n);
    for (std::size_t k = 0; k < moving.size(); ++k) {
        Cfx::CheckNullDereference(moving[k]);
        const int id = moving[k]->GetID();
        if (id < 1)
            throw Cfx::CfxResult(E_INVALIDARG, "Moving object " + std::to_string(k + 1) + " has no ID above 0 (" +
                                                   std::to_string(id) + ")");
        r.Set(ids += 4, std::int32_t{id});
    }
    r.Ints({0});  // two empty texts
    r.Ints({0});
    WriteBytes(header.data(), header.size());
}

void xxWriteTRJ::WriteFrameRecords(const Frame& frame) {
    using namespace cartovane::trj;
    FileAxes axes{};
    if (frame.cell) axes = AxesOf(*frame.cell);
    frame_.clear();
    Records r(frame_);
    for (std::size_t i = 1; i <= 9; ++i) {
        if (sizes_.record[i] == 0) continue;
        const std::size_t at = r.Open(static_cast<std::size_t>(sizes_.record[i]));
        if (i == 1) {
            const EnergyLayout e = EnergyRecordLayout(kVersion);
            r.Set(at + static_cast<std::size_t>(e.time), frame.time);
        } else if (i == 5 && frame.cell) {
            const auto& [a, b, c] = *frame.cell;
            const std::array<double, 6> values = CellValues({axes.Turn(a), axes.Turn(b), axes.Turn(c)});
            r.Set(at + static_cast<std::size_t>(sizes_.cellLeadIn), values);
        }
    }
    for (int axis = 0; axis < 3; ++axis) {
        std::size_t at = r.Open(moving_ * sizeof(double));
        for (const xxPoint3d& p : frame.positions) {
            r.Set(at, frame.cell ? axes.Turn(p)[axis] : p[axis]);
            at += sizeof(double);
        }
    }
    WriteBytes(frame_.data(), frame_.size());
}
