/*
 * Stands in for a key-value store in tests: entries live in a public map the test can seed and
 * inspect, and setting failure makes read, write and observation all return it.
 */
#pragma once

#include <map>

#include "platform/key_value_store.h"

namespace orvane::fake {

// An in-memory key-value store that keeps what is written to it; failures and
// external changes are raised by the test.
class FakeKeyValueStore final : public platform::KeyValueStore {
 public:
  void synchronize() override { ++synchronizations; }

  std::variant<std::vector<platform::StoredValue>, platform::StoreFailure> read(
      std::span<const std::string> keys) override {
    if (failure) return *failure;
    std::vector<platform::StoredValue> values;
    for (const auto& key : keys) {
      auto found = entries.find(key);
      // A missing key yields a default StoredValue in its slot, so results line up with keys by
      // index.
      values.push_back(found == entries.end() ? platform::StoredValue{} : found->second);
    }
    return values;
  }

  std::optional<platform::StoreFailure> write(
      std::span<const std::pair<std::string, platform::StoredValue>> newEntries) override {
    // A set failure is returned before the loop, so entries stay untouched.
    if (failure) return failure;
    for (const auto& [key, value] : newEntries) entries[key] = value;
    return std::nullopt;
  }

  std::optional<platform::StoreFailure> observeExternalChanges(
      MainQueue&, std::function<void(std::optional<int64_t>)> onChange) override {
    if (failure) return failure;
    // Only the latest observer is kept, and the queue argument goes unused.
    observer = std::move(onChange);
    return std::nullopt;
  }

  // Another device changed the store.
  void changeExternally(std::optional<int64_t> reason) {
    if (observer) observer(reason);
  }

  std::map<std::string, platform::StoredValue> entries;
  std::optional<platform::StoreFailure> failure;
  std::function<void(std::optional<int64_t>)> observer;
  int synchronizations = 0;
};

}  // namespace orvane::fake
