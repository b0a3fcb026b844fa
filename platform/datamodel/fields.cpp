/*
 * Turns a region's origin and three edge vectors, plus point counts, into grids and into the
 * matrices that map between grid indices, fractions of the region and model coordinates. It also
 * declares the properties of colour maps, iso-surfaces and field shapes. A field shape keeps its
 * grid as seven properties: SetStorageRegion writes them and then calls OnStorageChanged, and
 * GetStorageGrid rebuilds the grid from them. Scalar fields hold their values in one flat array
 * that accessors fill either in sequence or point by point. A sequential run that covers every
 * point hands its gathered minimum, maximum and mean to the field; otherwise the statistics are
 * recomputed on demand.
 */
#include "datamodel/fields.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "cfx/cfx.h"
#include "datamodel/property_bits.h"

namespace {

// n points along an edge make n - 1 intervals: 11 points give 10, and 1 or fewer give 1, so a
// single-point axis divides by one instead of zero.
double EdgeFactor(int n) { return n > 1 ? double(n - 1) : 1.0; }

// The most points a grid may have: every value of 8 bytes addressable.
constexpr std::uint64_t kMaxPoints = std::uint64_t{std::numeric_limits<std::ptrdiff_t>::max()} / 8;

// Zero is allowed: a count of zero leaves the field without a storage grid.
bool NotNegative(const int& n) { return n >= 0; }
// Empty text passes; each character marks one colour map entry.
bool ZerosAndOnes(const std::string& text) {
    return text.size() <= std::size_t{xxColorMap::kSizeMap} &&
           std::all_of(text.begin(), text.end(), [](char c) { return c == '0' || c == '1'; });
}

// The columns of m are a, b and c; the translation t.
xxTransformMatrix Columns(const xxPoint3d& a, const xxPoint3d& b, const xxPoint3d& c, const xxPoint3d& t) {
    // The nine values are listed row by row, so a, b and c become columns and a fraction (u, v, w)
    // maps to t + u a + v b + w c.
    return xxTransformMatrix({a.x, b.x, c.x, a.y, b.y, c.y, a.z, b.z, c.z}, {t.x, t.y, t.z});
}

}  // namespace

// ---- regions and grids ---------------------------------------------------------

std::size_t xxRegionSimpleInfo::Slot(int axis) {
    // Axes are numbered 1 to 3 and map to slots 0 to 2; 0 or 4 throws.
    if (axis < 1 || axis > 3)
        throw Cfx::CfxResult(E_INVALIDARG, Cfx::CfxFormat("There is no grid axis %1", {std::to_string(axis)}));
    return static_cast<std::size_t>(axis - 1);
}

// The absolute triple product: edges (2,0,0), (0,3,0) and (0,0,4) give 24 whatever their
// handedness.
double xxRegionSimpleInfo::Volume() const { return std::abs(edges_[0].Dot(edges_[1].Cross(edges_[2]))); }

xxTransformMatrix xxRegionSimpleInfo::FractionalToModel() const {
    return Columns(edges_[0], edges_[1], edges_[2], origin_);
}

xxGridGeometry::xxGridGeometry(const xxRegionSimpleInfo& region, int nx, int ny, int nz)
    : region_(region), counts_{nx, ny, nz} {
    // The counts are tested first, so NumPoints is only reached when every count is at least one.
    if (nx < 1 || ny < 1 || nz < 1 || NumPoints() > kMaxPoints)
        throw Cfx::CfxResult(E_INVALIDARG, Cfx::CfxFormat("A grid of %1 x %2 x %3 points cannot be stored",
                                                          {std::to_string(nx), std::to_string(ny), std::to_string(nz)}));
}

// Edge length over interval count: an edge of length 10 with 11 points gives a spacing of 1.
double xxGridGeometry::Spacing(int axis) const { return region_.Edge(axis).Length() / EdgeFactor(Count(axis)); }

