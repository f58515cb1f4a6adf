// Declarations of the Apple frameworks that the macOS backend calls, for its
// syntax-and-type check on machines without Apple's SDK. Each one is written
// from Apple's published documentation (developer.apple.com/documentation/,
// then the page named above it, by framework and symbol); only what our code
// uses is declared. Never used to build a program: on a Mac the SDK's own
// headers are used instead.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#if !__has_feature(objc_arc) || !__has_feature(blocks)
#error "the check compiles Objective-C++ with ARC and blocks"
#endif

// Gives every function and global below C linkage, as the SDK's C headers declare them; the check
// never links, so nothing has to define them.
#define ORVANE_DECL extern "C"

// ---- Objective-C basics ------------------------------------------------
// objectivec/objective-c_runtime: BOOL, YES, NO, Class, SEL
typedef signed char BOOL;
// The casts keep YES and NO of type BOOL, so comparisons and arguments are checked against BOOL
// rather than int.
#define YES ((BOOL)1)
#define NO ((BOOL)0)
// foundation/nsinteger, foundation/nsuinteger
typedef long NSInteger;
// An unsigned long is 64 bits on the LP64 platforms the check runs on, so NSUInteger and NSInteger
// are of the same width.
typedef unsigned long NSUInteger;
// foundation/nstimeinterval
typedef double NSTimeInterval;

// objectivec/nsobject
__attribute__((objc_root_class))
@interface NSObject
+ (instancetype)alloc;
+ (Class)class;
- (instancetype)init;
- (BOOL)isKindOfClass:(Class)aClass;
// objc_root_class lets NSObject stand without a superclass; a message not declared on it or a
// subclass fails the check.
@end

// objectivec/nsobject (the protocol)
@protocol NSObject
@end

// objectivec/nil
#define nil nullptr

// ---- Core Foundation ---------------------------------------------------
// corefoundation/boolean
typedef unsigned char Boolean;
// corefoundation/cftyperef
typedef const void* CFTypeRef;
// corefoundation/cfhashcode
typedef unsigned long CFHashCode;
// corefoundation/cfstring
typedef const struct __CFString* CFStringRef;
// corefoundation/cfnumber
typedef const struct __CFNumber* CFNumberRef;
// corefoundation/cfrunloop, corefoundation/cfrunloopsource, corefoundation/cfrunloopmode
typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
// A run-loop mode is only a CFStringRef, so kCFRunLoopDefaultMode passes as a string reference.
typedef CFStringRef CFRunLoopMode;

// corefoundation/cfrelease
ORVANE_DECL void CFRelease(CFTypeRef cf);
// corefoundation/cfequal
ORVANE_DECL Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
// corefoundation/cfhash
ORVANE_DECL CFHashCode CFHash(CFTypeRef cf);
// corefoundation/cfnumberisfloattype
ORVANE_DECL Boolean CFNumberIsFloatType(CFNumberRef number);
// corefoundation/cfrunlooprun
ORVANE_DECL void CFRunLoopRun(void);
// corefoundation/cfrunloopstop
ORVANE_DECL void CFRunLoopStop(CFRunLoopRef rl);
// corefoundation/cfrunloopgetmain
ORVANE_DECL CFRunLoopRef CFRunLoopGetMain(void);
// corefoundation/cfrunloopaddsource
ORVANE_DECL void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
// corefoundation/cfrunloopremovesource
ORVANE_DECL void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source,
                                       CFRunLoopMode mode);
// corefoundation/kcfrunloopdefaultmode
ORVANE_DECL const CFRunLoopMode kCFRunLoopDefaultMode;

