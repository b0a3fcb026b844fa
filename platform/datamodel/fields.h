// Fields: values on a regular grid of points in a box (densities, potentials, masks), with the
// colour map that shows them. A field's grid and display values are properties that documents
// keep; its values are frame content that a loader fills in (datamodel/self_loading.h), never
// saved.
//
// Point (i, j, k) of a grid of nx x ny x nz points over the box (origin, A, B, C) lies at
// origin + i A / e(nx) + j B / e(ny) + k C / e(nz) with e(n) = max(n - 1, 1). Values are held
// and written with the third index varying fastest: linear index (i ny + j) nz + k.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "datamodel/geometry.h"
#include "datamodel/self_loading.h"

// A box: an origin and three edge vectors.
class xxRegionSimpleInfo {
public:
    xxRegionSimpleInfo() = default;
    xxRegionSimpleInfo(const xxPoint3d& origin, const xxPoint3d& a, const xxPoint3d& b, const xxPoint3d& c)
        : origin_(origin), edges_{a, b, c} {}

    const xxPoint3d& Origin() const { return origin_; }
    // Edge 1, 2 or 3 (A, B, C).
    const xxPoint3d& Edge(int axis) const { return edges_[Slot(axis)]; }
    // |A . (B x C)|.
    double Volume() const;
    // Fractional coordinates of the box (0 to 1 along each edge) to model coordinates.
    xxTransformMatrix FractionalToModel() const;

    // 0, 1, 2 for axes 1, 2, 3; throws Cfx::CfxResult E_INVALIDARG for another axis.
    static std::size_t Slot(int axis);

private:
    xxPoint3d origin_;
    std::array<xxPoint3d, 3> edges_{};
};

// A box with a grid of points: the one grid geometry behind both ways a field's storage region
// is given.
class xxGridGeometry {
public:
    xxGridGeometry() = default;  // no points
    // Throws Cfx::CfxResult E_INVALIDARG for a count below 1 or a grid of more points than the
    // process could hold.
    xxGridGeometry(const xxRegionSimpleInfo& region, int nx, int ny, int nz);

    const xxRegionSimpleInfo& Region() const { return region_; }
    // Points along axis 1, 2 or 3.
    int Count(int axis) const { return counts_[xxRegionSimpleInfo::Slot(axis)]; }
    std::uint64_t NumPoints() const {
        return std::uint64_t(counts_[0]) * std::uint64_t(counts_[1]) * std::uint64_t(counts_[2]);
    }
    // 3 for a grid with points, 0 for none.
    int NumDimensions() const { return NumPoints() ? 3 : 0; }
    // |edge| / e(n) along the axis.
    double Spacing(int axis) const;
    // The edge along the axis as a unit vector (zero for an edge of length 0).
    xxPoint3d AxisVector(int axis) const;

    bool Contains(int i, int j, int k) const {
        return i >= 0 && j >= 0 && k >= 0 && i < counts_[0] && j < counts_[1] && k < counts_[2];
    }
    // The place of (i, j, k) in value order; the point must lie in the grid.
    std::size_t LinearIndex(int i, int j, int k) const {
        return (std::size_t(i) * std::size_t(counts_[1]) + std::size_t(j)) * std::size_t(counts_[2]) + std::size_t(k);
    }

    // Grid indices (fractional ones between points) to model coordinates.
    xxTransformMatrix IndexToModel() const;
    // Model coordinates to grid indices; throws Cfx::CfxResult E_INVALIDARG for a flat box.
    xxTransformMatrix ModelToIndex() const;
    // Fractional coordinates of the box to grid indices (1 is index e(n) along each axis).
    xxTransformMatrix FractionalToIndex() const;

    friend bool operator==(const xxGridGeometry& a, const xxGridGeometry& b) {
        return a.counts_ == b.counts_ && a.region_.Origin() == b.region_.Origin() && a.region_.Edge(1) == b.region_.Edge(1) &&
               a.region_.Edge(2) == b.region_.Edge(2) && a.region_.Edge(3) == b.region_.Edge(3);
    }

private:
    xxRegionSimpleInfo region_;
    std::array<int, 3> counts_{0, 0, 0};
};

