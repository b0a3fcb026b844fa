// Granvex runs in this project's own layouts (docs/formats/granvex.md): a text parameter file
// that names the run's grid, its fields and its solid inclusions, and one little-endian binary
// frame file per saved step with the values of each field and where each inclusion is.
//
// CGranvexParser tells the two layouts apart by their first bytes and reads either into a
// GranvexParseInfo; the two loaders make the document's fields and inclusions from one and fill
// them from a frame's; CGranvexWriter writes both layouts. Every failure is a Cfx::CfxResult:
// E_UNEXPECTED with the reason for a file that breaks its layout, the host's result for a
// stream that fails.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cfx/cfx.h"
#include "host/stream.h"

class xxObject;
class xxScalarFieldBase;
class xxMesoSolidInclusion;

namespace GranvexParserUtils {

enum class GranvexLayout { Parameters, Frame };

// nx x ny x nz points (each at least 1) at spacing s along the axes from the origin.
struct GranvexGrid {
    int nx = 0, ny = 0, nz = 0;
    double spacing = 0.0;
    std::uint64_t Points() const { return std::uint64_t(nx) * std::uint64_t(ny) * std::uint64_t(nz); }
};

// A field of the run. In a frame's directory valuesAt is where its Points() floats start in the
// frame file; 0 in a parameter file.
struct GranvexField {
    std::string name;
    std::uint64_t valuesAt = 0;
};

struct GranvexInclusion {
    int id = 0;
    double x = 0.0, y = 0.0, z = 0.0;
    double radius = 0.0;
};

struct GranvexParseInfo {
    GranvexLayout layout = GranvexLayout::Parameters;
    std::string name;  // the parameter file's name item (informational)
    int step = 0;      // the frame's step field (informational)
    GranvexGrid grid;
    // A parameter file's fields, or a frame's directory when it was asked for.
    std::vector<GranvexField> fields;
    std::vector<GranvexInclusion> inclusions;
    // The frame file the directory's offsets point into; null otherwise.
    CfxComPtr<ISBStream> stream;
};

// What the layouts refuse in a grid, a field name and an inclusion: the reason, or null.
const char* GridProblem(const GranvexGrid& grid);
const char* FieldNameProblem(std::string_view name);
const char* InclusionProblem(const GranvexInclusion& inclusion);

}  // namespace GranvexParserUtils

class CGranvexParser {
public:
    // Reads a Granvex file from the stream's start, switching the stream to binary mode first.
    // withDirectory: a frame's field names and value offsets are kept with a reference to the
    // stream (the values are not read); without, only a frame's grid and inclusions are read.
    // A parameter file is read whole either way. E_UNEXPECTED "Not a Granvex file." for other
    // bytes, "Granvex file, line %1: %2." for a parameter file and "Granvex frame file: %1."
    // for a frame file that breaks its layout; E_POINTER for a null stream.
    static GranvexParserUtils::GranvexParseInfo Parse(ISBStream* stream, bool withDirectory);
};

class CGranvexFieldLoader {
public:
    // A FloatField below parent for each field of info, in file order, whose name contains one
    // of the requested texts (case-sensitive): named as the field, with info's grid (origin 0,
    // edges s * max(n - 1, 1)), the key "%RootName%.%TimeStep%.Granvex_bin" and the loader
    // "Granvex_Loader". The two paths are accepted and not used. E_INVALIDARG for a parent that
    // holds no children.
    static std::vector<xxScalarFieldBase*> Create(const GranvexParserUtils::GranvexParseInfo& info,
                                                  const std::vector<std::string>& requested, std::string streamPath,
                                                  std::string documentPath, xxObject* parent);
    // With a frame's directory: the field takes the frame's grid and the values of the section
    // of its name; without such a section it is cleared and keeps its grid. Values that end
    // early throw. Any other info changes nothing.
    static void Update(const GranvexParserUtils::GranvexParseInfo& info, xxScalarFieldBase* field);
};

class CGranvexSolidInclusionLoader {
public:
    // An inclusion below parent for each of info's, named "Inclusion <id>". E_INVALIDARG for a
    // parent that holds no children.
    static std::vector<xxMesoSolidInclusion*> Create(const GranvexParserUtils::GranvexParseInfo& info,
                                                     xxObject* parent);
    // Each listed inclusion whose id info holds takes that record's centre and radius (the first
    // record of an id); the others stay as they are.
    static void Update(const GranvexParserUtils::GranvexParseInfo& info,
                       const std::vector<xxMesoSolidInclusion*>& inclusions);
};

class CGranvexWriter {
public:
    struct Parameters {
        std::string name;
        GranvexParserUtils::GranvexGrid grid;
        std::vector<std::string> fields;
        std::vector<GranvexParserUtils::GranvexInclusion> inclusions;
    };
    struct FrameField {
        std::string_view name;
        std::span<const float> values;  // grid.Points() of them, third index fastest
    };

    // A parameter file of LF lines. E_INVALIDARG, before anything is written, for what the
    // reader would refuse (a name with a line break included).
    static void WriteParameters(std::ostream& out, const Parameters& parameters);
    // A frame file. E_INVALIDARG, before anything is written, for what the reader would refuse
    // and for a file that would pass 4294967295 bytes.
    static void WriteFrame(std::ostream& out, int step, const GranvexParserUtils::GranvexGrid& grid,
                           std::span<const FrameField> fields,
                           std::span<const GranvexParserUtils::GranvexInclusion> inclusions);
};
