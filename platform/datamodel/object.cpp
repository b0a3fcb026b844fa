/*
 * Implements the base object and tree node: per-object side data, ownership and movement of
 * children, collection of property templates, a structure-change counter, text forms of property
 * values, and inversion of affine transforms. A node owns its children through unique_ptr and each
 * child points back to its parent through parent_. DetachChild and AdoptChild hand ownership
 * between parents, and every change to a child list goes through StructureChanged. Rarely used
 * data, such as an object number or a hidden flag, lives in a side table keyed by the object's
 * address, and each object's destructor erases its own entry.
 */
#include "datamodel/object.h"

#include "datamodel/reference.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "datamodel/side_table.h"

namespace tx = cartovane::text;

// xxObject is the root of the data-model classes; its record's base is xxClassInstance's root.
const xxClass& xxObject::Class() {
    // The records are built on the first call; the base is null, which makes this the root of the
    // class hierarchy.
    static const xxPropertyTable table{};
    static const xxClass record("Object", nullptr, nullptr, nullptr, 0, 1, &table);
    return record;
}
namespace {
// Calling Class at namespace scope builds the record and takes its type id during static
// initialisation.
[[maybe_unused]] const unsigned registeredObject = xxObject::Class().TypeId();
}

XX_IMPLEMENT_ABSTRACT_CLASS(xxTreeNode, "TreeNode", xxObject, 1)
XX_IMPLEMENT_CLASS(xxTreeRoot, "TreeRoot", xxTreeNode, 1)

namespace {
// What few objects have: an object number once asked for, a hidden flag.
struct SideData {
    // An oid of 0 means no number has been assigned yet; the numbers handed out start at 1.
    std::uint64_t oid = 0;
    bool hidden = false;
};
constinit xxSideTable<SideData> gSides;
std::uint64_t gNextOid = 1;
}  // namespace

xxObject::~xxObject() {
    // Most objects die unreferenced and with nothing beside them: a tree's teardown asks these
    // two questions millions of times.
    if (references_) xxReferenceBase::ClearReferencesTo(*this);
    // Erasing the entry keeps a later object at the same address from inheriting this object's
    // number or hidden flag.
    gSides.Erase(this);
}

bool xxObject::IsVisible() const {
    const SideData* side = gSides.Find(this);
    // An object without an entry is visible.
    return !side || !side->hidden;
}

void xxObject::SetVisibility(bool visible) {
    if (visible) {
        SideData* side = gSides.Find(this);
        // Showing an object that has no entry creates none.
        if (!side) return;
        side->hidden = false;
        // An entry that is neither hidden nor numbered is dropped, which restores the usual
        // no-entry state.
        if (side->oid == 0) gSides.Erase(this);
        return;
    }
    // The subscript creates the entry when there is none.
    gSides[this].hidden = true;
}

std::uint64_t xxObject::GetOID() const {
    SideData& side = gSides[this];
    // The number is assigned on first request and then kept for the object's lifetime, so the
    // first two objects asked get 1 and 2.
    if (side.oid == 0) side.oid = gNextOid++;
    return side.oid;
}

xxTreeRoot* xxObject::GetTreeRoot() {
    xxObject* o = this;
    while (o->parent_) o = o->parent_;
    // This is the topmost ancestor, or the object itself, converted through As.
    return o->As<xxTreeRoot>();
}

// The test is strict, because the walk starts at the parent, so no object is its own descendant.
bool xxObject::IsDescendentOf(const xxObject& ancestor) const {
    for (const xxObject* o = parent_; o; o = o->parent_)
        if (o == &ancestor) return true;
    return false;
}

void xxObject::SetParent(xxTreeNode& newParent) {
    // The check comes before detaching, so a cycle can never form and no subtree is cut loose from
    // its root.
    if (&newParent == this || newParent.IsDescendentOf(*this))
        throw Cfx::CfxResult(E_INVALIDARG, "An object cannot move inside itself");
    // A move to the same parent does nothing and does not call OnParentChanged.
    if (parent_ == &newParent) return;
    std::unique_ptr<xxObject> self;
    if (parent_) self = parent_->DetachChild(*this);
    else throw Cfx::CfxResult(E_INVALIDARG, "Only an object in a tree can move");
    newParent.AdoptChild(std::move(self));
    // OnParentChanged runs after the adoption, so it sees the new parent.
    OnParentChanged();
}

void xxObject::Delete() {
    if (!parent_) throw Cfx::CfxResult(E_INVALIDARG, "Only an object in a tree can be deleted");
    // Detaching first clears parent_ and removes the object from the child list before its
    // destructor runs.
    std::unique_ptr<xxObject> self = parent_->DetachChild(*this);
    // self goes out of scope here and destroys the object.
}

