// draw_text: draws shapes and a line of text onto a new image and saves it.
//   draw_text OUT.bmp [TEXT]
#include <Image.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: draw_text OUT.bmp [TEXT]\n");
        return 2;
    }
    const char* text = argc > 2 ? argv[2] : "Hello, imagelib";

    // A 24-bit image; Create leaves its bytes uninitialised, so clear it.
    CImage image;
    if (!image.Create(320, 120, CImage::s_formatRGB)) return 1;
    image.Clear(RGBValue::white);

    // Shapes: coordinates in pixels, y down from the top row; they clip.
    image.DrawFillRectangle(0, 0, 319, 23, RGBValue::navyblue);
    image.DrawCircle(270, 75, 30, RGBValue::red);
    image.DrawFillCircle(270, 75, 12, RGBValue::gold);
    image.DrawLine(10, 110, 310, 110, RGBValue::darkgreen);

    // Text: printf-style, 8 x 8 pixels a character, (x, y) its top-left pixel.
    image.Print(8, 8, "%s", RGBValue::white, text);
    image.Print(8, 50, "%u x %u pixels", RGBValue::black, image.GetWidth(), image.GetHeight());

    if (!image.SaveBMP(argv[1])) {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("wrote %s\n", argv[1]);
    return 0;
}
