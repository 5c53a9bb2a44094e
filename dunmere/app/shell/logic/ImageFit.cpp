/*
 * Gives the sizes for the login form's images, scaling by the tighter limit.
 */
#include "dunmere/app/shell/logic/ImageFit.h"

namespace Brisel {
namespace Sync {

PixelSize profileImageSize() { return {64, 64}; }

PixelSize loginImageSize(PixelSize image) {
    if (image.width <= 200 && image.height <= 50) return image;
    const double rw = image.width / 200.0;
    const double rh = image.height / 50.0;
    // 400 x 80 gives ratios 2 and 1.6, so 200 x 40.
    if (rw > rh) return {200, static_cast<int>(image.height / rw)};
    return {static_cast<int>(image.width / rh), 50};
}

}  // namespace Sync
}  // namespace Brisel
