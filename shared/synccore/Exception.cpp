/*
 * Implements an exception that can be copied and thrown again through a base reference without
 * losing its class. clone and rethrow copy `*this` by the class they are defined in, so each
 * derived class must override both; otherwise the copy is cut down to its base. Copies clone the
 * nested cause but share the payload.
 */
#include "synccore/Exception.h"

#include <boost/core/demangle.hpp>
#include <map>
#include <mutex>
#include <typeindex>

namespace Brisel {

namespace {

// className hands out a plain C string, so each demangled name is kept for the life of the process.
const char* demangledName(const std::type_info& type) {
    // One lock guards both the lookup and the insertion, since any thread may ask for a name.
    static std::mutex mutex;
    static std::map<std::type_index, std::string> names;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = names.find(type);
    if (it == names.end()) it = names.emplace(type, boost::core::demangle(type.name())).first;
    // Entries are never erased and map nodes do not move, so the pointer stays valid after the
    // lock is released.
    return it->second.c_str();
}

}  // namespace

Exception::Exception() = default;

Exception::Exception(const std::string& message) : message_(message) {}

Exception::Exception(const Exception& other)
    : std::exception(other),
      message_(other.message_),
      nested_(other.nested_ ? other.nested_->clone() : nullptr),
      payload_(other.payload_) {}

Exception& Exception::operator=(const Exception& other) {
    if (this != &other) {
        std::exception::operator=(other);
        message_ = other.message_;
        // The clone is made before reset frees the old cause, so the old one survives if cloning
        // throws.
        nested_.reset(other.nested_ ? other.nested_->clone() : nullptr);
        payload_ = other.payload_;
    }
    return *this;
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept { return message_.c_str(); }

const char* Exception::name() const { return "Exception"; }

const char* Exception::className() const { return demangledName(typeid(*this)); }

Exception* Exception::clone() const { return new Exception(*this); }

void Exception::rethrow() const { throw Exception(*this); }

// Stores a clone, so `cause` may go out of scope afterwards.
void Exception::setNested(const Exception& cause) { nested_.reset(cause.clone()); }

void Exception::setPayload(const boost::shared_ptr<void>& payload) { payload_ = payload; }

namespace Data {

BadVariantRequest::~BadVariantRequest() = default;

const char* BadVariantRequest::name() const { return "Bad Variant Request!"; }

BadVariantRequest* BadVariantRequest::clone() const { return new BadVariantRequest(*this); }

void BadVariantRequest::rethrow() const { throw BadVariantRequest(*this); }

}  // namespace Data
}  // namespace Brisel