// A storage region as the field takes it.
class xxDiscretizedBoundedSimpleInfo {
public:
    virtual ~xxDiscretizedBoundedSimpleInfo() = default;
    const xxGridGeometry& Grid() const { return grid_; }

protected:
    explicit xxDiscretizedBoundedSimpleInfo(const xxGridGeometry& grid) : grid_(grid) {}
    xxDiscretizedBoundedSimpleInfo(const xxDiscretizedBoundedSimpleInfo&) = default;
    xxDiscretizedBoundedSimpleInfo& operator=(const xxDiscretizedBoundedSimpleInfo&) = default;

private:
    xxGridGeometry grid_;
};

// A storage region from the box and the counts at once.
class xxDiscretizedBoundedSimpleImpl final : public xxDiscretizedBoundedSimpleInfo {
public:
    xxDiscretizedBoundedSimpleImpl(const xxPoint3d& origin, const xxPoint3d& a, const xxPoint3d& b, const xxPoint3d& c,
                                   int nx, int ny, int nz)
        : xxDiscretizedBoundedSimpleInfo(xxGridGeometry(xxRegionSimpleInfo(origin, a, b, c), nx, ny, nz)) {}
};

// A storage region from a box made before and the counts.
class xxRootVoxelInfo final : public xxDiscretizedBoundedSimpleInfo {
public:
    xxRootVoxelInfo(const xxRegionSimpleInfo& region, int nx, int ny, int nz)
        : xxDiscretizedBoundedSimpleInfo(xxGridGeometry(region, nx, ny, nz)) {}
};

// Reads and writes a field's values. Sequential writes go in value order from the first point;
// the accessor belongs to one field and must not outlive it.
class xxFieldAccessor {
public:
    virtual ~xxFieldAccessor() = default;

    // The value of a point nothing was written to; clearing a field writes it everywhere.
    double GetBlankValue() const { return 0.0; }
    // Back to the first point.
    void First() { position_ = 0; }
    // The point the next sequential write goes to (NumPoints() once past the last).
    std::uint64_t Position() const { return position_; }
    // Writes value at the current point and moves on: false once the last point is written
    // (nothing is written when the accessor is already past it).
    virtual bool WriteAndAdvance(double value) = 0;
    // Writes the values from the current point on and moves past them: one store per value.
    // Values beyond the last point are not written; false once the last point is written.
    virtual bool WriteBlock(std::span<const float> values) = 0;
    // Writes value at (i, j, k); a point outside the grid writes nothing.
    virtual void WriteAt(int i, int j, int k, double value) = 0;
    // The value at (i, j, k); the blank value outside the grid and where nothing was written.
    virtual double ValueAt(int i, int j, int k) const = 0;

    const xxRegionSimpleInfo& Region() const { return grid_.Region(); }
    const xxGridGeometry& Grid() const { return grid_; }
    // Fractional coordinates of the region to grid indices of the accessor's grid.
    xxTransformMatrix FractionalToIndex() const { return grid_.FractionalToIndex(); }

protected:
    explicit xxFieldAccessor(const xxGridGeometry& grid) : grid_(grid) {}
    xxGridGeometry grid_;
    std::uint64_t position_ = 0;
};

// The colour map of a scalar field: GetSizeMap() entries spread over the value range, each of
// which may be excluded from display.
class xxColorMap : public xxObject {
    XX_DECLARE_CLASS(xxColorMap)
public:
    xxColorMap() = default;
    static const xxPropertyTemplate<double> m_pptMinValue;
    static const xxPropertyTemplate<double> m_pptMaxValue;
    static const xxPropertyTemplate<bool> m_pptCropLow;
    static const xxPropertyTemplate<bool> m_pptCropHigh;
    // One "0" or "1" per entry, "1" excluded; entries past the text's end are not excluded.
    static const xxCheckedPropertyTemplate<std::string> m_pptExclusions;

