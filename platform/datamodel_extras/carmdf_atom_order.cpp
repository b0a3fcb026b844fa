/*
 * Decides the order and the names under which a model's bondable objects go into a CAR/MDF file.
 * DefineAtomOrder resets the state, finds the model's symmetry system, and walks the tree depth
 * first. The walk appends each object of the requested class types together with the molecule and
 * sub-unit run it falls in. It also fills the lists of collected types and notes charge groups,
 * which CollectChargeGroups then maps onto positions. GenerateObjectNames runs only on a valid
 * order and fills the atom, sub-unit, molecule and charge-group names. The name getters answer
 * only once that has succeeded, and position lookups go through an index built on first use.
 */
#include "datamodel_extras/carmdf_atom_order.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "datamodel/atomistic.h"
#include "datamodel/object.h"
#include "datamodel/symmetry/system.h"

namespace {

// A name of at most 8 characters as a key.
std::uint64_t NameKey(std::string_view name) {
    // Packs the bytes big-endian, so "C1" gives 0x4331. No name character is zero, so names of at
    // most 8 characters map to keys one to one; a longer name shifts its first characters out.
    std::uint64_t key = 0;
    for (char c : name) key = (key << 8) | static_cast<unsigned char>(c);
    return key;
}

// Accepts printable ASCII except the space and the five separators below; control characters and
// bytes above '~' fail the first test.
bool IsNameChar(char c) {
    if (c <= ' ' || c > '~') return false;
    switch (c) {
    case ':':
    case '#':
    case '%':
    case '/':
    case ',':
        return false;
    default:
        return true;
    }
}

bool AllNameChars(std::string_view text) { return std::all_of(text.begin(), text.end(), IsNameChar); }

// The residue part of a sub-unit name (before its last "_"), when it can stand in a CAR file.
std::string_view ResidueName(std::string_view subunitName) {
    // "ALA_12" gives "ALA", and a name without '_' is taken whole. The result is empty when it is
    // empty, too wide, or holds a character IsNameChar rejects.
    std::size_t cut = subunitName.rfind('_');
    std::string_view residue = cut == std::string_view::npos ? subunitName : subunitName.substr(0, cut);
    if (residue.empty() || residue.size() > xxCarMdfAtomOrder::kResidueNameWidth || !AllNameChars(residue)) return {};
    return residue;
}

// "ALA_12" gives "12"; a name without '_' gives an empty number.
std::string_view ResidueNumber(std::string_view subunitName) {
    std::size_t cut = subunitName.rfind('_');
    return cut == std::string_view::npos ? std::string_view{} : subunitName.substr(cut + 1);
}

// Names in use within one molecule: most hold a few, so a short list is searched until it
// grows long enough for a hash set. The names viewed must outlive the set.
class NameSet {
public:
    void Clear() {
        list_.clear();
        hashed_.clear();
    }
    // Up to kListed names are searched linearly in list_; past that, hashed_ holds every name and
    // answers alone.
    bool Contains(std::string_view name) const {
        if (list_.size() <= kListed) return std::find(list_.begin(), list_.end(), name) != list_.end();
        return hashed_.contains(name);
    }
    // The insert that takes list_ to kListed + 1 copies every listed name into hashed_; later
    // inserts add only the new one. list_ keeps growing, so its size still tells which of the two
    // to search.
    void Insert(std::string_view name) {
        list_.push_back(name);
        if (list_.size() == kListed + 1)
            hashed_.insert(list_.begin(), list_.end());
        else if (list_.size() > kListed + 1)
            hashed_.insert(name);
    }

private:
    static constexpr std::size_t kListed = 16;
    std::vector<std::string_view> list_;
    std::unordered_set<std::string_view> hashed_;
};

}  // namespace

// What an object's class is, asked of the class registry once per class rather than per object.
class xxCarMdfAtomOrder::KindCache {
public:
    // Bit flags, ORed into one value per class.
    enum : unsigned {
        kOrdered = 1,  // of the ordered class type and a bondable object
        kAtom = 2,
        kAtom3d = 4,
        kPiSystem = 8,
        kTreeNode = 16,
        kMolecule = 32,
        kSubUnit = 64,
        kChargeGroup = 128,
        kSymmetrySystem = 256,
    };
    // The places of the collected types a class is of, from this bit up.
    static constexpr unsigned kCollectedShift = 16;

