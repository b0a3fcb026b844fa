/*
 * Turns a data-model object tree into an XML document. WriteObjectTree runs one or three counting
 * passes and then an output pass over the same walk, and each pass starts with
 * RecordTable::BeginPass. Objects' Save calls come back through the xxOutput overrides:
 * SaveContained makes one child element per saved object, SaveElement runs the object's Save
 * inside it, and Register keeps one SaveRecord per object across all the passes. ResetAll and
 * ResetTouched mark which records start afresh in the next pass. With a streaming saver each
 * element's Save runs twice, attributes first and then children, and AddAttribute checks that the
 * second call repeats the first.
 */
#include "documents/xsd_writer.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "base/text.h"
#include "cfx/cfx.h"
#include "datamodel/object.h"
#include "datamodel/property.h"
#include "datamodel/tree_size.h"
#include "datamodel/value_types.h"
#include "documents/xsd_format.h"
#include "documents/xsd_versions.h"
#include "xml/xml.h"

namespace {

namespace text = cartovane::text;

// An identifier as the documents write it, signed as the reader takes it back; on the stack, as
// every element has one.
text::NumberChars SignedText(std::uint32_t id) { return text::NumberChars(static_cast<std::int32_t>(id)); }

std::string Describe(const xxSerializable& object) { return "object of class '" + object.GetClass().GetName() + "'"; }

}  // namespace

DMToXSD::DMToXSD(xmlTree& tree, xmlSaver* saver) : tree_(tree), saver_(saver) {}

DMToXSD::~DMToXSD() = default;

void DMToXSD::WriteObjectTree(const xxSerializable& root, const char* name) {
    idClass_ = &tree_.InternAttributeClass("ID");
    records_.Clear();
    // The reserve is made only when the root is a tree node, since only then can the objects below
    // it be estimated.
    if (const auto* node = dynamic_cast<const xxTreeNode*>(&root)) records_.Reserve(EstimatedObjectsBelow(*node));
    saveCalls_ = 0;
    xmlElement& document = tree_.CreateDocumentElement(name);
    document.AddAttribute("Version", CurrentFormatVersionName());
    elements_.push_back(&document);
    if (saver_) saver_->BeginSave(kXmlEncodingUtf8, kXmlHeaderDeclaration);

    // The first pass only counts references and logs the walk for the later passes. It keeps every
    // record, and an object no record knows yet counts as referenced more, because its references
    // may still lie ahead in the walk.
    mode_ = kAdd | kChildren | kCounting | kKeepRecords | kUnknownIsMore;
    records_.BeginPass(true);
    SaveObject(root, xxSaveKind::WithId);
    ResetAll();
    // extraPasses_ is set by IsReferencedMoreThan, so these two passes run only when some Save
    // asked that question.
    if (extraPasses_) {
        // This pass runs without kKeepRecords, so IsReferencedMoreThan erases each frozen record
        // whose count does not exceed n. ResetTouched then zeroes and unfreezes every record this
        // pass met, the next pass counts those again, and ResetAll freezes them once more.
        mode_ = kAdd | kChildren | kCounting;
        records_.BeginPass(false);
        SaveObject(root, xxSaveKind::WithId);
        ResetTouched();
        mode_ = kAdd | kChildren | kCounting | kKeepRecords;
        records_.BeginPass(false);
        SaveObject(root, xxSaveKind::WithId);
        ResetAll();
    }
    // Only this pass is not counting, so Register hands out identifiers from nextId_ in the order
    // objects are first met, and elements are created and written.
    mode_ = kAdd | kChildren;
    records_.BeginPass(false);
    SaveObject(root, xxSaveKind::WithId);

    if (saver_) saver_->EndSave();
    elements_.pop_back();

    // Referenced but not saved in the output pass, in the order of the objects' addresses.
    std::vector<std::pair<const xxSerializable*, std::uint32_t>> unsaved;
    records_.ForEach([&](const xxSerializable* object, const SaveRecord& record) {
        if (!IsSaved(record.state)) unsaved.emplace_back(object, record.id);
    });
    records_.Clear();
    if (!unsaved.empty()) {
        std::sort(unsaved.begin(), unsaved.end(), [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });
        std::string list;
        for (const auto& u : unsaved) list.append(SignedText(u.second)).append(", ");
        throw xmlException("The objects with the following IDs were not saved: " + list);
    }
    idClass_ = nullptr;
}

// ---- records ---------------------------------------------------------------------------------

