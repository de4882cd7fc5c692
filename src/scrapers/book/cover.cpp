/*
 * Recognises an image by its first bytes, decodes it far enough to know that it is whole, and
 * returns it with its type and size. acceptCover leads: coverMediaType names the format, the
 * decoder for that format fills in width and height, and the checks follow. A decoder that meets a
 * picture over maxCoverSide stops before unpacking it and reports no error; the size it leaves
 * behind is what acceptCover then refuses. A WebP comes out re-encoded as a PNG, while the other
 * formats keep their bytes. Decoded pixels are thrown away except on that one path.
 */
#include "scrapers/book/cover.h"

// libjpeg's headers need size_t and FILE declared before them.
#include <cstddef>
#include <cstdio>
#include <csetjmp>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>

#include <cstring>
#include <memory>
#include <vector>

namespace scrapers {

namespace {

// A side of exactly maxCoverSide still passes: 4096 is accepted, 4097 is not. Zero passes too and
// has to be tested apart.
bool tooLarge(uint64_t width, uint64_t height) { return width > maxCoverSide || height > maxCoverSide; }

std::string sizeText(uint64_t width, uint64_t height) {
    return "图片为 " + std::to_string(width) + "×" + std::to_string(height) + " 像素，超过 " +
           std::to_string(maxCoverSide) + "×" + std::to_string(maxCoverSide);
}

// ---- JPEG --------------------------------------------------------------------------------------------

struct JpegErrors {
    // Has to stay the first member: libjpeg hands back a pointer to it, and both callbacks cast
    // that pointer to the whole JpegErrors.
    jpeg_error_mgr mgr;
    std::jmp_buf back;
    bool truncated = false;
};

// libjpeg requires that error_exit does not return, so this jumps back to the setjmp in
// decodeJpeg, which frees the decoder.
[[noreturn]] void jpegFailed(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->back, 1); }

// Negative levels are warnings, the others trace messages. Warnings of another kind are let
// through, and nothing is printed.
void jpegMessage(j_common_ptr info, int level) {
    // A file cut short decodes as grey below the cut, with only a warning: that is no cover.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegErrors*>(info->err)->truncated = true;
}

// 0 when it decodes, else why not; the size in any case where the header could be read. Plain data only
// between setjmp and longjmp.
const char* decodeJpeg(std::string_view bytes, uint32_t& width, uint32_t& height) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.mgr);
    // After jpeg_std_error, which fills in every handler and would overwrite these two.
    errors.mgr.error_exit = jpegFailed;
    errors.mgr.emit_message = jpegMessage;
    JSAMPARRAY row = nullptr;
    // Set before the first libjpeg call that can fail. The first pass gets 0 and goes on; a jump
    // from jpegFailed arrives here with 1.
    if (setjmp(errors.back)) {
        jpeg_destroy_decompress(&info);
        return "JPEG 数据有误";
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    width = info.image_width;
    height = info.image_height;
    // Tested on the header alone, before any pixel is unpacked. Null here means "not broken"; the
    // caller has to look at the size.
    if (tooLarge(width, height)) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    // An eighth of the size decodes every coefficient all the same, at a fraction of the cost.
    info.scale_num = 1;
    // A 1600×1200 picture comes out as 200×150.
    info.scale_denom = 8;
    jpeg_start_decompress(&info);
    // From the decoder's own pool, so that it is freed with the decoder even after a longjmp. One
    // row is enough, as each is overwritten by the next.
    row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                    info.output_width * static_cast<JDIMENSION>(info.output_components), 1);
    while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
    // Reads on to the end marker, so a file that lacks no more than its tail also sets
    // `truncated`; the flag is therefore looked at after this.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return errors.truncated ? "JPEG 数据不完整" : nullptr;
}

// ---- GIF ---------------------------------------------------------------------------------------------

struct GifSource {
    std::string_view bytes;
    // Bytes handed out so far; readGif keeps it at or below bytes.size().
    size_t at = 0;
};

// Gives fewer than `n` bytes, at last 0, once the input runs out; giflib takes a short count as a
// failed read.
int readGif(GifFileType* gif, GifByteType* out, int n) {
    auto* src = static_cast<GifSource*>(gif->UserData);
    const size_t take = std::min(static_cast<size_t>(n), src->bytes.size() - src->at);
    std::memcpy(out, src->bytes.data() + src->at, take);
    src->at += take;
    return static_cast<int>(take);
}