// ---- Dispatch ----------------------------------------------------------
// With ARC, dispatch objects are Objective-C objects (dispatch/dispatch_object_t).
@protocol OS_dispatch_object <NSObject>
@end
@protocol OS_dispatch_queue <OS_dispatch_object>
@end
@protocol OS_dispatch_source <OS_dispatch_object>
@end
typedef NSObject<OS_dispatch_object>* dispatch_object_t;
// dispatch/dispatch_queue_t
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
// dispatch/dispatch_source_t
typedef NSObject<OS_dispatch_source>* dispatch_source_t;
// dispatch/dispatch_source_type_t
typedef const struct dispatch_source_type_s* dispatch_source_type_t;
// dispatch/dispatch_block_t
typedef void (^dispatch_block_t)(void);
// dispatch/dispatch_time_t, dispatch/dispatch_time_now, dispatch/dispatch_time_forever
typedef uint64_t dispatch_time_t;
// As unsigned 64-bit literals these match dispatch_time_t: NOW is 0 and FOREVER has every bit set.
#define DISPATCH_TIME_NOW (0ull)
#define DISPATCH_TIME_FOREVER (~0ull)
// dispatch/nsec_per_msec
#define NSEC_PER_MSEC 1000000ull
// dispatch/dispatch_source_type_read, _write, _timer
ORVANE_DECL const dispatch_source_type_t DISPATCH_SOURCE_TYPE_READ;
// Source types are pointers to incomplete structs: they can only be passed to
// dispatch_source_create, never looked into.
ORVANE_DECL const dispatch_source_type_t DISPATCH_SOURCE_TYPE_WRITE;
ORVANE_DECL const dispatch_source_type_t DISPATCH_SOURCE_TYPE_TIMER;
// dispatch/dispatch_source_type_signal
ORVANE_DECL const dispatch_source_type_t DISPATCH_SOURCE_TYPE_SIGNAL;

// dispatch/dispatch_get_main_queue
ORVANE_DECL dispatch_queue_t dispatch_get_main_queue(void);
// dispatch/dispatch_get_global_queue (the identifier is a quality-of-service
// class, below)
ORVANE_DECL dispatch_queue_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags);
// dispatch/dispatch_async
ORVANE_DECL void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
// dispatch/dispatch_after
ORVANE_DECL void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);
// dispatch/dispatch_time
ORVANE_DECL dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);
// dispatch/dispatch_source_create
ORVANE_DECL dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle,
                                                     unsigned long mask, dispatch_queue_t queue);
// dispatch/dispatch_source_set_event_handler
ORVANE_DECL void dispatch_source_set_event_handler(dispatch_source_t source, dispatch_block_t handler);
// dispatch/dispatch_source_set_timer
ORVANE_DECL void dispatch_source_set_timer(dispatch_source_t source, dispatch_time_t start,
                                           uint64_t interval, uint64_t leeway);
// dispatch/dispatch_source_cancel
ORVANE_DECL void dispatch_source_cancel(dispatch_source_t source);
// dispatch/dispatch_resume, dispatch/dispatch_suspend
ORVANE_DECL void dispatch_resume(dispatch_object_t object);
// A dispatch_source_t converts to dispatch_object_t because OS_dispatch_source inherits
// OS_dispatch_object, so sources pass to these directly.
ORVANE_DECL void dispatch_suspend(dispatch_object_t object);

// ---- Foundation --------------------------------------------------------
@class NSString;
// The forward declaration lets pointers to these classes appear before their interfaces; NSString
// gets its own further down.
@class NSOperationQueue;

// foundation/nsfastenumeration, foundation/nsfastenumerationstate
typedef struct {
  unsigned long state;
  // __unsafe_unretained keeps ARC from retaining or releasing objects through the items pointer.
  __unsafe_unretained id* itemsPtr;
  unsigned long* mutationsPtr;
  unsigned long extra[5];
} NSFastEnumerationState;
// A for-in loop over a collection needs this protocol's method, so NSArray conforms to it below.
@protocol NSFastEnumeration
- (NSUInteger)countByEnumeratingWithState:(NSFastEnumerationState*)state
                                  objects:(__unsafe_unretained id[])buffer
                                    count:(NSUInteger)len;
@end

// foundation/nsstringencoding, foundation/nsutf8stringencoding
typedef NSUInteger NSStringEncoding;
// The fixed underlying type keeps the constant typed as NSStringEncoding where it is passed.
enum : NSStringEncoding { NSUTF8StringEncoding = 4 };

// foundation/nsstring
@interface NSString : NSObject
- (instancetype)initWithBytes:(const void*)bytes
                       length:(NSUInteger)len
                     encoding:(NSStringEncoding)encoding;