std::uint32_t DMToXSD::Register(const xxSerializable& object, SaveState state, const xxSerializable* parent) {
    bool inserted = false;
    SaveRecord& r = records_.FindOrAdd(&object, inserted);
    // A record that is new, or that was reset at the end of the last pass, counts as met for the
    // first time in this pass.
    bool fresh = inserted || r.reset;
    if (state == SaveState::Referenced) {
        // A reference to an object saved without an identifier could never be read back.
        if (r.state == SaveState::WithoutId || r.state == SaveState::Inline)
            throw xmlException("A reference to an " + Describe(object) + " that is saved without an ID cannot be written");
        if (r.state == SaveState::None) r.state = SaveState::Referenced;
        // count is a 26-bit field, so the mask wraps it at 2^26. A frozen count is kept as an
        // earlier pass left it.
        if (!r.frozen) r.count = (r.count + 1) & 0x3FFFFFFu;
    } else {
        if (parent) r.parent = parent;
        // Only a record met before in this same pass can trip this check. The inline parts that
        // SaveElement re-marks as reset pass it on the children call.
        if (!fresh && IsSaved(r.state)) throw xmlException("Object saved twice");
        // Counting passes never assign identifiers, so an identifier here means the output pass
        // already met a reference to the object. The read-back of that reference would then find
        // no ID.
        if ((state == SaveState::WithoutId || state == SaveState::Inline) && r.id != kNoId)
            throw xmlException("An " + Describe(object) + " that is referenced cannot be saved without an ID");
        r.state = state;
    }
    r.reset = false;
    // A record keeps the state of the first Save, so an object saved WithoutId or Inline never
    // gets an identifier, not even when references reach it later.
    if (fresh && (r.state == SaveState::Referenced || r.state == SaveState::Child || r.state == SaveState::WithId) &&
        !Counting())
        r.id = nextId_++;
    return r.id;
}

void DMToXSD::ResetAll() {
    records_.ForEach([](const xxSerializable*, SaveRecord& r) {
        // Records frozen by an earlier reset keep their counts; the rest stop counting from here
        // on and are treated as unsaved.
        if (r.frozen) return;
        r.reset = true;
        r.frozen = true;
        r.state = SaveState::Referenced;
        r.parent = nullptr;
    });
}

void DMToXSD::ResetTouched() {
    records_.ForEach([](const xxSerializable*, SaveRecord& r) {
        // Only records that Register met in the last pass have reset cleared, so only their counts
        // start again from zero.
        if (r.reset) return;
        r.count = 0;
        r.frozen = false;
        r.reset = true;
        r.state = SaveState::Referenced;
        r.parent = nullptr;
    });
}

void DMToXSD::RecordTable::BeginPass(bool logging) {
    logging_ = logging;
    cursor_ = 0;
    if (logging) log_.clear();
}

DMToXSD::SaveRecord& DMToXSD::RecordTable::FindOrAdd(const xxSerializable* object, bool& inserted, bool follow) {
    // A followed lookup uses the logged entry only when it holds this object. A miss leaves the
    // cursor where it is, so the next registration tries the same logged entry again.
    if (follow && !logging_ && cursor_ < log_.size()) {
        if (SaveRecord* predicted = table_.At(log_[cursor_], object)) {
            ++cursor_;
            inserted = false;
            return *predicted;
        }
    }
    // The limit is checked only for an object the table lacks, so objects already recorded are
    // still found when the table is full.
    if (table_.Numbers() >= 0xFFFFFFFEu && !table_.Find(object)) throw xmlException("Too many objects to save");
    const std::uint32_t entry = table_.FindOrAdd(object, inserted);
    if (follow && logging_) log_.emplace_back() = entry;
    return table_.At(entry);
}

void DMToXSD::RecordTable::Clear() {
    table_.Clear();
    log_.clear();
    cursor_ = 0;
    logging_ = false;
}

const xmlAttributeClass* DMToXSD::AttributeClass(const char* name) {
    return attributeClasses_.Get(name, [&](const char* n) { return &tree_.InternAttributeClass(n); });
}

const xmlElementClass& DMToXSD::ElementClass(const xxSerializable* object) {
    // A null object gets the element class named "Null", and no xxClass is looked up.
    if (!object) return tree_.InternElementClass("Null");
    const xxClass* cls = &object->GetClass();
    auto it = elementClasses_.find(cls);
    if (it != elementClasses_.end()) return *it->second;
    const xmlElementClass& element = tree_.InternElementClass(cls->GetName());
    elementClasses_.emplace(cls, &element);
    return element;
}

// ---- saves -----------------------------------------------------------------------------------

