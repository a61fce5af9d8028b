#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// libjpeg-turbo, the peer that Vorq is measured against. It codes planar 4:2:2 of the photograph's size, which spares
// it any colour conversion.
namespace bench {

/// The planes of a UYVY picture of the photograph's size: luma, then Cb, then Cr.
std::vector<std::uint8_t> planar_422(std::span<const std::uint8_t> uyvy);

class jpeg_peer {
public:
    jpeg_peer();

    /// Returns the size of the frame, which `frame` must have room for. Throws `std::runtime_error` when it fails.
    std::size_t encode(std::span<const std::uint8_t> planes, int quality, std::span<std::uint8_t> frame);

    void decode(std::span<const std::uint8_t> frame, std::span<std::uint8_t> planes);

private:
    using handle = std::unique_ptr<void, int (*)(void*)>;

    handle encoder_;
    handle decoder_;
};

}  // namespace bench
