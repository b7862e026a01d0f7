// Formatted printing in the built-in 8x8 font, and the font sample sheet.
#include "Image.h"
#include "ops/ImageFont.h"
#include "platform/ImageInternal.h"

#include <cstdarg>
#include <cstdio>

void CImage::Print(int posx, int posy, const char* fmt, RGBValue rgb, ...) {
    // vsnprintf cuts longer text at 4095 characters plus the terminating zero.
    char text[4096];
    va_list args;
    va_start(args, rgb);
    if (std::vsnprintf(text, sizeof text, fmt, args) < 0) text[0] = '\0';   // encoding error
    va_end(args);

    // 64-bit positions: the cursor and the cell offsets cannot overflow.
    const long long w = m_width, h = m_height;
    long long x = posx;
    for (const char* pc = text; *pc != '\0'; pc++, x += 8) {
        const unsigned char* glyph = imagelib_detail::FontGlyph(static_cast<unsigned char>(*pc));
        if (glyph == nullptr) continue;   // no glyph: an empty cell
        for (int r = 0; r < 8; r++) {
            const long long py = static_cast<long long>(posy) + r;
            if (py >= h) break;
            for (int c = 0; c < 8; c++) {
                const long long px = x + c;
                if (px >= w) break;
                // Only the right and bottom edges clip; a negative position
                // reaches SetPixelRGB's range check.
                if (glyph[r] & (0x80 >> c))
                    SetPixelRGB(static_cast<int>(px), static_cast<int>(py), rgb);
            }
        }
    }
}

bool CImage::CreateTexto() {
    if (m_bCreated) return false;
    if (!Create(640, 480, s_formatRGB)) return false;
    Clear(RGBValue::white);
    Print(10, 10, "0123456789", RGBValue::black);
    Print(10, 20, "ABCDEFGHIJKLMN" "\xD1" "OPQRSTUVWXYZ", RGBValue::black);
    Print(10, 30, "abcdefghijklmn" "\xF1" "opqrstuvwxyz", RGBValue::black);
    // The percent sign is escaped so the formatted line is exactly the
    // sixteen characters; of them only '.' and '-' have glyphs.
    Print(10, 40, ".-,;:!\"@#$%%&/()=", RGBValue::black);
    return true;
}
