#include "datamodel/object_serialise.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "datamodel/object.h"
#include "datamodel/value_types.h"

namespace {

std::unordered_map<const xxClass*, xxClassSerialiser>& ClassSerialisers() {
    static std::unordered_map<const xxClass*, xxClassSerialiser> table;
    return table;
}

// The class chain, bases first (each base once).
void ClassChain(const xxClass& cls, std::vector<const xxClass*>& out) {
    for (const xxClass* base : cls.Bases())
        if (base) ClassChain(*base, out);
    if (std::find(out.begin(), out.end(), &cls) == out.end()) out.push_back(&cls);
}

}  // namespace

// What a save or load walks for objects of one class, found once per class and kept by the
// class record: classes and their parts are registered statically, and there are millions of
// atoms of a few classes.
struct xxClassPlan {
    std::vector<const xxClass*> chain;  // the class itself last
    std::vector<const xxPropertyBase*> templates;
    xxTemplateList list{{}};  // of templates
    std::vector<const xxClassSerialiser*> parts;
};

namespace {

[[gnu::noinline]] const xxClassPlan& MakePlan(const xxObject& object, const xxClass& cls) {
    // Plans stay where they are once made.
    static std::deque<xxClassPlan> plans;
    xxClassPlan& plan = plans.emplace_back();
    plan.templates = object.PropertyTemplates();
    plan.list = xxTemplateList(plan.templates);
    ClassChain(cls, plan.chain);
    for (const xxClass* c : plan.chain) {
        auto part = ClassSerialisers().find(c);
        if (part != ClassSerialisers().end()) plan.parts.push_back(&part->second);
    }
    cls.SetSerialPlan(&plan);
    return plan;
}

// Every object's save and load asks; the plan is made once per class, apart.
const xxClassPlan& PlanOf(const xxObject& object) {
    const xxClass& cls = object.GetClass();
    if (const xxClassPlan* plan = cls.SerialPlan()) [[likely]] return *plan;
    return MakePlan(object, cls);
}

}  // namespace

bool RegisterClassSerialiser(const xxClass& cls, xxClassSerialiser serialiser) {
    return ClassSerialisers().emplace(&cls, serialiser).second;
}

void xxObject::Save(xxOutput& out) const {
    const xxClassPlan& plan = PlanOf(*this);
    // A copy in the process takes the name and the ID with the values, from the object itself.
    const bool values = out.WantsValues();
    if (!values || !out.WriteValuesOf(*this)) {
        static const std::string kNoName;  // the default, made once
        out.WriteValue("Name", name_, kNoName);
        out.WriteValue("ObjectID", id_, 0);
        // Values go by their text form, which every template reads back (and checks) itself.
        if (values) out.WriteProperties(plan.list, *this);
    }
    for (const xxClassSerialiser* part : plan.parts) part->save(*this, out);
}

void xxObject::Load(xxInput& in) {
    const xxClassPlan& plan = PlanOf(*this);
    // Every class of the chain asks for its version in the document before anything is read, so
    // that a document of a format that cannot hold the object fails. The object's own class is
    // named by the document and must be known at its version; a base may have come into the chain
    // later than the class (Matter, BondableInteraction, BaseSymmetrySystem) and asks silently.
    in.GetClassVersions(plan.chain, *plan.chain.back());
    if (const xxObject* from = in.ValuesSourceOf(*this)) {
        name_ = from->name_;
        id_ = from->id_;
        // The plan's templates are of this object's classes, and so of a source of its class;
        // each keeps its assigned state in the mask bit, so those unassigned are passed over.
        const xxTemplateList& list = plan.list;
        if (&from->GetClass() == &GetClass() && list.ownBits) {
            for (std::uint32_t left = from->assigned_ & list.ownBits; left; left &= left - 1) {
                const std::size_t place = list.placeOf[static_cast<std::size_t>(std::countr_zero(left))];
                list.templates[place]->CopyOwnedValue(*from, *this);
            }
        } else if (&from->GetClass() == &GetClass()) {
            const std::uint32_t assigned = from->assigned_;
            for (const xxPropertyBase* p : plan.templates)
                if (assigned & p->Mask()) p->CopyOwnedValue(*from, *this);
        } else {
            for (const xxPropertyBase* p : plan.templates) p->CopyValue(*from, *this);
        }
        for (const xxClassSerialiser* part : plan.parts) part->load(*this, in);
        return;
    }
    in.ReadValue("Name", name_, "");
    in.ReadValue("ObjectID", id_, 0);
    in.ReadProperties(plan.templates, *this);
    for (const xxClassSerialiser* part : plan.parts) part->load(*this, in);
}

void xxOutput::WriteProperty(const xxPropertyBase& property, const xxObject& object) {
    WriteValue(property.Name(), property.GetFromDifferentType(object));
}

