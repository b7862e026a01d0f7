// A program on the gl library, run without an OpenGL context: a file that
// does not load makes no GL call. With "enable", Enable on the texture that
// was not created stops the program with the library's precondition message.
#include <Texture.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    CTexture texture;
    if (texture.Create("no such file.bmp")) {
        std::fprintf(stderr, "a texture from a missing file\n");
        return 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "enable") == 0) texture.Enable();
    std::printf("no texture\n");
    return 0;
}
