// The program's own exception base. It can be stored through a base pointer and copied or raised
// again with its exact class (clone, rethrow), which is what lets a worker thread hand a failure to
// another thread.
#pragma once

#include <boost/shared_ptr.hpp>
#include <exception>
#include <memory>
#include <string>

namespace Brisel {

class Exception : public std::exception {
public:
    Exception();
    explicit Exception(const std::string& message);
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);
    ~Exception() override;

    const char* what() const noexcept override;
    // A fixed, human-readable label of the class.
    virtual const char* name() const;
    // The demangled name of the object's dynamic type.
    virtual const char* className() const;
    // A heap copy with the exact dynamic class; the caller owns it.
    virtual Exception* clone() const;
    // Throws a copy of this object with its exact dynamic class.
    [[noreturn]] virtual void rethrow() const;

    const std::string& message() const { return message_; }
    // The exception that caused this one, or null. Each copy owns its own clone of it.
    const Exception* nested() const { return nested_.get(); }
    // Shared by every copy of this exception.
    const boost::shared_ptr<void>& payload() const { return payload_; }

protected:
    void setNested(const Exception& cause);
    void setPayload(const boost::shared_ptr<void>& payload);

private:
    std::string message_;
    std::unique_ptr<Exception> nested_;
    boost::shared_ptr<void> payload_;
};

namespace Data {

// Raised when a row is asked for something its values' kinds do not allow (raw bytes in the XML
// form).
class BadVariantRequest : public Brisel::Exception {
public:
    BadVariantRequest() = default;
    BadVariantRequest(const BadVariantRequest&) = default;
    ~BadVariantRequest() override;

    const char* name() const override;
    BadVariantRequest* clone() const override;
    [[noreturn]] void rethrow() const override;
};

}  // namespace Data
}  // namespace Brisel
