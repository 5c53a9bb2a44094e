// The start-up preparation shared by both programs: the administrator's defaults merged into the
// settings row (the service's and the desktop program's tables), the branding values with
// "custom.xml", and the start-up settings read with their kinds and defaults.
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "dunmere/engine/runner/Branding.h"
#include "dunmere/engine/runner/ClientDefaults.h"
#include "service/KwSyncService.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using namespace Brisel::Sync;
using Brisel::Data::Variant;
using Brisel::Data::VariantRow;

namespace {

// A Variant as "kind:value", so that rows compare with their kinds.
std::string describe(const Variant& v) {
    // The kind goes in front so that equal-looking values of different kinds stay apart: the text
    // "3" gives "string:3" and the number 3 gives "int:3". A merge that stores the right value
    // under the wrong kind therefore fails the comparison.
    switch (v.kind()) {
        case Variant::KIND_BOOL:
            return std::string("bool:") + (v.getBool() ? "true" : "false");
        case Variant::KIND_INT:
            return "int:" + std::to_string(v.getInt());
        case Variant::KIND_INT64:
            return "int64:" + std::to_string(v.getInt64());
        case Variant::KIND_STRING:
            return "string:" + v.getString();
        // A kind without its own case shows its number and not its value, so two different values
        // of such a kind would compare equal. Add a case above before a table row relies on one.
        default:
            return "kind " + std::to_string(v.kind());
    }
}

// The sorted map makes the comparison independent of the order in which the row holds its entries.
std::map<std::string, std::string> describe(const VariantRow& row) {
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : row.entries()) out[key] = describe(value);
    return out;
}

// The machine-wide defaults file with these text values, for as long as it lives.
class MachineDefaults {
public:
    // The variable names the path before the file exists. That is enough, because the body writes
    // the file before the constructor returns, and the merge runs after that.
    explicit MachineDefaults(const std::map<std::string, std::string>& values)
        : env_("DUNMERE_DEFAULTS_FILE", dir_ / "defaults.xml") {
        std::string xml = "<registrykey>\n";
        // Names and values go into the XML unescaped, so a case must not use "&" or "<". Every
        // value is written as type "string", so a bool or int in the merged row comes from the
        // merge and not from this file.
        for (const auto& [name, value] : values)
            xml += "  <value name=\"" + name + "\" type=\"string\">" + value + "</value>\n";
        // With no values this still writes a file with an empty root element, so the case without
        // defaults tests an empty file and not an absent one.
        writeFile(dir_ / "defaults.xml", xml + "</registrykey>\n");
    }

private:
    // Keep dir_ declared before env_: members are initialised in this order, and the initialiser
    // of env_ builds its path from dir_. On destruction env_ goes first, while the folder still
    // exists.
    TempDir dir_;
    ScopedEnv env_;
};

// Lets one table drive both programs: the service's merge is a static member of its class, the
// desktop program's a free function.
void merge(VariantRow& row, StartingProgram program) {
    if (program == StartingProgram::service)
        KwSyncService::applyDefaultConfig(row);
    else
        applyDefaultClientConfig(row);
}

// One run of the merge for each program: the defaults file's texts, the row before, and the
// complete row expected after. A key that is added without being listed fails the case just as a
// missing one does.
struct MergeCase {
    const char* name;
    std::map<std::string, std::string> defaults;
    std::map<std::string, Variant> before;
    // The row afterwards, for the service and for the desktop program.
    std::map<std::string, std::string> service;
    std::map<std::string, std::string> desktop;
};