    // Keeps views of both type lists, which must outlive the cache; DefineAtomOrder uses it only
    // within the call.
    KindCache(std::span<const unsigned> classTypes, const std::vector<unsigned>& collected)
        : classTypes_(classTypes), collected_(collected) {}
    // Looks the class up linearly in known_, since a model holds few distinct classes. IsA gives
    // the same answer for every object of one class, so the flags of the first object seen stand
    // for all of them. An empty classTypes makes nothing ordered.
    unsigned Of(const xxObject& object) {
        const xxClass* cls = &object.GetClass();
        for (const auto& [c, k] : known_)
            if (c == cls) return k;
        unsigned k = 0;
        if (object.IsA(xxBondable::classType) &&
            std::any_of(classTypes_.begin(), classTypes_.end(), [&](unsigned type) { return object.IsA(type); }))
            k |= kOrdered;
        if (object.IsA(xxAtom::classType)) k |= kAtom;
        if (object.IsA(xxAtom3d::classType)) k |= kAtom3d;
        if (object.IsA(xxPiSystem::classType)) k |= kPiSystem;
        if (object.IsA(xxTreeNode::classType)) k |= kTreeNode;
        if (object.IsA(xxMolecule::classType)) k |= kMolecule;
        if (object.IsA(xxSubUnit::classType)) k |= kSubUnit;
        if (object.IsA(xxChargeGroup::classType)) k |= kChargeGroup;
        if (object.IsA(xxSymmetrySystem::classType)) k |= kSymmetrySystem;
        // Collected type i sets bit kCollectedShift + i, which Walk shifts back down and hands to
        // Collect.
        for (std::size_t i = 0; i < collected_.size(); ++i)
            if (object.IsA(collected_[i])) k |= 1u << (kCollectedShift + i);
        known_.emplace_back(cls, k);
        return k;
    }

private:
    std::span<const unsigned> classTypes_;
    const std::vector<unsigned>& collected_;
    std::vector<std::pair<const xxClass*, unsigned>> known_;
};

// Starts with no collected lists, since no collected types are set yet.
xxCarMdfAtomOrder::xxCarMdfAtomOrder() : state_(this, 0) {}
xxCarMdfAtomOrder::~xxCarMdfAtomOrder() = default;

// Drops the order, names, index and choices of any earlier run, and makes one empty collected list
// per collected type.
void xxCarMdfAtomOrder::Reset() { state_ = State(this, collectedTypes_.size()); }

bool xxCarMdfAtomOrder::DefineAtomOrder(xxObject& model, unsigned classType) {
    // Wraps the single class type as a one-item span.
    return DefineAtomOrder(model, std::span<const unsigned>(&classType, 1));
}

bool xxCarMdfAtomOrder::DefineAtomOrder(xxObject& model, std::span<const unsigned> classTypes) {
    // Each call starts from nothing, so its results never mix with an earlier model's.
    Reset();
    KindCache kinds(classTypes, collectedTypes_);

    // The symmetry system: the model's own or an ancestor's, else one below the model. Systems
    // hold molecules, never the other way round, so the search need not enter them.
    std::size_t systems = 0;
    // Checks the model itself first, then each ancestor; the nearest system wins.
    for (xxObject* o = &model; o; o = o->GetParent()) {
        if (auto* system = o->As<xxSymmetrySystem>()) {
            state_.symmetrySystem = system;
            systems = 1;
            break;
        }
    }
    auto* node = model.As<xxTreeNode>();
    if (!state_.symmetrySystem && node) {
        // Descends only into plain tree nodes. Molecules and sub-units are skipped, and systems
        // are counted but not entered. The first system found is kept; a second makes the order
        // invalid below.
        auto search = [&](auto& self, const xxTreeNode& at) -> void {
            for (const auto& child : at.Children()) {
                unsigned k = kinds.Of(*child);
                if (!(k & KindCache::kTreeNode) || (k & (KindCache::kMolecule | KindCache::kSubUnit))) continue;
                if (k & KindCache::kSymmetrySystem) {
                    if (++systems == 1) state_.symmetrySystem = static_cast<xxSymmetrySystem*>(child.get());
                    continue;
                }
                self(self, static_cast<const xxTreeNode&>(*child));
            }
        };
        search(search, *node);
    }
    // Without images, Walk skips the per-object on-demand check altogether.
    state_.images = state_.symmetrySystem && state_.symmetrySystem->GetNumSymmetryImages() != 0;

    // The molecule and sub-unit the model itself lies in.
    xxObject* molecule = nullptr;
    xxObject* subunit = nullptr;
    // Stops at the nearest molecule. subunit is overwritten on each level, so it ends as the
    // outermost sub-unit below that molecule, the same one Walk would choose.
    for (xxObject* o = &model; o; o = o->GetParent()) {
        if (o->IsA(xxMolecule::classType)) {
            molecule = o;
            break;
        }
        if (o->IsA(xxSubUnit::classType)) subunit = o;
    }

    // A non-node model stands alone: it is appended under its parent only when it is of an ordered
    // type and has a parent; otherwise the order stays empty.
    if (node) {
        Walk(*node, molecule, subunit, kinds);
    } else if (auto* bondable = model.As<xxBondable>(); bondable && (kinds.Of(model) & KindCache::kOrdered)) {
        unsigned k = kinds.Of(model);
        if (model.GetParent())
            Append(*bondable, *model.GetParent(), molecule, subunit,
                   static_cast<std::uint8_t>(((k & KindCache::kAtom) ? kAtomKind : 0) | ((k & KindCache::kAtom3d) ? kAtom3dKind : 0)));
    }

    // Must follow the walk, since it looks positions up in the finished order.
    CollectChargeGroups();
    // Fails for two or more systems, or for an ordered object outside the system; the order is
    // still kept for the getters that do not need naming.
    state_.valid = systems <= 1 && !state_.outside;
    return state_.valid;
}

