// What the mesoscale import components share: their frames (an import whose Export is not
// implemented, and a component that is at once the object loader registered under its name),
// how each family reaches the document's tree, the name of an object read from a file, the
// set-up of a grid field and the reading of a grid's values through the field's accessor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

#include "datamodel/fields.h"
#include "datamodel/graphics.h"
#include "datamodel/object_loader.h"
#include "frame/component_frame.h"
#include "frame/loader_registration.h"

namespace cartovane {

// The export of a component that only imports: E_NOTIMPL whatever it is given, null arguments
// included, without the catch ladder (nothing in it can throw).
inline HRESULT ExportNotImplemented(ISBStream*, ISBDocumentRoot*, const VARIANT&) noexcept { return E_NOTIMPL; }

// The frame of a mesoscale import component: Frame with an Export that is not implemented.
template <class Frame>
class MesoImportFrame : public Frame {
public:
    HRESULT Export(ISBStream* stream, ISBDocumentRoot* document, const VARIANT& args) final {
        return ExportNotImplemented(stream, document, args);
    }
};

// A component that is also the object loader registered under its name (T declares
// `static const LoaderRegistration<T> registration` and its Import and Load). It lives in the
// framework's pool whichever way it is made: by the class factory (CreateInstance, released
// through its COM count) or by the data model through the registry (CreateClassInstance, which
// hands out its class-instance part and is deleted through it, without a COM reference).
// The pool's allocation and release are RegisteredLoader's, one pair for both ways. Frame is
// the component frame: by default an import whose Export is not implemented.
template <class T, class Frame = MesoImportFrame<ImporterExporterFrame>>
class MesoLoaderComponent : public Frame, public RegisteredLoader<T, xxObjectLoader> {
public:
    static HRESULT CreateInstance(CCfxUnknown** out) { return CreateInPool<T>(out); }

protected:
    MesoLoaderComponent() = default;
};

// ---- the document's tree, by component family ----
// A null document: the DPD components throw E_INVALIDARG, the Plurion collection and run
// components E_POINTER, both as bare HRESULTs; the mask component meets it as the null
// dereference of its document. Then each asks for the document's direct interface (its failure
// is the query's) and its tree; a document that gives none fails with E_UNEXPECTED "Can't
// obtain the TreeRoot from Model3dDocumentDIRECT.".
xxTreeRoot& DpdTreeRoot(ISBDocumentRoot* document);
xxTreeRoot& PlurionTreeRoot(ISBDocumentRoot* document);
xxTreeRoot& MaskTreeRoot(ISBDocumentRoot* document);

// ---- names and colours ----
// The name of an object read from the stream: the stream's file path without its directory and
// the extension of its last component; empty for a null stream or one with no file behind it.
std::string ObjectNameOf(ISBStream* stream);
// The colour of the named bead type in a mesoscale document (xxMesoTreeRoot::FindBeadType);
// nothing for an empty name or a tree that is not a mesoscale root.
std::optional<xxColor> BeadTypeColor(xxTreeRoot& tree, std::string_view beadType);

// ---- grid fields ----
// The field class by name through the registry, as an xxScalarFieldBase. A class that is not
// registered raises E_UNEXPECTED classMissing (createFailed when that is empty); one that creates
// no scalar field raises E_UNEXPECTED createFailed.
std::unique_ptr<xxScalarFieldBase> CreateGridField(std::string_view className, std::string_view createFailed,
                                                   std::string_view classMissing = {});

struct GridCounts {
    int nx = 0, ny = 0, nz = 0;
};
// e(n), the number of spacings an edge spans: n - 1 (DPD grids) or max(n - 1, 1) (Plurion grids
// and masks).
enum class EdgeFactor { CountLessOne, AtLeastOne };
// Whether spacing * e(n) is formed in single or double precision.
enum class EdgePrecision { Single, Double };
// The region presented to the field: the discretized region itself, or a simple region wrapped
// in the root's voxel information.
enum class GridRegion { Discretized, RootVoxel };

// Gives the field its grid: origin at the origin, edges along i, j, k of spacing * e(n).
void SetFieldGrid(xxFieldShape& field, GridCounts counts, double spacing, EdgeFactor factor,
                  EdgePrecision precision, GridRegion region);

// The import of a grid file: a field made by CreateGridField("FloatField", "Unable to create a
// FloatField.", classMissing), named after the stream's file, given its look from that name
// (look), filled by loader's Load from the stream, then attached to tree (not when Load threw).
void ImportGridFile(xxTreeRoot& tree, ISBStream* stream, xxObjectLoader& loader, std::string_view classMissing,
                    const std::function<void(xxScalarFieldBase& field, const std::string& name)>& look);
// What a grid loader's Load reads: the target as a scalar field and the source as a stream. Null
// for a target that is no scalar field, or a source that is no stream; a null source clears the
// field and gives null.
xxScalarFieldBase* GridLoadTarget(IUnknown* source, xxObject* target, CfxComPtr<ISBStream>& stream);

// Refuses a run's grid before any field takes it: E_UNEXPECTED spacingMessage for a spacing not
// above 0.0 or one that makes an edge infinite in the given precision, and E_INVALIDARG when the
// grid has more points than a field can hold.
void CheckRunGrid(GridCounts counts, double spacing, EdgeFactor factor, EdgePrecision precision,
                  std::string_view spacingMessage);

// Gives the field its grid (edges in double precision, the root's voxel information) and reads
// its nx * ny * nz values from in, the stream's text after its first line, with ReadGridValues.
// A grid the stream's bytes could not hold (every value takes a character and all but the last
// a separator) is refused before the field takes memory for it; the grid and any value missing
// or not a number raise E_UNEXPECTED "The grid of %1 x %2 x %3 points needs %4 values; value %5
// is missing or is not a number." (after the points not read got the blank value).
void LoadGridText(xxScalarFieldBase& field, ISBStream& stream, std::streambuf& in, GridCounts counts,
                  double spacing, EdgeFactor factor, int mode);

// Reads the field's values from in, in the accessor's order (third index fastest), in blocks
// through the grid-value scanner, asking for the accessor with mode (flags true, false, false).
// Reading stops after the last point, at the first text that is not a number or at the end of
// the input; the points not read then hold the accessor's blank value. Returns how many values
// were read.
std::uint64_t ReadGridValues(xxScalarFieldBase& field, std::streambuf& in, int mode);
// How many values in holds, up to limit, read as ReadGridValues reads them but kept nowhere: the
// index of the first missing value of a grid the input is too short for.
std::uint64_t CountGridValues(std::streambuf& in, std::uint64_t limit);

}  // namespace cartovane