// The expected kinds show how each text is read. For flags "1" gives true, while the text "true"
// gives false. Bandwidth values become int64, and "+7" loses its sign; 9223372036854775807 is the
// largest that fits. The day of the week takes the leading number and drops the rest: "3 days"
// gives 3, "  -2x" gives -2 and "weekdays" gives 0. Times and the proxy port stay text.
// "syncclientlocation" is in every expected row, as "DEFAULT" when neither the row nor the
// defaults name a folder.
const MergeCase kMergeCases[] = {
    {"NoDefaultsAddOnlyTheDataFolder",
     {},
     {},
     {{"syncclientlocation", "string:DEFAULT"}},
     {{"syncclientlocation", "string:DEFAULT"}}},
    {"TheUsersValuesStayEvenWhenEmpty",
     {{"httpproxyhost", "proxy.example"}, {"syncclientlocation", "/srv/sync"}, {"checkupdates", "1"}},
     {{"httpproxyhost", Variant("")},
      {"syncclientlocation", Variant("/home/me/data")},
      {"checkupdates", Variant(false)}},
     {{"httpproxyhost", "string:"},
      {"syncclientlocation", "string:/home/me/data"},
      {"checkupdates", "bool:false"}},
     {{"httpproxyhost", "string:"},
      {"syncclientlocation", "string:/home/me/data"},
      {"checkupdates", "bool:false"}}},
    {"TextsAndFlagsBothProgramsTake",
     {{"syncclientlocation", "/srv/sync"},
      {"checkupdates", "true"},
      {"httpproxyhost", "proxy.example"},
      {"httpproxyport", "3128"},
      {"httpproxyuser", "bob"},
      {"httpproxypassword", "pw"},
      {"ssllevel", "TLSV1_3_CLIENT_USE"},
      {"sslverify", "VERIFY_STRICT"},
      {"language", "german"},
      {"allowcentralmgmt", "1"}},
     {},
     {{"syncclientlocation", "string:/srv/sync"},
      {"checkupdates", "bool:false"},
      {"httpproxyhost", "string:proxy.example"},
      {"httpproxyport", "string:3128"},
      {"httpproxyuser", "string:bob"},
      {"httpproxypassword", "string:pw"},
      {"ssllevel", "string:TLSV1_3_CLIENT_USE"},
      {"sslverify", "string:VERIFY_STRICT"},
      {"language", "string:german"},
      {"allowcentralmgmt", "bool:true"}},
     {{"syncclientlocation", "string:/srv/sync"},
      {"checkupdates", "bool:false"},
      {"httpproxyhost", "string:proxy.example"},
      {"httpproxyport", "string:3128"},
      {"httpproxyuser", "string:bob"},
      {"httpproxypassword", "string:pw"},
      {"ssllevel", "string:TLSV1_3_CLIENT_USE"},
      {"sslverify", "string:VERIFY_STRICT"},
      {"language", "string:german"},
      {"allowcentralmgmt", "bool:true"}}},
    {"RemoveUnsharedIsTheServicesOnly",
     {{"syncremoveunshared", "1"}},
     {},
     {{"syncclientlocation", "string:DEFAULT"}, {"removeunshared", "bool:true"}},
     {{"syncclientlocation", "string:DEFAULT"}}},
    {"BandwidthIsTheDesktopsOnly",
     {{"globalbwfordownload", "-5"},
      {"globalbwforupload", "100"},
      {"altbwfordownload", "+7"},
      {"altbwforupload", "9223372036854775807"},
      {"altbwfromtime", "08:00"},
      {"altbwtotime", "18:00"},
      {"altbwschedule_dayofweek", "3 days"}},
     {},
     {{"syncclientlocation", "string:DEFAULT"}},
     {{"syncclientlocation", "string:DEFAULT"},
      {"globalbwfordownload", "int64:-5"},
      {"globalbwforupload", "int64:100"},
      {"altbwfordownload", "int64:7"},
      {"altbwforupload", "int64:9223372036854775807"},
      {"altbwfromtime", "string:08:00"},
      {"altbwtotime", "string:18:00"},
      {"altbwschedule_dayofweek", "int:3"}}},
    {"DayOfWeekWithoutDigitsIsZero",
     {{"altbwschedule_dayofweek", "weekdays"}},
     {},
     {{"syncclientlocation", "string:DEFAULT"}},
     {{"syncclientlocation", "string:DEFAULT"}, {"altbwschedule_dayofweek", "int:0"}}},
    {"DayOfWeekAfterBlanksAndASign",
     {{"altbwschedule_dayofweek", "  -2x"}},
     {},
     {{"syncclientlocation", "string:DEFAULT"}},
     {{"syncclientlocation", "string:DEFAULT"}, {"altbwschedule_dayofweek", "int:-2"}}},
};

// GoogleTest finds this by argument type and prints the case's name in its messages in place of
// the raw bytes of the struct.
void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.name; }

class DefaultsMerge : public ::testing::TestWithParam<MergeCase> {};

}  // namespace

TEST_P(DefaultsMerge, AddsOnlyWhatTheRowLacks) {
    const MergeCase& c = GetParam();
    MachineDefaults defaults(c.defaults);
    // Both programs read the same defaults file, but each gets a fresh row, so keys merged for the
    // service cannot hide what the desktop merge leaves out.
    for (const auto program : {StartingProgram::service, StartingProgram::desktop}) {
        VariantRow row;
        for (const auto& [key, value] : c.before) row[key] = value;
        merge(row, program);
        EXPECT_EQ(describe(row), program == StartingProgram::service ? c.service : c.desktop)
            << (program == StartingProgram::service ? "service" : "desktop");
    }
}