void xxCarMdfAtomOrder::SetCollectedTypes(std::vector<unsigned> classTypes) {
    // Types past kMaxCollected are dropped, so each kept type still gets its own bit above
    // kCollectedShift.
    if (classTypes.size() > kMaxCollected) classTypes.resize(kMaxCollected);
    collectedTypes_ = std::move(classTypes);
    // The types are used by the next DefineAtomOrder, whose Reset sizes the lists again.
    state_.collected.assign(collectedTypes_.size(), {});
}

const std::vector<xxObject*>& xxCarMdfAtomOrder::GetCollected(std::size_t which) const {
    // An index past the collected types gives a shared empty list rather than failing.
    static const std::vector<xxObject*> none;
    return which < state_.collected.size() ? state_.collected[which] : none;
}

void xxCarMdfAtomOrder::Collect(xxObject& object, unsigned which) {
    // which is a bit set: 0b101 adds the object to lists 0 and 2.
    for (std::size_t i = 0; which != 0; ++i, which >>= 1)
        if (which & 1u) state_.collected[i].push_back(&object);
}

void xxCarMdfAtomOrder::Walk(const xxTreeNode& node, xxObject* molecule, xxObject* subunit, KindCache& kinds) {
    for (const auto& child : node.Children()) {
        xxObject& object = *child;
        const unsigned k = kinds.Of(object);
        // Collection comes before every skip below, so skipped objects are still collected.
        if (const unsigned which = k >> KindCache::kCollectedShift; which != 0) Collect(object, which);
        if (k & KindCache::kOrdered) {
            auto& bondable = static_cast<xxBondable&>(object);
            // Pi systems whose position follows their members are not listed.
            if ((k & KindCache::kPiSystem) && static_cast<const xxPiSystem&>(object).HasDynamicPosition()) continue;
            if (state_.symmetrySystem) {
                // An outside object is still appended; it makes DefineAtomOrder return false.
                if (!bondable.IsDescendentOf(*state_.symmetrySystem)) {
                    state_.outside = true;
                } else if (state_.images && state_.symmetrySystem->IsImageMadeOnDemand(bondable) &&
                           !ListsImageMadeOnDemand(bondable)) {
                    // An image made on demand that stands on a site already taken for its parent
                    // is left out.
                    continue;
                }
            }
            Append(bondable, node, molecule, subunit,
                   static_cast<std::uint8_t>(((k & KindCache::kAtom) ? kAtomKind : 0) | ((k & KindCache::kAtom3d) ? kAtom3dKind : 0)));
            continue;
        }
        // Charge groups are noted for CollectChargeGroups and not descended into.
        if (k & KindCache::kChargeGroup) {
            state_.foundChargeGroups.push_back(static_cast<xxChargeGroup*>(&object));
            continue;
        }
        if (k & KindCache::kTreeNode) {
            const auto& inner = static_cast<const xxTreeNode&>(object);
            // A molecule starts with no sub-unit. Only the outermost sub-unit starts a run, and
            // nested ones fall into it.
            if (k & KindCache::kMolecule)
                Walk(inner, &object, nullptr, kinds);
            else if (!subunit && (k & KindCache::kSubUnit))
                Walk(inner, molecule, &object, kinds);
            else
                Walk(inner, molecule, subunit, kinds);
        }
    }
}