xxPoint3d xxGridGeometry::AxisVector(int axis) const {
    const xxPoint3d& edge = region_.Edge(axis);
    const double length = edge.Length();
    // A zero-length edge yields the zero vector instead of dividing by zero.
    return length > 0 ? (1.0 / length) * edge : xxPoint3d::zero;
}

xxTransformMatrix xxGridGeometry::IndexToModel() const {
    // Each edge is divided by its interval count, so index n - 1 reaches the far end: with 11
    // points on edge (10,0,0), index 5 lands at the origin's x plus 5.
    return Columns((1.0 / EdgeFactor(counts_[0])) * region_.Edge(1), (1.0 / EdgeFactor(counts_[1])) * region_.Edge(2),
                   (1.0 / EdgeFactor(counts_[2])) * region_.Edge(3), region_.Origin());
}

xxTransformMatrix xxGridGeometry::ModelToIndex() const { return IndexToModel().Inverse(); }

xxTransformMatrix xxGridGeometry::FractionalToIndex() const {
    // Scales fractions to indices with no shift: fraction 1 maps to index n - 1, and 0.5 with 11
    // points maps to index 5.
    return xxTransformMatrix({EdgeFactor(counts_[0]), 0, 0, 0, EdgeFactor(counts_[1]), 0, 0, 0, EdgeFactor(counts_[2])},
                             {0, 0, 0});
}

// ---- colour map ----------------------------------------------------------------

const xxPropertyTemplate<double> xxColorMap::m_pptMinValue("MinValue", &xxColorMap::Class, XX_FIELD(xxColorMap, minValue_),
                                                           xxPropertyBit::kMapMinValue);
// MaxValue starts at 1.0.
const xxPropertyTemplate<double> xxColorMap::m_pptMaxValue("MaxValue", &xxColorMap::Class, XX_FIELD(xxColorMap, maxValue_),
                                                           xxPropertyBit::kMapMaxValue, 1.0);
const xxPropertyTemplate<bool> xxColorMap::m_pptCropLow("CropLow", &xxColorMap::Class, XX_FIELD(xxColorMap, cropLow_),
                                                        xxPropertyBit::kMapCropLow);
const xxPropertyTemplate<bool> xxColorMap::m_pptCropHigh("CropHigh", &xxColorMap::Class, XX_FIELD(xxColorMap, cropHigh_),
                                                         xxPropertyBit::kMapCropHigh);
// Text that fails ZerosAndOnes is refused through the checked property.
const xxCheckedPropertyTemplate<std::string> xxColorMap::m_pptExclusions("Exclusions", &xxColorMap::Class,
                                                                         XX_FIELD(xxColorMap, exclusions_),
                                                                         xxPropertyBit::kMapExclusions, {}, ZerosAndOnes);
XX_IMPLEMENT_CLASS(xxColorMap, "ColorMap", xxObject, 1, &xxColorMap::m_pptMinValue, &xxColorMap::m_pptMaxValue,
                   &xxColorMap::m_pptCropLow, &xxColorMap::m_pptCropHigh, &xxColorMap::m_pptExclusions)

void xxColorMap::SetExclusion(int index, bool excluded) {
    // Indexes outside the map are ignored rather than reported.
    if (index < 0 || index >= GetSizeMap()) return;
    std::string entries = m_pptExclusions.GetValue(*this);
    // A shorter stored string is padded with '0' to the map size: with a size of 8, "1" and index
    // 3 give "10010000".
    entries.resize(std::size_t(GetSizeMap()), '0');
    entries[std::size_t(index)] = excluded ? '1' : '0';
    m_pptExclusions.SetValue(*this, std::move(entries));
}

bool xxColorMap::IsExcluded(int index) const {
    const std::string& entries = m_pptExclusions.GetValue(*this);
    // An index past the stored text reads as not excluded, which matches the '0' padding in
    // SetExclusion.
    return index >= 0 && std::size_t(index) < entries.size() && entries[std::size_t(index)] == '1';
}