namespace {
// Without the list PropertyTemplates makes: a reader initialises every object it creates.
// A template met twice (through two bases) is unassigned twice, which changes nothing.
void UnassignTemplates(const xxClass& cls, xxObject& object) {
    // Bases are visited first, so base properties are unassigned before derived ones; null base
    // entries are skipped.
    for (const xxClass* base : cls.Bases())
        if (base) UnassignTemplates(*base, object);
    if (const xxPropertyTable* table = cls.PropertyTable())
        for (const xxPropertyBase* p : table->properties) p->UnassignValue(object);
}
}  // namespace

void xxObject::InitialiseObjectToDefault() { UnassignTemplates(GetClass(), *this); }

namespace {
void CollectTemplates(const xxClass& cls, std::vector<const xxPropertyBase*>& out) {
    for (const xxClass* base : cls.Bases())
        if (base) CollectTemplates(*base, out);
    if (const xxPropertyTable* table = cls.PropertyTable())
        for (const xxPropertyBase* p : table->properties)
            if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
}
}  // namespace

std::vector<const xxPropertyBase*> xxObject::PropertyTemplates() const { return PropertyTemplatesOf(GetClass()); }

std::vector<const xxPropertyBase*> xxObject::PropertyTemplatesOf(const xxClass& cls) {
    std::vector<const xxPropertyBase*> out;
    CollectTemplates(cls, out);
    return out;
}

// Null entries are skipped, and an empty or all-null list gives nullptr. The first object's parent
// is the candidate, and it climbs until each later object lies under it. For x in A/B and y in
// A/C, the candidate B does not hold y, so it climbs to A, which does.
xxTreeNode* xxObject::FindCommonRoot(const std::vector<xxObject*>& objects) {
    xxTreeNode* common = nullptr;
    bool first = true;
    for (xxObject* o : objects) {
        if (!o) continue;
        if (first) {
            common = o->GetParent();
            first = false;
            continue;
        }
        while (common && !(o->GetParent() == common || o->IsDescendentOf(*common))) common = common->GetParent();
        if (!common) return nullptr;
    }
    return common;
}

// ---- xxTreeNode ------------------------------------------------------------

namespace {
std::atomic<std::uint64_t> gStructureGeneration{1};
// Whether the number has been read since it last changed: changes nobody has seen between need
// no new number, and a load adopts millions of children without anyone looking.
std::atomic<bool> gStructureGenerationRead{true};
}  // namespace

// Reading marks the number as seen, so the next change bumps it.
std::uint64_t xxTreeNode::StructureGeneration() noexcept {
    gStructureGenerationRead.store(true, std::memory_order_relaxed);
    return gStructureGeneration.load(std::memory_order_relaxed);
}
void xxTreeNode::StructureChanged() noexcept {
    // Unread changes collapse into one: three adoptions with no read in between raise the number
    // once. The flag starts as read, so the first change counts.
    if (!gStructureGenerationRead.load(std::memory_order_relaxed)) return;
    gStructureGenerationRead.store(false, std::memory_order_relaxed);
    gStructureGeneration.fetch_add(1, std::memory_order_relaxed);
}

// The children are removed here, while the node is still a tree node, rather than left to member
// destruction.
xxTreeNode::~xxTreeNode() { RemoveDescendents(); }

xxObject& xxTreeNode::AdoptChild(std::unique_ptr<xxObject> child) {
    if (!child) throw Cfx::CfxResult(E_POINTER, "No child given");
    // An object can have only one owner, so it must be detached before it is adopted elsewhere.
    if (child->parent_) throw Cfx::CfxResult(E_INVALIDARG, "The object already has a parent");
    child->parent_ = this;
    children_.push_back(std::move(child));
    StructureChanged();
    return *children_.back();
}

std::unique_ptr<xxObject> xxTreeNode::DetachChild(xxObject& child) {
    // Searched from the back: the most recent children are the ones most often removed.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        if (it->get() == &child) {
            std::unique_ptr<xxObject> out = std::move(*it);
            // std::next(it).base() is the forward iterator to the same element that the reverse
            // iterator points at.
            children_.erase(std::next(it).base());
            out->parent_ = nullptr;
            StructureChanged();
            return out;
        }
    }
    // A child that is not among this node's children gives nullptr.
    return nullptr;
}

