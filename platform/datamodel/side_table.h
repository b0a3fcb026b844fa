// Values that few objects have, kept beside them by address instead of in every object. The
// table is made on first use and never destroyed, as objects may outlive static destruction;
// until it is made, and while it is empty, an object that dies reads one pointer, which matters
// when a tree's teardown asks millions of times.
#pragma once

#include <unordered_map>

class xxObject;

template <class V>
class xxSideTable {
public:
    constexpr xxSideTable() = default;

    // The object's value; null when it has none.
    V* Find(const xxObject* object) const {
        if (!map_ || map_->empty()) return nullptr;
        const auto it = map_->find(object);
        return it == map_->end() ? nullptr : &it->second;
    }
    // The object's value, value-initialised when new.
    V& operator[](const xxObject* object) {
        if (!map_) map_ = new Map();
        return (*map_)[object];
    }
    void Erase(const xxObject* object) {
        if (map_ && !map_->empty()) map_->erase(object);
    }

private:
    using Map = std::unordered_map<const xxObject*, V>;
    Map* map_ = nullptr;
};
