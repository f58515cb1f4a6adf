// The Apple frameworks the macOS backend calls. On a Mac they come from the
// SDK; elsewhere the syntax-and-type check of the backend compiles against
// the declarations in check/, written from Apple's documentation.
#pragma once

#if defined(__APPLE__)
#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>
#import <CoreMedia/CoreMedia.h>
#import <CoreVideo/CoreVideo.h>
#import <Foundation/Foundation.h>
#import <ScreenCaptureKit/ScreenCaptureKit.h>
#include <dispatch/dispatch.h>
#else
#include "check/apple_declarations.h"
#endif