// The case's name becomes part of the test's name, so names in the table must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Service, DefaultsMerge, ::testing::ValuesIn(kMergeCases),
                         [](const ::testing::TestParamInfo<MergeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DefaultsMerge, ABandwidthDefaultThatIsNoWholeNumberEndsTheDesktopMerge) {
    // Unlike the day of the week, a bandwidth text must be a number from end to end: blanks on
    // either side, an exponent, a fraction, a lone sign and a hex prefix all fail.
    // 9223372036854775808 is one more than an int64 holds, so it must fail and not wrap round to a
    // negative value.
    for (const char* text : {"1e3", "100 ", " 100", "12.5", "-", "+", "9223372036854775808", "0x10"}) {
        // The second default is a good one and serves as a marker: its absence from the row shows
        // that the merge stopped. This works as long as the merge takes "globalbwforupload" before
        // "altbwtotime".
        MachineDefaults defaults(
            std::map<std::string, std::string>{{"globalbwforupload", text}, {"altbwtotime", "18:00"}});
        VariantRow row;
        EXPECT_THROW(applyDefaultClientConfig(row), Poco::SyntaxException) << "\"" << text << "\"";
        EXPECT_FALSE(row.exists("altbwtotime")) << "the merge ends at the bad value";
        // The service takes no bandwidth value, so nothing of it can fail there.
        VariantRow serviceRow;
        EXPECT_NO_THROW(KwSyncService::applyDefaultConfig(serviceRow)) << text;
    }
    // The lowest int64 must still be accepted. Its digits without the sign are the very number
    // refused above, so a parser that reads the digits as a positive int64 and negates afterwards
    // would fail here.
    MachineDefaults lowest(std::map<std::string, std::string>{{"globalbwforupload", "-9223372036854775808"}});
    VariantRow row;
    applyDefaultClientConfig(row);
    EXPECT_EQ(describe(row["globalbwforupload"]), "int64:-9223372036854775808");
}

namespace {

// The branding values are variables shared by the whole process, so a test that applies a branding
// changes them for the tests that follow.
class Branding : public ::testing::Test {
protected:
    // Puts the desktop program's defaults back by naming a file that is never written. The folder
    // still exists at this point, since the fixture's members are destroyed after TearDown.
    void TearDown() override { applyBranding(desktopBranding(), dir / "none.xml"); }
    // The order matters: product name, store data, user data, update URL. The expected lists in
    // the test use the same order, so service[1] is the store data.
    std::vector<std::string> values() const { return {productName, storeData, userDataName, updateUrl}; }
    TempDir dir;
};

}  // namespace

TEST_F(Branding, CustomFileOverridesEachTextItHolds) {
    // Taken from serviceBranding() and not from the shared variables, so the expected values do
    // not depend on what an earlier call applied.
    const std::vector<std::string> service = {serviceBranding().productName, serviceBranding().storeData,
                                              serviceBranding().userData, serviceBranding().updateUrl};
    applyBranding(serviceBranding(), dir / "custom.xml");
    EXPECT_EQ(values(), service) << "no file: the defaults";
    EXPECT_EQ(storeData, "NimbrelSyncData");
    EXPECT_NE(serviceBranding().updateUrl, desktopBranding().updateUrl);
    EXPECT_EQ(desktopBranding().storeData, "NimbrelOstrelData");

    writeFile(
        dir / "custom.xml",
        "<variantrow><rowentry><name>productname</name><type>string</type><value>Acme</value></rowentry>"
        "</variantrow>");
    // One entry replaces one text; the other three keep the service's defaults.
    applyBranding(serviceBranding(), dir / "custom.xml");
    EXPECT_EQ(values(), (std::vector<std::string>{"Acme", service[1], service[2], service[3]}));

    // An entry of another kind is ignored; the others still apply.
    writeFile(
        dir / "custom.xml",
        "<variantrow>"
        "<rowentry><name>productname</name><type>int</type><value>5</value></rowentry>"
        "<rowentry><name>userdata</name><type>string</type><value>Acme Files</value></rowentry>"
        "<rowentry><name>updateurl</name><type>string</type><value>https://u.example/m.xml</value></rowentry>"
        "</variantrow>");
    applyBranding(serviceBranding(), dir / "custom.xml");
    // The product name is back to "Nimbrel" and not the "Acme" of the previous call: each call
    // starts from the defaults it is given, and the int entry does not replace them. The store
    // data has no entry here and keeps its default too.
    EXPECT_EQ(values(),
              (std::vector<std::string>{"Nimbrel", service[1], "Acme Files", "https://u.example/m.xml"}));

    // A damaged file leaves the defaults, also after an earlier override.
    writeFile(dir / "custom.xml", "<variantrow><rowentry>");
    applyBranding(serviceBranding(), dir / "custom.xml");
    // The call neither throws nor keeps "Acme Files" and the update URL from the call before.
    EXPECT_EQ(values(), service);
}