- (BOOL)isEqualToString:(NSString*)aString;
// The pointer is a C string owned by the NSString, not by the caller.
@property(readonly) const char* UTF8String;
@end

// foundation/nsdata
@interface NSData : NSObject
+ (instancetype)dataWithBytes:(const void*)bytes length:(NSUInteger)length;
// bytes and length describe one buffer; a range read from bytes stays within length.
@property(readonly) const void* bytes;
@property(readonly) NSUInteger length;
@end

// foundation/nsnumber
@interface NSNumber : NSObject
@property(readonly) long long longLongValue;
@end

// foundation/nsarray, foundation/nsarray/firstobject
@interface NSArray<__covariant ObjectType> : NSObject <NSFastEnumeration>
@property(readonly) NSUInteger count;
@property(readonly) ObjectType firstObject;  // nil for an empty array
@end

// foundation/nsdictionary
@interface NSDictionary<__covariant KeyType, __covariant ObjectType> : NSObject
- (ObjectType)objectForKeyedSubscript:(KeyType)key;
// Declaring objectForKeyedSubscript: is what lets dictionary[key] subscripting compile.
@end

// foundation/nsnotificationname
typedef NSString* NSNotificationName;

// foundation/nsnotification
@interface NSNotification : NSObject
@property(readonly, copy) NSDictionary* userInfo;
// userInfo is an unparameterized NSDictionary, so a value read from it is of type id.
@end

// foundation/nsnotificationcenter, and its method
// addObserverForName:object:queue:usingBlock:
@interface NSNotificationCenter : NSObject
@property(class, readonly, strong) NSNotificationCenter* defaultCenter;
- (id<NSObject>)addObserverForName:(NSNotificationName)name
                            object:(id)obj
                             queue:(NSOperationQueue*)queue
                        usingBlock:(void (^)(NSNotification* notification))block;
- (void)removeObserver:(id)observer;
// addObserverForName returns the token that removeObserver: later takes; passing nil as the object
// means notifications from any sender.
@end

// foundation/nsoperationqueue
@interface NSOperationQueue : NSObject
@property(class, readonly, strong) NSOperationQueue* mainQueue;
// A block given the main queue runs on the main thread.
@end

// foundation/nsubiquitouskeyvaluestore
@interface NSUbiquitousKeyValueStore : NSObject
@property(class, readonly, strong) NSUbiquitousKeyValueStore* defaultStore;
- (BOOL)synchronize;
- (id)objectForKey:(NSString*)aKey;
- (void)setData:(NSData*)aData forKey:(NSString*)aKey;
- (void)setString:(NSString*)aString forKey:(NSString*)aKey;
- (void)removeObjectForKey:(NSString*)aKey;
// Values come back from objectForKey: as id, so their class must be checked before use.
@end
// foundation/nsubiquitouskeyvaluestore/didchangeexternallynotification
ORVANE_DECL NSNotificationName const NSUbiquitousKeyValueStoreDidChangeExternallyNotification;
// foundation/nsubiquitouskeyvaluestorechangereasonkey
ORVANE_DECL NSString* const NSUbiquitousKeyValueStoreChangeReasonKey;

// ---- AppKit ------------------------------------------------------------
// appkit/nsrunningapplication
@interface NSRunningApplication : NSObject
@property(readonly) pid_t processIdentifier;
@property(readonly, copy) NSString* bundleIdentifier;
// Properties marked copy hand out strings the caller cannot change behind the object.
@property(readonly, copy) NSString* localizedName;
@end

