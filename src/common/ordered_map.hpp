// A small insertion-ordered mapping from text keys to values (parameter sets, histories,
// settings). Lookups are linear: these mappings hold a few dozen entries at most.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/value.hpp"

namespace df {

template <class V>
class OrderedMap {
public:
    using value_type = std::pair<std::string, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> init) {
        for (auto& kv : init) set(kv.first, kv.second);
    }

    // Insert or replace; a replaced key keeps its position.
    V& set(const std::string& key, V value) {
        if (V* p = find(key)) {
            *p = std::move(value);
            return *p;
        }
        items_.emplace_back(key, std::move(value));
        return items_.back().second;
    }
    V& operator[](const std::string& key) {
        if (V* p = find(key)) return *p;
        items_.emplace_back(key, V{});
        return items_.back().second;
    }
    V* find(const std::string& key) {
        for (auto& kv : items_)
            if (kv.first == key) return &kv.second;
        return nullptr;
    }
    const V* find(const std::string& key) const {
        for (auto& kv : items_)
            if (kv.first == key) return &kv.second;
        return nullptr;
    }
    bool contains(const std::string& key) const { return find(key) != nullptr; }
    // Throws MissingKey when absent.
    const V& at(const std::string& key) const {
        if (const V* p = find(key)) return *p;
        throw MissingKey(key);
    }
    V& at(const std::string& key) {
        if (V* p = find(key)) return *p;
        throw MissingKey(key);
    }
    V get(const std::string& key, V fallback) const {
        if (const V* p = find(key)) return *p;
        return fallback;
    }
    bool erase(const std::string& key) {
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (it->first == key) {
                items_.erase(it);
                return true;
            }
        return false;
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> k;
        k.reserve(items_.size());
        for (auto& kv : items_) k.push_back(kv.first);
        return k;
    }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }
    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    bool operator==(const OrderedMap& o) const = default;

private:
    std::vector<value_type> items_;
};

using ParameterSet = OrderedMap<Value>;
// Post-processing settings and other switch mappings use the same value kinds.
using Settings = OrderedMap<Value>;

// "{'a': 1, 'b': 0.5, 'c': 'x'}" — the printed form of a mapping of values.
std::string mapping_text(const OrderedMap<Value>& m);

}  // namespace df