xxTemplateList::xxTemplateList(std::span<const xxPropertyBase* const> list) : templates(list) {
    std::uint32_t bits = 0;
    bool ascending = true;  // each bit above all before it
    for (std::size_t i = 0; i < list.size(); ++i) {
        const unsigned bit = list[i]->Bit();
        if (bit >= 32 || (bits >> bit & 1u)) return;
        ascending = ascending && (bits >> bit) == 0;
        bits |= std::uint32_t{1} << bit;
        placeOf[bit] = static_cast<std::uint8_t>(i);
    }
    ownBits = bits;
    if (ascending) orderedBits = bits;
}

void xxOutput::WriteProperties(const xxTemplateList& list, const xxObject& object) {
    for (const xxPropertyBase* p : list.templates) {
        // The templates are of the object's classes, so IsAssigned's owner check passes, and
        // every template keeps its assigned state in the mask bit.
        const bool assigned = (object.AssignedMask() & p->Mask()) != 0;
        WriteAttributePresence(p->Name(), assigned);
        if (assigned) WriteProperty(*p, object);
    }
}

bool xxInput::ReadPropertyIfPresent(const xxPropertyBase& property, xxObject& object) {
    // One buffer for all the values of all objects: a load reads millions of them, and a
    // position's text is longer than a string holds in place. Nothing below reads another object
    // while the buffer is in use.
    thread_local std::string text;
    if (!ReadTextIfPresent(property.Name(), text)) return false;
    if (!property.SetFromText(object, text)) xxValueIO::Refused(property, text);
    return true;
}

// ---- property values by type ------------------------------------------------------------------

void xxPropertyBase::SaveTyped(const xxObject& object, xxOutput& out) const {
    out.WriteValue(Name(), GetFromDifferentType(object));
}

void xxPropertyBase::SaveTypedOwned(const xxObject& object, xxOutput& out) const { SaveTyped(object, out); }

void xxPropertyBase::LoadTyped(xxObject& object, xxInput& in) const {
    std::string text;
    in.ReadValue(Name(), text);
    if (!SetFromText(object, text)) xxValueIO::Refused(*this, std::move(text));
}

void xxPropertyBase::LoadTypedOwned(xxObject& object, xxInput& in) const { LoadTyped(object, in); }

void xxPropertyBase::CopyOwnedValue(const xxObject& from, xxObject& to) const { CopyValue(from, to); }

namespace xxValueIO {

void Write(xxOutput& out, const char* name, const xxRational& v) {
    out.WriteValue(name, v.numerator);
    out.WriteValue(name, v.denominator);
}
void Write(xxOutput& out, const char* name, const xxMatrix3x3& v) {
    for (double d : v.Values()) out.WriteValue(name, d);
}
void Write(xxOutput& out, const char* name, const xxColor& v) { out.WriteULong32Value(name, v.GetARGB()); }

void Read(xxInput& in, const char* name, xxRational& v) {
    in.ReadValue(name, v.numerator);
    in.ReadValue(name, v.denominator);
}
void Read(xxInput& in, const char* name, xxMatrix3x3& v) {
    std::array<double, 9> values{};
    for (double& d : values) in.ReadValue(name, d);
    v = xxMatrix3x3(values);
}
void Read(xxInput& in, const char* name, xxColor& v) {
    std::uint32_t argb = 0;
    in.ReadULong32Value(name, argb);
    v.SetARGB(argb);
}

void Refused(const xxPropertyBase& property, std::string text) {
    throw FromStringException(std::move(text), property.Name(), "not a valid value of the property");
}

}  // namespace xxValueIO

void xxTreeNode::Save(xxOutput& out) const {
    xxObject::Save(out);
    out.WriteValue("Children", static_cast<unsigned>(children_.size()), 0u);
    for (const auto& child : children_) out.SaveChildObject(child.get());
}

void xxTreeNode::Load(xxInput& in) {
    xxObject::Load(in);
    unsigned n = 0;
    in.ReadValue("Children", n, 0u);
    // A count the document cannot back fails at the first missing child, so the room made
    // ahead is bounded.
    children_.reserve(children_.size() + std::min(n, 1024u));
    for (unsigned i = 0; i < n; ++i)
        if (std::unique_ptr<xxObject> child = in.ReadChild<xxObject>()) AdoptChild(std::move(child));
}

const xxPropertyBase* FindPropertyTemplate(std::string_view name, const xxSerializable* owner) {
    if (const auto* object = dynamic_cast<const xxObject*>(owner))
        for (const xxPropertyBase* p : object->PropertyTemplates())
            if (name == p->Name()) return p;
    const xxPropertyBase* found = nullptr;
    xxClass::ForEach([&](const xxClass& cls) {
        if (found || !cls.PropertyTable()) return;
        for (const xxPropertyBase* p : cls.PropertyTable()->properties)
            if (name == p->Name()) {
                found = p;
                return;
            }
    });
    return found;
}