    static constexpr int kSizeMap = 256;
    int GetSizeMap() const { return kSizeMap; }
    double GetMinValue() const { return m_pptMinValue.GetValue(*this); }
    void SetMinValue(double value) { m_pptMinValue.SetValue(*this, value); }
    double GetMaxValue() const { return m_pptMaxValue.GetValue(*this); }
    void SetMaxValue(double value) { m_pptMaxValue.SetValue(*this, value); }
    // Whether values below the minimum (above the maximum) are left out rather than shown in
    // the end colour.
    bool GetCropLow() const { return m_pptCropLow.GetValue(*this); }
    void SetCropLow(bool crop) { m_pptCropLow.SetValue(*this, crop); }
    bool GetCropHigh() const { return m_pptCropHigh.GetValue(*this); }
    void SetCropHigh(bool crop) { m_pptCropHigh.SetValue(*this, crop); }
    // An index outside 0 ... GetSizeMap() - 1 is ignored.
    void SetExclusion(int index, bool excluded);
    bool IsExcluded(int index) const;

private:
    double minValue_ = 0.0;
    double maxValue_ = 1.0;
    bool cropLow_ = false;
    bool cropHigh_ = false;
    std::string exclusions_;
};

// An iso-surface of a scalar field (a child of the field): the value it is drawn at and whether
// its normals point the other way.
class xxFieldIsoSurface : public xxObject {
    XX_DECLARE_CLASS(xxFieldIsoSurface)
public:
    xxFieldIsoSurface() = default;
    static const xxPropertyTemplate<double> m_pptIsoValue;
    static const xxPropertyTemplate<bool> m_pptFlipNormal;

    double GetIsoValue() const { return m_pptIsoValue.GetValue(*this); }
    void SetIsoValue(double value) { m_pptIsoValue.SetValue(*this, value); }
    bool GetFlipNormal() const { return m_pptFlipNormal.GetValue(*this); }
    void SetFlipNormal(bool flip) { m_pptFlipNormal.SetValue(*this, flip); }

private:
    double isoValue_ = 0.0;
    bool flipNormal_ = false;
};

// Anything with a storage region.
class xxFieldShape : public xxSelfLoadingObject {
    XX_DECLARE_CLASS(xxFieldShape)
public:
    static const xxPropertyTemplate<xxPoint3d> m_pptGridOrigin;
    static const xxPropertyTemplate<xxPoint3d> m_pptGridVectorA;
    static const xxPropertyTemplate<xxPoint3d> m_pptGridVectorB;
    static const xxPropertyTemplate<xxPoint3d> m_pptGridVectorC;
    static const xxCheckedPropertyTemplate<int> m_pptGridCountA;
    static const xxCheckedPropertyTemplate<int> m_pptGridCountB;
    static const xxCheckedPropertyTemplate<int> m_pptGridCountC;

    // Gives the field the region's grid. dimensions is the storage's number of dimensions:
    // 3, anything else throws Cfx::CfxResult E_INVALIDARG.
    void SetStorageRegion(const xxDiscretizedBoundedSimpleInfo& region, int dimensions);
    // The grid of the storage (no points before a region is set). Throws Cfx::CfxResult
    // E_INVALIDARG for a grid read from a document that no process could hold.
    xxGridGeometry GetStorageGrid() const;

protected:
    xxFieldShape() = default;
    // The grid changed from old to the current one.
    // The grid was given anew; sameShape when its counts did not change.
    virtual void OnStorageChanged(bool sameShape) { (void)sameShape; }

private:
    xxPoint3d origin_;
    xxPoint3d edges_[3];
    int counts_[3] = {0, 0, 0};
};

// A field of one number per point. The value type is the storage's (xxScalarField<V>); this
// interface speaks doubles.
class xxScalarFieldBase : public xxFieldShape {
    XX_DECLARE_CLASS(xxScalarFieldBase)
public:
    static const xxPropertyTemplate<xxColor> m_pptColor;
    static const xxPropertyTemplate<double> m_ppnQuantizationValue;
    static const xxPropertyTemplate<int> m_pptDisplayStyle;

    const xxColor& GetColor() const { return m_pptColor.GetValue(*this); }
    void SetColor(const xxColor& color) { m_pptColor.SetValue(*this, color); }
    double GetQuantizationValue() const { return m_ppnQuantizationValue.GetValue(*this); }
    void SetQuantizationValue(double value) { m_ppnQuantizationValue.SetValue(*this, value); }
    // How viewers draw the field (0 by default; masks use 1).
    int GetDisplayStyle() const { return m_pptDisplayStyle.GetValue(*this); }
    void SetDisplayStyle(int style) { m_pptDisplayStyle.SetValue(*this, style); }
    // Adds an iso-surface child drawn at value, its normals not flipped.
    xxFieldIsoSurface& CreateIsoSurfaceObjectByAbsIsoVal(double value);

