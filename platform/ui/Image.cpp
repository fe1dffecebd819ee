/*
 * Finds pictures, remembers them by name and puts off decoding until the pixels are asked for.
 * named checks a process-wide cache, then tries bundle files, reading their bytes and dimensions
 * only. The encoded bytes wait in a block held by shared pointer until pixels() decodes them,
 * going through the store of kept decodings if one is set. Variants are changed copies of an
 * image, never edits to it. The two locks guard the named images and the choice of store, and
 * neither is held while a file is read or a picture decoded.
 */
#include "platform/ui/Image.h"
#include "platform/foundation/Mutex.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Device.h"
#include "platform/ui/detail/DecodedPictureCache.h"
#include "platform/ui/detail/ImageDecoder.h"
#include "platform/ui/detail/ScaledCopies.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace platform::ui {

namespace {
struct NamedCache {
    platform::Mutex lock;
    std::map<std::string, ImagePtr> images WT_GUARDED_BY(lock); // misses are not cached: a file may appear later
};
NamedCache& namedCache() {
    static NamedCache cache;
    return cache;
}

struct KeptDecodings {
    platform::Mutex lock;
    std::shared_ptr<const detail::DecodedPictureCache> cache WT_GUARDED_BY(lock); // none: every picture is decoded
};
KeptDecodings& keptDecodings() {
    static KeptDecodings kept;
    return kept;
}
// Returns a copy of the pointer, so a decoding in progress keeps its store even if keepDecodingsIn
// replaces it meanwhile.
std::shared_ptr<const detail::DecodedPictureCache> decodedPictureCache() {
    platform::MutexLock lock(keptDecodings().lock);
    return keptDecodings().cache;
}

std::optional<std::vector<uint8_t>> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const auto length = in.tellg();
    // tellg gives a negative position on failure. The limit is checked before the buffer is
    // allocated, so an oversized file costs no memory.
    if (length < 0 || length > detail::kMaximumEncodedImageBytes) return std::nullopt;
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    // A short read is a failure, so a file that shrank after it was measured does not yield a
    // zero-filled tail.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), length)) return std::nullopt;
    return bytes;
}

std::string stripExtension(const std::string& name, std::string* extension) {
    const auto dot = name.rfind('.');
    // A dot before a slash belongs to a directory: "icons.v2/star" has no extension, while
    // "icons.v2/star.png" splits into "icons.v2/star" and "png". Without an extension the output
    // string is left untouched.
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return name;
    *extension = name.substr(dot + 1);
    return name.substr(0, dot);
}
} // namespace

// The encoded bytes, decoded once by whichever thread first asks for the pixels.
Image::Image() : scaledCopies_(std::make_shared<detail::ScaledCopies>()) {}

struct Image::DeferredPixels {
    std::once_flag decoding;
    std::vector<uint8_t> encoded;
    std::shared_ptr<const PixelBuffer> pixels;
    // Atomic because isDecoded reads it without going through the once flag.
    std::atomic<bool> decoded{false};
};

const std::shared_ptr<const PixelBuffer>& Image::pixels() const {
    if (!deferred_) return pixels_;
    // Other threads asking at the same time wait here until the first has finished, then read its
    // result.
    std::call_once(deferred_->decoding, [this, &deferred = *deferred_] {
        const auto cache = decodedPictureCache();
        auto pixels = cache ? cache->find(deferred.encoded) : std::nullopt;
        if (!pixels) {
            pixels = detail::decodeImage(deferred.encoded);
            // Only a fresh, successful decoding is stored, and before the pixels are moved away
            // below.
            if (pixels && cache) cache->store(deferred.encoded, *pixels);
        }
        if (pixels)
            deferred.pixels = std::make_shared<const PixelBuffer>(std::move(*pixels));
        else
            Log::writeFormat("The picture %s cannot be decoded", name_.c_str());
        // The swap frees the memory, which clear() need not do. It happens after a failure too:
        // there is no second attempt, and pixels() keeps returning null.
        std::vector<uint8_t>().swap(deferred.encoded);
        deferred.decoded = true;
    });
    return deferred_->pixels;
}

// True after a failed decoding as well: it says that asking for the pixels costs no more work, not
// that there are any.
bool Image::isDecoded() const { return !deferred_ || deferred_->decoded; }

ImagePtr Image::fromPixels(PixelBuffer pixels, double scale, std::string name) {
    auto image = std::make_shared<Image>();
    image->pixelWidth_ = pixels.width;
    image->pixelHeight_ = pixels.height;
    image->pixels_ = std::make_shared<const PixelBuffer>(std::move(pixels));
    // Zero, negative and NaN scales all become 1.
    image->scale_ = scale > 0 ? scale : 1;
    image->name_ = std::move(name);
    return image;
}

