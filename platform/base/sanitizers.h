// Whether AddressSanitizer instruments this build: gcc says so by a macro, clang by a feature.
// Code that pools or keeps memory gives each block back plainly then, so the sanitizer sees it.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define CV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CV_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef CV_ADDRESS_SANITIZER
#define CV_ADDRESS_SANITIZER 0
#endif