void xxTreeNode::RemoveDescendents() {
    // The whole removal counts as one structure change.
    if (!children_.empty()) StructureChanged();
    // Last first, each child out of the list before it dies: a dying child may delete a
    // sibling (an atom its bonds), which must then still be found here or already be gone.
    while (!children_.empty()) {
        std::unique_ptr<xxObject> child = std::move(children_.back());
        children_.pop_back();
        // The parent pointer is cleared before destruction, so the dying child no longer points at
        // this node.
        child->parent_ = nullptr;
        child.reset();
    }
}

void xxTreeNode::MoveChildrenTo(xxTreeNode& destination) {
    // This is the same cycle check as in SetParent, applied to the destination.
    if (&destination == this || destination.IsDescendentOf(*this))
        throw Cfx::CfxResult(E_INVALIDARG, "A node's children cannot move inside it");
    if (children_.empty()) return;
    StructureChanged();
    // Weakly held: what a moved child does on arriving (its bonds follow it) may destroy another.
    std::vector<xxReferenceBase> moved;
    moved.reserve(children_.size());
    // Reserving first means the destination's list does not reallocate partway through the loop.
    destination.children_.reserve(destination.children_.size() + children_.size());
    for (auto& child : children_) {
        // Parents are set directly rather than through AdoptChild, so the move counts as one
        // structure change.
        child->parent_ = &destination;
        moved.emplace_back(child.get());
        destination.children_.push_back(std::move(child));
    }
    children_.clear();
    // OnParentChanged runs only after every child has moved, and it skips any child that an
    // earlier notification destroyed.
    for (const xxReferenceBase& child : moved)
        if (xxObject* o = child.GetObject()) o->OnParentChanged();
}

// Only direct children are searched, in order; a type of 0 matches any class.
xxObject* xxTreeNode::FindChild(std::string_view name, unsigned type) const {
    for (const auto& c : children_)
        if (c->GetName() == name && (type == 0 || c->IsA(type))) return c.get();
    return nullptr;
}

// The walk is depth-first and pre-order; a visitor returning false stops the whole walk, and false
// is returned up through every level.
bool xxTreeNode::ForEachDescendent(const std::function<bool(xxObject&)>& visit) const {
    for (const auto& c : children_) {
        if (!visit(*c)) return false;
        if (auto* node = c->As<xxTreeNode>())
            if (!node->ForEachDescendent(visit)) return false;
    }
    return true;
}

// ---- property base ------------------------------------------------------------

xxRestrictable* xxPropertyBase::GetAsRestrictable(xxObject&) const { return nullptr; }

void xxPropertyBase::CheckOwner(const xxObject& object) const {
    // A property without an owner class accepts any object.
    if (!owner_) return;
    unsigned type = ownerType_.load(std::memory_order_relaxed);
    // The owner's type id is cached after first use, with 0 meaning it has not been cached yet.
    if (!type) {
        type = owner_().TypeId();
        ownerType_.store(type, std::memory_order_relaxed);
    }
    if (!object.IsA(type))
        throw Cfx::CfxResult(E_INVALIDARG, std::string("Property ") + name_ + " does not belong to class " +
                                               object.GetClass().GetName());
}

// ---- value text -----------------------------------------------------------------

