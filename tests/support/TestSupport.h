// Small helpers for the image library's tests.
#ifndef TESTS_SUPPORT_TESTSUPPORT_H
#define TESTS_SUPPORT_TESTSUPPORT_H

#include <Image.h>

#include <ostream>

// Printing for readable assertion failures.
std::ostream& operator<<(std::ostream& os, const RGBValue& v);
std::ostream& operator<<(std::ostream& os, const HLSValue& v);
std::ostream& operator<<(std::ostream& os, const YUVValue& v);

inline bool SameHLS(HLSValue a, HLSValue b) { return a.h == b.h && a.l == b.l && a.s == b.s; }
inline bool SameYUV(YUVValue a, YUVValue b) { return a.y == b.y && a.u == b.u && a.v == b.v; }

#endif
