#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/registry.h"

namespace quillane::testing {

// HKEY_CURRENT_USER in memory. Only keys the test made exist; a write to any other key fails, as the real
// one does for a key that is missing.
class FakeRegistry final : public Registry {
 public:
  bool set_user_string(const std::string& key, const std::string& name, const std::string& data) override {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (keys_.count(key) == 0 || denied_.count(key) != 0) return false;
    values_[{key, name}] = data;
    return true;
  }
  std::optional<std::string> user_string(const std::string& key, const std::string& name) const override {
    std::lock_guard lock(mutex_);
    auto it = values_.find({key, name});
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> user_value_bytes(const std::string& key,
                                              const std::string& name) const override {
    std::lock_guard lock(mutex_);
    if (auto it = binary_.find({key, name}); it != binary_.end()) return it->second;
    return std::nullopt;
  }
  bool delete_user_value(const std::string& key, const std::string& name) override {
    std::lock_guard lock(mutex_);
    ++deletes_;
    if (denied_.count(key) != 0) return false;
    values_.erase({key, name});
    binary_.erase({key, name});
    return true;
  }

  // Test controls.
  // A REG_BINARY value, with its key.
  void set_binary(const std::string& key, const std::string& name, const std::string& data) {
    std::lock_guard lock(mutex_);
    keys_.insert(key);
    binary_[{key, name}] = data;
  }
  void make_key(const std::string& key) {
    std::lock_guard lock(mutex_);
    keys_.insert(key);
  }
  bool key_exists(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return keys_.count(key) != 0;
  }
  void deny(const std::string& key) {
    std::lock_guard lock(mutex_);
    denied_.insert(key);
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  int deletes() const {
    std::lock_guard lock(mutex_);
    return deletes_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> keys_;
  std::set<std::string> denied_;
  std::map<std::pair<std::string, std::string>, std::string> values_;
  std::map<std::pair<std::string, std::string>, std::string> binary_;
  int writes_ = 0;
  int deletes_ = 0;
};

}  // namespace quillane::testing