void DMToXSD::RunSave(const xxSerializable& object) {
    ++saveCalls_;
    object.Save(*this);
}

void DMToXSD::SaveElement(xmlElement* element, const xxSerializable& object) {
    elements_.push_back(element);
    objects_.push_back(&object);
    // A streaming element must be written with all its attributes before any child. So the first
    // call adds attributes only, and it records through childMet_ whether Save asked to save any
    // child.
    if (saver_ && !Counting()) {
        saver_->BeginElement(*element);
        mode_ = kAdd;
        childMet_ = false;
        RunSave(object);
        mode_ = kChildren;
        if (childMet_) {
            // Inline parts are saved again with the children; their records count as new.
            for (const xxSerializable* part : pendingInline_) {
                bool inserted = false;
                SaveRecord& r = records_.FindOrAdd(part, inserted, false);
                r.state = SaveState::Referenced;
                r.reset = true;
                r.parent = nullptr;
            }
            pendingInline_.clear();
            RunSave(object);
        } else {
            pendingInline_.clear();
        }
        saver_->EndElement(*element);
    } else {
        // While counting, or without a saver, a single Save in the current mode both adds
        // attributes and walks children.
        RunSave(object);
    }
    objects_.pop_back();
    elements_.pop_back();
}

void DMToXSD::SaveContained(const xxSerializable* object, int kind) {
    // In the attributes-only call the child is neither made nor registered; the children call
    // saves it.
    if (!(mode_ & kChildren)) {
        childMet_ = true;
        return;
    }
    xmlElement* parent = elements_.back();
    xmlElement* element = nullptr;
    std::size_t index = 0;
    if (!Counting()) {
        index = parent->CreateChildElement(ElementClass(object));
        element = &parent->ChildElement(index);
    }
    if (object) {
        // An owned child (kind -1) is also written with an ID attribute.
        bool withId = kind < 0 || kind == static_cast<int>(xxSaveKind::WithId);
        if (kind != static_cast<int>(xxSaveKind::Unregistered)) {
            const SaveState state = kind < 0 ? SaveState::Child : withId ? SaveState::WithId : SaveState::WithoutId;
            std::uint32_t id = Register(*object, state, Top());
            if (element && withId) element->AddAttribute(*idClass_, SignedText(id));
        }
        SaveElement(element, *object);
    } else if (element && saver_) {
        // A null child is written like any other element, or a streaming save would lose it.
        saver_->BeginElement(*element);
        saver_->EndElement(*element);
    }
    // Once a child has been streamed it is dropped from the tree, so the tree holds only the path
    // being saved.
    if (element && saver_) parent->PurgeChild(index);
}

void DMToXSD::SaveChildObject(const xxSerializable* object) { SaveContained(object, -1); }

void DMToXSD::SaveObject(const xxSerializable& object, xxSaveKind kind) { SaveContained(&object, static_cast<int>(kind)); }

void DMToXSD::SaveObjectInline(const xxSerializable* object) {
    if (!object) return;
    // Only the attributes-only call of a streaming element records the parts that need a reset
    // before the children call.
    if (mode_ == kAdd) pendingInline_.push_back(object);
    Register(*object, SaveState::Inline, Top());
    // The part is pushed without an element, so its attributes land in its owner's element, and
    // GetParentObject called from within the part sees the owner.
    objects_.push_back(object);
    RunSave(*object);
    objects_.pop_back();
}

const xxSerializable* DMToXSD::GetParentObject() const {
    return objects_.size() < 2 ? nullptr : objects_[objects_.size() - 2];
}

const xxSerializable* DMToXSD::GetSavedParent(const xxSerializable& object) const {
    const SaveRecord* r = const_cast<RecordTable&>(records_).Find(&object);
    // A reset record's parent belongs to an earlier pass, so it is not reported.
    if (!r || r->reset) return nullptr;
    return r->parent;
}

bool DMToXSD::IsReferencedMoreThan(const xxSerializable& object, unsigned n) {
    extraPasses_ = true;
    SaveRecord* r = records_.Find(&object);
    // In the first pass an unknown object may still be referenced later in the walk. In later
    // passes a missing record was erased as referenced at most n times.
    if (!r) return (mode_ & kUnknownIsMore) != 0;
    // An unfrozen count is still growing in this pass, so it cannot yet rule out more references.
    if (!r->frozen) return true;
    if (r->count > n) return true;
    if (!(mode_ & kKeepRecords)) records_.Erase(&object);
    return false;
}

