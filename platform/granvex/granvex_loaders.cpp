/*
 * Builds document objects from a parsed Granvex file and refreshes them from a frame. The two
 * Create methods add xxFloatField children for requested field names and xxMesoSolidInclusion
 * children for inclusion records, both under a parent that must be an xxTreeNode. The field Update
 * seeks the frame stream kept in GranvexParseInfo to a field's value offset and streams its floats
 * into the field. The inclusion Update copies centres and radii by id. Field Update does nothing
 * unless info came from a frame parsed with withDirectory, the only path that sets info.stream and
 * the value offsets.
 */
#include <algorithm>
#include <memory>

#include "base/byte_swap.h"
#include "datamodel/fields.h"
#include "datamodel/meso.h"
#include "granvex/granvex.h"
#include "granvex/granvex_layout.h"

namespace {

using namespace GranvexParserUtils;

constexpr char kFieldKey[] = "%RootName%.%TimeStep%.Granvex_bin";
constexpr char kFieldLoader[] = "Granvex_Loader";
// Floats per read of a field's values.
constexpr std::size_t kValueBlock = 64 * 1024;

// Resolves the node that will own the new children; a null parent, or one that is not an
// xxTreeNode, throws E_INVALIDARG before anything is made.
xxTreeNode& ParentNode(xxObject* parent) {
    auto* node = parent ? parent->As<xxTreeNode>() : nullptr;
    if (!node) throw Cfx::CfxResult(E_INVALIDARG, "Granvex objects need a parent that holds children.");
    return *node;
}

// Origin 0, edges s * max(n - 1, 1) along the axes.
void SetGrid(xxScalarFieldBase& field, const GranvexGrid& grid) {
    // One spacing per gap between points, and a single point still gets one spacing, so the box is
    // never flat: with s = 0.5, n = 5 gives 2.0 and n = 1 gives 0.5.
    auto edge = [&](int n) { return grid.spacing * std::max(n - 1, 1); };
    field.SetStorageRegion(xxDiscretizedBoundedSimpleImpl(xxPoint3d::origin, edge(grid.nx) * xxPoint3d::iVector,
                                                          edge(grid.ny) * xxPoint3d::jVector,
                                                          edge(grid.nz) * xxPoint3d::kVector, grid.nx, grid.ny, grid.nz),
                           3);
}

}  // namespace

std::vector<xxScalarFieldBase*> CGranvexFieldLoader::Create(const GranvexParseInfo& info,
                                                            const std::vector<std::string>& requested, std::string,
                                                            std::string, xxObject* parent) {
    xxTreeNode& node = ParentNode(parent);
    std::vector<xxScalarFieldBase*> made;
    for (const GranvexField& entry : info.fields) {
        // A substring match against any requested text, so a field is made once even when several
        // texts match it, and an empty request list makes nothing.
        const bool wanted = std::any_of(requested.begin(), requested.end(), [&](const std::string& text) {
            return entry.name.find(text) != std::string::npos;
        });
        if (!wanted) continue;
        auto field = std::make_unique<xxFloatField>();
        field->SetName(entry.name);
        SetGrid(*field, info.grid);
        field->SetLoadKey(kFieldKey);
        field->SetLoaderClass(kFieldLoader);
        // The pointer is taken before ownership moves into the node.
        made.push_back(field.get());
        node.AdoptChild(std::move(field));
    }
    return made;
}

void CGranvexFieldLoader::Update(const GranvexParseInfo& info, xxScalarFieldBase* field) {
    if (!field || info.layout != GranvexLayout::Frame || !info.stream) return;
    // Exact, case-sensitive name match; the first directory entry of that name is used.
    const auto section = std::find_if(info.fields.begin(), info.fields.end(),
                                      [&](const GranvexField& entry) { return entry.name == field->GetName(); });
    if (section == info.fields.end()) {
        // The grid stays: a frame's grid is bounded by the values it holds, and this one holds none.
        field->ClearValues();
        return;
    }
    SetGrid(*field, info.grid);
    ISBStream& stream = *info.stream.Get();
    granvex::SeekTo(stream, section->valuesAt);
    const std::shared_ptr<xxFieldAccessor> accessor = field->GetFieldAccessor(3, true, false, false);
    accessor->First();
    const std::unique_ptr<float[]> block(new float[kValueBlock]);
    // Values go in blocks of kValueBlock floats, so 100000 points are read as 65536 and then
    // 34464; a throw part way leaves the blocks already written in the field.
    for (std::uint64_t left = info.grid.Points(); left > 0;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, kValueBlock));
        if (granvex::ReadFully(stream, block.get(), count * 4) != count * 4)
            throw Cfx::CfxResult(E_UNEXPECTED,
                                 Cfx::CfxFormat("Granvex frame file: the values of field \"%1\" end early.", {section->name}));
        // The file is little-endian, so each float's four bytes are reversed on a big-endian host.
        if constexpr (std::endian::native == std::endian::big) cartovane::ByteSwapEach(block.get(), 4, count);
        accessor->WriteBlock(std::span<const float>(block.get(), count));
        left -= count;
    }
}

// One child per record in record order, records sharing an id included.
std::vector<xxMesoSolidInclusion*> CGranvexSolidInclusionLoader::Create(const GranvexParseInfo& info, xxObject* parent) {
    xxTreeNode& node = ParentNode(parent);
    std::vector<xxMesoSolidInclusion*> made;
    made.reserve(info.inclusions.size());
    for (const GranvexInclusion& record : info.inclusions) {
        auto& inclusion = node.CreateChild<xxMesoSolidInclusion>();
        inclusion.SetName("Inclusion " + std::to_string(record.id));
        inclusion.SetInclusionId(record.id);
        inclusion.SetCentre({record.x, record.y, record.z});
        inclusion.SetRadius(record.radius);
        made.push_back(&inclusion);
    }
    return made;
}

void CGranvexSolidInclusionLoader::Update(const GranvexParseInfo& info,
                                          const std::vector<xxMesoSolidInclusion*>& inclusions) {
    // The records by id, the first of an id first: a lookup per inclusion.
    std::vector<std::pair<int, std::size_t>> byId;
    byId.reserve(info.inclusions.size());
    for (std::size_t i = 0; i < info.inclusions.size(); ++i) byId.emplace_back(info.inclusions[i].id, i);
    std::sort(byId.begin(), byId.end());
    for (xxMesoSolidInclusion* inclusion : inclusions) {
        if (!inclusion) continue;
        // Pairs sort by id, then by record index, so searching with index 0 lands on the lowest
        // index of that id: ids 7, 3, 7 sort as (3,1), (7,0), (7,2), and id 7 takes record 0.
        const auto found = std::lower_bound(byId.begin(), byId.end(), std::pair{inclusion->GetInclusionId(), std::size_t{0}});
        // An id that no record holds leaves the inclusion unchanged.
        if (found == byId.end() || found->first != inclusion->GetInclusionId()) continue;
        const GranvexInclusion& record = info.inclusions[found->second];
        inclusion->SetCentre({record.x, record.y, record.z});
        inclusion->SetRadius(record.radius);
    }
}