// appkit/nsworkspace
@interface NSWorkspace : NSObject
@property(class, readonly, strong) NSWorkspace* sharedWorkspace;
@property(readonly, strong) NSNotificationCenter* notificationCenter;
@property(readonly, copy) NSArray<NSRunningApplication*>* runningApplications;
// frontmostApplication can be nil when no application is frontmost.
@property(readonly, strong) NSRunningApplication* frontmostApplication;
@end
// appkit/nsworkspace/didlaunchapplicationnotification, .../didterminateapplicationnotification,
// .../didactivateapplicationnotification, appkit/nsworkspaceapplicationkey
ORVANE_DECL NSNotificationName const NSWorkspaceDidLaunchApplicationNotification;
// Notification names are NSString constants; the application in such a notification is read from
// userInfo under NSWorkspaceApplicationKey.
ORVANE_DECL NSNotificationName const NSWorkspaceDidTerminateApplicationNotification;
ORVANE_DECL NSNotificationName const NSWorkspaceDidActivateApplicationNotification;
ORVANE_DECL NSString* const NSWorkspaceApplicationKey;

// ---- Core Graphics -----------------------------------------------------
// corefoundation/cgfloat (a double on 64-bit platforms)
typedef double CGFloat;
// corefoundation/cgpoint, corefoundation/cgsize, corefoundation/cgrect
struct CGPoint {
  // CGFloat is a double here, so coordinates are not rounded to float.
  CGFloat x, y;
};
// The typedef lets CGPoint be named without the struct keyword in C-style code.
typedef struct CGPoint CGPoint;
// coregraphics/cgpointmake
inline CGPoint CGPointMake(CGFloat x, CGFloat y) { return CGPoint{x, y}; }
// coregraphics/cgerror
typedef int32_t CGError;
// coregraphics/cgwarpmousecursorposition
ORVANE_DECL CGError CGWarpMouseCursorPosition(CGPoint newCursorPosition);

// ---- Accessibility (ApplicationServices) -------------------------------
// applicationservices/axuielementref, applicationservices/axobserverref
typedef const struct __AXUIElement* AXUIElementRef;
// AXUIElementRef points to const while AXObserverRef does not, so an observer cannot be passed
// where an element is expected.
typedef struct __AXObserver* AXObserverRef;
// applicationservices/axerror
typedef int32_t AXError;
// The enum's fixed int32_t type makes the constants AXError values.
enum : AXError { kAXErrorSuccess = 0, kAXErrorIllegalArgument = -25201 };
// applicationservices/axobservercallback
typedef void (*AXObserverCallback)(AXObserverRef observer, AXUIElementRef element,
                                   CFStringRef notification, void* refcon);
// applicationservices/axobservercreate
ORVANE_DECL AXError AXObserverCreate(pid_t application, AXObserverCallback callback,
                                     AXObserverRef* outObserver);
// applicationservices/axobserveraddnotification
ORVANE_DECL AXError AXObserverAddNotification(AXObserverRef observer, AXUIElementRef element,
                                              CFStringRef notification, void* refcon);
// applicationservices/axobservergetrunloopsource
ORVANE_DECL CFRunLoopSourceRef AXObserverGetRunLoopSource(AXObserverRef observer);

// ---- AppKit: the application and its events ----------------------------
// foundation/nspoint, foundation/nszeropoint
typedef CGPoint NSPoint;
// NSPoint is the same type as CGPoint, so the two are interchangeable.
ORVANE_DECL const NSPoint NSZeroPoint;
// appkit/nseventtype, appkit/nseventtype/applicationdefined
typedef NSUInteger NSEventType;
// A fixed-type enum lets the constant pass as NSEventType without a cast.
enum : NSEventType { NSEventTypeApplicationDefined = 15 };
// appkit/nseventmodifierflags
typedef NSUInteger NSEventModifierFlags;
// Declared only so the context parameter below has a type; it is passed nil.
@class NSGraphicsContext;

// appkit/nsevent, and its class method
// otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:
@interface NSEvent : NSObject
+ (NSEvent*)otherEventWithType:(NSEventType)type
                      location:(NSPoint)location
                 modifierFlags:(NSEventModifierFlags)flags
                     timestamp:(NSTimeInterval)time
                  windowNumber:(NSInteger)wNum
                       context:(NSGraphicsContext*)unusedPassNil
                       subtype:(short)subtype
                         data1:(NSInteger)d1
                         data2:(NSInteger)d2;
@end

// appkit/nsapplication/activationpolicy
typedef NSInteger NSApplicationActivationPolicy;
// The activation policy is a signed NSInteger.
enum : NSApplicationActivationPolicy { NSApplicationActivationPolicyProhibited = 2 };