// Lists at most one object per parent and operator site. On the first call for a parent, the sites
// of the parent and of the images the model holds are marked. An image made on demand is then
// listed only when none of its sites is marked, and its sites are marked. With 4 operators, a
// parent on site 1 and a held image on site 2, a made image on site 3 is listed, and a second one
// on site 3 (another cell) is not. sitesTaken lasts until the next Reset.
bool xxCarMdfAtomOrder::ListsImageMadeOnDemand(const xxObject& image) {
    const xxSymmetrySystem& system = *state_.symmetrySystem;
    const auto operators = static_cast<std::size_t>(system.GetSymmetryDefinition().GetNumOperators());
    // A site is the operator that puts an object there (numbered from 1); an object on a special
    // position stands on the sites of several.
    auto site = [&](const xxSymmetryElement* e) {
        const auto op = static_cast<std::size_t>(e->GetOperatorNumber());
        // Operator numbers outside 1..operators give npos and never count as taken.
        return op >= 1 && op <= operators ? op - 1 : npos;
    };
    const xxObject& parent = *system.GetSymmetryParent(image);
    auto [entry, first] = state_.sitesTaken.try_emplace(&parent);
    std::vector<bool>& taken = entry->second;
    auto take = [&](const std::vector<const xxSymmetryElement*>& elements) {
        for (const xxSymmetryElement* e : elements)
            if (const std::size_t s = site(e); s != npos) taken[s] = true;
    };
    if (first) {
        // The parent and the images the model holds are listed wherever they stand.
        taken.assign(operators, false);
        take(system.GetSymmetryElements(parent));
        for (const xxObject* other : system.GetSymmetryImages(parent))
            if (!system.IsImageMadeOnDemand(*other)) take(system.GetSymmetryElements(*other));
    }
    const std::vector<const xxSymmetryElement*> elements = system.GetSymmetryElements(image);
    for (const xxSymmetryElement* e : elements)
        if (const std::size_t s = site(e); s != npos && taken[s]) return false;
    take(elements);
    return true;
}

void xxCarMdfAtomOrder::Append(xxBondable& object, const xxTreeNode& parent, xxObject* molecule, xxObject* subunit,
                               std::uint8_t kind) {
    // Objects outside a molecule form one per run under one node (sub-units under the same
    // node join the same one); objects outside a sub-unit one per run within their molecule.
    const xxObject* moleculeKey = molecule ? molecule : subunit ? static_cast<const xxObject*>(subunit->GetParent()) : &parent;
    const xxObject* subunitKey = subunit ? subunit : &parent;
    // Runs are decided against the previous appended object only, so one molecule split by others
    // gives two entries.
    bool newMolecule = state_.order.empty() || moleculeKey != state_.lastMoleculeKey;
    if (newMolecule) state_.molecules.push_back({molecule, {}});
    if (newMolecule || subunitKey != state_.lastSubunitKey)
        state_.subunits.push_back({subunit, static_cast<int>(state_.molecules.size() - 1), state_.order.size(), {}});
    state_.lastMoleculeKey = moleculeKey;
    state_.lastSubunitKey = subunitKey;
    state_.order.push_back({&object, static_cast<int>(state_.subunits.size() - 1), static_cast<int>(state_.molecules.size() - 1)});
    state_.kinds.push_back(kind);
    // The object's own name while the walk has the object at hand; NameAtoms keeps it or not.
    ShortName& own = state_.atomNames.emplace_back();
    // An invalid or missing name leaves size 0, which NameAtoms reads as one still to make.
    if (std::string_view name = object.GetName(); IsValidAtomName(name)) {
        own.size = static_cast<std::uint8_t>(name.size());
        std::copy_n(name.begin(), own.size, own.text);
    }
}

bool xxCarMdfAtomOrder::PositionMatch::operator()(std::uint32_t position, const xxObject* object) const {
    // Lets the index compare a stored position against an object without keeping a copy of the
    // object pointer.
    return owner->state_.order[position].atom == object;
}

const xxCarMdfAtomOrder::PositionIndex& xxCarMdfAtomOrder::Index() const {
    // Built once from the finished order. Reset clears it, so every lookup must follow the walk.
    if (!state_.indexed) {
        state_.index.Reserve(state_.order.size());
        for (std::size_t i = 0; i < state_.order.size(); ++i)
            state_.index.Insert(state_.order[i].atom, static_cast<std::uint32_t>(i));
        state_.indexed = true;
    }
    return state_.index;
}

