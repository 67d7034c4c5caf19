// A hash table with open addressing and linear probing, for the record's
// live bans. The standard unordered_map would do, but its growth policy
// lives in the compiled part of the C++ library, which the daemon's program
// does not link. The subset of unordered_map's interface the record uses:
// lookup-or-insert with [], erase by key or iterator, iteration, size.
//
// An erased entry leaves a marker, so erasing while iterating moves
// nothing; markers are dropped when the table is rebuilt, which happens
// when entries and markers fill three quarters of it. Inserting may
// rebuild it, which (as with unordered_map) invalidates iterators.
#ifndef DROPMOAT_DAEMON_HASH_TABLE_H_
#define DROPMOAT_DAEMON_HASH_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

template <typename K, typename V, typename Hash>
class HashTable {
 public:
  struct Entry {
    K first;
    V second;
  };

  class Iterator {
   public:
    Entry& operator*() const { return t_->slots_[i_].e; }
    Entry* operator->() const { return &t_->slots_[i_].e; }
    Iterator& operator++() {
      i_ = t_->NextFull(i_ + 1);
      return *this;
    }
    bool operator==(const Iterator& o) const { return i_ == o.i_; }
    bool operator!=(const Iterator& o) const { return i_ != o.i_; }

   private:
    friend class HashTable;
    Iterator(HashTable* t, size_t i) : t_(t), i_(i) {}
    HashTable* t_;
    size_t i_;
  };

  Iterator begin() { return Iterator(this, NextFull(0)); }
  Iterator end() { return Iterator(this, slots_.size()); }
  size_t size() const { return used_; }

  void clear() {
    std::vector<Slot>().swap(slots_);
    used_ = 0;
    markers_ = 0;
  }

  V& operator[](const K& key) {
    if ((used_ + markers_ + 1) * 4 > slots_.size() * 3) Rebuild();
    size_t mask = slots_.size() - 1;
    size_t marker = SIZE_MAX;  // the first erased slot on the way, reused
    for (size_t i = Hash()(key) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.state == kFull && s.e.first == key) return s.e.second;
      if (s.state == kErased && marker == SIZE_MAX) marker = i;
      if (s.state == kEmpty) {
        if (marker != SIZE_MAX) {
          --markers_;
          i = marker;
        }
        slots_[i].state = kFull;
        slots_[i].e.first = key;
        slots_[i].e.second = V();
        ++used_;
        return slots_[i].e.second;
      }
    }
  }

  size_t erase(const K& key) {
    size_t i = Find(key);
    if (i == slots_.size()) return 0;
    Erase(i);
    return 1;
  }

  Iterator erase(Iterator it) {
    Erase(it.i_);
    return Iterator(this, NextFull(it.i_ + 1));
  }

 private:
  enum : uint8_t { kEmpty, kFull, kErased };
  struct Slot {
    uint8_t state = kEmpty;
    Entry e;
  };

  size_t NextFull(size_t i) const {
    while (i < slots_.size() && slots_[i].state != kFull) ++i;
    return i;
  }

  // The slot of key, or slots_.size().
  size_t Find(const K& key) const {
    if (slots_.empty()) return 0;
    size_t mask = slots_.size() - 1;
    for (size_t i = Hash()(key) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.state == kEmpty) return slots_.size();
      if (s.state == kFull && s.e.first == key) return i;
    }
  }

  void Erase(size_t i) {
    slots_[i].state = kErased;
    --used_;
    ++markers_;
  }

  // Twice the size when entries fill half of it or more, else the same
  // size without the markers; never below 16 slots.
  void Rebuild() {
    size_t size = slots_.size() < 16 ? 16 : slots_.size();
    if (used_ * 2 >= size) size *= 2;
    std::vector<Slot> old(size);
    old.swap(slots_);
    used_ = 0;
    markers_ = 0;
    size_t mask = size - 1;
    for (const Slot& s : old) {
      if (s.state != kFull) continue;
      size_t i = Hash()(s.e.first) & mask;
      while (slots_[i].state != kEmpty) i = (i + 1) & mask;
      slots_[i] = s;
      ++used_;
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
  size_t markers_ = 0;
};

#endif
