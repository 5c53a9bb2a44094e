// The sizes the login form stores its two images at.
#pragma once

namespace Brisel {
namespace Sync {

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize& o) const { return width == o.width && height == o.height; }
};

// The profile picture is always stored at 64 x 64.
PixelSize profileImageSize();

// The login image at most 200 wide and 50 high, the aspect kept (sizes truncated); an image
// within both limits keeps its size.
PixelSize loginImageSize(PixelSize image);

}  // namespace Sync
}  // namespace Brisel
