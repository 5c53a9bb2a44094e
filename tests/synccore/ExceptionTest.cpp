/*
 * Checks that exceptions keep their class, message, nested cause and payload when they are copied,
 * cloned or rethrown through a base reference. A small subclass sets a cause and a payload as
 * wrapping code would. The tests then separate what is deep-copied, the cause, from what is
 * shared, the payload.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "synccore/Exception.h"

using Brisel::Exception;
using Brisel::Data::BadVariantRequest;

namespace {

// An exception with a cause, as a subclass that wraps a lower-level failure would build it.
class WrappedFailure : public Exception {
public:
    WrappedFailure(const std::string& message, const Exception& cause, boost::shared_ptr<void> payload)
        : Exception(message) {
        // The cause arrives as a base reference, often to a temporary, so the exception has to
        // keep a copy with the cause's own class.
        setNested(cause);
        setPayload(payload);
    }
    // A subclass has to override both clone and rethrow: each copies *this by its static type, so
    // an inherited version would cut the object down to the base. The caller owns the clone.
    WrappedFailure* clone() const override { return new WrappedFailure(*this); }
    [[noreturn]] void rethrow() const override { throw WrappedFailure(*this); }
};

}  // namespace

TEST(Exception, NamesAndMessages) {
    Exception plain;
    EXPECT_STREQ(plain.what(), "");
    EXPECT_STREQ(plain.name(), "Exception");
    EXPECT_STREQ(plain.className(), "Brisel::Exception");
    EXPECT_EQ(plain.nested(), nullptr);
    EXPECT_FALSE(plain.payload());

    Exception withText("Not a directory: /srv/data");
    EXPECT_STREQ(withText.what(), "Not a directory: /srv/data");
    EXPECT_STREQ(withText.name(), "Exception");

    BadVariantRequest bad;
    EXPECT_STREQ(bad.what(), "");
    EXPECT_STREQ(bad.name(), "Bad Variant Request!");
    // Read through the base, the names must still be those of the subclass.
    const Exception& asBase = bad;
    EXPECT_STREQ(asBase.className(), "Brisel::Data::BadVariantRequest");
    EXPECT_STREQ(asBase.name(), "Bad Variant Request!");
}

TEST(Exception, CloneAndRethrowKeepTheDynamicClass) {
    BadVariantRequest bad;
    const Exception& asBase = bad;

    std::unique_ptr<Exception> copy(asBase.clone());
    EXPECT_NE(dynamic_cast<BadVariantRequest*>(copy.get()), nullptr);
    EXPECT_STREQ(copy->name(), "Bad Variant Request!");

    bool caughtAsSubclass = false;
    // Handlers are tried in order, so the subclass must come first; the base handler would take
    // both.
    try {
        asBase.rethrow();
    } catch (const BadVariantRequest&) {
        caughtAsSubclass = true;
    } catch (const Exception&) {
    }
    EXPECT_TRUE(caughtAsSubclass);

    // A plain exception is rethrown as itself and with its message.
    Exception plain("stored failure");
    try {
        static_cast<const Exception&>(plain).rethrow();
        FAIL() << "rethrow returned";
    } catch (const BadVariantRequest&) {
        FAIL() << "a plain exception came back as a subclass";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "stored failure");
    }
}

TEST(Exception, CopiesOwnTheirNestedCauseAndShareThePayload) {
    auto payload = boost::shared_ptr<void>(new int(42));
    std::unique_ptr<WrappedFailure> source(new WrappedFailure("outer", BadVariantRequest(), payload));
    ASSERT_NE(source->nested(), nullptr);

    WrappedFailure copy(*source);
    ASSERT_NE(copy.nested(), nullptr);
    EXPECT_NE(copy.nested(), source->nested()) << "the cause must be deep-copied";
    EXPECT_STREQ(copy.nested()->className(), "Brisel::Data::BadVariantRequest");
    EXPECT_EQ(copy.payload(), source->payload());
    // The three owners are the local pointer, source and copy.
    EXPECT_EQ(payload.use_count(), 3);

    std::unique_ptr<Exception> cloned(source->clone());
    source.reset();
    // The copies outlive the source: their causes are their own.
    EXPECT_STREQ(copy.nested()->name(), "Bad Variant Request!");
    EXPECT_STREQ(cloned->nested()->className(), "Brisel::Data::BadVariantRequest");
    EXPECT_STREQ(cloned->what(), "outer");
    // The clone raised the count to 4 and destroying source brought it back to 3.
    EXPECT_EQ(payload.use_count(), 3);

    try {
        // What is caught is a new copy, so its cause is again a separate object from the clone's.
        cloned->rethrow();
    } catch (const WrappedFailure& e) {
        ASSERT_NE(e.nested(), nullptr);
        EXPECT_NE(e.nested(), cloned->nested());
    }
}
