// Screen capture through ScreenCaptureKit: the shareable content, a stream
// whose frames reach the receiver on the "capture" serial queue, and one-shot
// screenshots drawn into a bitmap context.
#include <atomic>

#include "apple_frameworks.h"
#include "platform/screen_capture.h"

namespace orvane::platform::macos {

// The platform's own objects, handed to the core as opaque handles.
class SCDisplayHandle final : public DisplayHandle {
 public:
  explicit SCDisplayHandle(SCDisplay* display) : display(display) {}
  SCDisplay* display;
};
class SCWindowHandle final : public WindowHandle {
 public:
  explicit SCWindowHandle(SCWindow* window) : window(window) {}
  SCWindow* window;
};

}  // namespace orvane::platform::macos

using orvane::platform::Frame;
using orvane::platform::FrameReceiver;

// The stream's output: locks each frame's pixel buffer read-only for as long
// as the receiver looks at it.
@interface OrvaneStreamOutput : NSObject <SCStreamOutput>
- (instancetype)initWithReceiver:(std::shared_ptr<FrameReceiver>)receiver;
- (void)stop;
@end

@implementation OrvaneStreamOutput {
  std::shared_ptr<FrameReceiver> _receiver;
  std::atomic<bool> _stopped;
}

- (instancetype)initWithReceiver:(std::shared_ptr<FrameReceiver>)receiver {
  if ((self = [super init])) {
    _receiver = std::move(receiver);
    _stopped = false;
  }
  return self;
}

- (void)stop {
  _stopped = true;
}

- (void)stream:(SCStream*)stream
    didOutputSampleBuffer:(CMSampleBufferRef)sampleBuffer
                   ofType:(SCStreamOutputType)type {
  (void)stream;
  @autoreleasepool {
    if (type != SCStreamOutputTypeScreen || _stopped || !_receiver->wantsFrame()) return;
    CVImageBufferRef pixelBuffer = CMSampleBufferGetImageBuffer(sampleBuffer);  // not owned
    if (!pixelBuffer) return;  // a frame without pixels (an idle or blank one)
    if (CVPixelBufferLockBaseAddress(pixelBuffer, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
      return;
    }
    Frame frame;
    frame.width = static_cast<int>(CVPixelBufferGetWidth(pixelBuffer));
    frame.height = static_cast<int>(CVPixelBufferGetHeight(pixelBuffer));
    frame.bytesPerRow = CVPixelBufferGetBytesPerRow(pixelBuffer);
    frame.pixels = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(pixelBuffer));
    if (frame.pixels && frame.width > 0 && frame.height > 0) _receiver->didOutputFrame(frame);
    CVPixelBufferUnlockBaseAddress(pixelBuffer, kCVPixelBufferLock_ReadOnly);
  }
}

@end

namespace orvane::platform::macos {
namespace {

std::string describe(NSError* error) {
  const char* text = error.localizedDescription.UTF8String;
  return text ? text : "";
}

SCContentFilter* contentFilter(const ContentFilter& filter) {
  const auto* display = dynamic_cast<const SCDisplayHandle*>(filter.display.handle.get());
  if (!display) return nil;
  NSMutableArray<SCWindow*>* excluded = [NSMutableArray array];
  for (const WindowInfo& window : filter.excludedWindows) {
    if (const auto* handle = dynamic_cast<const SCWindowHandle*>(window.handle.get())) {
      [excluded addObject:handle->window];
    }
  }
  return [[SCContentFilter alloc] initWithDisplay:display->display excludingWindows:excluded];
}

CGRect cgRect(const Rect& rect) { return CGRectMake(rect.x, rect.y, rect.width, rect.height); }

// A stream's configuration, set in the order the stream's setup has always
// used: the display's size first, replaced by the source rectangle's (which
// the core has already worked out) after the rectangle itself.
SCStreamConfiguration* streamConfiguration(const DisplayInfo& display,
                                           const StreamConfiguration& configuration) {
  SCStreamConfiguration* result = [[SCStreamConfiguration alloc] init];
  result.width = static_cast<size_t>(display.width);
  result.height = static_cast<size_t>(display.height);
  result.minimumFrameInterval = CMTimeMake(1, configuration.frameRateTimescale);
  result.pixelFormat = configuration.pixelFormat;
  result.showsCursor = configuration.showsCursor;
  result.capturesAudio = configuration.capturesAudio;
  result.queueDepth = configuration.queueDepth;
  if (configuration.sourceRect) {
    result.sourceRect = cgRect(*configuration.sourceRect);
    result.width = static_cast<size_t>(configuration.width);
    result.height = static_cast<size_t>(configuration.height);
  }
  return result;
}

// Every stream gets a serial queue of its own for its frames, so that the
// frames an old stream still delivers never hold up a new one's.
dispatch_queue_t makeSampleQueue() {
  return dispatch_queue_create(
      "capture", dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL,
                                                         QOS_CLASS_USER_INTERACTIVE, 0));
}

// A screenshot's configuration: only what a picture needs, platform defaults
// for the rest.
SCStreamConfiguration* screenshotConfiguration(const StreamConfiguration& configuration) {
  SCStreamConfiguration* result = [[SCStreamConfiguration alloc] init];
  result.capturesAudio = configuration.capturesAudio;
  result.width = static_cast<size_t>(configuration.width);
  result.height = static_cast<size_t>(configuration.height);
  if (configuration.sourceRect) result.sourceRect = cgRect(*configuration.sourceRect);
  result.pixelFormat = configuration.pixelFormat;
  result.showsCursor = configuration.showsCursor;
  return result;
}

// The image drawn at 1:1 into memory of our own: red, green, blue, alpha,
// premultiplied, first row the image's top row.
std::optional<Image> drawImage(CGImageRef cgImage) {
  const size_t width = CGImageGetWidth(cgImage), height = CGImageGetHeight(cgImage);
  if (width == 0 || height == 0 || width > 1u << 15 || height > 1u << 15) return std::nullopt;
  Image image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pixels.assign(width * height * 4, 0);
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  CGContextRef context = CGBitmapContextCreate(image.pixels.data(), width, height, 8, width * 4,
                                               space, kCGImageAlphaPremultipliedLast);
  CGColorSpaceRelease(space);
  if (!context) return std::nullopt;
  CGContextSetInterpolationQuality(context, kCGInterpolationNone);
  CGContextDrawImage(context, CGRectMake(0, 0, CGFloat(width), CGFloat(height)), cgImage);
  CGContextRelease(context);
  return image;
}

class SCKCaptureStream final : public CaptureStream {
 public:
  SCKCaptureStream(SCContentFilter* filter, SCStreamConfiguration* configuration,
                   dispatch_queue_t sampleQueue)
      : stream_(filter ? [[SCStream alloc] initWithFilter:filter
                                            configuration:configuration
                                                 delegate:nil]
                       : nil),
        sampleQueue_(sampleQueue) {}

