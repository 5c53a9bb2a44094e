// The stream copy behind every transfer, its progress reports and the speed text.
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

#include "connector/StreamCopy.h"

using namespace Nimbrel;

namespace {

struct Report {
    std::string name, text;
};

// A clock that moves only when the test (or the reading of a block) moves it.
struct FakeClock {
    std::int64_t now = 1000;
    MicrosecondClock fn() {
        return [this] { return now; };
    }
};

// An input that advances the fake clock by `step` microseconds for every block read.
class TickingInput : public std::streambuf {
public:
    TickingInput(std::string data, FakeClock& clock, std::int64_t step)
        : data_(std::move(data)), clock_(clock), step_(step) {}

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        clock_.now += step_;
        const std::streamsize k = std::min<std::streamsize>(n, static_cast<std::streamsize>(data_.size() - at_));
        std::copy(data_.data() + at_, data_.data() + at_ + k, s);
        at_ += static_cast<size_t>(k);
        return k;
    }
    int_type underflow() override {
        return at_ < data_.size() ? traits_type::to_int_type(data_[at_]) : traits_type::eof();
    }

private:
    std::string data_;
    size_t at_ = 0;
    FakeClock& clock_;
    std::int64_t step_;
};

// An output that accepts `room` bytes and then fails, like a full disk.
class FullDisk : public std::streambuf {
public:
    explicit FullDisk(size_t room) : room_(room) {}
    std::string written;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::streamsize k = std::min<std::streamsize>(n, static_cast<std::streamsize>(room_ - written.size()));
        written.append(s, static_cast<size_t>(k));
        return k;
    }
    int_type overflow(int_type) override { return traits_type::eof(); }

private:
    size_t room_;
};

std::string bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return s;
}

}  // namespace

TEST(StreamCopy, CopiesExactlyTheLengthAndCountsIt) {
    for (size_t n : {size_t(0), size_t(1), kCopyBlockSize - 1, kCopyBlockSize, kCopyBlockSize * 3 + 17}) {
        const std::string data = bytes(n) + "tail that stays unread";
        std::istringstream in(data);
        std::ostringstream out;
        std::atomic<std::uint64_t> counter{5};
        EXPECT_EQ(copyStream(in, out, n, &counter), COPY_DONE) << n;
        EXPECT_EQ(out.str(), data.substr(0, n)) << n;
        EXPECT_EQ(counter.load(), 5 + n) << n;
    }
}

TEST(StreamCopy, ShortInputAndFailingOutputFail) {
    {
        std::istringstream in(bytes(1000));
        std::ostringstream out;
        std::atomic<std::uint64_t> counter{0};
        EXPECT_EQ(copyStream(in, out, 5000, &counter), COPY_FAILED);
        // What was read has been written and counted.
        EXPECT_EQ(out.str(), bytes(1000));
        EXPECT_EQ(counter.load(), 1000u);
    }
    {
        // A reply of unknown length ends normally at its end...
        std::istringstream in(bytes(kCopyBlockSize + 5));
        std::ostringstream out;
        EXPECT_EQ(copyStream(in, out, kUntilEndOfInput, nullptr), COPY_DONE);
        EXPECT_EQ(out.str().size(), kCopyBlockSize + 5);
    }
    for (std::uint64_t length : {std::uint64_t(kCopyBlockSize * 2), kUntilEndOfInput}) {
        // ...but not when its bytes could not be written.
        std::istringstream in(bytes(kCopyBlockSize * 2));
        FullDisk disk(1000);
        std::ostream out(&disk);
        EXPECT_EQ(copyStream(in, out, length, nullptr), COPY_FAILED) << length;
    }
}

TEST(StreamCopy, CancelFlag) {
    // Already set: one block is read, nothing is written, counted or reported.
    std::istringstream in(bytes(100));
    std::ostringstream out;
    std::atomic<bool> cancel{true};
    std::atomic<std::uint64_t> counter{0};
    std::vector<Report> reports;
    FakeClock clock;
    const int r = copyStreamWithProgress(
        in, out, 100, &cancel, &counter, [&](const std::string& n, const std::string& t) { reports.push_back({n, t}); },
        "x", clock.fn());
    EXPECT_EQ(r, COPY_CANCELLED);
    EXPECT_TRUE(out.str().empty());
    EXPECT_EQ(counter.load(), 0u);
    EXPECT_TRUE(reports.empty());
}

TEST(StreamCopy, ProgressReportsAtMostOnceASecondAndAClosingReport) {
    FakeClock clock;
    // Each block takes 0.4 s: reports after the 3rd and the 6th block (>= 1 s since the last).
    TickingInput src(bytes(kCopyBlockSize * 7), clock, 400000);
    std::istream in(&src);
    std::ostringstream out;
    std::vector<Report> reports;
    const int r = copyStreamWithProgress(
        in, out, kCopyBlockSize * 7, nullptr, nullptr,
        [&](const std::string& n, const std::string& t) { reports.push_back({n, t}); }, "/a/file", clock.fn());
    EXPECT_EQ(r, COPY_DONE);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].name, "/a/file");
    // Two blocks written when the third was read: 100 - 5*100/7 = 29 percent.
    EXPECT_EQ(reports[0].text, "29.000000|SPEED:" + formatTransferSpeed(kCopyBlockSize * 2, 1200000));
    EXPECT_EQ(reports[1].text, "72.000000|SPEED:" + formatTransferSpeed(kCopyBlockSize * 3, 1200000));
    EXPECT_EQ(reports[2].text, "100|SPEED:" + formatTransferSpeed(kCopyBlockSize * 2, 400000));
}

TEST(StreamCopy, ClosingReportEdges) {
    FakeClock clock;
    std::vector<Report> reports;
    auto cb = [&](const std::string& n, const std::string& t) { reports.push_back({n, t}); };
    {
        // Nothing to copy, but time has passed: a closing report with a speed of 0.
        std::istringstream in("");
        std::ostringstream out;
        auto ticking = [&] { return clock.now++; };
        EXPECT_EQ(copyStreamWithProgress(in, out, 0, nullptr, nullptr, cb, "n", ticking), COPY_DONE);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].text, "100|SPEED:0 Bytes/s");
    }
    reports.clear();
    {
        // A copy of unknown length reports 100 percent every second.
        TickingInput src(bytes(kCopyBlockSize * 3), clock, 1000000);
        std::istream in(&src);
        std::ostringstream out;
        EXPECT_EQ(copyStreamWithProgress(in, out, kUntilEndOfInput, nullptr, nullptr, cb, "n", clock.fn()), COPY_DONE);
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ(reports[0].text.substr(0, 16), "100.000000|SPEED");
    }
}

TEST(StreamCopy, SpeedTexts) {
    const struct {
        std::uint64_t bytes, micros;
        const char* text;
    } cases[] = {
        {1500000, 1000000, "1.5 MB/s"},       {123456, 1000000, "123 KB/s"},
        {999, 1000000, "999 Bytes/s"},         {1000, 1000000, "1e+03 Bytes/s"},
        {0, 5, "0 Bytes/s"},                   {5000000000ull, 1000000, "5 GB/s"},
        {3000000000000ull, 1000000, "3 TB/s"}, {10, 0, "10 MB/s"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatTransferSpeed(c.bytes, c.micros), c.text) << c.bytes << " " << c.micros;
}
