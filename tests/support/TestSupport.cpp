/*
 * Prints colour values component by component; gtest finds these operators when a comparison fails
 * and would otherwise show raw bytes.
 */
#include "TestSupport.h"

std::ostream& operator<<(std::ostream& os, const RGBValue& v) {
    return os << "RGB(" << v.r << ", " << v.g << ", " << v.b << ")";
}
std::ostream& operator<<(std::ostream& os, const HLSValue& v) {
    return os << "HLS(h " << v.h << ", l " << v.l << ", s " << v.s << ")";
}
std::ostream& operator<<(std::ostream& os, const YUVValue& v) {
    return os << "YUV(" << v.y << ", " << v.u << ", " << v.v << ")";
}