// ---- iso-surfaces ----------------------------------------------------------------

const xxPropertyTemplate<double> xxFieldIsoSurface::m_pptIsoValue("IsoValue", &xxFieldIsoSurface::Class,
                                                                  XX_FIELD(xxFieldIsoSurface, isoValue_),
                                                                  xxPropertyBit::kIsoValue);
const xxPropertyTemplate<bool> xxFieldIsoSurface::m_pptFlipNormal("FlipNormal", &xxFieldIsoSurface::Class,
                                                                  XX_FIELD(xxFieldIsoSurface, flipNormal_),
                                                                  xxPropertyBit::kFlipNormal);
XX_IMPLEMENT_CLASS(xxFieldIsoSurface, "FieldIsoSurface", xxObject, 3, &xxFieldIsoSurface::m_pptIsoValue,
                   &xxFieldIsoSurface::m_pptFlipNormal)

// ---- field shape ---------------------------------------------------------------

const xxPropertyTemplate<xxPoint3d> xxFieldShape::m_pptGridOrigin("GridOrigin", &xxFieldShape::Class,
                                                                  XX_FIELD(xxFieldShape, origin_), xxPropertyBit::kGridOrigin);
const xxPropertyTemplate<xxPoint3d> xxFieldShape::m_pptGridVectorA("GridVectorA", &xxFieldShape::Class,
                                                                   XX_FIELD(xxFieldShape, edges_[0]),
                                                                   xxPropertyBit::kGridVectorA);
const xxPropertyTemplate<xxPoint3d> xxFieldShape::m_pptGridVectorB("GridVectorB", &xxFieldShape::Class,
                                                                   XX_FIELD(xxFieldShape, edges_[1]),
                                                                   xxPropertyBit::kGridVectorA + 1);
const xxPropertyTemplate<xxPoint3d> xxFieldShape::m_pptGridVectorC("GridVectorC", &xxFieldShape::Class,
                                                                   XX_FIELD(xxFieldShape, edges_[2]),
                                                                   xxPropertyBit::kGridVectorA + 2);
const xxCheckedPropertyTemplate<int> xxFieldShape::m_pptGridCountA("GridCountA", &xxFieldShape::Class,
                                                                   XX_FIELD(xxFieldShape, counts_[0]),
                                                                   xxPropertyBit::kGridCountA, 0, NotNegative);
const xxCheckedPropertyTemplate<int> xxFieldShape::m_pptGridCountB("GridCountB", &xxFieldShape::Class,
                                                                   XX_FIELD(xxFieldShape, counts_[1]),
                                                                   xxPropertyBit::kGridCountA + 1, 0, NotNegative);
const xxCheckedPropertyTemplate<int> xxFieldShape::m_pptGridCountC("GridCountC", &xxFieldShape::Class,
                                                                   XX_FIELD(xxFieldShape, counts_[2]),
                                                                   xxPropertyBit::kGridCountA + 2, 0, NotNegative);
XX_IMPLEMENT_ABSTRACT_CLASS(xxFieldShape, "FieldShape", xxSelfLoadingObject, 1, &xxFieldShape::m_pptGridOrigin,
                            &xxFieldShape::m_pptGridVectorA, &xxFieldShape::m_pptGridVectorB,
                            &xxFieldShape::m_pptGridVectorC, &xxFieldShape::m_pptGridCountA,
                            &xxFieldShape::m_pptGridCountB, &xxFieldShape::m_pptGridCountC)