    // The accessor of the values, at the first point. mode and the flags are accepted and
    // change nothing (the loaders pass 0 or 3 and true, false, false).
    std::shared_ptr<xxFieldAccessor> GetFieldAccessor(int mode, bool flag1, bool flag2, bool flag3);
    // The same through the request the mask generation makes (0, 0, true, false).
    std::shared_ptr<xxFieldAccessor> CreateFieldAccessor(int mode, int flags, bool flag1, bool flag2);

    // Drops the values and frees their memory: every point reads as the blank value.
    virtual void ClearValues() = 0;
    // Whether the field holds values (they are allocated at the first write).
    virtual bool HasValues() const = 0;

    // Over the values that are not NaN; 0.0 for a field without values. Gathered as sequential
    // and block writes go, counted again after writes at (i, j, k).
    double GetFieldValuesMinimum() const { return Statistics().minimum; }
    double GetFieldValuesMean() const { return Statistics().mean; }
    double GetFieldValuesMaximum() const { return Statistics().maximum; }

    // The first colour-map child (each field is created with one); null when it has none.
    xxColorMap* GetColorMap() const;

    // A document gives the colour map the field had: the one made at creation goes.
    void Load(xxInput& in) override;

    struct ValueStatistics {
        double minimum = 0, maximum = 0, mean = 0;
    };

protected:
    xxScalarFieldBase();
    virtual std::shared_ptr<xxFieldAccessor> MakeAccessor() = 0;
    virtual ValueStatistics ComputeStatistics() const = 0;
    const ValueStatistics& Statistics() const;
    // What sequential writes gathered, or nothing (computed again when asked).
    void SetStatistics(const ValueStatistics& statistics) const { statistics_ = statistics, statisticsKnown_ = true; }
    void ForgetStatistics() const { statisticsKnown_ = false; }

private:
    xxColor color_;
    double quantization_ = 1.0;
    int displayStyle_ = 0;
    mutable ValueStatistics statistics_;
    mutable bool statisticsKnown_ = true;
};

template <class V>
class xxFieldAccessorOf;

// The storage of a field of values of type V, allocated exactly once per grid size at the first
// write, never zero-filled; the points no write has reached read as the blank value.
template <class V>
class xxScalarField : public xxScalarFieldBase {
public:
    void ClearValues() override;
    bool HasValues() const override { return values_ != nullptr; }

protected:
    xxScalarField() = default;
    std::shared_ptr<xxFieldAccessor> MakeAccessor() override;
    ValueStatistics ComputeStatistics() const override;
    void OnStorageChanged(bool sameShape) override;

private:
    friend class xxFieldAccessorOf<V>;
    // Room for the grid's points, made at the first write (std::bad_alloc when it cannot be had);
    // the points from defined_ on up to `upTo` get the blank value.
    V* Values(std::uint64_t points, std::uint64_t upTo);

    std::unique_ptr<V[]> values_;
    std::uint64_t size_ = 0;     // values_ holds this many
    std::uint64_t defined_ = 0;  // the first this many were written; the others read blank
    std::uint64_t shape_ = 0;    // counts grid changes: an accessor of an older grid refuses to write
    const void* gatherer_ = nullptr;  // the accessor whose sequential pass gathers statistics
};

// 32-bit floats.
class xxFloatField : public xxScalarField<float> {
    XX_DECLARE_CLASS(xxFloatField)
public:
    xxFloatField() = default;
};

// A byte per point: a written 0.0 stores 0 and any other value (NaN too) 1; values read back as
// 0.0 or 1.0, so the mean is the fraction of points that are 1.
class xxBoolField : public xxScalarField<std::uint8_t> {
    XX_DECLARE_CLASS(xxBoolField)
public:
    xxBoolField() = default;
};

extern template class xxScalarField<float>;
extern template class xxScalarField<std::uint8_t>;