std::size_t xxCarMdfAtomOrder::FindPosition(const xxObject& object) const {
    const std::uint32_t* position = Index().Find(&object);
    return position ? *position : npos;
}

std::size_t xxCarMdfAtomOrder::FindPositionNear(const xxObject& object, std::size_t near) const {
    // Outwards from near: a bond partner is most often the next or the previous object. An
    // object stands at one position only, so the first match is the match.
    constexpr std::size_t kReach = 12;
    if (near < state_.order.size()) {
        // Tries near, then near-1 and near+1, out to 12 steps either side, before falling back to
        // the index. A near past the end goes straight to the index.
        if (state_.order[near].atom == &object) return near;
        for (std::size_t d = 1; d <= kReach; ++d) {
            if (d <= near && state_.order[near - d].atom == &object) return near - d;
            if (near + d < state_.order.size() && state_.order[near + d].atom == &object) return near + d;
        }
    }
    return FindPosition(object);
}

// Numbers each recorded group from 1 in groupOfPosition, with 0 for no group. A group stays whole
// only if all its atoms are listed, none is in an earlier group, all share one sub-unit, and its
// switching centre is among them.
void xxCarMdfAtomOrder::CollectChargeGroups() {
    for (xxChargeGroup* group : state_.foundChargeGroups) {
        std::vector<xxAtom*> members = group->GetAtoms();
        bool whole = true;
        bool any = false;
        int subunit = -1;
        bool centreFound = false;
        // A group with no listed atom is not recorded, so the next group takes the same number.
        auto index = static_cast<std::uint32_t>(state_.chargeGroups.size() + 1);
        for (xxAtom* atom : members) {
            std::size_t position = FindPosition(*atom);
            if (position == npos) {
                whole = false;  // an atom the file does not list
                continue;
            }
            // Made on the first listed group atom, so it stays empty when no group touches the
            // order; NameChargeGroups relies on that.
            if (state_.groupOfPosition.empty()) state_.groupOfPosition.assign(state_.order.size(), 0);
            if (state_.groupOfPosition[position] != 0 && state_.groupOfPosition[position] != index) {
                whole = false;  // in two groups: the first one keeps it
                continue;
            }
            state_.groupOfPosition[position] = index;
            any = true;
            if (subunit >= 0 && subunit != state_.order[position].subunit) whole = false;
            subunit = state_.order[position].subunit;
            if (atom == group->GetSwitchingCenter()) centreFound = true;
        }
        if (!centreFound) whole = false;
        // A group with no listed atom clears the status without entering chargeGroups.
        if (!any) {
            state_.chargeGroupStatus = false;
            continue;
        }
        state_.chargeGroups.push_back({group, whole});
        if (!whole) state_.chargeGroupStatus = false;
    }
}

// ---- names ------------------------------------------------------------------------

bool xxCarMdfAtomOrder::IsValidAtomName(std::string_view name) {
    // Needs one to kAtomNameWidth name characters, no leading '!' or '@', and no "end" at the
    // start.
    if (name.empty() || name.size() > kAtomNameWidth || !AllNameChars(name)) return false;
    if (name.front() == '!' || name.front() == '@') return false;
    return !name.starts_with("end");
}

bool xxCarMdfAtomOrder::IsValidSubunitName(std::string_view name) {
    // Needs "residue_number", split at the last '_', with both parts non-empty, within their
    // widths and made of name characters.
    std::size_t cut = name.rfind('_');
    if (cut == std::string_view::npos) return false;
    std::string_view residue = name.substr(0, cut);
    std::string_view number = name.substr(cut + 1);
    return !residue.empty() && residue.size() <= kResidueNameWidth && !number.empty() &&
           number.size() <= kResidueNumberWidth && AllNameChars(residue) && AllNameChars(number);
}

bool xxCarMdfAtomOrder::IsValidMoleculeName(std::string_view name) { return !name.empty() && AllNameChars(name); }

bool xxCarMdfAtomOrder::IsValidChargeGroupName(std::string_view name) {
    // "?" is refused because ChargeGroupName gives "?" to atoms without a group.
    return !name.empty() && name.size() <= kChargeGroupNameWidth && name != "?" && AllNameChars(name);
}