  ~SCKCaptureStream() override {
    if (started_) stopCapture();
  }

  std::optional<std::string> addStreamOutput(std::shared_ptr<FrameReceiver> receiver) override {
    @autoreleasepool {
      if (!stream_) return std::string("The display is no longer available.");
      output_ = [[OrvaneStreamOutput alloc] initWithReceiver:std::move(receiver)];
      NSError* error = nil;
      if (![stream_ addStreamOutput:output_
                               type:SCStreamOutputTypeScreen
                 sampleHandlerQueue:sampleQueue_
                              error:&error]) {
        return describe(error);
      }
      return std::nullopt;
    }
  }

  void startCapture(std::function<void(std::optional<std::string>)> done) override {
    @autoreleasepool {
      if (!stream_) {
        done(std::string("The display is no longer available."));
        return;
      }
      started_ = true;
      [stream_ startCaptureWithCompletionHandler:^(NSError* error) {
        @autoreleasepool {
          if (error) {
            done(describe(error));
          } else {
            done(std::nullopt);
          }
        }
      }];
    }
  }

  void stopCapture() override {
    @autoreleasepool {
      // The output drops what arrives from now on; the platform's stop itself
      // completes later, on a queue of its own.
      [output_ stop];
      if (stream_ && started_) [stream_ stopCaptureWithCompletionHandler:^(NSError*){}];
      started_ = false;
    }
  }

 private:
  SCStream* stream_;
  dispatch_queue_t sampleQueue_;
  OrvaneStreamOutput* output_ = nil;
  bool started_ = false;
};

class SCKScreenCapture final : public ScreenCapture {
 public:
  void getShareableContent(std::function<void(std::optional<ShareableContent>)> done) override {
    @autoreleasepool {
      [SCShareableContent
          getShareableContentExcludingDesktopWindows:NO
                                 onScreenWindowsOnly:NO
                                   completionHandler:^(SCShareableContent* content,
                                                       NSError* error) {
                                     @autoreleasepool {
                                       // An error counts as no content, even
                                       // with content beside it.
                                       if (error || !content) {
                                         done(std::nullopt);
                                         return;
                                       }
                                       done(convert(content));
                                     }
                                   }];
    }
  }

  std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const StreamConfiguration& configuration) override {
    @autoreleasepool {
      return std::make_unique<SCKCaptureStream>(
          contentFilter(filter), streamConfiguration(filter.display, configuration),
          makeSampleQueue());
    }
  }

  void captureImage(const ContentFilter& filter, const StreamConfiguration& configuration,
                    std::function<void(std::optional<Image>)> done) override {
    @autoreleasepool {
      SCContentFilter* scFilter = contentFilter(filter);
      if (!scFilter) {
        done(std::nullopt);
        return;
      }
      [SCScreenshotManager captureImageWithFilter:scFilter
                                    configuration:screenshotConfiguration(configuration)
                                completionHandler:^(CGImageRef image, NSError*) {
                                  @autoreleasepool {
                                    // The image is lent to this block, not owned.
                                    done(image ? drawImage(image) : std::nullopt);
                                  }
                                }];
    }
  }

  // The window server does not go away under a running program; a filter is
  // of use as long as it names a display.
  bool canCapture(const ContentFilter& filter) override {
    return dynamic_cast<const SCDisplayHandle*>(filter.display.handle.get()) != nullptr;
  }

 private:
  static ShareableContent convert(SCShareableContent* content) {
    ShareableContent result;
    for (SCDisplay* display in content.displays) {
      const CGRect frame = display.frame;
      result.displays.push_back({display.displayID, static_cast<int64_t>(display.width),
                                 static_cast<int64_t>(display.height),
                                 {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height},
                                 std::make_shared<SCDisplayHandle>(display)});
    }
    for (SCWindow* window in content.windows) {
      result.windows.push_back({window.windowID, std::make_shared<SCWindowHandle>(window)});
    }
    return result;
  }
};

}  // namespace
}  // namespace orvane::platform::macos

namespace orvane::platform {

std::unique_ptr<ScreenCapture> makeScreenCapture() {
  @autoreleasepool {
    // The programs that capture the screen are agents: no Dock icon, no menu
    // bar, never the active application, so every click goes elsewhere.
    [[NSApplication sharedApplication] setActivationPolicy:NSApplicationActivationPolicyProhibited];
    return std::make_unique<macos::SCKScreenCapture>();
  }
}

}  // namespace orvane::platform
