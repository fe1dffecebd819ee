/*
 * Turns an encoded picture into 32-bit pixels, or reads just its width and height. Both public
 * functions choose a PNG or a JPEG routine by the leading bytes. Either route checks the declared
 * sides before allocating pixel memory, so an oversized picture is turned away cheaply. Cairo
 * reports failure through a surface status and libjpeg through a jump back into the calling
 * function; both end as nullopt.
 */
#include "platform/ui/detail/ImageDecoder.h"

#include <cairo.h>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>

namespace platform::ui::detail {

namespace {

struct ByteReader {
    const std::vector<uint8_t>* bytes;
    size_t offset = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<ByteReader*>(closure);
    // The offset never passes the size, so the subtraction cannot wrap. With 100 bytes and offset
    // 90, a request for 10 succeeds and one for 11 fails with nothing copied.
    if (reader->bytes->size() - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes->data() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

// Both limits are inclusive: 8192 passes, 8193 does not. Comparing while unsigned refuses sides
// beyond the int range before callers narrow them to int.
bool sidesAcceptable(uint32_t width, uint32_t height) {
    return width > 0 && height > 0 && width <= uint32_t(kMaximumImageSide) && height <= uint32_t(kMaximumImageSide);
}

std::optional<ImageDimensions> pngDimensions(const std::vector<uint8_t>& bytes) {
    // The IHDR chunk follows the 8-byte signature: length, type, width, height (big-endian).
    if (bytes.size() < 24 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    // Each byte is widened before its shift, so a high byte of 0x80 or more cannot run into the
    // sign of an int. Bytes 00 00 01 2c give 300.
    auto word = [&](size_t at) {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    const uint32_t width = word(16), height = word(20);
    if (!sidesAcceptable(width, height)) return std::nullopt;
    return ImageDimensions{int(width), int(height)};
}

std::optional<PixelBuffer> decodePng(const std::vector<uint8_t>& bytes) {
    if (!pngDimensions(bytes)) return std::nullopt;
    ByteReader reader{&bytes};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readPng, &reader);
    std::optional<PixelBuffer> result;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_t* argb = surface;
        // Cairo loads a PNG without alpha in another format, so it is painted onto an ARGB32
        // surface to give results one layout. That second surface needs its own destroy.
        if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
            argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(surface),
                                              cairo_image_surface_get_height(surface));
            cairo_t* cr = cairo_create(argb);
            cairo_set_source_surface(cr, surface, 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
        }
        // Pending drawing must reach memory before the bytes are read directly.
        cairo_surface_flush(argb);
        PixelBuffer pixels;
        pixels.width = cairo_image_surface_get_width(argb);
        pixels.height = cairo_image_surface_get_height(argb);
        pixels.stride = cairo_image_surface_get_stride(argb);
        const uint8_t* data = cairo_image_surface_get_data(argb);
        pixels.bytes.assign(data, data + size_t(pixels.stride) * pixels.height);
        result = std::move(pixels);
        if (argb != surface) cairo_surface_destroy(argb);
    }
    cairo_surface_destroy(surface);
    return result;
}

// The manager has to stay the first member: libjpeg hands back only a pointer to it, which
// jpegFailed casts to the whole struct.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The function that called setjmp must still be
// running when this jumps.
void jpegFailed(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
void jpegQuiet(j_common_ptr, int) {}

// libjpeg's errors come back as a jump to the caller's setjmp, its warnings are dropped.
void reportErrorsByJump(jpeg_decompress_struct& info, JpegError& error) {
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFailed;
    error.manager.emit_message = jpegQuiet;
}

std::optional<PixelBuffer> decodeJpeg(const std::vector<uint8_t>& bytes) {
    jpeg_decompress_struct info{};
    JpegError error{};
    reportErrorsByJump(info, error);
    // Only plain data lives across the jump: the rows are written into `pixels`.
    static thread_local PixelBuffer pixels;
    // The buffer outlives the call, so whatever an earlier picture left on this thread is cleared
    // first.
    pixels = {};
    // This must precede the first libjpeg call that can fail. A nonzero result means an error came
    // back from one of the calls below, at whatever stage.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        pixels = {}; // a broken picture keeps no memory
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    if (!sidesAcceptable(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    // Reading the header fills in a default here, so the choice comes after it and before
    // decompression starts. Colours libjpeg cannot convert to RGB end in the error jump.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    pixels.width = int(info.output_width);
    pixels.height = int(info.output_height);
    pixels.stride = pixels.width * 4;
    pixels.bytes.assign(size_t(pixels.stride) * pixels.height, 0);
    // The row comes from libjpeg's own pool, which jpeg_destroy_decompress frees even after a jump.
    JSAMPARRAY rows = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, info.output_width * 3, 1);
    const JSAMPLE* row = rows[0];
    while (info.output_scanline < info.output_height) {
        // Taken before the read, which advances output_scanline.
        const unsigned y = info.output_scanline;
        jpeg_read_scanlines(&info, rows, 1);
        // Alpha is full, so the colours need no premultiplying. Red 0x12, green 0x34 and blue 0x56
        // give 0xff123456.
        auto* out = reinterpret_cast<uint32_t*>(pixels.bytes.data() + size_t(y) * pixels.stride);
        for (unsigned x = 0; x < info.output_width; ++x)
            out[x] = 0xff000000u | uint32_t(row[3 * x]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x + 2];
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return std::move(pixels);
}

std::optional<ImageDimensions> jpegDimensions(const std::vector<uint8_t>& bytes) {
    jpeg_decompress_struct info{};
    JpegError error{};
    reportErrorsByJump(info, error);
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    const bool read = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
    const uint32_t width = info.image_width, height = info.image_height;
    jpeg_destroy_decompress(&info);
    if (!read || !sidesAcceptable(width, height)) return std::nullopt;
    return ImageDimensions{int(width), int(height)};
}

bool isPng(const std::vector<uint8_t>& bytes) {
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0;
}

bool isJpeg(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

} // namespace

// A matching signature settles the format: a PNG that fails to decode is not tried as a JPEG.
std::optional<PixelBuffer> decodeImage(const std::vector<uint8_t>& bytes) {
    if (isPng(bytes)) return decodePng(bytes);
    if (isJpeg(bytes)) return decodeJpeg(bytes);
    return std::nullopt;
}

std::optional<ImageDimensions> readImageDimensions(const std::vector<uint8_t>& bytes) {
    if (isPng(bytes)) return pngDimensions(bytes);
    if (isJpeg(bytes)) return jpegDimensions(bytes);
    return std::nullopt;
}

} // namespace platform::ui::detail
