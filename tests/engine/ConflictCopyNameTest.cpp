// Which names are a file's conflict copies: exactly the names the worker gives them, so that a
// user's own file that merely looks like one is never held back, replaced or removed as a copy.
#include <gtest/gtest.h>

#include "dunmere/engine/worker/ConflictCopyName.h"

using namespace Brisel::Sync;
using Form = ConflictCopyForm;

namespace {

const std::string kCafeNfc = "caf\xC3\xA9";   // café, composed
const std::string kCafeNfd = "cafe\xCC\x81";  // café, decomposed

}  // namespace

TEST(ConflictCopyName, MatchesTheWorkersExactNamesOnly) {
    const std::vector<std::string> tags = {"Home", "work"};
    const struct Case {
        std::string file, entry;
        Form form;
    } cases[] = {
        {"a.txt", "a(Conflict_2024-01-02 03-04-05).txt", Form::plain},
        {"a.txt", "a(Conflict_Read-Only_2024-01-03 03-04-05).txt", Form::readOnly},
        {"a.txt", "a(Conflict_Home_2024-01-02 03-04-05).txt", Form::tagged},
        {"a.txt", "a(Conflict_work_2024-01-02 03-04-05).txt", Form::tagged},
        {"a.txt", "Conflict_a.txt", Form::older},
        {"a.txt", "a(Conflict_2000-02-29 23-59-59).txt", Form::plain},
        // A name of the user's own, and names one character off a real stamp.
        {"report.txt", "report(Conflict_ notes I kept).txt", Form::none},
        {"a.txt", "a(Conflict_2024-01-02 03-04-0).txt", Form::none},
        {"a.txt", "a(Conflict_2024-01-02 03-04-055).txt", Form::none},
        {"a.txt", "a(Conflict_2024-01-02 03-04-0x).txt", Form::none},
        {"a.txt", "a(Conflict_2024-01-02 03:04-05).txt", Form::none},
        {"a.txt", "a(Conflict_2024-01-02_03-04-05).txt", Form::none},
        {"a.txt", "a(Conflict_2024-13-02 03-04-05).txt", Form::none},
        {"a.txt", "a(Conflict_2024-01-32 03-04-05).txt", Form::none},
        {"a.txt", "a(Conflict_2023-02-29 03-04-05).txt", Form::none},
        {"a.txt", "a(Conflict_2024-01-02 24-04-05).txt", Form::none},
        {"a.txt", "a(Conflict_2024-01-02 03-60-05).txt", Form::none},
        {"a.txt", "a(Conflict_2024-01-02 03-04-60).txt", Form::none},
        {"a.txt", "a(Conflict_2024-01-02 03-04-05.txt", Form::none},
        {"a.txt", "a(Conflict_2024-01-02 03-04-05)x.txt", Form::none},
        {"a.txt", "a(Conflict_2024-01-02 03-04-05) .txt", Form::none},
        {"a.txt", "a(Conflict_Read-only_2024-01-03 03-04-05).txt", Form::none},
        {"a.txt", "a(Conflict_Other_2024-01-02 03-04-05).txt", Form::none},
        {"a.txt", "a(Conflict_Home_notes).txt", Form::none},
        {"a.txt", "a (Conflict_2024-01-02 03-04-05).txt", Form::none},
        {"a.txt", "a(conflict_2024-01-02 03-04-05).txt", Form::none},
        // Other files' copies, and other names.
        {"a.txt", "a(Conflict_2024-01-02 03-04-05).doc", Form::none},
        {"a.txt", "a(Conflict_2024-01-02 03-04-05).TXT", Form::none},
        {"a.txt", "ba(Conflict_2024-01-02 03-04-05).txt", Form::none},
        {"a.txt", "data(Conflict_2024-01-02 03-04-05).txt", Form::none},
        {"a.txt", "old a(Conflict_2024-01-02 03-04-05).txt", Form::none},
        {"a.txt", "a(Conflict_2024-01-02 03-04-05).txt.bak", Form::none},
        {"a.txt", "a.txt", Form::none},
        {"a.txt", "Conflict_ba.txt", Form::none},
        {"README", "README(Conflict_2024-01-02 03-04-05)", Form::plain},
        {"README", "README(Conflict_2024-01-02 03-04-05).txt", Form::none},
        {"archive.tar.gz", "archive.tar(Conflict_2024-01-02 03-04-05).gz", Form::plain},
        {"a.b.txt", "a.b(Conflict_2024-01-02 03-04-05).txt", Form::plain},
        {".bashrc", "(Conflict_2024-01-02 03-04-05).bashrc", Form::plain},
        // A name ending in '.' keeps it, so "a" and "a." never share a copy.
        {"notes.v2.", "notes.v2(Conflict_2024-01-02 03-04-05).", Form::plain},
        {"notes.v2.", "notes.v2(Conflict_2024-01-02 03-04-05)", Form::none},
        {"a.", "a(Conflict_2024-01-02 03-04-05).", Form::plain},
        {"a.", "a(Conflict_2024-01-02 03-04-05)", Form::none},
        {"a", "a(Conflict_2024-01-02 03-04-05).", Form::none},
        {"a", "a(Conflict_2024-01-02 03-04-05)", Form::plain},
        // A copy of a copy belongs to the copy.
        {"b(Conflict_2024-01-02 03-04-05)", "b(Conflict_2024-01-02 03-04-05)(Conflict_2024-02-02 03-04-05)",
         Form::plain},
        {"b", "b(Conflict_2024-01-02 03-04-05)(Conflict_2024-02-02 03-04-05)", Form::none},
        // Compared in NFC.
        {kCafeNfc + ".txt", kCafeNfd + "(Conflict_2024-01-02 03-04-05).txt", Form::plain},
        {kCafeNfd + ".txt", kCafeNfc + "(Conflict_2024-01-02 03-04-05).txt", Form::plain},
        {kCafeNfc + ".txt", "Conflict_" + kCafeNfd + ".txt", Form::older},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(conflictCopyForm(c.entry, c.file, tags), c.form) << c.file << " / " << c.entry;
        EXPECT_EQ(isConflictCopyOf(c.entry, c.file), c.form == Form::plain || c.form == Form::readOnly)
            << c.file << " / " << c.entry;
    }
    // The tagged form counts only for the tags given.
    EXPECT_EQ(conflictCopyForm("a(Conflict_Home_2024-01-02 03-04-05).txt", "a.txt"), Form::none);
}

// Every name the worker writes is matched as a copy of its own file and of no other.
TEST(ConflictCopyName, EachCopyNameBelongsToOneFile) {
    const std::string stamp = "2024-03-02 14-05-09";
    const std::vector<std::string> files = {"report.txt", "report", "report.", "a", "a.", "a..", "notes.v2.",
                                            "notes.v2", "data.txt", "a.txt", ".txt", "x.tar.gz"};
    EXPECT_EQ(conflictCopyName("report.txt", stamp, false), "report(Conflict_2024-03-02 14-05-09).txt");
    EXPECT_EQ(conflictCopyName("report.txt", stamp, true), "report(Conflict_Read-Only_2024-03-02 14-05-09).txt");
    EXPECT_EQ(conflictCopyName("Makefile", stamp, false), "Makefile(Conflict_2024-03-02 14-05-09)");
    for (bool readOnly : {false, true})
        for (const auto& file : files) {
            const std::string copy = conflictCopyName(file, stamp, readOnly);
            for (const auto& other : files)
                EXPECT_EQ(isConflictCopyOf(copy, other), other == file) << copy << " / " << other;
        }
}
