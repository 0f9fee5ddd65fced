#pragma once
// The codes of the monitored variables, each with what a value line of it is handed on with. A
// value line looks its code up here and nowhere else, so this is the one lookup per line: a
// small open-addressing table probed with a hash of the code's few bytes, which the caller may
// work out while it looks for the end of the code (HashStep per byte, then HashEnd).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qo {

class VariableBinding;

struct MonitoredCode {
  std::string code;
  std::string name;                          // the variable's name in the current lexicon
  const VariableBinding* binding = nullptr;  // what the notify target bound the name to
};

class CodeTable {
 public:
  bool Empty() const { return used_ == 0; }

  static constexpr std::uint64_t kHashStart = 0;
  // Codes are a few bytes long: each byte rotated in, so up to eight of them never collide,
  // then mixed once at the end.
  static constexpr std::uint64_t HashStep(std::uint64_t hash, char c) {
    return ((hash << 8) | (hash >> 56)) ^ static_cast<unsigned char>(c);
  }
  static constexpr std::size_t HashEnd(std::uint64_t hash) {
    hash *= 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(hash ^ (hash >> 29));
  }
  static std::size_t Hash(std::string_view code) {
    std::uint64_t hash = kHashStart;
    for (const char c : code)
      hash = HashStep(hash, c);
    return HashEnd(hash);
  }

  // The entry of a code, or null.
  const MonitoredCode* Find(std::string_view code) const { return Find(code, Hash(code)); }
  // The same with the code's Hash worked out already.
  const MonitoredCode* Find(std::string_view code, std::size_t hash) const {
    if (used_ == 0)
      return nullptr;
    for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const Slot& s = slots_[slot];
      if (s.index == 0)
        return nullptr;
      // The stored hash settles nearly every mismatch without touching the entry.
      if (s.hash == static_cast<std::uint32_t>(hash)) {
        const MonitoredCode& entry = *entries_[s.index - 1];
        if (entry.code == code)
          return &entry;
      }
    }
  }

  std::size_t Size() const { return used_; }

  // Sets what a code stands for. An entry is never changed once made: a code that is set again
  // to something else gets a new entry, and the one it replaces is handed back, so that the
  // caller can keep it alive for as long as a pointer handed out earlier may still be read.
  // Setting a code to what it stands for already changes nothing (and hands nothing back).
  std::unique_ptr<const MonitoredCode> Set(MonitoredCode entry) {
    if ((used_ + 1) * 2 > slots_.size())
      Grow();
    const std::size_t hash = Hash(entry.code);
    for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      Slot& current = slots_[slot];
      if (current.index == 0) {
        entries_.push_back(std::make_unique<const MonitoredCode>(std::move(entry)));
        current = {static_cast<std::uint32_t>(entries_.size()), static_cast<std::uint32_t>(hash)};
        ++used_;
        return nullptr;
      }
      std::unique_ptr<const MonitoredCode>& old = entries_[current.index - 1];
      if (old->code == entry.code) {
        if (old->name == entry.name && old->binding == entry.binding)
          return nullptr;
        return std::exchange(old, std::make_unique<const MonitoredCode>(std::move(entry)));
      }
    }
  }

  // Empties the table; its entries are moved to the end of `retired`, so pointers handed out
  // earlier stay valid for as long as the caller keeps them.
  void Clear(std::vector<std::unique_ptr<const MonitoredCode>>& retired) {
    for (auto& entry : entries_)
      retired.push_back(std::move(entry));
    entries_.clear();
    slots_.clear();
    slots_.shrink_to_fit();
    mask_ = 0;
    used_ = 0;
  }

 private:
  struct Slot {
    std::uint32_t index = 0;  // entry index + 1; 0: empty
    std::uint32_t hash = 0;   // low bits of the code's hash
  };

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& moved : old) {
      if (moved.index == 0)
        continue;
      for (std::size_t slot = Hash(entries_[moved.index - 1]->code) & mask_;;
           slot = (slot + 1) & mask_) {
        if (slots_[slot].index == 0) {
          slots_[slot] = moved;
          break;
        }
      }
    }
  }

  std::vector<std::unique_ptr<const MonitoredCode>> entries_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

}  // namespace qo
