/*
 * Words the refusal of an oversized picture and applies the CImage pixel limit, where 0 means
 * unlimited.
 */
#include "Formats.h"

#include <Image.h>

// Leaves the parenthesis open so the caller can add a hint and close it.
std::string TooLarge(uint64_t width, uint64_t height, uint64_t limit) {
    return "image too large (" + std::to_string(width) + " x " + std::to_string(height) + "; the limit is " +
           std::to_string(limit) + " pixels";
}

bool WithinPixelLimit(uint64_t width, uint64_t height, std::string* pWhy) {
    const unsigned long long limit = CImage::GetMaxDecodedPixels();
    // Sides below 2^32: the product does not overflow.
    if (limit == 0 || width * height <= limit) return true;
    *pWhy = TooLarge(width, height, limit) + ", see --max-pixels)";
    return false;
}
