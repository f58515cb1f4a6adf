#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvane {
class MainQueue;
}

namespace orvane::platform {

using Bytes = std::vector<uint8_t>;

// A stored value: nothing, a data (byte string) value or a string value.
using StoredValue = std::variant<std::monostate, Bytes, std::string>;

// Why the store could not be used, in words for the host.
struct StoreFailure {
  std::string reason;
};

// The user's key-value store, shared by all of the user's machines.
class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;

  // Brings this machine's copy up to date where the store has such a step.
  virtual void synchronize() = 0;

  // The values of `keys`, read together: a write made elsewhere is seen whole
  // or not at all.
  virtual std::variant<std::vector<StoredValue>, StoreFailure> read(
      std::span<const std::string> keys) = 0;

  // Stores all `entries` or, on failure, none of them.
  virtual std::optional<StoreFailure> write(
      std::span<const std::pair<std::string, StoredValue>> entries) = 0;

  // Calls `onChange` on `queue` for every change made to the store elsewhere,
  // with the change's reason (nothing when it carries no integer reason):
  // 0 a change from elsewhere, 1 the first synchronisation, 2 quota exceeded,
  // 3 account changed. Changes this process makes itself are not reported.
  // Whatever the store sets up on `queue` for this is taken off it when the
  // store goes, so the queue must outlive the store.
  virtual std::optional<StoreFailure> observeExternalChanges(
      MainQueue& queue, std::function<void(std::optional<int64_t> reason)> onChange) = 0;
};

// The backend's store of the user's settings (defined once per backend).
std::unique_ptr<KeyValueStore> makeKeyValueStore();

}  // namespace orvane::platform