void xxFieldShape::SetStorageRegion(const xxDiscretizedBoundedSimpleInfo& region, int dimensions) {
    // Only three-dimensional storage is accepted.
    if (dimensions != 3)
        throw Cfx::CfxResult(E_INVALIDARG, Cfx::CfxFormat("A field's storage has 3 dimensions, not %1",
                                                          {std::to_string(dimensions)}));
    const xxGridGeometry& grid = region.Grid();
    const int old[3] = {m_pptGridCountA.GetValue(*this), m_pptGridCountB.GetValue(*this), m_pptGridCountC.GetValue(*this)};
    // Taken from the old counts before they are overwritten; only a change of counts is a new
    // shape, so moving or stretching the region keeps the values.
    const bool sameShape = old[0] == grid.Count(1) && old[1] == grid.Count(2) && old[2] == grid.Count(3);
    m_pptGridOrigin.SetValue(*this, grid.Region().Origin());
    m_pptGridVectorA.SetValue(*this, grid.Region().Edge(1));
    m_pptGridVectorB.SetValue(*this, grid.Region().Edge(2));
    m_pptGridVectorC.SetValue(*this, grid.Region().Edge(3));
    m_pptGridCountA.SetValue(*this, grid.Count(1));
    m_pptGridCountB.SetValue(*this, grid.Count(2));
    m_pptGridCountC.SetValue(*this, grid.Count(3));
    // Called last so that an override rebuilding the grid sees the new counts.
    OnStorageChanged(sameShape);
}

xxGridGeometry xxFieldShape::GetStorageGrid() const {
    const int nx = m_pptGridCountA.GetValue(*this), ny = m_pptGridCountB.GetValue(*this),
              nz = m_pptGridCountC.GetValue(*this);
    // Any count below one means no storage has been set, and a default grid is returned; otherwise
    // the grid constructor may still throw for too many points.
    if (nx < 1 || ny < 1 || nz < 1) return {};
    return xxGridGeometry(xxRegionSimpleInfo(m_pptGridOrigin.GetValue(*this), m_pptGridVectorA.GetValue(*this),
                                             m_pptGridVectorB.GetValue(*this), m_pptGridVectorC.GetValue(*this)),
                          nx, ny, nz);
}

// ---- scalar fields -------------------------------------------------------------

const xxPropertyTemplate<xxColor> xxScalarFieldBase::m_pptColor("Color", &xxScalarFieldBase::Class,
                                                                XX_FIELD(xxScalarFieldBase, color_),
                                                                xxPropertyBit::kFieldColor);
const xxPropertyTemplate<double> xxScalarFieldBase::m_ppnQuantizationValue("QuantizationValue", &xxScalarFieldBase::Class,
                                                                           XX_FIELD(xxScalarFieldBase, quantization_),
                                                                           xxPropertyBit::kQuantizationValue, 1.0);
const xxPropertyTemplate<int> xxScalarFieldBase::m_pptDisplayStyle("DisplayStyle", &xxScalarFieldBase::Class,
                                                                   XX_FIELD(xxScalarFieldBase, displayStyle_),
                                                                   xxPropertyBit::kDisplayStyle);
XX_IMPLEMENT_ABSTRACT_CLASS(xxScalarFieldBase, "ScalarFieldBase", xxFieldShape, 3, &xxScalarFieldBase::m_pptColor,
                            &xxScalarFieldBase::m_ppnQuantizationValue, &xxScalarFieldBase::m_pptDisplayStyle)
XX_IMPLEMENT_CLASS(xxFloatField, "FloatField", xxScalarFieldBase, 1)
XX_IMPLEMENT_CLASS(xxBoolField, "BoolField", xxScalarFieldBase, 1)

xxScalarFieldBase::xxScalarFieldBase() { CreateChild<xxColorMap>(); }

// The arguments are not used: both accessor factories give a fresh accessor over the current
// storage grid.
std::shared_ptr<xxFieldAccessor> xxScalarFieldBase::GetFieldAccessor(int, bool, bool, bool) { return MakeAccessor(); }

std::shared_ptr<xxFieldAccessor> xxScalarFieldBase::CreateFieldAccessor(int, int, bool, bool) { return MakeAccessor(); }