TEST(StartupSettingsRead, DefaultsValuesAndKinds) {
    // With no entries both programs must arrive at the same settings, so one set of expectations
    // serves for the two.
    VariantRow empty;
    for (const auto program : {StartingProgram::service, StartingProgram::desktop}) {
        const StartupSettings s = readStartupSettings(empty, program);
        EXPECT_EQ(s.syncClientLocation, "DEFAULT");
        // "DEFAULT" stands for no folder chosen, so the location is a non-empty text and yet does
        // not count as named.
        EXPECT_FALSE(s.dataFolderNamed());
        EXPECT_TRUE(s.lockMutex);
        EXPECT_TRUE(s.singleInstance);
        EXPECT_EQ(s.logLevel, "trace");
        EXPECT_EQ(s.sslLevel, "CLIENT_USE");
        EXPECT_EQ(s.sslVerify, "VERIFY_STRICT");
        EXPECT_TRUE(s.checkUpdates);
        EXPECT_EQ(s.language, "");
        EXPECT_EQ(s.ipcPort, "34330");
        EXPECT_FALSE(s.showAllErrorNotifications);
    }

    VariantRow row;
    // Apart from the port, each value differs from its default, so a key that is not read shows up
    // as a failed check below.
    row["syncclientlocation"] = Variant("/srv/data");
    row["lockmutex"] = Variant(false);
    row["singleinstance"] = Variant(false);
    row["loglevel"] = Variant("information");
    row["ssllevel"] = Variant("TLSV1_3_CLIENT_USE");
    row["sslverify"] = Variant("VERIFY_NONE");
    row["checkupdates"] = Variant(false);
    row["language"] = Variant("german");
    row["ipcport"] = Variant("");
    row["showallerrornotifications"] = Variant(true);
    const StartupSettings desktop = readStartupSettings(row, StartingProgram::desktop);
    EXPECT_TRUE(desktop.dataFolderNamed());
    EXPECT_EQ(desktop.syncClientLocation, "/srv/data");
    EXPECT_FALSE(desktop.lockMutex);
    EXPECT_FALSE(desktop.singleInstance);
    EXPECT_EQ(desktop.logLevel, "information");
    EXPECT_EQ(desktop.sslLevel, "TLSV1_3_CLIENT_USE");
    EXPECT_EQ(desktop.sslVerify, "VERIFY_NONE");
    EXPECT_FALSE(desktop.checkUpdates);
    EXPECT_EQ(desktop.language, "german");
    EXPECT_EQ(desktop.ipcPort, "34330") << "an empty port text takes the default";
    EXPECT_TRUE(desktop.showAllErrorNotifications);

    // The service reads its five keys only.
    const StartupSettings service = readStartupSettings(row, StartingProgram::service);
    EXPECT_EQ(service.syncClientLocation, "/srv/data");
    EXPECT_FALSE(service.lockMutex);
    EXPECT_EQ(service.logLevel, "information");
    // The row holds the opposite of these defaults (false, false, "german", true), so the checks
    // prove that the service leaves those keys alone, not merely that they are unset.
    EXPECT_TRUE(service.singleInstance);
    EXPECT_TRUE(service.checkUpdates);
    EXPECT_EQ(service.language, "");
    EXPECT_FALSE(service.showAllErrorNotifications);

    row["ipcport"] = Variant("40000");
    // The port is passed on as text. Together with the empty text above, this shows that the
    // default replaces an empty entry but not a filled one.
    EXPECT_EQ(readStartupSettings(row, StartingProgram::desktop).ipcPort, "40000");

    // An entry of another kind fails the read.
    for (const auto& [key, wrong] :
         std::vector<std::pair<std::string, Variant>>{{"syncclientlocation", Variant(3)},
                                                      {"lockmutex", Variant("true")},
                                                      {"loglevel", Variant(true)},
                                                      {"sslverify", Variant(1)}}) {
        // A new row for each key, so that each failure is caused by that one entry. The text
        // "true" for "lockmutex" shows that a flag is not converted from text here, unlike the
        // flags merged from the defaults file.
        VariantRow bad;
        bad[key] = wrong;
        EXPECT_ANY_THROW(readStartupSettings(bad, StartingProgram::service)) << key;
    }
    VariantRow emptyLocation;
    emptyLocation["syncclientlocation"] = Variant("");
    // An empty location counts as no folder named, just as "DEFAULT" does.
    EXPECT_FALSE(readStartupSettings(emptyLocation, StartingProgram::service).dataFolderNamed());
}
