// Accessibility reads and position changes through AXUIElement. Every value a
// Copy or Create call hands over is owned here and released exactly once:
// taken over by ARC (__bridge_transfer) as soon as it arrives.
#include "macos_services.h"

namespace orvane::platform::macos {
namespace {

NSString* attributeName(std::string_view attribute) {
  return [[NSString alloc] initWithBytes:attribute.data()
                                  length:attribute.size()
                                encoding:NSUTF8StringEncoding];
}

std::string text(NSString* string) { return optionalText(string).value_or(std::string()); }

// The value kinds the core understands; any other kind is no value.
AttributeValue convert(id value) {
  CFTypeRef ref = (__bridge CFTypeRef)value;
  const CFTypeID type = CFGetTypeID(ref);
  if (type == CFStringGetTypeID()) return Text{text(value)};
  if (type == CFAttributedStringGetTypeID()) {
    NSAttributedString* attributed = value;
    return AttributedText{text(attributed.string)};
  }
  if (type == AXUIElementGetTypeID()) return AxElement::retain((AXUIElementRef)ref);
  if (type == CFArrayGetTypeID()) {
    // An array of elements only: one member of another kind makes it no value.
    NSArray* array = value;
    ElementArray elements;
    elements.reserve(array.count);
    for (id member in array) {
      CFTypeRef memberRef = (__bridge CFTypeRef)member;
      if (CFGetTypeID(memberRef) != AXUIElementGetTypeID()) return std::monostate{};
      elements.push_back(AxElement::retain((AXUIElementRef)memberRef));
    }
    return elements;
  }
  if (type == AXValueGetTypeID()) {
    AXValueRef axValue = (AXValueRef)ref;
    switch (AXValueGetType(axValue)) {
      case kAXValueCGPointType: {
        CGPoint point{};
        if (AXValueGetValue(axValue, kAXValueCGPointType, &point)) return Point{point.x, point.y};
        break;
      }
      case kAXValueCGSizeType: {
        CGSize size{};
        if (AXValueGetValue(axValue, kAXValueCGSizeType, &size)) {
          return Size{size.width, size.height};
        }
        break;
      }
      default:
        break;
    }
  }
  return std::monostate{};
}

class AxAccessibility final : public Accessibility {
 public:
  ElementRef applicationElement(pid_t pid) override {
    @autoreleasepool {
      AXUIElementRef element = AXUIElementCreateApplication(pid);
      return element ? AxElement::adopt(element) : nullptr;
    }
  }

  AttributeValue copyAttributeValue(const ElementRef& element,
                                    std::string_view attribute) override {
    @autoreleasepool {
      AXUIElementRef ref = axElementOf(element);
      if (!ref) return std::monostate{};
      CFTypeRef raw = nullptr;
      const AXError status =
          AXUIElementCopyAttributeValue(ref, (__bridge CFStringRef)attributeName(attribute), &raw);
      // Owned from here on, whatever the status says.
      id value = (__bridge_transfer id)raw;
      if (status != kAXErrorSuccess || !value) return std::monostate{};
      return convert(value);
    }
  }

  AttributeStatus setAttributeValue(const ElementRef& element, std::string_view attribute,
                                    Point value) override {
    @autoreleasepool {
      AXUIElementRef ref = axElementOf(element);
      if (!ref) return kAXErrorIllegalArgument;
      CGPoint point = CGPointMake(value.x, value.y);
      AXValueRef raw = AXValueCreate(kAXValueCGPointType, &point);
      if (!raw) return kAXErrorFailure;
      id pointValue = (__bridge_transfer id)raw;
      return AXUIElementSetAttributeValue(ref, (__bridge CFStringRef)attributeName(attribute),
                                          (__bridge CFTypeRef)pointValue);
    }
  }
};

}  // namespace
}  // namespace orvane::platform::macos

namespace orvane::platform {

std::unique_ptr<Accessibility> makeAccessibility() {
  return std::make_unique<macos::AxAccessibility>();
}

}  // namespace orvane::platform