xxFieldIsoSurface& xxScalarFieldBase::CreateIsoSurfaceObjectByAbsIsoVal(double value) {
    auto& surface = CreateChild<xxFieldIsoSurface>();
    surface.SetIsoValue(value);
    // A new surface always starts with its normal unflipped.
    surface.SetFlipNormal(false);
    return surface;
}

xxColorMap* xxScalarFieldBase::GetColorMap() const {
    // The first colour map child wins; null when there is none.
    for (const auto& child : Children())
        if (auto* map = child->As<xxColorMap>()) return map;
    return nullptr;
}

void xxScalarFieldBase::Load(xxInput& in) {
    // Children are dropped first so the constructor's colour map does not sit beside the loaded
    // one; a document without a map still ends up with one.
    RemoveDescendents();
    xxFieldShape::Load(in);
    if (!GetColorMap()) CreateChild<xxColorMap>();
}

const xxScalarFieldBase::ValueStatistics& xxScalarFieldBase::Statistics() const {
    // Computed lazily and kept until ForgetStatistics or SetStatistics replaces it.
    if (!statisticsKnown_) SetStatistics(ComputeStatistics());
    return statistics_;
}

// ---- storage and accessor ------------------------------------------------------

namespace {

template <class V>
V Stored(double value);
template <>
float Stored<float>(double value) {
    return static_cast<float>(value);
}
template <>
std::uint8_t Stored<std::uint8_t>(double value) {
    // Any non-zero value, NaN included since NaN != 0 holds, is stored as 1.
    return value != 0.0 ? 1 : 0;
}

// Minimum, maximum and sum of the values that are not NaN.
struct Gathered {
    // Starting at the extremes lets the first value added replace both.
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    double sum = 0;
    std::uint64_t count = 0;

    void Add(double v) {
        if (std::isnan(v)) return;
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
        sum += v;
        ++count;
    }
    // A run of floats, eight at a time in vector registers: the sums in double, and no test per
    // value, as a comparison with NaN is false, so the minimum and maximum skip NaN by
    // themselves; a NaN in the sums sends the run through Add value by value.
    void AddFloats(const float* in, std::uint64_t n) {
        using Floats = float __attribute__((vector_size(16)));
        using Doubles = double __attribute__((vector_size(16)));
        constexpr float inf = std::numeric_limits<float>::infinity();
        Floats low = {inf, inf, inf, inf}, high = -low;
        // Four pairs of doubles: for each half of a block of eight, lanes 0-1 and lanes 2-3 are
        // widened and summed separately.
        Doubles sums[4] = {};
        std::uint64_t t = 0;
        // Only whole blocks of eight use vectors: n = 20 gives two blocks, and the last 4 values
        // go through the scalar loop below.
        for (; t + 8 <= n; t += 8) {
            Floats v[2];
            std::memcpy(v, in + t, sizeof v);
            for (int h = 0; h < 2; ++h) {
                low = v[h] < low ? v[h] : low;
                high = v[h] > high ? v[h] : high;
                sums[2 * h] += __builtin_convertvector(__builtin_shufflevector(v[h], v[h], 0, 1), Doubles);
                sums[2 * h + 1] += __builtin_convertvector(__builtin_shufflevector(v[h], v[h], 2, 3), Doubles);
            }
        }
        const Doubles both = (sums[0] + sums[1]) + (sums[2] + sums[3]);
        double total = both[0] + both[1];
        // With fewer than eight values the lanes still hold their infinities, which the tail
        // values then replace.
        float lowest = std::min({low[0], low[1], low[2], low[3]}), highest = std::max({high[0], high[1], high[2], high[3]});
        for (; t < n; ++t) {
            total += double(in[t]);
            lowest = in[t] < lowest ? in[t] : lowest;
            highest = in[t] > highest ? in[t] : highest;
        }
        // Nothing has been stored in the members yet, so the run can be redone value by value
        // without double counting; an infinity next to a minus infinity also sums to NaN and lands
        // here.
        if (std::isnan(total)) {
            for (t = 0; t < n; ++t) Add(double(in[t]));
            return;
        }
        if (!n) return;
        minimum = std::min(minimum, double(lowest));
        maximum = std::max(maximum, double(highest));
        sum += total;
        count += n;
    }
    // Blank points, n of them.
    void AddBlank(std::uint64_t n, double blank) {
        if (!n) return;
        minimum = std::min(minimum, blank);
        maximum = std::max(maximum, blank);
        // n points of one value at once: 4 blanks of 0 add 0 to the sum and 4 to the count.
        sum += blank * double(n);
        count += n;
    }
    xxScalarFieldBase::ValueStatistics Result() const {
        // No counted values gives default statistics rather than infinities and a division by
        // zero.
        if (!count) return {};
        return {minimum, maximum, sum / double(count)};
    }
};

}  // namespace

