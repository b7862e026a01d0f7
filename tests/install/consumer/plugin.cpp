// A shared object of the consumer's that carries the image library inside it:
// linking it fails unless the library's code is position-independent.
#include <Image.h>

extern "C" int consumer_plugin_width(const char* szFile) {
    CImage image;
    return image.LoadBMP(szFile) ? static_cast<int>(image.GetWidth()) : -1;
}
