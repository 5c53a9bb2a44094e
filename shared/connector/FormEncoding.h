// The one encoder for every value that goes into a form body or a query string.
//
// Letters, digits and "-", ".", "_", "~" stay as they are; every other byte becomes "%" and two
// upper-case hexadecimal digits (a space is %20, never "+"). Ordinary values (ids, numbers,
// flags) therefore come out byte-identical, and a value can never break out of its item.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Nimbrel {

// The reserved characters handed to Poco::URI::encode; with its own unsafe set this covers
// every printable character but the four unreserved ones above.
extern const char* const kFormReservedChars;

std::string encodeFormValue(const std::string& value);

// A form body or query built item by item, in order: name=value pairs joined by "&", every value
// through encodeFormValue. Names are literals of the calling code and are written as given.
class FormBody {
public:
    FormBody& add(const std::string& name, const std::string& value);
    FormBody& add(const std::string& name, long long value);
    const std::string& str() const { return text_; }
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
};

}  // namespace Nimbrel
