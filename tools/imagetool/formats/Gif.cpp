// GIF through giflib: the first frame on the logical screen. The picture is
// the screen's size; the frame sits at its offset, and pixels outside it and
// of the frame's transparent index are transparent (0, 0, 0, 0). A frame that
// reaches past the screen is clipped to it. Rows of a sequential frame are
// decoded as they are asked for; an interlaced frame is decoded whole into
// one index buffer, since its rows come in four passes.
#include "Formats.h"

#include "Image.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

class GifDecoder final : public PictureDecoder {
public:
    explicit GifDecoder(ByteSource& source) : m_source(source) {}
    ~GifDecoder() override {
        if (m_gif) DGifCloseFile(m_gif, nullptr);
    }

    bool ReadInfo(PictureInfo* pInfo, std::string* pWhy) override;
    bool ReadRows(unsigned char* rgba, uint32_t rows, std::string* pWhy) override;

private:
    static int Read(GifFileType* gif, GifByteType* p, int n);
    bool Failed(std::string* pWhy);
    bool TooLarge(uint64_t w, uint64_t h, std::string* pWhy);
    bool NextLine(std::string* pWhy);
    bool DecodeInterlaced(std::string* pWhy);

    ByteSource& m_source;
    uint64_t m_pos = 0;
    bool m_bShort = false;      // a read ran past the end of the input
    GifFileType* m_gif = nullptr;
    uint32_t m_width = 0, m_height = 0;
    int m_left = 0, m_top = 0, m_frameW = 0, m_frameH = 0;
    bool m_bInterlaced = false;
    int m_transparent = NO_TRANSPARENT_COLOR;
    GifColorType m_colours[256] = {};
    int m_colourCount = 0;
    uint32_t m_row = 0;         // the next picture row
    int m_frameRow = 0;         // the next frame row a sequential frame gives
    std::vector<GifPixelType> m_line;
    std::unique_ptr<GifPixelType[]> m_frame;    // an interlaced frame, whole
    bool m_bInfo = false;
};

int GifDecoder::Read(GifFileType* gif, GifByteType* p, int n) {
    GifDecoder* self = static_cast<GifDecoder*>(gif->UserData);
    if (n <= 0) return 0;
    const uint64_t size = self->m_source.Size();
    const uint64_t left = self->m_pos < size ? size - self->m_pos : 0;
    const size_t got = static_cast<size_t>(std::min<uint64_t>(left, static_cast<uint64_t>(n)));
    if (got < static_cast<size_t>(n)) self->m_bShort = true;
    if (got && !self->m_source.ReadAt(self->m_pos, p, got)) {
        self->m_bShort = true;
        return 0;
    }
    self->m_pos += got;
    return static_cast<int>(got);
}

// The reason for giflib's last error. Running out of input is "truncated";
// giflib reports an LZW code size over 8 bits as a failed read too.
bool GifDecoder::Failed(std::string* pWhy) {
    const int error = m_gif ? m_gif->Error : D_GIF_ERR_READ_FAILED;
    if (m_bShort) {
        *pWhy = "truncated";
    } else if (error == D_GIF_ERR_READ_FAILED) {
        *pWhy = "damaged image data (an LZW code size over 8 bits)";
    } else {
        const char* what = GifErrorString(error);
        *pWhy = std::string("damaged image data (") + (what ? what : "GIF error") + ")";
    }
    return false;
}

bool GifDecoder::TooLarge(uint64_t w, uint64_t h, std::string* pWhy) {
    return !WithinPixelLimit(w, h, pWhy);
}

