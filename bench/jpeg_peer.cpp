#include "bench/jpeg_peer.h"

#include <turbojpeg.h>

#include <stdexcept>

#include "bench/photograph.h"

namespace bench {
namespace {

constexpr int width = photograph_width, height = photograph_height, pixels = width * height;

void check(bool succeeded) {
    if (!succeeded) throw std::runtime_error(tjGetErrorStr());
}

}  // namespace

std::vector<std::uint8_t> planar_422(std::span<const std::uint8_t> uyvy) {
    std::vector<std::uint8_t> planes(uyvy.size());
    for (int i = 0; i < pixels; ++i) {
        planes[i] = uyvy[2 * i + 1];
        planes[pixels + i % 2 * pixels / 2 + i / 2] = uyvy[2 * i];
    }
    return planes;
}

jpeg_peer::jpeg_peer() : encoder_(tjInitCompress(), tjDestroy), decoder_(tjInitDecompress(), tjDestroy) {}

std::size_t jpeg_peer::encode(std::span<const std::uint8_t> planes, int quality, std::span<std::uint8_t> frame) {
    std::uint8_t* into = frame.data();
    unsigned long size = frame.size();
    check(tjCompressFromYUV(encoder_.get(), planes.data(), width, 1, height, TJSAMP_422, &into, &size, quality,
                            TJFLAG_NOREALLOC) == 0);
    return size;
}

void jpeg_peer::decode(std::span<const std::uint8_t> frame, std::span<std::uint8_t> planes) {
    check(tjDecompressToYUV2(decoder_.get(), frame.data(), frame.size(), planes.data(), width, 1, height, 0) == 0);
}

}  // namespace bench
