/*
 * Builds a document tree from a parsed ChemistryXML tree. Build first groups the document
 * element's children by element name. It then runs one short-lived processor per element, kind by
 * kind: atoms, bonds, pi systems, pi bonds, molecules. Each kind can look up by id the objects of
 * the kinds processed before it. Processors create objects under a scratch root and record them in
 * the builder's id registry, which keeps small "ID<n>" ids in a vector and all other ids in a
 * hashed table. Molecule membership is only recorded during processing; Place then moves
 * everything from the scratch root into the target in one pass.
 */
#include "formats/chemxml/chemxml_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "base/address_table.h"
#include "base/text.h"
#include "cfx/cfx.h"
#include "datamodel/elements.h"

namespace cartovane::chemxml {

namespace {

// Each bond type appears once in the table, so it reads the same in both directions, and with
// exact matching the order of entries does not matter.
struct BondKeyword {
    std::string_view keyword;
    xxBondType type;
};
constexpr BondKeyword kBondKeywords[] = {
    {"single", xxBondType::Single},          {"doublePartial", xxBondType::Partial},
    {"aromatic", xxBondType::Aromatic},      {"double", xxBondType::Double},
    {"triplePartial", xxBondType::TriplePartial}, {"triple", xxBondType::Triple},
    {"quadruple", xxBondType::Quadruple},
};

[[noreturn]] void Fail(HRESULT hr, const char* text) { throw Cfx::CfxResult(hr, text); }

using Key = ChemistryXMLToDM::Key;

// Returns the attribute's text or fails the import with E_ABORT and the given message; an
// attribute that is present but empty passes and returns an empty view.
std::string_view Required(const ChemistryXMLToDM& builder, const xmlElement& element, Key key, const char* missing) {
    const std::optional<std::string_view> value = builder.Attribute(element, key);
    if (!value) Fail(E_ABORT, missing);
    return *value;
}

// The names of the attributes, by Key.
constexpr std::string_view kKeyNames[] = {"id",        "coord3DX",    "coord3DY", "coord3DZ", "atomicNumber",
                                          "numerator", "denominator", "atoms",    "bondType", "bonds",
                                          "atom",      "piSystem",    "piSystems"};
static_assert(std::size(kKeyNames) == static_cast<std::size_t>(Key::Count));

// A number of the atom atomId, fallback where the attribute is absent. A text that is no number
// of the type fails the import naming the atom: a real must also be finite, or the atom would
// stand at NaN or infinity and pass every later step unseen.
template <class T>
T Number(const ChemistryXMLToDM& builder, const xmlElement& element, Key key, T fallback, std::string_view atomId) {
    const std::optional<std::string_view> text = builder.Attribute(element, key);
    if (!text) return fallback;
    T value = fallback;
    // An integer can never fail the finiteness test, so for integer types only the parse result
    // decides; the wording of the message follows the type.
    if (text::ParseExact(*text, value) != std::errc{} || !std::isfinite(static_cast<double>(value)))
        throw Cfx::CfxResult(E_INVALIDARG,
                             Cfx::CfxFormat(std::is_floating_point_v<T> ? "Atom \"%1\": %2=\"%3\" is not a finite number"
                                                                        : "Atom \"%1\": %2=\"%3\" is not an integer in range",
                                            {atomId, kKeyNames[static_cast<std::size_t>(key)], *text}));
    return value;
}

// Turns a null element into an E_POINTER failure, so the processors below can work on a reference.
const xmlElement& Checked(const xmlElement* element) {
    if (!element) Fail(E_POINTER, "must provide a valid element");
    return *element;
}

}  // namespace

// Matching is exact and case-sensitive; any keyword not in the table, including an empty one,
// reads as a single bond.
xxBondType BondTypeOf(std::string_view keyword) {
    for (const BondKeyword& k : kBondKeywords)
        if (k.keyword == keyword) return k.type;
    return xxBondType::Single;
}

// Inverse of BondTypeOf; a type missing from the table is written as "single".
std::string_view BondTypeKeyword(xxBondType type) {
    for (const BondKeyword& k : kBondKeywords)
        if (k.type == type) return k.keyword;
    return "single";
}

// Strips every leading 'I' and 'D' in any mix, not only the literal prefix: "ID12" gives "12",
// "DIa5" gives "a5", and "IDID" gives an empty view.
std::string_view NameSuffix(std::string_view id) {
    const std::size_t start = id.find_first_not_of("ID");
    return start == std::string_view::npos ? std::string_view() : id.substr(start);
}

// ---- node processors --------------------------------------------------------------------------

namespace processors {

// Records the element's id when it has one, then hands each child node of any kind to
// CollectElement, in document order.
void ChemistryXMLNodeProcessor::Process(const xmlElement* element) {
    if (!element) Fail(E_POINTER, "must provide a valid node");
    if (const std::optional<std::string_view> id = builder_.Attribute(*element, Key::Id)) id_ = *id;
    for (std::size_t i = 0; i < element->ChildCount(); ++i) CollectElement(&element->Child(i));
}

// Groups element children by name and keeps document order within each name; text and other
// non-element nodes are skipped.
void ChemistryXMLRootNodeProcessor::CollectElement(const xmlNode* node) {
    if (!node) Fail(E_POINTER, "must provide a valid node");
    if (const xmlElement* element = node->AsElement()) {
        auto it = elements_.find(element->GetName());
        if (it == elements_.end()) it = elements_.emplace(element->GetName(), std::vector<const xmlElement*>{}).first;
        it->second.push_back(element);
    }
}

// A name that no child had yields a shared empty vector, so callers can iterate without checking
// first.
const std::vector<const xmlElement*>& ChemistryXMLRootNodeProcessor::Elements(std::string_view name) const {
    static const std::vector<const xmlElement*> none;
    const auto it = elements_.find(name);
    return it == elements_.end() ? none : it->second;
}

void ChemistryXMLAtomNodeProcessor::Process(const xmlElement* given) {
    const xmlElement& element = Checked(given);
    id_ = Required(builder_, element, Key::Id, "Required atom attribute \"id\" not present");
    xxAtom3d& atom = builder_.Scratch().CreateChild<xxAtom3d>();
    atom.InitialiseObjectToDefault();
    // The atom is registered before its numbers are read. A bad number throws and ends the whole
    // import. A duplicate id leaves this atom made but not findable by id.
    builder_.Register(id_, &atom);
    atom.SetXYZ({Number(builder_, element, Key::Coord3DX, 0.0, id_), Number(builder_, element, Key::Coord3DY, 0.0, id_),
                 Number(builder_, element, Key::Coord3DZ, 0.0, id_)});
    // Defaults to 6 when absent; only the upper bound is checked, so 0 passes.
    const unsigned atomicNumber = Number(builder_, element, Key::AtomicNumber, 6u, id_);
    if (atomicNumber > static_cast<unsigned>(kMaxElementNumber))
        throw Cfx::CfxResult(E_INVALIDARG, "Atomic number " + std::to_string(atomicNumber) + " names no element");
    atom.SetElementNumber(static_cast<int>(atomicNumber));
    // The loader drops white space between child elements, so the first child is the charge.
    if (element.ChildCount() > 0) {
        // Any element that is the first child is read as the charge, whatever its name. Its
        // numerator is required, and its denominator defaults to 1.
        if (const xmlElement* charge = element.Child(0).AsElement()) {
            Required(builder_, *charge, Key::Numerator, "Required formalCharge attribute \"numerator\" not present");
            atom.SetFormalCharge(Number(builder_, *charge, Key::Numerator, 0, id_),
                                 Number(builder_, *charge, Key::Denominator, 1, id_));
        }
    }
    // An empty id is allowed by Required; it only leaves the atom unnamed. Otherwise the name is
    // the element symbol followed by the id's suffix, so "ID7" appends "7".
    if (!id_.empty()) {
        std::string name(atom.GetElementSymbol());
        name += NameSuffix(id_);
        atom.SetName(std::move(name));
    }
}

// Bonds are processed only after every atom is registered, so both ends may name atoms from
// anywhere in the file.
void ChemistryXMLBondNodeProcessor::Process(const xmlElement* given) {
    const xmlElement& element = Checked(given);
    id_ = Required(builder_, element, Key::Id, "Required bond attribute \"id\" not present");
    // The first two fields of the list, split as the other id lists are (at every single blank).
    const std::string_view ends = Required(builder_, element, Key::Atoms, "Required bond attribute \"atoms\" not present");
    // Trace: "ID1 ID2 ID3" gives ID1 and ID2 and ignores the rest; "ID1" alone leaves second null.
    // With "ID1  ID2" (two blanks) the second piece is empty, which Find rejects, so the import
    // fails.
    const std::size_t blank = ends.find(' ');
    xxObject* first = builder_.Find(ends.substr(0, blank), xxAtom::classType);
    xxObject* second = nullptr;
    if (blank != std::string_view::npos) {
        const std::string_view rest = ends.substr(blank + 1);
        second = builder_.Find(rest.substr(0, rest.find(' ')), xxAtom::classType);
    }
    if (!first || !second) Fail(E_ABORT, "Bond referenced atom not found");
    auto& a = static_cast<xxBondable&>(*first);
    auto& b = static_cast<xxBondable&>(*second);
    // The bond is created as single and retyped only when bondType is present; an unknown keyword
    // also leaves it single.
    xxBond& bond = xxBondable::MakeBond(a, b, xxBondType::Single);
    if (const std::optional<std::string_view> type = builder_.Attribute(element, Key::BondType))
        bond.SetBondType(BondTypeOf(*type));
    // Registered after MakeBond, so a bond with a duplicate id still joins its atoms but cannot be
    // found by pi systems.
    builder_.Register(id_, &bond);
    bond.SetName(a.GetName() + " - " + b.GetName());
}

// Pi systems run after all bonds. Every listed id must name a bond whose two ends are both atoms.
// Any field that does not, including an empty field from doubled blanks, fails the import.
void ChemistryXMLPiSystemNodeProcessor::Process(const xmlElement* given) {
    const xmlElement& element = Checked(given);
    id_ = Required(builder_, element, Key::Id, "Required piSystem attribute \"id\" not present");
    const std::string_view bonds = Required(builder_, element, Key::Bonds, "Required piSystem attribute \"bonds\" not present");
    xxPiSystem& piSystem = builder_.Scratch().CreateChild<xxPiSystem>();
    piSystem.InitialiseObjectToDefault();
    builder_.Register(id_, &piSystem);
    // An empty bonds attribute leaves the pi system with no atoms set.
    if (!bonds.empty()) {
        // The members are the atoms of the listed bonds; an atom of several joins once.
        std::vector<xxBondable*> members;
        for (std::string_view id : text::SplitFields(bonds, ' ', text::FieldEdges::Kept)) {
            const auto* bond = static_cast<const xxBond*>(builder_.Find(id, xxBond::classType));
            // A bond that is not found gives two null ends, so a single check covers both
            // failures.
            const auto ends = bond ? bond->GetAtoms() : std::array<xxBondable*, 2>{};
            if (!ends[0] || !ends[1] || !ends[0]->IsA(xxAtom::classType) || !ends[1]->IsA(xxAtom::classType))
                Fail(E_ABORT, "piSystem referenced object not found");
            members.insert(members.end(), ends.begin(), ends.end());
        }
        piSystem.SetPiSystemAtoms(members);
    }
    // Named "Cp" plus the id suffix, so "ID30" gives "Cp30".
    if (!id_.empty()) piSystem.SetName("Cp" + std::string(NameSuffix(id_)));
}

// Joins one atom to one pi system with a single bond. Both attributes must be present, and both
// ids must already be registered with the right class.
void ChemistryXMLPiBondNodeProcessor::Process(const xmlElement* given) {
    const xmlElement& element = Checked(given);
    id_ = Required(builder_, element, Key::Id, "Required piBond attribute \"id\" not present");
    const std::optional<std::string_view> atomId = builder_.Attribute(element, Key::Atom);
    const std::optional<std::string_view> piSystemId = builder_.Attribute(element, Key::PiSystem);
    if (!atomId || !piSystemId) Fail(E_ABORT, "Required piBond attributes \"atom\" and/or \"piSystem\" not present");
    xxObject* atom = builder_.Find(*atomId, xxAtom::classType);
    xxObject* piSystem = builder_.Find(*piSystemId, xxPiSystem::classType);
    if (!atom || !piSystem) Fail(E_ABORT, "Bond referenced atom or piSystem not found");
    auto& a = static_cast<xxBondable&>(*atom);
    auto& p = static_cast<xxBondable&>(*piSystem);
    xxBond& bond = xxBondable::MakeBond(a, p, xxBondType::Single);
    builder_.Register(id_, &bond);
    bond.SetName(a.GetName() + " - " + p.GetName());
}

// Molecules run last, so their lists can name any atom or pi system in the file; unlike the other
// kinds, the id is optional here.
void ChemistryXMLMoleculeNodeProcessor::Process(const xmlElement* given) {
    const xmlElement& element = Checked(given);
    xxMultiScaleMolecule& molecule = builder_.Scratch().CreateChild<xxMultiScaleMolecule>();
    // The order of AddMolecule calls is the order in which Place puts molecules into the target.
    builder_.AddMolecule(molecule);
    if (const std::optional<std::string_view> id = builder_.Attribute(element, Key::Id)) {
        id_ = *id;
        builder_.Register(id_, &molecule);
    }
    // Listed atoms and pi systems move under the molecule; a listed bond moves with its atoms.
    // Unknown ids, and ids of another kind, name nothing.
    const std::pair<Key, unsigned> lists[] = {{Key::Atoms, xxAtom::classType}, {Key::PiSystems, xxPiSystem::classType}};
    for (const auto& [name, classType] : lists) {
        const std::optional<std::string_view> list = builder_.Attribute(element, name);
        if (!list) continue;
        // List only records the pairing and nothing moves yet; in Place, a later molecule listing
        // the same member takes it over.
        for (std::string_view id : text::SplitFields(*list, ' ', text::FieldEdges::Kept))
            if (xxObject* member = builder_.Find(id, classType))
                builder_.List(molecule, static_cast<xxBondable&>(*member));
    }
}

}  // namespace processors

// ---- the builder ----------------------------------------------------------------------------

ChemistryXMLToDM::ChemistryXMLToDM(xxTreeRoot& target) : target_(target) {
    // Objects are built under this scratch root and reach the target only in Place. A class whose
    // new instance is not a tree root fails with E_UNEXPECTED.
    std::unique_ptr<xxClassInstance> instance = target.GetClass().CreateNew();
    auto* root = dynamic_cast<xxTreeRoot*>(instance.get());
    if (!root) throw Cfx::CfxResult(E_UNEXPECTED, "Cannot make a tree of the document's class");
    // Ownership is released only after the cast has succeeded, so on the failure path the
    // unique_ptr still deletes the instance.
    instance.release();
    scratch_.reset(root);
}

ChemistryXMLToDM::~ChemistryXMLToDM() = default;

// Compares the cheap parts first: the length, then the first kHead bytes kept inline in the entry.
// Only for longer ids does it compare the rest of the registered text. An id of kHead bytes or
// fewer is settled by the first two tests.
bool ChemistryXMLToDM::IndexedMatch::operator()(const Indexed& entry, std::string_view id) const {
    if (entry.size != id.size()) return false;
    const std::size_t head = std::min(id.size(), Indexed::kHead);
    if (std::memcmp(entry.head.data(), id.data(), head) != 0) return false;
    return id.size() <= Indexed::kHead || (*registered)[entry.registered].id.substr(head) == id.substr(head);
}

// Fast path for ids made of "ID" and a decimal number with no leading zero, below numberLimit_.
// "ID12" gives 12 and "ID0" gives 0. "ID012", "ID", and numbers at or past the limit give nullopt
// and use the hashed table. Forbidding leading zeros keeps "ID7" and "ID07" from sharing slot 7.
std::optional<std::uint32_t> ChemistryXMLToDM::NumberOf(std::string_view id) const {
    if (id.size() < 3 || id[0] != 'I' || id[1] != 'D' || (id[2] == '0' && id.size() > 3)) return std::nullopt;
    std::uint32_t n = 0;
    if (text::ParseExact(id.substr(2), n) != std::errc{} || n >= numberLimit_) return std::nullopt;
    return n;
}

// The first object with a given id wins. A later duplicate goes to KeepUnregistered; Place still
// puts it into the target, after the registered ones.
void ChemistryXMLToDM::Register(std::string_view id, xxObject* object) {
    if (!object) Fail(E_POINTER, "must provide a valid object");
    if (const std::optional<std::uint32_t> n = NumberOf(id)) {
        // The limit bounds this resize. With 10 elements the limit is 84, so "ID100" takes the
        // hashed path and the vector never grows past 84 slots.
        if (*n >= byNumber_.size()) byNumber_.resize(std::size_t{*n} + 1, nullptr);
        if (byNumber_[*n]) return KeepUnregistered(*object);
        byNumber_[*n] = object;
        registered_.push_back({id, object});
        return;
    }
    Indexed entry;  // the tree keeps no text of 4 GiB or more
    std::memcpy(entry.head.data(), id.data(), std::min(id.size(), Indexed::kHead));
    entry.size = static_cast<std::uint32_t>(id.size());
    // Index of the Registered entry pushed below. It is pushed only when Insert accepts, so stored
    // indices always match positions in registered_.
    entry.registered = static_cast<std::uint32_t>(registered_.size());
    entry.object = object;
    if (ids_.Insert(id, entry)) registered_.push_back({id, object});
    else KeepUnregistered(*object);
}

xxObject* ChemistryXMLToDM::Find(std::string_view id, unsigned classType) const {
    // An empty piece of a list names nothing, even when an object has the empty id.
    if (id.empty()) return nullptr;
    xxObject* object = nullptr;
    if (const std::optional<std::uint32_t> n = NumberOf(id)) {
        object = *n < byNumber_.size() ? byNumber_[*n] : nullptr;
    } else {
        const Indexed* entry = ids_.Find(id);
        object = entry ? entry->object : nullptr;
    }
    // An id that names an object of another class yields null, the same as an unknown id.
    return object && object->IsA(classType) ? object : nullptr;
}

// keys_ is filled in Build from the tree's own attribute classes. An attribute name the tree never
// uses leaves a null class, so every lookup of it reads as absent.
std::optional<std::string_view> ChemistryXMLToDM::Attribute(const xmlElement& element, Key key) const {
    const xmlAttributeClass* cls = keys_[static_cast<std::size_t>(key)];
    return cls ? element.FindAttribute(*cls) : std::nullopt;
}

void ChemistryXMLToDM::List(xxMultiScaleMolecule& molecule, xxBondable& member) {
    listings_.emplace_back(&molecule, &member);
}

// The order of kinds below is required, because each kind looks up ids only of the kinds processed
// before it.
void ChemistryXMLToDM::Build(const xmlTree* tree) {
    using namespace processors;
    if (!tree) Fail(E_POINTER, "require a valid XML tree to build from");
    for (std::size_t i = 0; i < keys_.size(); ++i) keys_[i] = tree->FindAttributeClass(kKeyNames[i]);
    ChemistryXMLRootNodeProcessor root(*this);
    root.Process(tree->GetDocumentElement());
    std::size_t elements = 0;
    // Counts only the five known kinds; other child elements are collected but never processed.
    for (std::string_view name : {"atom", "bond", "piSystem", "piBond", "molecule"}) elements += root.Elements(name).size();
    registered_.reserve(elements);
    // Set before any Register call, so NumberOf treats the same text the same way throughout. For
    // example, 100 elements give a limit of 264.
    numberLimit_ = 2 * elements + 64;
    auto each = [&](std::string_view name, auto make) {
        // A fresh processor is made for each element, in document order within each kind.
        for (const xmlElement* element : root.Elements(name)) make().Process(element);
    };
    each("atom", [&] { return ChemistryXMLAtomNodeProcessor(*this); });
    each("bond", [&] { return ChemistryXMLBondNodeProcessor(*this); });
    each("piSystem", [&] { return ChemistryXMLPiSystemNodeProcessor(*this); });
    each("piBond", [&] { return ChemistryXMLPiBondNodeProcessor(*this); });
    each("molecule", [&] { return ChemistryXMLMoleculeNodeProcessor(*this); });
    Place();
}

// Everything made so far stands below the scratch root. It is taken out whole and put into the
// target in the order of the file: the molecules with their members, then the atoms and pi
// systems no molecule lists, by ascending id text, then those whose id was taken already, then
// the bonds that join objects of different parents. Each bond goes under its ends' lowest
// common node. Nothing is moved twice, so a large file costs linear time (and one sort of the
// ids not placed by then).
void ChemistryXMLToDM::Place() {
    // Every object made stands below the scratch root: its slot holds it until it is put.
    struct Slot {
        std::uint32_t index = 0;  // in taken
        xxMultiScaleMolecule* home = nullptr;
    };
    // Each child's index is recorded before detaching, so lookups by address still find its slot
    // in taken afterwards.
    const std::size_t count = scratch_->NumChildren();
    std::vector<std::unique_ptr<xxObject>> taken(count);
    AddressTable<xxObject, Slot> slots;
    slots.Reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        bool added = false;
        slots.FindOrAddRecord(&scratch_->GetChild(i), added).index = static_cast<std::uint32_t>(i);
    }
    // From the back, so that every removal is immediate.
    for (std::size_t i = count; i-- > 0;) taken[i] = scratch_->DetachChild(scratch_->GetChild(i));
    // Later listings overwrite earlier ones, so a member listed by several molecules ends up in
    // the last of them.
    for (const auto& [molecule, member] : listings_)
        if (Slot* slot = slots.Find(member)) slot->home = molecule;

