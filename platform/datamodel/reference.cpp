/*
 * References to an object form an intrusive doubly linked list headed by the object's references_
 * field, each carrying prev_, next_ and an optional observer. Copies link into the target's list,
 * moves splice the new reference into the old one's place, and ClearReferencesTo empties the list
 * while telling each observer. xxReferenceList observes its own references and drops empty ones in
 * Compact whenever stale_ is set.
 */
#include "datamodel/reference.h"

#include <algorithm>
#include <string>

xxReferenceBase::xxReferenceBase(xxObject* target, xxReferenceObserver* observer) : observer_(observer) {
    Link(target);
}

// A copy links to the same target but takes no observer from other.
xxReferenceBase::xxReferenceBase(const xxReferenceBase& other) { Link(other.target_); }

xxReferenceBase::xxReferenceBase(xxReferenceBase&& other) noexcept : observer_(other.observer_) { TakeOver(other); }

xxReferenceBase& xxReferenceBase::operator=(const xxReferenceBase& other) {
    if (this != &other) Reset(other.target_);
    return *this;
}

xxReferenceBase& xxReferenceBase::operator=(xxReferenceBase&& other) noexcept {
    if (this != &other) {
        Unlink();
        observer_ = other.observer_;
        TakeOver(other);
    }
    return *this;
}

// The new reference takes other's exact place, fixing its neighbours or the object's head pointer,
// so the list keeps its order and length; other is left with no target and no links.
void xxReferenceBase::TakeOver(xxReferenceBase& other) noexcept {
    target_ = other.target_;
    prev_ = other.prev_;
    next_ = other.next_;
    if (target_) {
        if (prev_) prev_->next_ = this;
        else target_->references_ = this;
        if (next_) next_->prev_ = this;
    }
    other.target_ = nullptr;
    other.prev_ = nullptr;
    other.next_ = nullptr;
}

bool xxReferenceBase::IsObservedBy(const xxObject& object, const xxReferenceObserver* observer) {
    for (const xxReferenceBase* r = object.references_; r; r = r->next_)
        if (r->observer_ == observer) return true;
    return false;
}

std::size_t xxReferenceBase::CountReferencesTo(const xxObject& object) {
    std::size_t n = 0;
    for (const xxReferenceBase* r = object.references_; r; r = r->next_) ++n;
    return n;
}

void xxReferenceBase::ClearReferencesTo(xxObject& object) noexcept {
    // The head is read afresh each time: an observer may destroy or move other references.
    while (xxReferenceBase* r = object.references_) {
        // Unlinking before the callback lets the observer see the reference already empty, and
        // removes the head so the loop advances.
        r->Unlink();
        if (xxReferenceObserver* observer = r->observer_) observer->OnReferenceCleared(*r);
    }
}

// ---- xxReferenceList ---------------------------------------------------------------

void xxReferenceList::Add(xxObject& object) {
    Compact();
    refs_.emplace_back(&object, static_cast<xxReferenceObserver*>(this));
}

bool xxReferenceList::Remove(const xxObject& object) {
    Compact();
    // Add does not refuse duplicates, so an object added twice needs two Removes; each takes the
    // first match.
    auto it = std::find_if(refs_.begin(), refs_.end(), [&](const xxReferenceBase& r) { return r.GetObject() == &object; });
    if (it == refs_.end()) return false;
    refs_.erase(it);
    return true;
}

void xxReferenceList::Clear() {
    refs_.clear();
    stale_ = false;
}

void xxReferenceList::Compact() const {
    if (!stale_) return;
    // Entries that test false are erased, so At, Objects and CountOf see only those still held,
    // and indices count after compaction.
    std::erase_if(refs_, [](const xxReferenceBase& r) { return !r; });
    stale_ = false;
}

std::size_t xxReferenceList::size() const {
    Compact();
    return refs_.size();
}

xxObject& xxReferenceList::At(std::size_t i) const {
    Compact();
    if (i >= refs_.size())
        throw Cfx::CfxResult(E_INVALIDARG, "Index " + std::to_string(i) + " is beyond the " +
                                               std::to_string(refs_.size()) + " members");
    return *refs_[i].GetObject();
}

std::vector<xxObject*> xxReferenceList::Objects() const {
    Compact();
    std::vector<xxObject*> out;
    out.reserve(refs_.size());
    for (const auto& r : refs_) out.push_back(r.GetObject());
    return out;
}

std::size_t xxReferenceList::CountOf(unsigned classType) const {
    Compact();
    return static_cast<std::size_t>(
        std::count_if(refs_.begin(), refs_.end(), [&](const xxReferenceBase& r) { return r.GetObject()->IsA(classType); }));
}
