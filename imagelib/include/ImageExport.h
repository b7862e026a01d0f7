// ImageExport.h - symbol visibility of the public API.
//
// The libraries are built with hidden visibility: only declarations marked
// here are exported from libimagelib.so (IMAGELIB_API) and libimagelib-gl.so
// (IMAGELIB_GL_API). The marks are harmless in the static libraries.
#ifndef IMAGELIB_IMAGE_EXPORT_H
#define IMAGELIB_IMAGE_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define IMAGELIB_API __attribute__((visibility("default")))
#else
#define IMAGELIB_API
#endif
#define IMAGELIB_GL_API IMAGELIB_API

#endif  // IMAGELIB_IMAGE_EXPORT_H
