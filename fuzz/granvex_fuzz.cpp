// Both Granvex layouts through CGranvexParser::Parse, from a memory stream, with and without the
// directory; then the update of a field named after each section and of inclusions. What parses
// is written again by the writers and must parse to the same grid, names, values and inclusions.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "datamodel/fields.h"
#include "datamodel/meso.h"
#include "granvex/granvex.h"
#include "host/streams.h"

namespace {

using namespace GranvexParserUtils;

void Check(bool condition) {
    if (!condition) std::abort();
}

bool SameInclusions(const std::vector<GranvexInclusion>& a, const std::vector<GranvexInclusion>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z || a[i].radius != b[i].radius)
            return false;
    return true;
}

GranvexParseInfo ParseBytes(const std::string& bytes, bool withDirectory) {
    CfxComPtr<ISBStream> stream = host::CreateMemoryStream(std::vector<char>(bytes.begin(), bytes.end()));
    return CGranvexParser::Parse(stream.Get(), withDirectory);
}

std::vector<float> ValuesOf(xxScalarFieldBase& field) {
    const xxGridGeometry grid = field.GetStorageGrid();
    const auto accessor = field.GetFieldAccessor(0, true, false, false);
    std::vector<float> values;
    for (int i = 0; i < grid.Count(1); ++i)
        for (int j = 0; j < grid.Count(2); ++j)
            for (int k = 0; k < grid.Count(3); ++k) values.push_back(static_cast<float>(accessor->ValueAt(i, j, k)));
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    GranvexParseInfo info;
    try {
        info = ParseBytes(bytes, true);
    } catch (const Cfx::CfxResult& r) {
        Check(r.Hr() == E_UNEXPECTED);
        return 0;
    }
    const GranvexParseInfo bare = ParseBytes(bytes, false);  // the same file parses without the directory
    Check(SameInclusions(info.inclusions, bare.inclusions) && !bare.stream);
    Check(info.grid.nx >= 1 && info.grid.ny >= 1 && info.grid.nz >= 1 && info.grid.spacing > 0);

    std::vector<GranvexInclusion> moved = info.inclusions;
    xxMesoTreeRoot root;
    std::vector<xxMesoSolidInclusion*> inclusions = CGranvexSolidInclusionLoader::Create(info, &root);
    CGranvexSolidInclusionLoader::Update(info, inclusions);

    if (info.layout == GranvexLayout::Parameters) {
        Check(!info.stream && info.grid.Points() > 0);
        std::vector<std::string> names;
        for (const GranvexField& field : info.fields) names.push_back(field.name);
        std::ostringstream again;
        CGranvexWriter::WriteParameters(again, {info.name, info.grid, names, info.inclusions});
        const GranvexParseInfo reread = ParseBytes(again.str(), true);
        Check(reread.grid.nx == info.grid.nx && reread.grid.ny == info.grid.ny && reread.grid.nz == info.grid.nz &&
              reread.grid.spacing == info.grid.spacing && reread.fields.size() == info.fields.size());
        for (std::size_t i = 0; i < names.size(); ++i) Check(reread.fields[i].name == names[i]);
        Check(SameInclusions(reread.inclusions, info.inclusions));
        return 0;
    }

    // Every section fits in the file: each field takes its values, then the frame is written again.
    Check(info.grid.Points() * 4 * info.fields.size() <= size);
    std::vector<std::vector<float>> values;
    for (const GranvexField& entry : info.fields) {
        xxFloatField field;
        field.SetName(entry.name);
        CGranvexFieldLoader::Update(info, &field);
        values.push_back(ValuesOf(field));
        Check(values.back().size() == info.grid.Points());
    }
    xxFloatField missing;
    missing.SetName(std::string(300, 'x'));  // no section has a name this long
    CGranvexFieldLoader::Update(info, &missing);
    Check(!missing.HasValues());

    std::vector<CGranvexWriter::FrameField> sections;
    for (std::size_t i = 0; i < values.size(); ++i) sections.push_back({info.fields[i].name, values[i]});
    std::ostringstream again;
    CGranvexWriter::WriteFrame(again, info.step, info.grid, sections, info.inclusions);
    const GranvexParseInfo reread = ParseBytes(again.str(), true);
    Check(reread.step == info.step && reread.fields.size() == info.fields.size());
    Check(SameInclusions(reread.inclusions, info.inclusions));
    for (std::size_t i = 0; i < values.size(); ++i) {
        xxFloatField field;
        field.SetName(info.fields[i].name);
        CGranvexFieldLoader::Update(reread, &field);
        const std::vector<float> back = ValuesOf(field);
        // NaN values compare by their bits: a written value reads back as it was stored.
        Check(back.size() == values[i].size() &&
              std::memcmp(back.data(), values[i].data(), back.size() * sizeof(float)) == 0);
    }
    return 0;
}