bool GifDecoder::ReadInfo(PictureInfo* pInfo, std::string* pWhy) {
    if (m_bInfo || m_gif) {
        *pWhy = "ReadInfo called twice";
        return false;
    }
    int error = 0;
    m_gif = DGifOpen(this, &GifDecoder::Read, &error);
    if (!m_gif) {
        if (m_bShort) {
            *pWhy = "truncated";
        } else {
            const char* what = GifErrorString(error);
            *pWhy = std::string("damaged image data (") + (what ? what : "GIF error") + ")";
        }
        return false;
    }
    if (m_gif->SWidth <= 0 || m_gif->SHeight <= 0) {
        *pWhy = "damaged image data (the screen is empty)";
        return false;
    }
    m_width = static_cast<uint32_t>(m_gif->SWidth);
    m_height = static_cast<uint32_t>(m_gif->SHeight);
    if (TooLarge(m_width, m_height, pWhy)) return false;

    // Extensions up to the first image; the last graphics control block
    // before it gives the transparent index.
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(m_gif, &type) == GIF_ERROR) return Failed(pWhy);
        if (type == TERMINATE_RECORD_TYPE) {
            *pWhy = "damaged image data (no image)";
            return false;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(m_gif, &code, &block) == GIF_ERROR) return Failed(pWhy);
            if (code == GRAPHICS_EXT_FUNC_CODE && block) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) m_transparent = gcb.TransparentColor;
            }
            while (block) {
                if (DGifGetExtensionNext(m_gif, &block) == GIF_ERROR) return Failed(pWhy);
            }
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        *pWhy = "damaged image data (unknown record)";
        return false;
    }
    if (DGifGetImageDesc(m_gif) == GIF_ERROR) return Failed(pWhy);
    const GifImageDesc& desc = m_gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) {
        *pWhy = "damaged image data (an empty frame)";
        return false;
    }
    if (TooLarge(static_cast<uint64_t>(desc.Width), static_cast<uint64_t>(desc.Height), pWhy)) return false;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : m_gif->SColorMap;
    if (!map || !map->Colors || map->ColorCount <= 0) {
        *pWhy = "damaged image data (no colour table)";
        return false;
    }
    m_colourCount = std::min(map->ColorCount, 256);
    std::copy(map->Colors, map->Colors + m_colourCount, m_colours);
    m_left = desc.Left;
    m_top = desc.Top;
    m_frameW = desc.Width;
    m_frameH = desc.Height;
    m_bInterlaced = desc.Interlace;
    m_line.resize(static_cast<size_t>(m_frameW));

    const bool bCovers = m_left == 0 && m_top == 0 && static_cast<uint32_t>(m_frameW) >= m_width &&
                         static_cast<uint32_t>(m_frameH) >= m_height;
    pInfo->width = m_width;
    pInfo->height = m_height;
    pInfo->bAlpha = !bCovers || (m_transparent >= 0 && m_transparent < 256);
    m_bInfo = true;
    return true;
}

// The next frame row of a sequential frame into m_line.
bool GifDecoder::NextLine(std::string* pWhy) {
    if (DGifGetLine(m_gif, m_line.data(), m_frameW) == GIF_ERROR) return Failed(pWhy);
    ++m_frameRow;
    return true;
}

bool GifDecoder::DecodeInterlaced(std::string* pWhy) {
    // Left uninitialised: pages are touched only as rows decode, so a file
    // that claims a large frame and ends early costs what it held.
    m_frame.reset(new GifPixelType[static_cast<size_t>(m_frameW) * static_cast<size_t>(m_frameH)]);
    static const int kStart[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < m_frameH; y += kStep[pass]) {
            GifPixelType* line = m_frame.get() + static_cast<size_t>(y) * static_cast<size_t>(m_frameW);
            if (DGifGetLine(m_gif, line, m_frameW) == GIF_ERROR) return Failed(pWhy);
        }
    }
    return true;
}

bool GifDecoder::ReadRows(unsigned char* rgba, uint32_t rows, std::string* pWhy) {
    if (!m_bInfo) {
        *pWhy = "ReadRows before ReadInfo";
        return false;
    }
    if (rows > m_height - m_row) {
        *pWhy = "ReadRows past the last row";
        return false;
    }
    if (m_bInterlaced && !m_frame && !DecodeInterlaced(pWhy)) return false;
    const size_t stride = static_cast<size_t>(m_width) * 4;
    // The frame's columns on the screen.
    const uint32_t x0 = std::min<uint32_t>(static_cast<uint32_t>(m_left), m_width);
    const uint32_t x1 = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(m_left) + m_frameW, m_width));
    for (uint32_t i = 0; i < rows; ++i, ++m_row) {
        unsigned char* out = rgba + i * stride;
        std::memset(out, 0, stride);
        const int64_t fy = static_cast<int64_t>(m_row) - m_top;
        if (fy < 0 || fy >= m_frameH) continue;
        const GifPixelType* line;
        if (m_bInterlaced) {
            line = m_frame.get() + static_cast<size_t>(fy) * static_cast<size_t>(m_frameW);
        } else {
            if (m_frameRow != fy) {
                *pWhy = "ReadRows out of order";
                return false;
            }
            if (!NextLine(pWhy)) return false;
            line = m_line.data();
        }
        for (uint32_t x = x0; x < x1; ++x) {
            const int index = line[x - x0];
            unsigned char* p = out + static_cast<size_t>(x) * 4;
            if (index == m_transparent) continue;
            if (index < m_colourCount) {
                p[0] = m_colours[index].Red;
                p[1] = m_colours[index].Green;
                p[2] = m_colours[index].Blue;
            }
            p[3] = 255;    // an index past the table is opaque black
        }
    }
    // A clipped sequential frame's rows below the screen are still read, so
    // that the frame's data is checked to its end.
    if (!m_bInterlaced && m_row == m_height) {
        while (m_frameRow < m_frameH) {
            if (!NextLine(pWhy)) return false;
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<PictureDecoder> MakeGifDecoder(ByteSource& source) {
    return std::make_unique<GifDecoder>(source);
}
