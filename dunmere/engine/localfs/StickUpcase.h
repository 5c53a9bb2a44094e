// The letter table exFAT compares names with: a disk made by mkfs.exfat, or formatted to the
// format's recommended table (the one the kernel's driver falls back to as well), raises each
// UTF-16 code unit of a name through it, and two names whose raised code units are equal are one
// name on it. The table keeps to the letters of an older Unicode: "ǅ", "ı" and the newest letters
// stay as they are, and a letter with no upper case of one code point ("ǰ", "ẗ", "ΐ") too.
#pragma once

#include <cstdint>

namespace Brisel {
namespace Sync {

// The code unit `unit` raised as the table raises it; itself where the table leaves it.
std::uint16_t stickUpper(std::uint16_t unit);

}  // namespace Sync
}  // namespace Brisel