// appkit/nsapplication
@interface NSApplication : NSObject
@property(class, readonly, strong) NSApplication* sharedApplication;
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
- (void)run;
- (void)stop:(id)sender;
- (void)postEvent:(NSEvent*)event atStart:(BOOL)flag;
// __kindof lets messages declared on subclasses of NSApplication be sent to NSApp without a cast.
@end
// appkit/nsapp
ORVANE_DECL __kindof NSApplication* NSApp;

// ---- More Foundation -----------------------------------------------------
// foundation/nsmutablearray
@interface NSMutableArray<ObjectType> : NSArray<ObjectType>
+ (instancetype)array;
- (void)addObject:(ObjectType)anObject;
// The mutable array inherits the element type parameter, so adding an object of another class
// fails the check.
@end
// foundation/nsattributedstring
@interface NSAttributedString : NSObject
@property(readonly, copy) NSString* string;
@end
// foundation/nserror
@interface NSError : NSObject
@property(readonly, copy) NSString* localizedDescription;
// localizedDescription gives the error's text for messages.
@end

// ---- More Core Foundation ----------------------------------------------
// corefoundation/cftypeid, corefoundation/cfgettypeid
typedef unsigned long CFTypeID;
// A CFTypeRef from AXUIElementCopyAttributeValue is of unknown type: compare CFGetTypeID with one
// of these before casting it.
ORVANE_DECL CFTypeID CFGetTypeID(CFTypeRef cf);
// corefoundation/cfstringgettypeid, .../cfattributedstringgettypeid,
// .../cfarraygettypeid
ORVANE_DECL CFTypeID CFStringGetTypeID(void);
ORVANE_DECL CFTypeID CFAttributedStringGetTypeID(void);
// An array from an attribute is a CFArray, bridged to NSArray.
ORVANE_DECL CFTypeID CFArrayGetTypeID(void);
// corefoundation/cfnumbergettypeid
ORVANE_DECL CFTypeID CFNumberGetTypeID(void);

// ---- More Core Graphics --------------------------------------------------
// corefoundation/cgsize, corefoundation/cgrect
struct CGSize {
  CGFloat width, height;
};
typedef struct CGSize CGSize;
// CGRect nests a CGPoint and a CGSize, so CGRectMake(1, 2, 3, 4) has origin {1, 2} and size {3,
// 4}.
struct CGRect {
  CGPoint origin;
  CGSize size;
};
typedef struct CGRect CGRect;
// coregraphics/cgrectmake
inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
  // Aggregate initialization fills origin then size in declaration order.
  return CGRect{{x, y}, {width, height}};
}
// foundation/nsrect
typedef CGRect NSRect;
// coregraphics/cgdirectdisplayid, coregraphics/cgwindowid
typedef uint32_t CGDirectDisplayID;
// Both IDs are plain 32-bit integers, so a display ID and a window ID can be mixed up without a
// compile error.
typedef uint32_t CGWindowID;
// coregraphics/cgimage, coregraphics/cgcolorspace, coregraphics/cgcontext
typedef struct CGImage* CGImageRef;
// Opaque pointers: each is released only through its own release function.
typedef struct CGColorSpace* CGColorSpaceRef;
typedef struct CGContext* CGContextRef;
// coregraphics/cgbitmapinfo, coregraphics/cgimagealphainfo/premultipliedlast
typedef uint32_t CGBitmapInfo;
// The bitmap info goes to CGBitmapContextCreate's uint32_t parameter.
enum : CGBitmapInfo { kCGImageAlphaPremultipliedLast = 1 };
// coregraphics/cginterpolationquality
typedef int32_t CGInterpolationQuality;
// The interpolation setting is applied to a context before CGContextDrawImage.
enum : CGInterpolationQuality { kCGInterpolationNone = 1 };
// coregraphics/cgimagegetwidth, coregraphics/cgimagegetheight
ORVANE_DECL size_t CGImageGetWidth(CGImageRef image);
ORVANE_DECL size_t CGImageGetHeight(CGImageRef image);
// coregraphics/cgcolorspacecreatedevicergb, coregraphics/cgcolorspacerelease
ORVANE_DECL CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void);
// A colour space from CGColorSpaceCreateDeviceRGB is released with CGColorSpaceRelease once the
// context has been created.
ORVANE_DECL void CGColorSpaceRelease(CGColorSpaceRef space);
// coregraphics/cgbitmapcontextcreate
ORVANE_DECL CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height,
                                               size_t bitsPerComponent, size_t bytesPerRow,
                                               CGColorSpaceRef space, uint32_t bitmapInfo);