    auto put = [&](xxTreeNode& parent, const xxObject* object) {
        // Moves an object from taken to its parent once. An object not made here, or already
        // moved, is left alone.
        if (const Slot* slot = slots.Find(object); slot && taken[slot->index]) parent.AdoptChild(std::move(taken[slot->index]));
    };
    auto placed = [&](const xxObject* object) {
        const Slot* slot = slots.Find(object);
        // Also true for objects with no slot, so those never enter the sort.
        return !slot || !taken[slot->index];
    };
    auto homeOf = [&](const xxObject* object) -> xxMultiScaleMolecule* {
        const Slot* slot = slots.Find(object);
        return slot ? slot->home : nullptr;
    };

    // Molecules enter the target in the order AddMolecule received them.
    for (xxMultiScaleMolecule* molecule : molecules_) put(target_, molecule);
    // A member goes only to the molecule that homeOf names; listings by other molecules, and
    // repeated listings, do nothing.
    for (const auto& [molecule, member] : listings_)
        if (homeOf(member) == molecule) put(*molecule, member);
    // Only those still to place take part in the sort: putting a placed one does nothing.
    std::vector<const Registered*> byId;
    for (const Registered& entry : registered_)
        if (entry.object->IsA(xxBondable::classType) && !placed(entry.object)) byId.push_back(&entry);
    // Ids are unique here, since duplicates went to unregistered_, so the order is total. It
    // compares text, so "ID10" sorts before "ID9".
    std::sort(byId.begin(), byId.end(), [](const Registered* a, const Registered* b) { return a->id < b->id; });
    for (const Registered* entry : byId) put(target_, entry->object);
    // Duplicates are placed in the order KeepUnregistered received them.
    for (const xxObject* object : unregistered_)
        if (object->IsA(xxBondable::classType)) put(target_, object);
    for (const auto& slot : taken) {
        const xxObject* object = slot.get();
        if (!object) continue;
        // Interactions go under a molecule only when both ends belong to that same molecule;
        // otherwise they go to the target's top level.
        const auto* interaction = object->As<xxBondableInteraction>();
        if (!interaction) continue;
        const auto ends = interaction->GetAtoms();
        xxMultiScaleMolecule* first = homeOf(ends[0]);
        put(first && first == homeOf(ends[1]) ? static_cast<xxTreeNode&>(*first) : target_, object);
    }
    // Whatever remains, of any other kind, goes to the target in scratch order.
    for (auto& object : taken)
        if (object) target_.AdoptChild(std::move(object));
}

}  // namespace cartovane::chemxml
