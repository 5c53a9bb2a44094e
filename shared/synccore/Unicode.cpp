/*
 * Gives names a normalized or case-folded form for comparison. Pure ASCII names skip utf8proc,
 * since they are already in NFC and need only a lower-casing to fold; other names go through
 * utf8proc, whose malloc'd result is copied and then freed.
 */
#include "synccore/Unicode.h"

#include <Poco/String.h>
#include <utf8proc.h>

#include <cstdlib>

namespace Brisel {
namespace Util {

namespace {

bool isAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

bool toNfc(const std::string& name, std::string& out) {
    if (isAscii(name)) {
        out = name;
        return true;
    }
    utf8proc_uint8_t* nfc = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(name.c_str()));
    if (!nfc) return false;
    out.assign(reinterpret_cast<char*>(nfc));
    std::free(nfc);
    return true;
}

std::string nfcOrSelf(const std::string& name) {
    std::string out;
    return toNfc(name, out) ? out : name;
}

std::string caseFold(const std::string& name) {
    if (isAscii(name)) return Poco::toLower(name);
    utf8proc_uint8_t* folded = nullptr;
    // NULLTERM makes utf8proc stop at the NUL and ignore the length of 0. Folding can change the
    // length ("Straße" gives "strasse"), so n bounds the copy. A name that is not valid UTF-8
    // comes back unchanged.
    utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.c_str()), 0, &folded,
                                      static_cast<utf8proc_option_t>(UTF8PROC_NULLTERM | UTF8PROC_STABLE |
                                                                     UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
    if (n < 0 || !folded) return name;
    std::string out(reinterpret_cast<char*>(folded), static_cast<std::size_t>(n));
    std::free(folded);
    return out;
}

}  // namespace Util
}  // namespace Brisel