// coregraphics/cgcontextsetinterpolationquality
ORVANE_DECL void CGContextSetInterpolationQuality(CGContextRef c, CGInterpolationQuality quality);
// coregraphics/cgcontextdrawimage
ORVANE_DECL void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image);
// coregraphics/cgcontextrelease
ORVANE_DECL void CGContextRelease(CGContextRef c);
// coregraphics/cgrequestscreencaptureaccess
ORVANE_DECL bool CGRequestScreenCaptureAccess(void);

// ---- More Accessibility --------------------------------------------------
// applicationservices/axvalue, applicationservices/axvaluetype
typedef const struct __AXValue* AXValueRef;
typedef uint32_t AXValueType;
enum : AXValueType { kAXValueCGPointType = 1, kAXValueCGSizeType = 2 };
// A second enum of the same underlying type adds constants to AXError without changing the first.
enum : AXError { kAXErrorFailure = -25200 };
// applicationservices/axuielementcreateapplication
ORVANE_DECL AXUIElementRef AXUIElementCreateApplication(pid_t pid);
// applicationservices/axuielementcopyattributevalue
ORVANE_DECL AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                                  CFTypeRef* value);
// applicationservices/axuielementsetattributevalue
ORVANE_DECL AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                                 CFTypeRef value);
// applicationservices/axuielementgettypeid, applicationservices/axvaluegettypeid
ORVANE_DECL CFTypeID AXUIElementGetTypeID(void);
// An AXValueRef from an attribute is known only after its type ID matches this one.
ORVANE_DECL CFTypeID AXValueGetTypeID(void);
// applicationservices/axvaluecreate, .../axvaluegettype,
// .../axvaluegetvalue
ORVANE_DECL AXValueRef AXValueCreate(AXValueType theType, const void* valuePtr);
// AXValueGetType tells which struct valuePtr must point to.
ORVANE_DECL AXValueType AXValueGetType(AXValueRef value);
// The type argument names the struct that valuePtr points to: a CGPoint for kAXValueCGPointType, a
// CGSize for kAXValueCGSizeType.
ORVANE_DECL Boolean AXValueGetValue(AXValueRef value, AXValueType theType, void* valuePtr);

// ---- Core Media, Core Video ----------------------------------------------
// coremedia/cmtime (value, timescale, flags, epoch), coremedia/cmtimemake
typedef int64_t CMTimeValue;
typedef int32_t CMTimeScale;
typedef uint32_t CMTimeFlags;
typedef int64_t CMTimeEpoch;
struct CMTime {
  // A CMTime is value divided by timescale seconds: value 1 with timescale 60 is one sixtieth of a
  // second.
  CMTimeValue value;
  CMTimeScale timescale;
  CMTimeFlags flags;
  CMTimeEpoch epoch;
};
typedef struct CMTime CMTime;
// CMTimeMake(1, 60) builds that 1/60 s frame interval from its two parts.
ORVANE_DECL CMTime CMTimeMake(int64_t value, int32_t timescale);
// coremedia/cmsamplebuffer
typedef struct opaqueCMSampleBuffer* CMSampleBufferRef;
// corevideo/cvimagebuffer, corevideo/cvpixelbuffer, corevideo/cvreturn
typedef struct __CVBuffer* CVImageBufferRef;
// A pixel buffer is an image buffer, so the buffer from a sample buffer can be locked directly.
typedef CVImageBufferRef CVPixelBufferRef;
typedef int32_t CVReturn;
enum : CVReturn { kCVReturnSuccess = 0 };
// corevideo/cvpixelbufferlockflags, .../kcvpixelbufferlock_readonly
typedef uint64_t CVPixelBufferLockFlags;
// A read-only lock is enough for copying pixels out.
enum : CVPixelBufferLockFlags { kCVPixelBufferLock_ReadOnly = 1 };
// coremedia/cmsamplebuffergetimagebuffer
ORVANE_DECL CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef sbuf);
// corevideo/cvpixelbufferlockbaseaddress, .../cvpixelbufferunlockbaseaddress
ORVANE_DECL CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef pixelBuffer,
                                                  CVPixelBufferLockFlags lockFlags);