// Numbers below 10^width are written in decimal. Past those come codes led by a letter and
// followed by base-36 digits, longer codes after shorter, each length giving 26*36^(length-1)
// codes. For width 2: 0..99 are decimal, 100 gives "A", 125 gives "Z", 126 gives "A0", and 1062 is
// the first that fails. A leading letter keeps codes apart from decimals.
bool xxCarMdfAtomOrder::IntegerToAlphaNumeric(std::uint64_t number, std::size_t width, std::string& text) {
    if (width == 0) return false;
    std::uint64_t decimalLimit = 1;
    for (std::size_t i = 0; i < width; ++i) {
        // Checked before multiplying; once 10^width passes the 64-bit range, every number fits in
        // decimal.
        if (decimalLimit > UINT64_MAX / 10) {
            text = std::to_string(number);  // every 64-bit number fits so many digits
            return true;
        }
        decimalLimit *= 10;
    }
    if (number < decimalLimit) {
        text = std::to_string(number);
        return true;
    }
    static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::uint64_t rest = number - decimalLimit;
    std::uint64_t tail = 1;  // 36^(length - 1)
    for (std::size_t length = 1; length <= width; ++length) {
        // Both guards return false before 26*tail or 36*tail could wrap.
        if (tail > UINT64_MAX / 26) return false;
        std::uint64_t count = 26 * tail;
        if (rest < count) {
            std::string out(length, '0');
            out[0] = static_cast<char>('A' + rest / tail);
            std::uint64_t low = rest % tail;
            // Fills the digits right to left from rest % tail, so leading digits stay '0'.
            for (std::size_t i = length; i-- > 1;) {
                out[i] = kDigits[low % 36];
                low /= 36;
            }
            text = std::move(out);
            return true;
        }
        rest -= count;
        if (tail > UINT64_MAX / 36) return false;
        tail *= 36;
    }
    return false;
}

bool xxCarMdfAtomOrder::GenerateObjectNames() {
    // Cleared first, so a failed naming leaves every getter answering nothing.
    state_.named = false;
    if (!state_.valid) return false;
    // state_.atomNames holds the valid names of the model (DefineAtomOrder), or those made by an
    // earlier call, which are valid and unique and so come out the same.
    if (!NameAtoms()) return false;
    NameSubunits();
    NameMolecules();
    if (!NameChargeGroups()) return false;
    state_.named = true;
    return true;
}

// Atom names are unique only within a sub-unit. The model's names are kept first, each by its
// first holder. The rest get the element symbol (or "Du" for non-atoms) and a counter for that
// symbol, stepping over names in use. In a sub-unit of C, C, H where the first C is named "C1" by
// the model, the second C tries C1, then takes C2, and H takes H1.
bool xxCarMdfAtomOrder::NameAtoms() {
    // The names taken in the sub-unit, each entered as its own key.
    struct SameKey {
        bool operator()(std::uint64_t entry, std::uint64_t key) const { return entry == key; }
    };
    // Keys are NameKey values, one per name as long as names stay within 8 characters.
    cartovane::NameIndex<std::uint64_t, SameKey, std::uint64_t, cartovane::MixedHash> used;
    std::vector<std::pair<std::string, std::uint64_t>> counters;  // prefix, next number
    std::string number;
    for (std::size_t s = 0; s < state_.subunits.size(); ++s) {
        std::size_t first = state_.subunits[s].first;
        std::size_t end = s + 1 < state_.subunits.size() ? state_.subunits[s + 1].first : state_.order.size();
        used.Clear();
        used.Reserve(end - first);
        // Counters restart per sub-unit, so numbering starts at 1 in each.
        counters.clear();
        // Names of the model first, so generated ones step around them; the first of a name
        // keeps it.
        for (std::size_t p = first; p < end; ++p) {
            ShortName& slot = state_.atomNames[p];
            // A later holder of a name already taken loses it and is named below.
            if (slot.size != 0 && !used.Insert(NameKey(slot.View()), NameKey(slot.View()))) slot.size = 0;
        }
        for (std::size_t p = first; p < end; ++p) {
            if (state_.atomNames[p].size != 0) continue;
            const xxBondable& object = *state_.order[p].atom;
            std::string_view prefix = "Du";
            if (const auto* atom = object.As<xxAtom>()) prefix = atom->GetElement().symbol;
            // The element symbol and a number; a plain number once the symbol leaves too little room.
            bool found = false;
            // The empty stem gives plain numbers with the whole width, used once symbol plus
            // number run out of room.
            for (std::string_view stem : {prefix, std::string_view{}}) {
                auto counter = std::find_if(counters.begin(), counters.end(),
                                            [&](const auto& c) { return c.first == stem; });
                if (counter == counters.end()) counter = counters.insert(counters.end(), {std::string(stem), 1});
                while (IntegerToAlphaNumeric(counter->second, kAtomNameWidth - stem.size(), number)) {
                    // Advanced whether or not the name is taken, so no number is tried twice.
                    ++counter->second;
                    std::string name = std::string(stem) + number;
                    if (IsValidAtomName(name) && used.Insert(NameKey(name), NameKey(name))) {
                        SetAtomName(p, name);
                        found = true;
                        break;
                    }
                }
                if (found) break;
            }
            // Fails the whole naming when neither stem has a free name left.
            if (!found) return false;
        }
    }
    return true;
}

