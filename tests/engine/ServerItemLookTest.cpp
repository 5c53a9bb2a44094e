// How the look before an upload's last piece reads the server's record of the item: the bytes
// only from "fullsize" (never the "size" a person reads), the time exactly from "modifiedepoch",
// and what it may conclude from what the record gives.
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <map>

#include "connector/SAXRecord.h"
#include "dunmere/engine/worker/ServerItemLook.h"

using namespace Brisel::Sync;

namespace {

Poco::Int64 serverTime(long long seconds) {
    return Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds)).utcTime();
}

TEST(ServerItemLook, ByteCountsAreDigitsWithCommasBetweenThousands) {
    const struct {
        const char* text;
        Poco::Int64 bytes;
    } cases[] = {
        {"0", 0},          {"1024", 1024}, {"1,024", 1024}, {"22,020,096", 22020096},
        {"150.00 KB", -1}, {"512 B", -1},  {"", -1},        {"-5", -1},
        {"+5", -1},        {" 5", -1},     {"5 ", -1},      {",5", -1},
        {"5,", -1},        {"1,,024", -1}, {"1.024", -1},   {"99999999999999999999", -1},
    };
    for (const auto& k : cases) EXPECT_EQ(serverByteCount(k.text), k.bytes) << "\"" << k.text << "\"";
}

// What this upload sends: 21 MiB saved at T0; the version the records hold: 5 bytes at T1;
// another device's: 300 KiB at T2.
TEST(ServerItemLook, OnlyExactFactsTellAnotherSave) {
    const long long t0 = 1700000300, t1 = 1700000100, t2 = 1700000500;
    const std::vector<std::pair<Poco::Int64, Poco::Int64>> versions{{22020096, serverTime(t0)},
                                                                    {5, serverTime(t1)}};
    const std::string epoch0 = std::to_string(t0), epoch1 = std::to_string(t1), epoch2 = std::to_string(t2);
    const std::string utc0 = "2023-11-14 22:18:20", utc2 = "2023-11-14 22:21:40";
    const std::string shown = "Nov 14, 2023 10:21 PM";
    using M = std::map<std::string, std::string>;
    const struct Case {
        const char* what;
        M fields;
        ServerItemNow now;
    } cases[] = {
        {"what is sent",
         {{"size", "21.00 MB"}, {"fullsize", "22,020,096"}, {"modifiedepoch", epoch0}},
         ServerItemNow::mayReplace},
        {"the version the records hold",
         {{"size", "5 B"}, {"fullsize", "5"}, {"modifiedepoch", epoch1}},
         ServerItemNow::mayReplace},
        {"another device's save",
         {{"size", "300.00 KB"}, {"fullsize", "307,200"}, {"modifiedepoch", epoch2}},
         ServerItemNow::anotherSave},
        {"the size sent at another time",
         {{"fullsize", "22,020,096"}, {"modifiedepoch", epoch2}},
         ServerItemNow::anotherSave},
        {"the known size at the time sent",
         {{"fullsize", "5"}, {"modifiedepoch", epoch0}},
         ServerItemNow::anotherSave},
        {"the time sent alone", {{"modifiedepoch", epoch0}, {"modified", shown}}, ServerItemNow::mayReplace},
        {"another time alone",
         {{"size", "300.00 KB"}, {"modifiedepoch", epoch2}},
         ServerItemNow::anotherSave},
        {"the epoch before the text",
         {{"modifiedepoch", epoch0}, {"modified", utc2}},
         ServerItemNow::mayReplace},
        {"an unreadable epoch, the text sent",
         {{"modifiedepoch", "1.7e9"}, {"modified", utc0}},
         ServerItemNow::mayReplace},
        // A display time that differs may be the server's zone.
        {"another text time alone", {{"modified", utc2}}, ServerItemNow::unknown},
        {"another text time, the size sent",
         {{"fullsize", "22020096"}, {"modified", utc2}},
         ServerItemNow::unknown},
        {"another text time, another size",
         {{"fullsize", "307,200"}, {"modified", utc2}},
         ServerItemNow::anotherSave},
        // Equal sizes prove nothing; a size none of the versions has is another's.
        {"the size sent alone", {{"fullsize", "22,020,096"}}, ServerItemNow::unknown},
        {"another size alone", {{"fullsize", "307,200"}, {"modified", shown}}, ServerItemNow::anotherSave},
        // "size" is for people, whatever it holds.
        {"the display texts alone", {{"size", "300.00 KB"}, {"modified", shown}}, ServerItemNow::unknown},
        {"a byte count as size", {{"size", "307200"}}, ServerItemNow::unknown},
        {"nothing", {}, ServerItemNow::unknown},
    };
    for (const auto& k : cases) {
        Nimbrel::SAXRecord record = Nimbrel::makeSAXRecord();
        for (const auto& [key, value] : k.fields) (*record)[key] = value;
        EXPECT_EQ(static_cast<int>(judgeServerItem(serverItemFacts(record), versions)),
                  static_cast<int>(k.now))
            << k.what;
    }
}

}  // namespace