// Unlocking takes the same flags that the lock used.
ORVANE_DECL CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef pixelBuffer,
                                                    CVPixelBufferLockFlags unlockFlags);
// corevideo/cvpixelbuffergetwidth, .../cvpixelbuffergetheight,
// .../cvpixelbuffergetbaseaddress, .../cvpixelbuffergetbytesperrow
ORVANE_DECL size_t CVPixelBufferGetWidth(CVPixelBufferRef pixelBuffer);
ORVANE_DECL size_t CVPixelBufferGetHeight(CVPixelBufferRef pixelBuffer);
ORVANE_DECL void* CVPixelBufferGetBaseAddress(CVPixelBufferRef pixelBuffer);
// Rows can be padded, so step from row to row by bytesPerRow rather than width times pixel size.
ORVANE_DECL size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef pixelBuffer);
// kernel/ostype (a four-character code in 32 bits, as SCStreamConfiguration.pixelFormat takes it)
typedef uint32_t OSType;

// ---- Dispatch: serial queues ---------------------------------------------
// dispatch/dispatch_queue_attr_t, dispatch/dispatch_queue_serial
@protocol OS_dispatch_queue_attr <OS_dispatch_object>
@end
typedef NSObject<OS_dispatch_queue_attr>* dispatch_queue_attr_t;
// A null attribute makes a serial queue.
#define DISPATCH_QUEUE_SERIAL nullptr
// dispatch/dispatch_queue_create
ORVANE_DECL dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
// dispatch/dispatch_qos_class_t, dispatch/qos_class_t (the classes' values are
// those of the system's qos_class_t)
typedef unsigned int qos_class_t;
typedef qos_class_t dispatch_qos_class_t;
// Enumerators with qos_class_t as their type pass to dispatch_queue_attr_make_with_qos_class
// without conversion.
enum : qos_class_t { QOS_CLASS_USER_INTERACTIVE = 0x21, QOS_CLASS_USER_INITIATED = 0x19 };
// dispatch/dispatch_queue_attr_make_with_qos_class
ORVANE_DECL dispatch_queue_attr_t dispatch_queue_attr_make_with_qos_class(
    dispatch_queue_attr_t attr, dispatch_qos_class_t qos_class, int relative_priority);

// ---- ScreenCaptureKit ----------------------------------------------------
// screencapturekit/scdisplay
@interface SCDisplay : NSObject
@property(readonly) CGDirectDisplayID displayID;
@property(readonly) NSInteger width;
@property(readonly) NSInteger height;
// frame is a CGRect, unlike width and height, which are integers.
@property(readonly) CGRect frame;
@end
// screencapturekit/scwindow
@interface SCWindow : NSObject
@property(readonly) CGWindowID windowID;
// A window is identified by its CGWindowID.
@end
// screencapturekit/scshareablecontent, and its class method
// getShareableContentExcludingDesktopWindows:onScreenWindowsOnly:completionHandler:
@interface SCShareableContent : NSObject
@property(readonly) NSArray<SCDisplay*>* displays;
// The lists are typed arrays, so for-in over them yields SCDisplay or SCWindow objects.
@property(readonly) NSArray<SCWindow*>* windows;
+ (void)getShareableContentExcludingDesktopWindows:(BOOL)excludeDesktopWindows
                               onScreenWindowsOnly:(BOOL)onScreenWindowsOnly
                                 completionHandler:(void (^)(SCShareableContent* shareableContent,
                                                             NSError* error))completionHandler;