// ---- attributes ------------------------------------------------------------------------------

void DMToXSD::AddAttribute(const char* name, std::string_view text) {
    if (mode_ & kAdd) {
        elements_.back()->AddAttribute(*AttributeClass(name), text);
        return;
    }
    // Counting passes also carry kAdd and kChildren, but the typed writes return before reaching
    // here. So only the children call of a streaming save gets past this point.
    if (!(mode_ & kChildren)) return;
    // The children-only call of a streaming save must repeat the first call's values.
    xmlElement* element = elements_.empty() ? nullptr : elements_.back();
    if (!element) throw Cfx::CfxResult(E_UNEXPECTED, "No XML element stack");
    std::optional<std::string_view> first = element->FindAttribute(*AttributeClass(name));
    if (!first)
        throw Cfx::CfxResult(E_UNEXPECTED,
                             Cfx::CfxFormat("Missing XML attribute '%1' on 2nd Save() pass - see 09015i1eq01", {name}));
    if (*first != text)
        throw Cfx::CfxResult(
            E_UNEXPECTED,
            Cfx::CfxFormat("Different XML attribute value on 2nd Save() pass - see 09015i1eq01: %1='%2' vs '%3'",
                           {name, std::string(*first), std::string(text)}));
}

template <class K, class T>
void DMToXSD::Put(const char* name, const T& value) {
    if (Counting()) return;
    // A std::string is passed as it is; every other type goes through ToString.
    if constexpr (std::is_same_v<T, std::string>) AddAttribute(name, value);
    else AddAttribute(name, ToString(value));
}

template <class K, class T>
void DMToXSD::PutWithDefault(const char* name, const T& value, const T& defaultValue) {
    // A value equal to its default writes no attribute.
    if (Counting() || value == defaultValue) return;
    Put<K>(name, value);
}

template <class K, class C>
void DMToXSD::PutArray(const char* name, const C& values) {
    if constexpr (std::is_same_v<K, std::string>) {
        if (!Counting()) AddAttribute(name, StringListText(values, name));
    } else if constexpr (std::is_same_v<K, bool>) {
        // A paged list of bools is separated; a bit vector is its bits' texts end to end.
        BoolList(name, values, !std::is_same_v<C, std::vector<bool>>);
    } else {
        Repeated(name, values);
    }
}

template <class C>
void DMToXSD::Repeated(const char* name, const C& values) {
    if (Counting()) return;
    RepeatListWriter list;
    for (const auto& v : values) list.Add(ToString(v));
    AddAttribute(name, list.Finish());
}

template <class C>
void DMToXSD::BoolList(const char* name, const C& values, bool separated) {
    if (Counting()) return;
    std::string text;
    text.reserve(values.size() * 2);
    bool first = true;
    for (bool v : values) {
        if (separated && !first) text += ',';
        text += ToString(v);
        first = false;
    }
    AddAttribute(name, text);
}

// ---- references ------------------------------------------------------------------------------

void DMToXSD::WriteReference(const char* name, const xxSerializable* object) {
    // The object is registered before the counting check, so counting passes add to its reference
    // count.
    const text::NumberChars id = SignedText(object ? Register(*object, SaveState::Referenced, nullptr) : 0);
    if (Counting()) return;
    AddAttribute(name, id);
}

void DMToXSD::WriteReferenceCollection(const char* name, const xxReferenceCollection& collection) {
    std::size_t n = collection.Count();
    if (n == 0) return;
    // Every pass registers the targets, so each gets its identifier when first met.
    std::vector<std::uint32_t> ids(n);
    for (std::size_t i = 0; i < n; ++i) {
        const xxSerializable* object = collection.At(i);
        ids[i] = object ? Register(*object, SaveState::Referenced, nullptr) : 0;
    }
    // The children call of a streaming save still registers the targets, but it writes nothing,
    // because the attribute was already added by the first call.
    if (Counting() || !(mode_ & kAdd)) return;
    AddAttribute(name, ReferenceListText(ids));
}

void DMToXSD::WritePropertyTemplates(const char* name, const std::vector<const xxPropertyBase*>& templates) {
    if (Counting() || templates.empty() || !(mode_ & kAdd)) return;
    std::vector<std::string> names;
    names.reserve(templates.size());
    for (const xxPropertyBase* t : templates) {
        if (!t) throw xmlException(std::string("A null property template cannot be written in '") + name + "'");
        names.emplace_back(t->Name());
    }
    // Each template is written by its Name, joined with commas.
    AddAttribute(name, ConcatenateStrings(names, ","));
}