template <class V>
class xxFieldAccessorOf final : public xxFieldAccessor {
public:
    // The field's shape counter and point count are copied now, so a later change of grid is
    // caught by comparing them.
    xxFieldAccessorOf(xxScalarField<V>& field, const xxGridGeometry& grid)
        : xxFieldAccessor(grid), field_(field), shape_(field.shape_), points_(grid.NumPoints()) {}

    bool WriteAndAdvance(double value) override {
        // Past the end nothing is written; the return tells whether points remain.
        if (position_ >= points_) return false;
        V* values = Start(1);
        const V stored = Stored<V>(value);
        values[position_] = stored;
        if (gathering_) gathered_.Add(double(stored));
        return Advance(1);
    }

    bool WriteBlock(std::span<const float> block) override {
        if (position_ >= points_) return false;
        // The block is clamped to the points left: with 10 points, position 8 and a block of 5,
        // two values are written and false is returned.
        const std::uint64_t n = std::min<std::uint64_t>(block.size(), points_ - position_);
        if (!n) return true;
        // Start returns the array's base, so the write is offset to the current position.
        V* out = Start(n) + position_;
        const float* in = block.data();
        if constexpr (std::is_same_v<V, float>) {
            std::memcpy(out, in, static_cast<std::size_t>(n) * sizeof(float));
            if (gathering_) gathered_.AddFloats(in, n);
        } else {
            for (std::uint64_t t = 0; t < n; ++t) out[t] = Stored<V>(in[t]);
            if (gathering_)
                for (std::uint64_t t = 0; t < n; ++t) gathered_.Add(double(out[t]));
        }
        return Advance(n);
    }

    void WriteAt(int i, int j, int k, double value) override {
        if (!grid_.Contains(i, j, k)) return;
        CheckShape();
        // Asking for every point defines the whole array, filling unwritten points with zero, so a
        // random write never leaves gaps.
        V* values = field_.Values(points_, points_);
        values[grid_.LinearIndex(i, j, k)] = Stored<V>(value);
        // A point written out of sequence spoils any sequential run's statistics, so gathering
        // stops and the field's statistics are recomputed on demand.
        field_.gatherer_ = nullptr;
        gathering_ = false;
        field_.ForgetStatistics();
    }

