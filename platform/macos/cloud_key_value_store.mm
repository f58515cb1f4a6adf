// The user's settings in the cloud key-value store (NSUbiquitousKeyValueStore),
// the store that the program's signing entitlement names.
#include "apple_frameworks.h"
#include "platform/key_value_store.h"
#include "runtime/main_queue.h"

namespace orvane::platform {
namespace {

NSString* toNSString(const std::string& text) {
  return [[NSString alloc] initWithBytes:text.data()
                                  length:text.size()
                                encoding:NSUTF8StringEncoding];
}

std::string fromNSString(NSString* text) {
  const char* utf8 = text.UTF8String;
  return utf8 ? std::string(utf8) : std::string();
}

// The reason of an external change, when it is an integer.
std::optional<int64_t> integerReason(NSNotification* notification) {
  id reason = notification.userInfo[NSUbiquitousKeyValueStoreChangeReasonKey];
  if (![reason isKindOfClass:[NSNumber class]]) return std::nullopt;
  NSNumber* number = reason;
  // A boolean is an NSNumber too, but no CFNumber: asking it for its number
  // type would be a Core Foundation type error.
  CFTypeRef ref = (__bridge CFTypeRef)number;
  if (CFGetTypeID(ref) != CFNumberGetTypeID() || CFNumberIsFloatType((__bridge CFNumberRef)number)) {
    return std::nullopt;
  }
  return static_cast<int64_t>(number.longLongValue);
}

class CloudKeyValueStore final : public KeyValueStore {
 public:
  CloudKeyValueStore() {
    @autoreleasepool {
      store_ = [NSUbiquitousKeyValueStore defaultStore];
    }
  }

  ~CloudKeyValueStore() override {
    @autoreleasepool {
      if (observation_) [[NSNotificationCenter defaultCenter] removeObserver:observation_];
    }
  }

  void synchronize() override {
    @autoreleasepool {
      [store_ synchronize];  // its result says nothing we could act on
    }
  }

  std::variant<std::vector<StoredValue>, StoreFailure> read(
      std::span<const std::string> keys) override {
    @autoreleasepool {
      // The store applies changes from elsewhere on the main thread, between
      // our calls, never inside this loop.
      std::vector<StoredValue> values;
      values.reserve(keys.size());
      for (const std::string& key : keys) {
        NSString* name = toNSString(key);
        // One read a key, whatever its type: dataForKey: and stringForKey:
        // give exactly what this gives when it is data or a string, and nil
        // for any other type, which is what the core then sees.
        id object = [store_ objectForKey:name];
        if ([object isKindOfClass:[NSData class]]) {
          NSData* data = object;
          const auto* bytes = static_cast<const uint8_t*>(data.bytes);
          values.emplace_back(Bytes(bytes, bytes + data.length));
        } else if ([object isKindOfClass:[NSString class]]) {
          values.emplace_back(fromNSString(object));
        } else {
          values.emplace_back(std::monostate{});
        }
      }
      return values;
    }
  }

  std::optional<StoreFailure> write(
      std::span<const std::pair<std::string, StoredValue>> entries) override {
    @autoreleasepool {
      for (const auto& [key, value] : entries) {
        NSString* name = toNSString(key);
        if (const auto* bytes = std::get_if<Bytes>(&value)) {
          [store_ setData:[NSData dataWithBytes:bytes->data() length:bytes->size()] forKey:name];
        } else if (const auto* text = std::get_if<std::string>(&value)) {
          [store_ setString:toNSString(*text) forKey:name];
        } else {
          [store_ removeObjectForKey:name];
        }
      }
      return std::nullopt;
    }
  }

  std::optional<StoreFailure> observeExternalChanges(
      MainQueue& queue, std::function<void(std::optional<int64_t>)> onChange) override {
    @autoreleasepool {
      if (observation_) [[NSNotificationCenter defaultCenter] removeObserver:observation_];
      MainQueue* target = &queue;
      observation_ = [[NSNotificationCenter defaultCenter]
          addObserverForName:NSUbiquitousKeyValueStoreDidChangeExternallyNotification
                      object:store_
                       queue:[NSOperationQueue mainQueue]
                  usingBlock:^(NSNotification* notification) {
                    const std::optional<int64_t> reason = integerReason(notification);
                    // Through the main queue, so that nothing runs once it has
                    // been told to end.
                    target->post([onChange, reason] { onChange(reason); });
                  }];
      return std::nullopt;
    }
  }

 private:
  NSUbiquitousKeyValueStore* store_ = nil;
  id observation_ = nil;
};

}  // namespace

std::unique_ptr<KeyValueStore> makeKeyValueStore() {
  return std::make_unique<CloudKeyValueStore>();
}

}  // namespace orvane::platform
