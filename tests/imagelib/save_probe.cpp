// Saves into FOLDER as the library does by default, or durably: save_probe
// default|durable FOLDER. Each save makes a new file, then replaces it.
// tests/scripts/fsync_test.sh counts the flushes to disk it asks for.
#include <Image.h>
#include <ImageFile.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "default") != 0 && std::strcmp(argv[1], "durable") != 0)) {
        std::fprintf(stderr, "usage: save_probe default|durable FOLDER\n");
        return 2;
    }
    CImage::SetDurableSaves(std::strcmp(argv[1], "durable") == 0);
    const std::string dir = argv[2];
    CImage image;
    if (!image.Create(64, 48, CImage::s_formatRGB)) return 1;
    for (size_t i = 0; i < image.GetDataSize(); ++i) image.GetData()[i] = static_cast<BYTE>(i * 11);
    for (int round = 0; round < 2; ++round) {
        CFileWriter writer;
        const bool bOk = image.SaveBMP((dir + "/a.bmp").c_str()) && image.SavePPF((dir + "/a.ppf").c_str()) &&
                         image.SaveRaw((dir + "/a.raw").c_str()) && writer.Open((dir + "/a.bin").c_str()) &&
                         writer.Write(image.GetData(), image.GetDataSize()) && writer.Commit();
        if (!bOk) {
            std::perror("save_probe");
            return 1;
        }
    }
    return 0;
}