// The first frame, the one a still cover shows; the frames after it are not unpacked, so that an
// animation of many large frames cannot take the memory.
const char* decodeGif(std::string_view bytes, uint32_t& width, uint32_t& height) {
    GifSource src{bytes};
    int error = 0;
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(DGifOpen(&src, readGif, &error), [](GifFileType* g) {
        int ignored = 0;
        DGifCloseFile(g, &ignored);
    });
    if (!gif) return "GIF 数据有误";
    // giflib keeps the sizes as signed ints; a negative one becomes 0 here rather than a huge
    // unsigned number.
    width = static_cast<uint32_t>(std::max(gif->SWidth, 0));
    height = static_cast<uint32_t>(std::max(gif->SHeight, 0));
    if (tooLarge(width, height) || width == 0 || height == 0) return nullptr;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return "GIF 数据有误";
        if (type == TERMINATE_RECORD_TYPE) return "GIF 中没有图像";
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return "GIF 数据有误";
            // The data blocks of an extension have to be read up to the null one before the next
            // record can be asked for.
            while (block != nullptr)
                if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) return "GIF 数据有误";
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif.get()) != GIF_OK) return "GIF 数据有误";
        const GifImageDesc& frame = gif->Image;
        // On a canvas 100 wide, a frame at Left 60 with Width 50 would end at 110 and is refused.
        // Passing this also bounds the line buffer below by maxCoverSide.
        if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0 ||
            frame.Left + frame.Width > gif->SWidth || frame.Top + frame.Height > gif->SHeight)
            return "GIF 的图像不在画布之内";
        std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
        for (int y = 0; y < frame.Height; ++y)
            if (DGifGetLine(gif.get(), line.data(), frame.Width) != GIF_OK) return "GIF 数据有误";
        return nullptr;
    }
}

// ---- PNG and WebP ------------------------------------------------------------------------------------

const char* decodePng(std::string_view bytes, uint32_t& width, uint32_t& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return "PNG 数据有误";
    width = image.width;
    height = image.height;
    if (tooLarge(width, height)) {
        png_image_free(&image);
        return nullptr;
    }
    // Grey takes one byte a pixel, so the largest picture allowed, 4096×4096, needs 16 MiB.
    image.format = PNG_FORMAT_GRAY;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok ? nullptr : "PNG 数据有误";
}

// The picture as a PNG, or nullopt.
std::optional<std::string> webpAsPng(std::string_view webp, uint32_t& width, uint32_t& height) {
    const auto* data = reinterpret_cast<const uint8_t*>(webp.data());
    int w = 0, h = 0;
    if (!WebPGetInfo(data, webp.size(), &w, &h) || w <= 0 || h <= 0) return std::nullopt;
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    // An empty string, not nullopt, which would be reported as broken data; the size already set
    // gets it refused.
    if (tooLarge(width, height)) return std::string();
    uint8_t* rgba = WebPDecodeRGBA(data, webp.size(), &w, &h);
    if (rgba == nullptr) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    std::optional<std::string> out;
    // The first call finds the size the PNG needs, the second writes it and puts the number of
    // bytes used back into `size`.
    if (png_image_write_get_memory_size(image, size, 0, rgba, 0, nullptr)) {
        out.emplace(size, '\0');
        if (!png_image_write_to_memory(&image, out->data(), &size, 0, rgba, 0, nullptr)) out.reset();
        else out->resize(size);
    }
    png_image_free(&image);
    WebPFree(rgba);
    return out;
}

}  // namespace

std::string coverMediaType(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
    // RIFF holds other kinds of data too, so bytes 8 to 11 must say WEBP. The length test comes
    // first because substr(8) throws on a shorter view.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    return {};
}

std::optional<Cover> acceptCover(std::string_view bytes, std::string* why) {
    auto refuse = [&](std::string reason) -> std::optional<Cover> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    Cover cover;
    cover.mediaType = coverMediaType(bytes);
    if (cover.mediaType.empty()) return refuse("不是 JPEG、PNG、GIF 或 WebP 图片");
    const char* broken = nullptr;
    if (cover.mediaType == "image/webp") {
        std::optional<std::string> png = webpAsPng(bytes, cover.width, cover.height);
        if (!png) return refuse("WebP 数据有误");
        cover.bytes = std::move(*png);
        cover.mediaType = "image/png";
    } else {
        if (cover.mediaType == "image/jpeg") broken = decodeJpeg(bytes, cover.width, cover.height);
        else if (cover.mediaType == "image/png") broken = decodePng(bytes, cover.width, cover.height);
        else broken = decodeGif(bytes, cover.width, cover.height);
        cover.bytes = bytes;
    }
    // Broken data is reported before the size is judged. A sound JPEG header of 5000×300 gets past
    // the first two tests, as decodeJpeg returned null, and is refused by the third with its size
    // named.
    if (broken) return refuse(broken);
    if (cover.width == 0 || cover.height == 0) return refuse("图片的宽或高为 0");
    if (tooLarge(cover.width, cover.height)) return refuse(sizeText(cover.width, cover.height));
    return cover;
}

}  // namespace scrapers