@end
// screencapturekit/sccontentfilter, initWithDisplay:excludingWindows:
@interface SCContentFilter : NSObject
- (instancetype)initWithDisplay:(SCDisplay*)display excludingWindows:(NSArray<SCWindow*>*)excluded;
// The filter is built from one display and the windows to leave out of the capture.
@end
// screencapturekit/scstreamconfiguration
@interface SCStreamConfiguration : NSObject
@property size_t width;
// width and height are size_t, so negative sizes must be handled before they are assigned.
@property size_t height;
// A CMTime that limits how often frames arrive.
@property CMTime minimumFrameInterval;
// Takes an OSType four-character code.
@property OSType pixelFormat;
@property BOOL showsCursor;
@property BOOL capturesAudio;
@property NSInteger queueDepth;
// A CGRect selecting the part of the display to capture.
@property CGRect sourceRect;
@end
// screencapturekit/scstreamoutputtype
typedef NSInteger SCStreamOutputType;
enum : SCStreamOutputType { SCStreamOutputTypeScreen = 0 };
// Forward-declared because the output protocol names SCStream before its interface.
@class SCStream;
// screencapturekit/scstreamoutput, stream:didOutputSampleBuffer:ofType:
@protocol SCStreamOutput <NSObject>
@optional
- (void)stream:(SCStream*)stream
    didOutputSampleBuffer:(CMSampleBufferRef)sampleBuffer
                   ofType:(SCStreamOutputType)type;
// @optional means a conforming object need not implement the method.
@end
// screencapturekit/scstreamdelegate
@protocol SCStreamDelegate <NSObject>
@end
// screencapturekit/scstream: initWithFilter:configuration:delegate:,
// addStreamOutput:type:sampleHandlerQueue:error:, startCaptureWithCompletionHandler:,
// stopCaptureWithCompletionHandler:
@interface SCStream : NSObject
- (instancetype)initWithFilter:(SCContentFilter*)contentFilter
                 configuration:(SCStreamConfiguration*)streamConfig
                      delegate:(id<SCStreamDelegate>)delegate;
- (BOOL)addStreamOutput:(id<SCStreamOutput>)output
                   type:(SCStreamOutputType)type
     sampleHandlerQueue:(dispatch_queue_t)sampleHandlerQueue
                  error:(NSError**)error;
- (void)startCaptureWithCompletionHandler:(void (^)(NSError* error))completionHandler;
- (void)stopCaptureWithCompletionHandler:(void (^)(NSError* error))completionHandler;
// Start and stop report only through their handlers' NSError argument.
@end
// screencapturekit/scscreenshotmanager,
// captureImageWithFilter:configuration:completionHandler:
@interface SCScreenshotManager : NSObject
+ (void)captureImageWithFilter:(SCContentFilter*)contentFilter
                 configuration:(SCStreamConfiguration*)config
             completionHandler:(void (^)(CGImageRef sampleBuffer, NSError* error))completionHandler;
// The handler's first parameter is named sampleBuffer but has type CGImageRef.
@end

// ---- AppKit: screens and pointer -----------------------------------------
// appkit/nsscreen, appkit/nsscreen/screens
@interface NSScreen : NSObject
@property(class, readonly, copy) NSArray<NSScreen*>* screens;
@property(readonly) NSRect frame;
// backingScaleFactor is a CGFloat factor between points and pixels.
@property(readonly) CGFloat backingScaleFactor;
@end
// appkit/nsevent/eventtypemask, .../leftmouseup
typedef unsigned long long NSEventMask;
// The ull literal makes the shift happen in 64 bits, the width of NSEventMask.
enum : NSEventMask { NSEventMaskLeftMouseUp = 1ull << 2 };
// appkit/nsevent: mouseLocation, addGlobalMonitorForEventsMatchingMask:handler:, removeMonitor:
@interface NSEvent (Monitors)
@property(class, readonly) NSPoint mouseLocation;
+ (id)addGlobalMonitorForEventsMatchingMask:(NSEventMask)mask
                                    handler:(void (^)(NSEvent* event))block;
+ (void)removeMonitor:(id)eventMonitor;
// A category adds class members to NSEvent, already declared above, without declaring it again.
@end