void xxCarMdfAtomOrder::SetAtomName(std::size_t position, std::string_view name) {
    ShortName& slot = state_.atomNames[position];
    // Truncates to the field width; the names passed in already fit.
    slot.size = static_cast<std::uint8_t>(std::min(name.size(), kAtomNameWidth));
    std::copy_n(name.begin(), slot.size, slot.text);
}

// Sub-unit names are unique within a molecule, and two sub-units in a row never share a number. A
// valid own name is kept when it meets both rules. Otherwise the residue (or "XXXX") gets the
// sub-unit's index within its molecule, or the next free number. Sub-units "ALA_1", "ALA_1" become
// "ALA_1", "ALA_2".
void xxCarMdfAtomOrder::NameSubunits() {
    // The views point into subunit.name strings, which the loop does not change after inserting
    // them.
    NameSet used;  // views of the names of this molecule's sub-units made so far
    std::string_view previousNumber;
    int molecule = -1;
    int index = 0;  // the sub-unit's number within its molecule, from 1
    for (Subunit& subunit : state_.subunits) {
        if (subunit.molecule != molecule) {
            molecule = subunit.molecule;
            used.Clear();
            previousNumber = {};
            index = 0;
        }
        ++index;
        std::string_view own = subunit.object ? std::string_view(subunit.object->GetName()) : std::string_view{};
        if (IsValidSubunitName(own) && ResidueNumber(own) != previousNumber && !used.Contains(own)) {
            subunit.name = own;
        } else {
            std::string_view residue = ResidueName(own);
            std::string stem = residue.empty() ? std::string("XXXX") : std::string(residue);
            for (int n = index;; ++n) {
                std::string number = std::to_string(n);
                std::string name = stem + "_" + number;
                if (number != previousNumber && !used.Contains(name)) {
                    subunit.name = std::move(name);
                    break;
                }
            }
        }
        used.Insert(subunit.name);
        previousNumber = ResidueNumber(subunit.name);
    }
}

// Molecule names are unique over the whole model. Every valid own name is gathered first, so a
// generated "MOL_n" never takes one. Each name then goes to its first holder, and later holders
// get the next free "MOL_n": molecules "A", "A" and one without a name become "A", "MOL_1",
// "MOL_2".
void xxCarMdfAtomOrder::NameMolecules() {
    std::unordered_set<std::string> used;
    used.reserve(state_.molecules.size());
    for (const Molecule& molecule : state_.molecules)
        if (molecule.object && IsValidMoleculeName(molecule.object->GetName())) used.insert(molecule.object->GetName());
    std::unordered_set<std::string> taken;
    taken.reserve(state_.molecules.size());
    int next = 1;
    for (Molecule& molecule : state_.molecules) {
        if (molecule.object && IsValidMoleculeName(molecule.object->GetName()) &&
            taken.insert(molecule.object->GetName()).second) {
            molecule.name = molecule.object->GetName();
            continue;
        }
        // next is not reset, so generated numbers rise across the model.
        for (;; ++next) {
            std::string name = "MOL_" + std::to_string(next);
            if (!used.contains(name) && taken.insert(name).second) {
                molecule.name = std::move(name);
                break;
            }
        }
    }
}

