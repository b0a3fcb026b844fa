/*
 * Converts documents in both directions between a mesoscale model (molecule sets holding bead
 * positions and a box) and a coarse-grained bead tree, scaling positions by the length scale. Each
 * public method checks the two documents and the scales, then calls BeadToMeso or MesoToBead.
 * These validate the whole source before Replace rebuilds the target tree, and Replace empties the
 * target if the build throws. When the target is a trajectory document, MesoToBead's bead list is
 * then passed to ConvertTrajectory, which writes every source frame to a file beside the target.
 * Warnings go to the diagnostics of the container root that OnConnect stored, and OnDisconnect
 * drops it.
 */
#include "meso_transformer/meso_transformer.h"

#include <climits>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/file_names.h"
#include "base/text.h"
#include "com/registry.h"
#include "datamodel/coarse_grain.h"
#include "datamodel/meso.h"
#include "datamodel/molecule_set.h"
#include "datamodel/symmetry/definition.h"
#include "host/diagnostics.h"
#include "host/documents.h"
#include "utilities/frame_writer.h"
#include "utilities/import_utilities.h"
#include "utilities/trajectory.h"

namespace meso {
namespace {

// The source name under which Warnings opens its diagnostics connection.
constexpr char kDiagnosticsSource[] = "Mesoscale document transformer";
constexpr double kRightAngleDegrees = 90.0;
// Tolerance in degrees, applied to each cell angle after conversion from radians.
constexpr double kAngleTolerance = 1e-9;
// Smallest box side in reduced units, so beads that all lie in one plane still get a box with
// nonzero thickness.
constexpr double kMinExtent = 1e-6;
// Relative tolerance: a bead type's mass counts as equal to the mass scale within 1e-9 times that
// scale.
constexpr double kMassTolerance = 1e-9;

using cartovane::text::NumberText;

// Every validation failure leaves through this exception, which carries E_INVALIDARG and the
// description.
[[noreturn]] void Invalid(std::string text) { throw Cfx::CfxResult(E_INVALIDARG, std::move(text)); }

// isfinite is needed because infinity > 0 holds; NaN, 0 and negatives fail the comparison itself.
bool Positive(double v) { return std::isfinite(v) && v > 0; }
bool Finite(const xxPoint3d& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }
xxPoint3d Scaled(const xxPoint3d& p, double f) { return {p.x * f, p.y * f, p.z * f}; }

// The scales are checked in the order length, mass, energy, and the first bad one throws with its
// name and value.
void CheckScales(double length, double mass, double energy) {
    const std::pair<const char*, double> scales[] = {{"length", length}, {"mass", mass}, {"energy", energy}};
    for (const auto& [name, value] : scales)
        if (!Positive(value))
            Invalid(std::string("The ") + name + " scale must be finite and above 0, not " + NumberText(value));
}

// The two trees, checked before either is touched.
std::pair<xxTreeRoot*, xxTreeRoot*> Trees(ISBDocumentRoot* source, ISBDocumentRoot* target) {
    // Both pointers are checked before TreeRootOf is called on either.
    if (!source || !target) throw Cfx::CfxResult(E_POINTER, "No source or target document");
    xxTreeRoot& from = host::TreeRootOf(source);
    xxTreeRoot& to = host::TreeRootOf(target);
    // Refused because Replace empties the target first, which would wipe out the source before it
    // is read.
    if (&from == &to) Invalid("The source and the target are the same document");
    return {&from, &to};
}

// Warnings, each once per call, to the root the transformer is connected to (none unconnected).
class Warnings {
public:
    // A null root makes every Post do nothing.
    explicit Warnings(ISBContainerRoot* root) : root_(root) {}
    void Post(const std::string& text) {
        // The text goes into posted_ before any connection attempt, so a text whose post fails is
        // never tried again in this call.
        if (!root_ || !posted_.insert(text).second) return;
        // The connection is fetched on the first post and kept. If fetching fails, the next new
        // text tries again.
        if (!connection_) {
            CfxComPtr<ISBDiagnosticsManager> manager;
            if (FAILED(root_->GetDiagnosticsManager(manager.Out())) || !manager) return;
            CfxBSTR source(kDiagnosticsSource);
            if (FAILED(manager->GetConnection(source.Get(), connection_.Out()))) return;
        }
        // The HRESULT of PostMessage is ignored, so a warning can never fail a conversion.
        if (connection_) connection_->PostMessage(2, CfxBSTR(text).Get());
    }

private:
    ISBContainerRoot* root_;
    CfxComPtr<ISBDiagnosticsConnection> connection_;
    std::set<std::string> posted_;
};

// Replaces the target's tree through build; a failure leaves it empty.
template <class Build>
void Replace(xxTreeRoot& target, Build&& build) {
    // The build always starts from an empty target.
    target.RemoveDescendents();
    try {
        build();
    } catch (...) {
        target.RemoveDescendents();
        throw;
    }
}

// ---- mesoscale to beads -------------------------------------------------------------------

// What the frame shown became: the sets converted, in order, and the beads made of them.
struct BeadModel {
    // Source sets in conversion order. beads follows the same order, and ConvertTrajectory depends
    // on that to match each frame's positions to beads.
    std::vector<const xxMesoMoleculeSet*> sets;
    std::vector<const xxMatter*> beads;
    // True only when the first set had a positive box and a cell was made.
    bool hasCell = false;
};

// All checks run before Replace, so a bad source leaves the target as it was. Sets with no beads
// are skipped, not rejected.
BeadModel MesoToBead(xxTreeRoot& source, xxTreeRoot& target, double length, double mass, Warnings& warnings) {
    if (!target.IsA(xxAtomisticTreeRoot::classType)) Invalid("The target is not a coarse-grained document");
    std::vector<xxMesoMoleculeSet*> sets;
    std::uint64_t total = 0;
    for (xxMesoMoleculeSet* set : source.DescendentsOf<xxMesoMoleculeSet>()) {
        if (set->GetNumBeads() == 0) continue;
        const auto positions = set->GetPositions();
        if (positions.size() != set->GetNumBeads())
            Invalid("The molecule set " + set->GetName() + " holds no bead positions");
        for (std::size_t k = 0; k < positions.size(); ++k)
            if (!Finite(positions[k]))
                Invalid("Bead " + NumberText(k + 1) + " of the molecule set " + set->GetName() +
                        " has no finite position");
        total += set->GetNumBeads();
        // Capped at INT_MAX because bead IDs are counted in an int by ++id below.
        if (total > std::uint64_t(INT_MAX)) Invalid("The document holds more than 2147483647 beads");
        sets.push_back(set);
    }
    if (sets.empty()) Invalid("The document holds no mesoscale molecule set with beads to convert");

    BeadModel made;
    made.sets.assign(sets.begin(), sets.end());
    made.beads.reserve(total);
    Replace(target, [&] {
        // Null when the source root is not a mesoscale root. Colors then come from the palette by
        // name.
        const auto* mesoRoot = source.As<xxMesoTreeRoot>();
        std::unordered_map<std::string, xxBeadType*> types;
        // Creates one bead type per name the first time the name is seen, with the mass scale as
        // its mass. try_emplace inserts the placeholder, and the type fills it.
        auto typeOf = [&](const std::string& name) {
            auto [it, added] = types.try_emplace(name, nullptr);
            if (added) {
                auto& type = target.CreateChild<xxBeadType>();
                type.SetName(name);
                type.SetMass(mass);
                type.SetColor(mesoRoot ? mesoRoot->FindBeadType(name).GetColor() : xxMesoTreeRoot::PaletteColor(name));
                it->second = &type;
            }
            return it->second;
        };
        // The types named by the sets are created first, in set order. A type for the empty name,
        // used by beads beyond the name list, appears later, on first use.
        for (const xxMesoMoleculeSet* set : sets)
            for (const std::string& name : set->GetBeadTypeNames()) typeOf(name);

        xxTreeNode* holder = &target;
        // Only the first set's box is used, and it becomes the cell for every set.
        const xxPoint3d box = sets.front()->GetDimensions();
        if (Positive(box.x) && Positive(box.y) && Positive(box.z)) {
            auto group = std::make_unique<xxSpaceGroup>();
            // Right angles in radians. The cell sides are the box times the length scale.
            const double right = std::numbers::pi / 2;
            group->SetCellParameters(box.x * length, box.y * length, box.z * length, right, right, right, false);
            // With a cell, molecules go under the symmetry system instead of directly under the
            // root.
            holder = &target.CreateChild<xxCoarseGrainSymmetrySystem>(std::move(group));
            made.hasCell = true;
        } else {
            warnings.Post("The molecule set " + sets.front()->GetName() + " has no box (" + NumberText(box.x) + " " +
                          NumberText(box.y) + " " + NumberText(box.z) + "); the beads get no cell");
        }

        // IDs run 1, 2, 3, ... across all sets without restarting.
        int id = 0;
        std::vector<xxBead*> beads;
        for (const xxMesoMoleculeSet* set : sets) {
            // Positions are flat per set. For 3 beads per molecule, molecule m = 2 and bead b = 1
            // read index 2*3+1 = 7.
            const auto perMolecule = static_cast<std::size_t>(set->GetBeadsPerMolecule());
            const auto& names = set->GetBeadTypeNames();
            const auto positions = set->GetPositions();
            for (std::size_t m = 0; m < static_cast<std::size_t>(set->GetNumMolecules()); ++m) {
                auto& molecule = holder->CreateChild<xxMolecule>();
                molecule.SetName(set->GetName());
                // Holds only the current molecule's beads, so connection indices are local to the
                // molecule.
                beads.clear();
                for (std::size_t b = 0; b < perMolecule; ++b) {
                    const std::string name = b < names.size() ? names[b] : std::string();
                    auto& bead = molecule.CreateChild<xxBead>();
                    bead.SetName(name);
                    bead.SetID(++id);
                    bead.SetBeadType(typeOf(name));
                    bead.SetXYZ(Scaled(positions[m * perMolecule + b], length));
                    beads.push_back(&bead);
                    made.beads.push_back(&bead);
                }
                // Self-pairs are skipped. Each remaining pair is joined once for each time it is
                // listed.
                for (const auto& [b, partner] : set->GetConnections())
                    if (b != partner) xxBeadConnector::Join(*beads[std::size_t(b)], *beads[std::size_t(partner)]);
            }
        }
    });
    return made;
}

// Every frame of the source's trajectory written, beads x L and box x L as the cell, through the
// "trj" frame writer beside the target's file; the target then plays that file. One frame's
// positions are held at a time, and the source shows the frame it showed before.
void ConvertTrajectory(xxTrajectory& trajectory, const BeadModel& model, ISBDocumentRoot* targetDocument,
                       xxTreeRoot& target, double length, ISBContainerRoot* root) {
    // With no document info the URL stays empty, and the resulting empty path is refused below.
    CfxComPtr<ISBDocumentInfo> info = host::GetDocumentInfo(targetDocument);
    CfxBSTR url;
    if (info) info->GetURL(url.Out());
    const std::string path = cartovane::ReplaceExtension(com::BstrToUtf8(url.Get()), ".trj");
    if (path.empty()) Invalid("The target has no file beside which its trajectory could be written");
    std::unique_ptr<xxFrameWriter> writer = xxFrameWriter::Create("trj");
    if (!writer) throw Cfx::CfxResult(E_UNEXPECTED, "No frame writer is registered for trj trajectories");

    // The frame shown before the loop. ShowAgain shows it again on every exit, including a throw.
    // Its destructor swallows errors, and frame 0 or below is not restored.
    const int shown = trajectory.GetCurrentFrame();
    struct ShowAgain {
        xxTrajectory& trajectory;
        int frame;
        ~ShowAgain() {
            try {
                if (frame > 0) trajectory.SetCurrentFrame(frame);
            } catch (...) {
            }
        }
    } showAgain{trajectory, shown};

    // The writer gets the beads in MesoToBead's order. Each frame's positions must follow that
    // same order.
    writer->Begin(path, model.beads, model.hasCell);
    std::vector<xxPoint3d> positions;
    positions.reserve(model.beads.size());
    const int frames = trajectory.GetNumFrames();
    // Frames are numbered from 1 to GetNumFrames.
    for (int k = 1; k <= frames; ++k) {
        if (!trajectory.SetCurrentFrame(k))
            throw Cfx::CfxResult(E_FAIL, "Frame " + NumberText(k) + " of the source's trajectory cannot be loaded: " +
                                             trajectory.GetLoaderError());
        // Rebuilt from the sets in model order, so the kth position belongs to the kth bead made.
        positions.clear();
        for (const xxMesoMoleculeSet* set : model.sets)
            for (const xxPoint3d& p : set->GetPositions()) positions.push_back(Scaled(p, length));
        // A frame whose sets hold a different bead total would misalign every position, so it
        // fails the conversion.
        if (positions.size() != model.beads.size())
            throw Cfx::CfxResult(E_FAIL, "Frame " + NumberText(k) +
                                             " of the source's trajectory cannot be loaded: its bead count changed");
        // When the frame reports no time, its number stands in. Frame 3 is written at time 3.0.
        xxFrameWriter::Frame frame{positions, std::nullopt, trajectory.GetFrameResults().time.value_or(double(k))};
        if (model.hasCell) {
            // The box is read again for each frame, so a box that changes over the trajectory is
            // followed, as three axis vectors.
            const xxPoint3d box = Scaled(model.sets.front()->GetDimensions(), length);
            frame.cell = std::array<xxPoint3d, 3>{xxPoint3d{box.x, 0, 0}, xxPoint3d{0, box.y, 0}, xxPoint3d{0, 0, box.z}};
        }
        writer->WriteFrame(frame);
    }
    // The file is finished before the target is set to play it.
    writer->Finish();
    ImportUtilities::CreateDefaultedTrajectory(root, target, "trj", xxBondable::classType);
}

// ---- beads to mesoscale -------------------------------------------------------------------

// One molecule of beads: its beads in tree order and its connections (both ends listed).
struct Molecule {
    // The xxMolecule's name, or empty for a group formed by connectors.
    std::string name;
    std::vector<xxBead*> beads;
    // Pairs of indices into beads, each listed in both directions and later sorted.
    std::vector<std::pair<int, int>> connections;
};

// Returns the nearest ancestor that is an xxMolecule, or null when no ancestor is one.
xxMolecule* MoleculeAbove(const xxBead& bead) {
    for (xxTreeNode* node = bead.GetParent(); node; node = node->GetParent())
        if (auto* molecule = node->As<xxMolecule>()) return molecule;
    return nullptr;
}

// Union-find lookup with path halving. For parents 3→2→1→1, Find(3) sets parent[3] = 1, moves to 1
// and returns 1.
std::size_t Find(std::vector<std::size_t>& parent, std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

// Falls back to the bead's own name when it has no bead type.
std::string TypeName(const xxBead& bead) {
    return bead.GetBeadType() ? bead.GetBeadType()->GetName() : bead.GetName();
}

// The cell's lengths when the model has a three-dimensional cell with right angles.
std::optional<xxPoint3d> RightAngledCell(const xxTreeRoot& source) {
    for (const xxSymmetrySystem* system : source.DescendentsOf<xxSymmetrySystem>()) {
        const xxSymmetryDefinition& definition = system->GetSymmetryDefinition();
        if (definition.GetDimension() != 3) continue;
        for (double angle : {definition.GetAlpha(), definition.GetBeta(), definition.GetGamma()})
            if (std::abs(angle * 180.0 / std::numbers::pi - kRightAngleDegrees) > kAngleTolerance) return std::nullopt;
        return xxPoint3d{definition.GetA(), definition.GetB(), definition.GetC()};
    }
    return std::nullopt;
}

// Validation and grouping happen before Replace, so a bad source leaves the target untouched.
void BeadToMeso(xxTreeRoot& source, xxTreeRoot& target, double length, double mass, bool group, bool box,
                Warnings& warnings) {
    if (!target.IsA(xxMesoTreeRoot::classType)) Invalid("The target is not a mesoscale document");
    const std::vector<xxBead*> beads = source.DescendentsOf<xxBead>();
    if (beads.empty()) Invalid("The document holds no beads to convert");
    for (const xxBead* bead : beads)
        if (!Finite(bead->GetXYZ())) Invalid("Bead #" + NumberText(bead->GetID()) + " has no finite position");

    // Molecules: the nearest molecule above a bead, else the bead's connected group.
    std::unordered_map<const xxBead*, std::size_t> index;
    // Maps each bead to its index in tree order.
    for (std::size_t i = 0; i < beads.size(); ++i) index.emplace(beads[i], i);
    const std::vector<xxBeadConnector*> connectors = source.DescendentsOf<xxBeadConnector>();
    std::vector<std::size_t> parent(beads.size());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    // Gives the two bead indices of a connector. It gives nullopt when either end is missing or is
    // not among the source's beads, and such connectors are ignored everywhere.
    auto ends = [&](const xxBeadConnector& c) -> std::optional<std::pair<std::size_t, std::size_t>> {
        const auto atoms = c.GetAtoms();
        if (!atoms[0] || !atoms[1]) return std::nullopt;
        auto a = index.find(static_cast<const xxBead*>(atoms[0]));
        auto b = index.find(static_cast<const xxBead*>(atoms[1]));
        if (a == index.end() || b == index.end()) return std::nullopt;
        return std::pair{a->second, b->second};
    };
    // Only beads with no molecule above them are merged through connectors. Beads inside a
    // molecule are grouped by that molecule.
    for (const xxBeadConnector* c : connectors)
        if (auto e = ends(*c); e && !MoleculeAbove(*beads[e->first]) && !MoleculeAbove(*beads[e->second]))
            parent[Find(parent, e->first)] = Find(parent, e->second);

    std::vector<Molecule> molecules;
    std::vector<std::size_t> moleculeOf(beads.size());
    std::vector<int> place(beads.size());
    // Keyed by the molecule or by the group's root bead. Molecule numbers follow the tree order of
    // each molecule's first bead, not the map's pointer order.
    std::map<const void*, std::size_t> byKey;
    for (std::size_t i = 0; i < beads.size(); ++i) {
        const xxMolecule* above = MoleculeAbove(*beads[i]);
        const void* key = above ? static_cast<const void*>(above) : static_cast<const void*>(beads[Find(parent, i)]);
        auto [it, added] = byKey.try_emplace(key, molecules.size());
        if (added) molecules.push_back({above ? above->GetName() : std::string(), {}, {}});
        Molecule& molecule = molecules[it->second];
        moleculeOf[i] = it->second;
        // The bead's index within its molecule, which is what connections use.
        place[i] = static_cast<int>(molecule.beads.size());
        molecule.beads.push_back(beads[i]);
    }
    std::size_t dropped = 0;
    for (const xxBeadConnector* c : connectors) {
        auto e = ends(*c);
        if (!e) continue;
        // This includes a connector from a bead inside a molecule to a free bead, because the free
        // bead forms its own molecule.
        if (moleculeOf[e->first] != moleculeOf[e->second]) {
            ++dropped;
            continue;
        }
        auto& connections = molecules[moleculeOf[e->first]].connections;
        connections.emplace_back(place[e->first], place[e->second]);
        connections.emplace_back(place[e->second], place[e->first]);
    }
    // Sorting lets molecules with the same connections compare equal whatever order their
    // connectors came in.
    for (Molecule& m : molecules) std::sort(m.connections.begin(), m.connections.end());

    // The box, and the shift that puts the beads' lower corner at 0 when the cell is not taken.
    xxPoint3d lower{}, extent{};
    // With the cell, lower stays at 0 and positions are only divided by the length scale.
    // Otherwise the bounding box of the beads is used, shifted so its lower corner is 0.
    const std::optional<xxPoint3d> cell = box ? RightAngledCell(source) : std::nullopt;
    if (cell) {
        extent = Scaled(*cell, 1 / length);
    } else {
        lower = beads.front()->GetXYZ();
        xxPoint3d upper = lower;
        for (const xxBead* bead : beads) {
            const xxPoint3d p = bead->GetXYZ();
            lower = {std::min(lower.x, p.x), std::min(lower.y, p.y), std::min(lower.z, p.z)};
            upper = {std::max(upper.x, p.x), std::max(upper.y, p.y), std::max(upper.z, p.z)};
        }
        // Each side is clamped. Beads that all have z = 5 get a z extent of 1e-6.
        extent = {std::max(kMinExtent, (upper.x - lower.x) / length), std::max(kMinExtent, (upper.y - lower.y) / length),
                  std::max(kMinExtent, (upper.z - lower.z) / length)};
    }

    // Molecule sets: molecules alike (bead types and connections) share one when grouping.
    std::vector<std::vector<std::size_t>> sets;
    // The signature is the type names in bead order plus the sorted connections. Beads of the same
    // types in a different order give a different set.
    std::map<std::pair<std::vector<std::string>, std::vector<std::pair<int, int>>>, std::size_t> bySignature;
    for (std::size_t m = 0; m < molecules.size(); ++m) {
        // Without grouping, every molecule becomes its own set.
        if (!group) {
            sets.push_back({m});
            continue;
        }
        std::vector<std::string> types;
        for (const xxBead* bead : molecules[m].beads) types.push_back(TypeName(*bead));
        auto [it, added] = bySignature.try_emplace({std::move(types), molecules[m].connections}, sets.size());
        if (added) sets.emplace_back();
        sets[it->second].push_back(m);
    }

    Replace(target, [&] {
        // Each type name is made once. The first bead with that name supplies the color and the
        // mass check.
        std::set<std::string> typesMade;
        for (const xxBead* bead : beads) {
            const std::string name = TypeName(*bead);
            if (!typesMade.insert(name).second) continue;
            auto& type = target.CreateChild<xxMesoBeadType>();
            type.SetName(name);
            const xxBeadType* from = bead->GetBeadType();
            type.SetColor(from ? from->GetColor() : xxMesoTreeRoot::PaletteColor(name));
            // Written as a negated <= so that a NaN mass also warns.
            if (from && !(std::abs(from->GetMass() - mass) <= kMassTolerance * std::abs(mass)))
                warnings.Post("Bead type " + name + " has the mass " + NumberText(from->GetMass()) +
                              "; the mesoscale model gives every bead the unit mass (" + NumberText(mass) +
                              " at this mass scale)");
        }
        // An unnamed set takes "Molecule" plus the first member's number, for example Molecule3. A
        // repeated name gets the first free suffix, so two sets named Water become Water and Water
        // 2.
        std::set<std::string> names;
        for (const auto& members : sets) {
            const Molecule& first = molecules[members.front()];
            std::string name = first.name.empty() ? "Molecule" + NumberText(members.front() + 1) : first.name;
            if (!names.insert(name).second) {
                for (int n = 2;; ++n)
                    if (names.insert(name + " " + NumberText(n)).second) {
                        name += " " + NumberText(n);
                        break;
                    }
            }
            auto& set = target.CreateChild<xxMesoMoleculeSet>();
            set.SetName(name);
            // The layout, bead types and connections come from the first member. With grouping,
            // all members share them by signature.
            const int perMolecule = static_cast<int>(first.beads.size());
            set.DefineSize(perMolecule, static_cast<int>(members.size()));
            std::string moleculeString;
            for (int b = 0; b < perMolecule; ++b) {
                const std::string type = TypeName(*first.beads[std::size_t(b)]);
                set.DefineBeadTypeName(b, type);
                // Type names joined by dashes. Types A, B, A give A-B-A.
                moleculeString += (b ? "-" : "") + type;
            }
            for (const auto& [b, partner] : first.connections) set.AddConnections(b, partner);
            set.AssignMoleculeString(moleculeString, "DPD");
            // Points are added in member order and then bead order, with the shift and the length
            // scale applied, between the Start and End calls.
            set.StartPointAddition();
            for (std::size_t m : members)
                for (const xxBead* bead : molecules[m].beads) {
                    const xxPoint3d p = bead->GetXYZ();
                    set.AddPoint({(p.x - lower.x) / length, (p.y - lower.y) / length, (p.z - lower.z) / length});
                }
            set.EndPointAddition(true);
            set.DefineDimensions(extent.x, extent.y, extent.z);
        }
    });
    // Reached only when the build succeeded. Each dropped connector is counted once.
    if (dropped)
        warnings.Post(NumberText(dropped) +
                      " connectors join beads of different molecules; the mesoscale model cannot hold them");
}

// The source's first trajectory when the target is a trajectory document and it plays with at
// least one frame; a trajectory that does not play is warned about.
xxTrajectory* FirstTrajectory(xxTreeRoot& source, ISBDocumentRoot* targetDocument, Warnings& warnings) {
    // Only a target whose ProgID matches kAtomistic3dDocumentProgID takes a trajectory. A failing
    // GetProgID also means no trajectory.
    CfxBSTR progId;
    if (FAILED(targetDocument->GetProgID(progId.Out())) ||
        com::BstrToUtf8(progId.Get()) != kAtomistic3dDocumentProgID)
        return nullptr;
    const auto trajectories = source.DescendentsOf<xxTrajectory>();
    if (trajectories.empty()) return nullptr;
    // Only the first trajectory is considered.
    xxTrajectory* trajectory = trajectories.front();
    if (trajectory->IsTrajectoryValid() && trajectory->GetNumFrames() > 0) return trajectory;
    warnings.Post("The source's trajectory cannot be played; only the frame shown is converted");
    return nullptr;
}

// ---- the component ------------------------------------------------------------------------

class Transformer final : public com::ComObject<IMesoDocTransformer, ISBContainerRootConsumer> {
public:
    HRESULT ConvertBeadToMeso(ISBDocumentRoot* source, ISBDocumentRoot* target, double length, double mass,
                              double energy, VARIANT_BOOL group, VARIANT_BOOL box) override {
        // Order matters: the documents are checked before the scales, and no tree is touched until
        // both pass.
        return Cfx::Guarded(CLSID_MesoDocTransformer, IID_IMesoDocTransformer, [&]() -> HRESULT {
            auto [from, to] = Trees(source, target);
            CheckScales(length, mass, energy);
            Warnings warnings(root_.Get());
            BeadToMeso(*from, *to, length, mass, group != VARIANT_FALSE, box != VARIANT_FALSE, warnings);
            return S_OK;
        });
    }
    HRESULT ConvertMesoToBead(ISBDocumentRoot* source, ISBDocumentRoot* target, double length, double mass,
                              double energy) override {
        return Cfx::Guarded(CLSID_MesoDocTransformer, IID_IMesoDocTransformer, [&]() -> HRESULT {
            auto [from, to] = Trees(source, target);
            CheckScales(length, mass, energy);
            Warnings warnings(root_.Get());
            // Looked up before MesoToBead builds the target, reading only the source.
            xxTrajectory* trajectory = FirstTrajectory(*from, target, warnings);
            const BeadModel model = MesoToBead(*from, *to, length, mass, warnings);
            if (trajectory) {
                try {
                    // The beads are already built at this point, so a trajectory failure empties
                    // the target itself instead of relying on Replace.
                    ConvertTrajectory(*trajectory, model, target, *to, length, root_.Get());
                } catch (...) {
                    to->RemoveDescendents();
                    throw;
                }
            }
            return S_OK;
        });
    }
    // Stores the container root that later calls use for warnings. On failure the previous root
    // stays.
    HRESULT OnConnect(ISBContainerRootConsumed* root) override {
        if (!root) return E_POINTER;
        CfxComPtr<ISBContainerRoot> container;
        const HRESULT hr = root->GetContainerRoot(container.Out());
        if (SUCCEEDED(hr)) root_ = container;
        return hr;
    }
    // After this, conversions post no warnings.
    HRESULT OnDisconnect(ISBContainerRootConsumed*) override {
        root_.Reset();
        return S_OK;
    }

private:
    CfxComPtr<ISBContainerRoot> root_;
};


}  // namespace

// Registers the class under the ProgID and the ProgID with ".1". Each class-object request makes a
// new Transformer and answers it for the asked interface.
void RegisterMesoDocTransformer() {
    const std::string name = kMesoDocTransformerProgID;
    com::RegisterClass({CLSID_MesoDocTransformer, name, name + ".1", "Mesoscale document transformer", GUID_NULL,
                        com::ClassObjectOf([](REFIID iid, void** out) -> HRESULT {
                            return Cfx::Guarded(GUID_NULL, GUID_NULL, [&]() -> HRESULT {
                                CfxComPtr<Transformer> transformer = CfxComPtr<Transformer>::Adopt(new Transformer());
                                return transformer->QueryInterface(iid, out);
                            });
                        })});
}

}  // namespace meso
