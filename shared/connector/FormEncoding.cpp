/*
 * Percent-encodes values through Poco and appends them to a growing body; the numeric overload
 * goes through the string one.
 */
#include "connector/FormEncoding.h"

#include <Poco/URI.h>

namespace Nimbrel {

const char* const kFormReservedChars = "#:?/\\$@!^&*()-;'><=+";

std::string encodeFormValue(const std::string& value) {
    std::string out;
    Poco::URI::encode(value, kFormReservedChars, out);
    return out;
}

FormBody& FormBody::add(const std::string& name, const std::string& value) {
    // Adding a=1 and then b="x y" gives a=1&b=x%20y.
    if (!text_.empty()) text_ += '&';
    text_ += name;
    text_ += '=';
    text_ += encodeFormValue(value);
    return *this;
}

FormBody& FormBody::add(const std::string& name, long long value) { return add(name, std::to_string(value)); }

}  // namespace Nimbrel