    double ValueAt(int i, int j, int k) const override {
        // A blank is returned for a point outside the grid, for a grid changed since the accessor
        // was made, and for a point not yet written.
        if (!grid_.Contains(i, j, k) || field_.shape_ != shape_ || field_.size_ != points_) return GetBlankValue();
        const std::size_t at = grid_.LinearIndex(i, j, k);
        return at < field_.defined_ ? double(field_.values_[at]) : GetBlankValue();
    }

private:
    void CheckShape() const {
        if (field_.shape_ != shape_)
            throw Cfx::CfxResult(E_UNEXPECTED, "The field's grid changed while its accessor was in use");
    }
    // The values, ready for n sequential writes from the current point.
    V* Start(std::uint64_t n) {
        CheckShape();
        // Writing from point 0 starts a fresh run that claims the field's gatherer slot; a run
        // that finds the slot taken or cleared by another writer stops gathering, since its values
        // no longer describe the whole field.
        if (position_ == 0) {
            gathering_ = true;
            gathered_ = {};
            field_.gatherer_ = this;
        } else if (field_.gatherer_ != this) {
            gathering_ = false;
        }
        // Points between the highest defined one and the current position are zero-filled; then
        // the n points about to be written count as defined.
        V* values = field_.Values(points_, position_);
        field_.defined_ = std::max(field_.defined_, position_ + n);
        return values;
    }
    bool Advance(std::uint64_t n) {
        position_ += n;
        // Mid-run the field's statistics are forgotten, because the values are still changing.
        if (position_ < points_) {
            field_.ForgetStatistics();
            return true;
        }
        // A run that gathered every point without interruption hands over its statistics, saving a
        // rescan; otherwise they are recomputed when asked for.
        if (gathering_ && field_.gatherer_ == this) field_.SetStatistics(gathered_.Result());
        else field_.ForgetStatistics();
        gathering_ = false;
        field_.gatherer_ = nullptr;
        return false;
    }

    xxScalarField<V>& field_;
    std::uint64_t shape_;
    std::uint64_t points_;
    bool gathering_ = false;
    Gathered gathered_;
};

template <class V>
void xxScalarField<V>::ClearValues() {
    values_.reset();
    size_ = defined_ = 0;
    gatherer_ = nullptr;
    // Empty statistics are set as known, so no scan runs over an array that is gone.
    SetStatistics({});
}

template <class V>
void xxScalarField<V>::OnStorageChanged(bool sameShape) {
    // Only the counts decide the shape; with the same counts the values stay valid.
    if (sameShape) return;
    // Bumping the counter makes existing accessors refuse writes and read blanks.
    ++shape_;
    gatherer_ = nullptr;
    defined_ = 0;
    const xxGridGeometry grid = GetStorageGrid();
    // The buffer is kept when the point count is unchanged: 4x5x6 becoming 6x5x4 keeps the 120
    // slots but marks them all undefined.
    if (size_ != grid.NumPoints()) {
        values_.reset();
        size_ = 0;
    }
    SetStatistics({});
}

template <class V>
V* xxScalarField<V>::Values(std::uint64_t points, std::uint64_t upTo) {
    if (size_ != points) {
        // Reset before allocating, so a failed allocation leaves no array and a size of zero.
        values_.reset();
        size_ = defined_ = 0;
        values_ = std::make_unique_for_overwrite<V[]>(static_cast<std::size_t>(points));
        size_ = points;
    }
    if (defined_ < upTo) {
        // Keeps the rule that every index below defined_ holds a written value or zero, since the
        // allocation above leaves memory uninitialised.
        std::fill(values_.get() + defined_, values_.get() + upTo, Stored<V>(0.0));
        defined_ = upTo;
    }
    return values_.get();
}

template <class V>
std::shared_ptr<xxFieldAccessor> xxScalarField<V>::MakeAccessor() {
    // The accessor is bound to the grid as it is at this moment.
    return std::make_shared<xxFieldAccessorOf<V>>(*this, GetStorageGrid());
}

template <class V>
xxScalarFieldBase::ValueStatistics xxScalarField<V>::ComputeStatistics() const {
    Gathered gathered;
    if (!values_) return gathered.Result();
    for (std::uint64_t i = 0; i < defined_; ++i) gathered.Add(double(values_[i]));
    // Points never written count as zeros: 10 points of which 6 are defined and sum to 12 give a
    // mean of 1.2 and a minimum of at most 0.
    gathered.AddBlank(size_ - defined_, 0.0);
    return gathered.Result();
}

// Explicit instantiations for the two value types, whose member templates are defined only in this
// file.
template class xxScalarField<float>;
template class xxScalarField<std::uint8_t>;