namespace xxValueText {

// Booleans are written as 1 or 0; FromText also accepts true and false.
std::string ToText(bool v) { return v ? "1" : "0"; }

std::string ToText(int v) { return tx::NumberText(v); }
std::string ToText(unsigned v) { return tx::NumberText(v); }
std::string ToText(double v) { return tx::NumberText(v); }  // shortest text that reads back exactly
std::string ToText(const std::string& v) { return v; }
std::string ToText(const xxPoint3d& v) { return ToText(v.x) + "," + ToText(v.y) + "," + ToText(v.z); }
std::string ToText(const xxRational& v) { return ToText(v.numerator) + "/" + ToText(v.denominator); }
std::string ToText(const xxMatrix3x3& v) {
    std::string text;
    for (double x : v.Values()) {
        if (!text.empty()) text += ',';
        text += ToText(x);
    }
    return text;
}

// A colour is written as one unsigned number holding its ARGB value.
std::string ToText(const xxColor& v) { return tx::NumberText(static_cast<unsigned>(v.GetARGB())); }

bool FromText(std::string_view text, bool& v) {
    if (text == "1" || text == "true") v = true;
    else if (text == "0" || text == "false") v = false;
    else return false;
    return true;
}
bool FromText(std::string_view text, int& v) { return tx::ParseExact(text, v) == std::errc{}; }
bool FromText(std::string_view text, unsigned& v) { return tx::ParseExact(text, v) == std::errc{}; }
bool FromText(std::string_view text, double& v) {
    // Infinities and NaN are accepted in these exact spellings, before exact parsing is tried.
    if (text == "inf") v = HUGE_VAL;
    else if (text == "-inf") v = -HUGE_VAL;
    else if (text == "nan") v = std::nan("");
    else return tx::ParseExact(text, v) == std::errc{};
    return true;
}
bool FromText(std::string_view text, std::string& v) {
    v = std::string(text);
    return true;
}
bool FromText(std::string_view text, xxPoint3d& v) {
    auto c1 = text.find(',');
    auto c2 = c1 == std::string_view::npos ? c1 : text.find(',', c1 + 1);
    // Text such as "1,2,3" needs two commas. Everything after the second comma is parsed as z, so
    // a fourth part makes the parse fail.
    if (c2 == std::string_view::npos) return false;
    xxPoint3d p;
    if (!FromText(text.substr(0, c1), p.x) || !FromText(text.substr(c1 + 1, c2 - c1 - 1), p.y) ||
        !FromText(text.substr(c2 + 1), p.z))
        return false;
    // v is assigned only after all three parts parse, so a failure leaves it unchanged.
    v = p;
    return true;
}
bool FromText(std::string_view text, xxColor& v) {
    std::uint32_t argb = 0;
    if (tx::ParseExact(text, argb) != std::errc{}) return false;
    v.SetARGB(argb);
    return true;
}
bool FromText(std::string_view text, xxMatrix3x3& v) {
    std::array<double, 9> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::size_t comma = text.find(',');
        // A comma must follow each of the first eight values and none may follow the ninth. Eight
        // values fail at the eighth, which finds no comma, and ten values fail at the ninth, which
        // finds one.
        if ((comma == std::string_view::npos) != (i + 1 == values.size())) return false;
        if (!FromText(text.substr(0, comma), values[i])) return false;
        if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
    }
    v = xxMatrix3x3(values);
    return true;
}
bool FromText(std::string_view text, xxRational& v) {
    auto slash = text.find('/');
    xxRational r;
    if (slash == std::string_view::npos) {
        if (!FromText(text, r.numerator)) return false;
    } else if (!FromText(text.substr(0, slash), r.numerator) || !FromText(text.substr(slash + 1), r.denominator) ||
               r.denominator <= 0) {
        return false;
    }
    v = r;
    return true;
}

}  // namespace xxValueText

// ---- transforms ------------------------------------------------------------------

xxTransformMatrix xxTransformMatrix::Inverse() const {
    double det = Determinant();
    // A transform whose determinant is below 1e-12 in absolute value is treated as singular.
    if (std::fabs(det) < 1e-12) throw Cfx::CfxResult(E_INVALIDARG, "The transform is singular");
    xxTransformMatrix m;
    // The rotation part is inverted as its adjugate, the transposed cofactors, divided by the
    // determinant.
    m.R(0, 0) = (R(1, 1) * R(2, 2) - R(1, 2) * R(2, 1)) / det;
    m.R(0, 1) = (R(0, 2) * R(2, 1) - R(0, 1) * R(2, 2)) / det;
    m.R(0, 2) = (R(0, 1) * R(1, 2) - R(0, 2) * R(1, 1)) / det;
    m.R(1, 0) = (R(1, 2) * R(2, 0) - R(1, 0) * R(2, 2)) / det;
    m.R(1, 1) = (R(0, 0) * R(2, 2) - R(0, 2) * R(2, 0)) / det;
    m.R(1, 2) = (R(0, 2) * R(1, 0) - R(0, 0) * R(1, 2)) / det;
    m.R(2, 0) = (R(1, 0) * R(2, 1) - R(1, 1) * R(2, 0)) / det;
    m.R(2, 1) = (R(0, 1) * R(2, 0) - R(0, 0) * R(2, 1)) / det;
    m.R(2, 2) = (R(0, 0) * R(1, 1) - R(0, 1) * R(1, 0)) / det;
    // The new translation is -R⁻¹T: a pure translation by (1,2,3) inverts to one by (-1,-2,-3).
    for (int i = 0; i < 3; ++i) m.T(i) = -(m.R(i, 0) * T(0) + m.R(i, 1) * T(1) + m.R(i, 2) * T(2));
    return m;
}

bool xxTransformMatrix::IsIdentity(double tolerance) const {
    // Identity means an identity rotation part plus a translation within the tolerance.
    if (!IsTranslation(tolerance)) return false;
    for (double t : t_)
        if (std::fabs(t) > tolerance) return false;
    return true;
}

bool xxTransformMatrix::IsTranslation(double tolerance) const {
    // Only the 3×3 part is compared with the identity; the translation is not looked at.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (std::fabs(R(i, j) - (i == j ? 1.0 : 0.0)) > tolerance) return false;
    return true;
}
