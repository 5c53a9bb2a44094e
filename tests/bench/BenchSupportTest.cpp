// The benchmarks' command-line walker and main: what a mistyped or unknown argument, "--help" and a
// word that is no option come to. A benchmark fills the folder it is given: nothing but an explicit
// option may name one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BenchSupport.h"

namespace {

// What one walk came to. The initial values are what must be left when an option is not given,
// which the end of the first test checks: three runs, no folder, nothing kept.
struct Parsed {
    std::string outcome;  // "ok", "help", or the UsageError's text
    int runs = 3;
    std::string dir;
    bool keep = false;
    long long count = 0;
    std::string name;
};

// Walks `args` (after the program name) with the common options and "--count N", "--name TEXT".
Parsed walk(std::vector<std::string> args) {
    // The walker gets its arguments as main does, with the program's name in front. `args` is a
    // copy, so the caller's list keeps its contents.
    args.insert(args.begin(), "bench_test");
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, so the vector must not grow or change after
    // this loop. That is why the program's name is inserted before it.
    for (auto& a : args) argv.push_back(&a[0]);
    Parsed p;
    try {
        bench::parseOptions(
            static_cast<int>(argv.size()), argv.data(),
            [&](const std::string& option, const std::function<std::string()>& value) {
                // value() fetches the argument that follows, so it is called only for an option
                // that takes one; at the end of the line it leads to "needs a value". The last
                // argument of numberOption is the smallest number allowed. Returning false tells
                // the walker that the option is not known here either.
                if (option == "--count")
                    p.count = bench::numberOption(option, value(), 0);
                else if (option == "--name")
                    p.name = value();
                else
                    return false;
                return true;
            },
            &p.runs, &p.dir, &p.keep);
        p.outcome = "ok";
    } catch (const bench::HelpRequested&) {
        p.outcome = "help";
    } catch (const bench::UsageError& e) {
        p.outcome = e.what();
    }
    return p;
}

TEST(BenchOptions, TheWalkerTakesOptionsAndRefusesEverythingElse) {
    struct Case {
        std::vector<std::string> args;
        std::string outcome;
    };
    // The walk ends at "--help", so the "--bogus" after it is not reported, while "--help-me" is
    // no help request because the whole word must match. A number consists of digits alone: a sign
    // or a leading blank is refused, and so are twenty nines, which do not fit 64 bits. "--runs 0"
    // is a number, but below the minimum, and gets a different message.
    const Case cases[] = {
        {{}, "ok"},
        {{"--runs", "5", "--dir", "/tmp/x", "--keep", "--count", "0", "--name", "--odd"}, "ok"},
        {{"--help"}, "help"},
        {{"-h"}, "help"},
        {{"--runs", "2", "--help", "--bogus"}, "help"},
        {{"--bogus"}, "unknown argument --bogus"},
        {{"--help-me"}, "unknown argument --help-me"},
        {{"tree"}, "unexpected argument tree (every setting is an option)"},
        {{"--dir", "d", "100"}, "unexpected argument 100 (every setting is an option)"},
        {{"--dir"}, "--dir needs a value"},
        {{"--runs"}, "--runs needs a value"},
        {{"--runs", "x"}, "--runs takes a whole number, not \"x\""},
        {{"--runs", "3x"}, "--runs takes a whole number, not \"3x\""},
        {{"--runs", ""}, "--runs takes a whole number, not \"\""},
        {{"--runs", "-1"}, "--runs takes a whole number, not \"-1\""},
        {{"--runs", " 4"}, "--runs takes a whole number, not \" 4\""},
        {{"--runs", "99999999999999999999"}, "--runs takes a whole number, not \"99999999999999999999\""},
        {{"--runs", "0"}, "--runs takes a number of at least 1"},
        {{"--count", "-3"}, "--count takes a whole number, not \"-3\""},
        {{"--keep", "value"}, "unexpected argument value (every setting is an option)"},
    };
    for (const auto& c : cases) {
        // The brackets make an empty argument or a leading blank visible when a case fails.
        std::string line;
        for (const auto& a : c.args) line += "[" + a + "]";
        EXPECT_EQ(walk(c.args).outcome, c.outcome) << line;
    }

    const Parsed all = walk({"--runs", "5", "--dir", "/tmp/x", "--keep", "--count", "0", "--name", "--odd"});
    EXPECT_EQ(all.runs, 5);
    EXPECT_EQ(all.dir, "/tmp/x");
    EXPECT_TRUE(all.keep);
    EXPECT_EQ(all.count, 0);
    EXPECT_EQ(all.name, "--odd") << "a value is taken as it is, even one that looks like an option";
    const Parsed none = walk({});
    EXPECT_EQ(none.runs, 3);
    EXPECT_EQ(none.dir, "") << "no folder unless one is named";
    EXPECT_FALSE(none.keep);
}

TEST(BenchOptions, MainAnswersHelpWithTheUsageAndABadArgumentWithTheUsageLineAndTwo) {
    const std::string usage = "usage: bench_test [--runs N]\nMeasures nothing.\n";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out, err;
    };
    // The exit code is 0 for a run or a help request, 2 for a bad argument and 1 for a run that
    // fails. Help prints the whole usage to standard output; a bad argument prints the message and
    // just the first line of the usage to standard error.
    const Case cases[] = {
        {{}, 0, "ran\n", ""},
        {{"--help"}, 0, usage, ""},
        {{"--runs", "none"},
         2,
         "",
         "bench_test: --runs takes a whole number, not \"none\"\nusage: bench_test [--runs N]\n"},
        {{"--tree"}, 2, "", "bench_test: unknown argument --tree\nusage: bench_test [--runs N]\n"},
        {{"--runs", "7"}, 1, "", "bench_test: seven runs fail\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "bench_test");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        // The capture has to begin before runMain, and both streams are read back before the
        // checks, so that their own failure messages are not caught in it.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Plays the part of a benchmark's body. Its callback takes no option of its own, so just
        // the common ones are left.
        const int code = bench::runMain("bench_test", usage, [&]() -> int {
            int runs = 3;
            bench::parseOptions(
                static_cast<int>(argv.size()), argv.data(),
                [](const std::string&, const std::function<std::string()>&) { return false; }, &runs);
            // An ordinary exception, not a UsageError: it must give code 1 and its message without
            // the usage line.
            if (runs == 7) throw std::runtime_error("seven runs fail");
            std::printf("ran\n");
            return 0;
        });
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        std::string line;
        for (const auto& a : c.args) line += "[" + a + "]";
        EXPECT_EQ(code, c.code) << line;
        EXPECT_EQ(out, c.out) << line;
        EXPECT_EQ(err, c.err) << line;
    }
}

}  // namespace
