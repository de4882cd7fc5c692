// A cover is kept only when its bytes decode as the picture they claim to be, at most 4096 a side.
#include <gtest/gtest.h>

#include <zlib.h>

#include "scrapers/book/cover.h"
#include "support/images.h"

namespace {

using namespace testing_support;

// Overwrites bytes in place, so s must already reach at + bytes. The highest byte goes first: 5000
// is 0x1388, and with two bytes i = 0 shifts by 8 and stores 13, then i = 1 stores 88.
void putBigEndian(std::string& s, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
}

// The picture with a header that names another size (the PNG's header chunk with its checksum).
std::string pngSized(uint32_t w, uint32_t h) {
    std::string s = kPng;
    putBigEndian(s, 16, w, 4);
    putBigEndian(s, 20, h, 4);
    // The checksum covers the chunk's type and its 13 data bytes, 17 from offset 12, and sits
    // right behind them at 29. It has to be computed after both sizes are in place; with the old
    // checksum the header would count as damaged, not as oversized.
    putBigEndian(s, 29, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data() + 12), 17)), 4);
    return s;
}

std::string jpegSized(uint32_t w, uint32_t h) {
    std::string s = kJpeg;
    // Behind the two marker bytes come two of length and one of precision, so the height is at 5
    // and the width at 7, height first. There is no checksum to renew here.
    const size_t frame = s.find("\xFF\xC0"s);
    putBigEndian(s, frame + 5, h, 2);
    putBigEndian(s, frame + 7, w, 2);
    return s;
}

TEST(CoverTest, OnlyPicturesThatDecode) {
    // A GIF of no size at all.
    const std::string emptyGif = "GIF89a\x00\x00\x00\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF\x3B"s;
    // A WebP canvas of 5000 by 5000 (VP8X), nothing in it.
    std::string hugeWebp = "RIFF\x16\x00\x00\x00WEBPVP8X\x0A\x00\x00\x00\x00\x00\x00\x00"s;
    // VP8X stores each side less one, in three bytes with the lowest first: 4999 is 0x1387.
    hugeWebp += "\x87\x13\x00\x87\x13\x00"s;
    struct Case {
        const char* label;
        std::string bytes;
        const char* type;  // empty: refused
        uint32_t width, height;
        const char* why;
    };
    // The resized pictures keep the image data of the small ones, so the message about 4096 can
    // only come from the size in the header, not from decoded pixels. One side over the limit is
    // enough, as 5000 by 10 shows.
    const std::vector<Case> cases = {
        {"png", kPng, "image/png", 3, 4, ""},
        {"jpeg", kJpeg, "image/jpeg", 5, 3, ""},
        {"gif", kGif, "image/gif", 6, 9, ""},
        {"webp becomes png", kWebp, "image/png", 2, 3, ""},
        {"png magic only", kPng.substr(0, 8), "", 0, 0, "PNG 数据有误"},
        {"png cut short", kPng.substr(0, 50), "", 0, 0, "PNG 数据有误"},
        {"png header of 5000 by 10", pngSized(5000, 10), "", 0, 0, "图片为 5000×10 像素，超过 4096×4096"},
        {"jpeg header of 5000 by 4000", jpegSized(5000, 4000), "", 0, 0, "图片为 5000×4000 像素，超过 4096×4096"},
        // Past what the decoder itself takes.
        {"jpeg header of 65535 by 65535", jpegSized(65535, 65535), "", 0, 0, "JPEG 数据有误"},
        {"jpeg without its scan", kJpeg.substr(0, kJpeg.find("\xFF\xDA"s)), "", 0, 0, "JPEG 数据有误"},
        {"jpeg cut in its scan", kJpeg.substr(0, kJpeg.size() - 6), "", 0, 0, "JPEG 数据不完整"},
        {"gif of 0 by 0", emptyGif, "", 0, 0, "图片的宽或高为 0"},
        {"gif without an image", kGif.substr(0, 19) + ";", "", 0, 0, "GIF 中没有图像"},
        {"gif cut short", kGif.substr(0, 30), "", 0, 0, "GIF 数据有误"},
        {"webp canvas of 5000 by 5000", hugeWebp, "", 0, 0, "图片为 5000×5000 像素，超过 4096×4096"},
        {"webp header over nothing", "RIFF\x24\x00\x00\x00WEBPVP8 \x0A\x00\x00\x00\x00\x00\x00\x9D\x01\x2A\x20\x03\x58\x02"s,
         "", 0, 0, "WebP 数据有误"},
        {"html", "<html><body>not found</body></html>", "", 0, 0, "不是 JPEG、PNG、GIF 或 WebP 图片"},
    };
    for (const Case& c : cases) {
        std::string why;
        std::optional<scrapers::Cover> got = scrapers::acceptCover(c.bytes, &why);
        if (*c.type == '\0') {
            EXPECT_FALSE(got) << c.label;
            EXPECT_EQ(why, c.why) << c.label;
            continue;
        }
        ASSERT_TRUE(got) << c.label << ": " << why;
        EXPECT_EQ(got->mediaType, c.type) << c.label;
        EXPECT_EQ(got->width, c.width) << c.label;
        EXPECT_EQ(got->height, c.height) << c.label;
        // Run on the bytes that were kept, which for WebP are those of the new PNG.
        EXPECT_EQ(scrapers::coverMediaType(got->bytes), c.type) << c.label;
    }
}

}  // namespace