// Name index 0 is "?", for positions without a group. Names are unique within a sub-unit only, and
// a group spanning several sub-units gets a name in each. A group whose own name is taken or
// invalid gets "G" and a code from 1, one character narrower so that "G" fits.
bool xxCarMdfAtomOrder::NameChargeGroups() {
    state_.chargeGroupNames.assign(1, "?");
    state_.positionGroupName.clear();
    // With no group on any position, positionGroupName stays empty, and the getters read that as
    // "?" everywhere.
    if (state_.groupOfPosition.empty()) return true;
    state_.positionGroupName.assign(state_.order.size(), 0);
    std::unordered_map<std::uint32_t, std::uint32_t> named;  // group index + 1 -> name index
    std::unordered_set<std::string> used;
    std::string number;
    for (std::size_t s = 0; s < state_.subunits.size(); ++s) {
        std::size_t first = state_.subunits[s].first;
        std::size_t end = s + 1 < state_.subunits.size() ? state_.subunits[s + 1].first : state_.order.size();
        named.clear();
        used.clear();
        std::uint64_t next = 1;
        for (std::size_t p = first; p < end; ++p) {
            std::uint32_t group = state_.groupOfPosition[p];
            if (group == 0) continue;
            auto found = named.find(group);
            if (found == named.end()) {
                const std::string& own = state_.chargeGroups[group - 1].group->GetName();
                std::string name;
                if (IsValidChargeGroupName(own) && !used.contains(own)) {
                    name = own;
                } else {
                    do {
                        // Fails the naming when codes of that width run out.
                        if (!IntegerToAlphaNumeric(next++, kChargeGroupNameWidth - 1, number)) return false;
                        name = "G" + number;
                    } while (used.contains(name));
                }
                used.insert(name);
                state_.chargeGroupNames.push_back(std::move(name));
                found = named.emplace(group, static_cast<std::uint32_t>(state_.chargeGroupNames.size() - 1)).first;
            }
            state_.positionGroupName[p] = found->second;
        }
    }
    return true;
}

bool xxCarMdfAtomOrder::GetMdfObjectName(const xxObject& object, std::string& name) const {
    // An unlisted object gives npos, which the position overload refuses.
    return GetMdfObjectName(FindPosition(object), name);
}

bool xxCarMdfAtomOrder::GetMdfObjectName(std::size_t position, std::string& name) const {
    // Each getter answers only after a successful GenerateObjectNames and for an index in range.
    if (!state_.named || position >= state_.atomNames.size()) return false;
    name = state_.atomNames[position].View();
    return true;
}

bool xxCarMdfAtomOrder::GetSubunitName(std::size_t subunit, std::string& name) const {
    if (!state_.named || subunit >= state_.subunits.size()) return false;
    name = state_.subunits[subunit].name;
    return true;
}

bool xxCarMdfAtomOrder::GetMoleculeName(std::size_t molecule, std::string& name) const {
    if (!state_.named || molecule >= state_.molecules.size()) return false;
    name = state_.molecules[molecule].name;
    return true;
}

bool xxCarMdfAtomOrder::GetChargeGroupName(std::size_t position, std::string& name, int& switching) const {
    if (!state_.named || position >= state_.order.size()) return false;
    // Positions without a group get "?" and switching 0.
    if (state_.positionGroupName.empty() || state_.positionGroupName[position] == 0) {
        name.assign(1, '?');  // (a literal here trips a false -Wrestrict in GCC 12)
        switching = 0;
        return true;
    }
    name = state_.chargeGroupNames[state_.positionGroupName[position]];
    const xxChargeGroup* group = state_.chargeGroups[state_.groupOfPosition[position] - 1].group;
    // switching is 1 only for the position that holds the group's switching centre.
    switching = group->GetSwitchingCenter() == state_.order[position].atom ? 1 : 0;
    return true;
}

std::string_view xxCarMdfAtomOrder::ChargeGroupName(std::size_t position, int& switching) const {
    // Unlike GetChargeGroupName, gives an empty view before naming or out of range, and leaves
    // switching as it was.
    if (!state_.named || position >= state_.order.size()) return {};
    if (state_.positionGroupName.empty() || state_.positionGroupName[position] == 0) {
        switching = 0;
        return "?";
    }
    const xxChargeGroup* group = state_.chargeGroups[state_.groupOfPosition[position] - 1].group;
    switching = group->GetSwitchingCenter() == state_.order[position].atom ? 1 : 0;
    return state_.chargeGroupNames[state_.positionGroupName[position]];
}

std::string_view xxCarMdfAtomOrder::AtomName(std::size_t position) const {
    // The view points into the state, so it lasts until the next Reset or naming.
    return state_.named && position < state_.atomNames.size() ? state_.atomNames[position].View() : std::string_view{};
}

std::string_view xxCarMdfAtomOrder::SubunitName(std::size_t subunit) const {
    return state_.named && subunit < state_.subunits.size() ? std::string_view(state_.subunits[subunit].name) : std::string_view{};
}

std::string_view xxCarMdfAtomOrder::MoleculeName(std::size_t molecule) const {
    return state_.named && molecule < state_.molecules.size() ? std::string_view(state_.molecules[molecule].name) : std::string_view{};
}