ImagePtr Image::fromEncoded(const std::vector<uint8_t>& bytes, double scale, std::string name) {
    auto pixels = detail::decodeImage(bytes);
    if (!pixels) return nullptr;
    return fromPixels(std::move(*pixels), scale, std::move(name));
}

ImagePtr Image::fromEncodedLazily(std::vector<uint8_t> encoded, double scale, std::string name) {
    // Bytes without readable dimensions are refused at once; damage farther in shows up only when
    // pixels() decodes them.
    const auto dimensions = detail::readImageDimensions(encoded);
    if (!dimensions) return nullptr;
    auto image = std::make_shared<Image>();
    image->pixelWidth_ = dimensions->width;
    image->pixelHeight_ = dimensions->height;
    image->scale_ = scale > 0 ? scale : 1;
    image->name_ = std::move(name);
    image->deferred_ = std::make_shared<DeferredPixels>();
    image->deferred_->encoded = std::move(encoded);
    return image;
}

ImagePtr Image::fromFile(const std::string& path, double scale) {
    auto bytes = readFile(path);
    if (!bytes) return nullptr;
    return fromEncodedLazily(std::move(*bytes), scale, path);
}

void Image::keepDecodingsIn(const std::string& directory) {
    // Built before the lock is taken, which then covers just the exchange. An empty directory
    // switches keeping off.
    auto cache = directory.empty() ? nullptr : std::make_shared<const detail::DecodedPictureCache>(directory);
    platform::MutexLock lock(keptDecodings().lock);
    keptDecodings().cache = std::move(cache);
}

ImagePtr Image::named(const std::string& name) {
    if (name.empty()) return nullptr;
    {
        // Held for the lookup only. Two threads may therefore load the same name at once, which
        // the emplace at the end settles.
        platform::MutexLock lock(namedCache().lock);
        if (auto found = namedCache().images.find(name); found != namedCache().images.end()) return found->second;
    }
    std::string extension;
    const std::string base = stripExtension(name, &extension);
    const bool wantsDouble = Screen::scale() >= 2;
    struct Candidate {
        std::string file;
        double scale;
    };
    std::vector<Candidate> candidates;
    const std::vector<std::string> types = extension.empty() ? std::vector<std::string>{"png", "jpg", "jpeg"}
                                                             : std::vector<std::string>{extension};
    for (const auto& type : types) {
        if (wantsDouble) candidates.push_back({base + "@2x." + type, 2});
        candidates.push_back({base + "." + type, 1});
    }
    ImagePtr image;
    for (const auto& candidate : candidates) {
        const auto path = Bundle::main().pathForResource(candidate.file, {});
        if (!path) continue;
        auto bytes = readFile(*path);
        if (!bytes) continue;
        image = fromEncodedLazily(std::move(*bytes), candidate.scale, base);
        // A candidate that cannot be read or measured does not end the search; the next one is
        // tried.
        if (image) break;
    }
    if (!image) return nullptr;
    platform::MutexLock lock(namedCache().lock);
    // If another thread stored this name first, emplace keeps that image and it is returned. The
    // key is the name as asked for, so "star" and "star.png" are separate entries.
    return namedCache().images.emplace(name, image).first->second;
}

ImagePtr Image::animated(std::vector<ImagePtr> frames, double duration) {
    std::erase(frames, nullptr);
    if (frames.empty()) return nullptr;
    // Starts as a copy of the first remaining frame, so the frame itself, which may be in the
    // named cache, is not changed.
    auto image = std::make_shared<Image>(*frames.front());
    image->frames_ = std::move(frames);
    image->duration_ = duration;
    return image;
}

ImagePtr Image::animatedNamed(const std::string& base, double duration) {
    std::vector<ImagePtr> frames;
    // Frame numbers are bounded so a huge sequence cannot exhaust memory.
    for (int index = 0; index < 1024; ++index) {
        auto frame = named(base + std::to_string(index));
        // The first missing number ends the sequence: with frames 0, 1 and 3 present, only two are
        // used.
        if (!frame) break;
        frames.push_back(std::move(frame));
    }
    auto image = animated(std::move(frames), duration);
    // animated has just made this copy and nobody else holds it yet, so it can still be renamed.
    if (image) std::const_pointer_cast<Image>(image)->name_ = base;
    return image;
}

void Image::clearCache() {
    platform::MutexLock lock(namedCache().lock);
    // Images already handed out live on with their holders; the next named call loads the file
    // again.
    namedCache().images.clear();
}

ImagePtr Image::resizable(EdgeInsets capInsets) const {
    // Works on a copy because this image may be shared, for instance through the named cache.
    auto image = std::make_shared<Image>(*this);
    image->capInsets_ = capInsets;
    image->resizable_ = true;
    return image;
}

ImagePtr Image::withRenderingMode(RenderingMode mode) const {
    auto image = std::make_shared<Image>(*this);
    image->renderingMode_ = mode;
    return image;
}

} // namespace platform::ui
