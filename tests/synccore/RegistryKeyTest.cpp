/*
 * Drives a store of named text values that keeps ordinary keys in XML files and run keys in
 * autostart entries. Each test points the XDG variables at a temporary folder before it opens a
 * key, then checks both what the key returns and what lies on disk. Together the tests pin down
 * where a key's file goes, that a miss yields the caller's default, and that an update which
 * cannot be carried out leaves the existing file as it was. User keys may be written; machine-wide
 * keys may only be read.
 */
#include <Poco/Logger.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Autostart.h"
#include "support/TestSupport.h"
#include "synccore/RegistryKey.h"

using namespace dunmere::test;

TEST(RegistryKey, UserKeyIsCreatedAndRoundTrips) {
    TempDir dir;
    // The variable has to be set before the key is opened, or the key would land in the
    // configuration of whoever runs the tests.
    ScopedEnv conf("XDG_CONFIG_HOME", dir.path());
    const std::string file = dir / "Quenzar/NimbrelSync.xml";
    {
        RegistryKey key(RegistryKey::CurrentUser, "NimbrelSync", "Quenzar");
        ASSERT_TRUE(key.ok());
        EXPECT_TRUE(fileExists(file)) << "opening creates the key";
        std::string out;
        // A miss returns false and still fills the output, here with the default.
        EXPECT_FALSE(key.readString("location", out, "def"));
        EXPECT_EQ(out, "def");
        key.writeString("location", "/opt/dunmere");
        key.writeString("ipcport", "34330");
        // A second write under the same name replaces the value. The block then ends, so the reads
        // further down go through a new object and must get their values from the file.
        key.writeString("location", "/opt/dunmere 2");
    }
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // st_mode also holds the file type, so the mask keeps the permission bits alone: read and
    // write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    RegistryKey again(RegistryKey::CurrentUser, "NimbrelSync", "Quenzar");
    std::string out;
    ASSERT_TRUE(again.readString("location", out, "def"));
    EXPECT_EQ(out, "/opt/dunmere 2");
    ASSERT_TRUE(again.readString("ipcport", out, "def"));
    EXPECT_EQ(out, "34330");
    EXPECT_FALSE(again.readString("IPCPORT", out, "def")) << "names are exact";
    again.deleteValue("ipcport");
    EXPECT_FALSE(again.readString("ipcport", out, "def"));
    EXPECT_EQ(out, "def");
    // Deleting one value leaves its neighbour in place.
    EXPECT_TRUE(again.readString("location", out, ""));
}

TEST(RegistryKey, CompanyAndApplicationNameTheFile) {
    TempDir dir;
    ScopedEnv conf("XDG_CONFIG_HOME", dir.path());
    // An empty company puts the file straight into the Quenzar folder and Acme adds a folder below
    // it. Quenzar as the company adds no second level, as the first test shows.
    RegistryKey plain(RegistryKey::CurrentUser, "App", "");
    RegistryKey company(RegistryKey::CurrentUser, "App", "Acme");
    EXPECT_TRUE(plain.ok());
    EXPECT_TRUE(company.ok());
    EXPECT_TRUE(fileExists(dir / "Quenzar/App.xml"));
    EXPECT_TRUE(fileExists(dir / "Quenzar/Acme/App.xml"));

    // Without an application name there is no file to use: the key is not ok, a write is dropped
    // without an error and a read gives the default.
    RegistryKey unnamed(RegistryKey::CurrentUser, "", "Quenzar");
    EXPECT_FALSE(unnamed.ok());
    unnamed.writeString("x", "y");
    std::string out;
    EXPECT_FALSE(unnamed.readString("x", out, "def"));
    EXPECT_EQ(out, "def");

    // A kind that is none of the known constants also yields a key that is not ok.
    RegistryKey unknownKind(7, "App", "Quenzar");
    EXPECT_FALSE(unknownKind.ok());
}

TEST(RegistryKey, BrokenKeyFileIsKeptAsideNotOverwritten) {
    TempDir dir;
    ScopedEnv conf("XDG_CONFIG_HOME", dir.path());
    makeDirs(dir / "Quenzar");
    // Cut off inside the value element, so it cannot be parsed as XML.
    const std::string broken = "<registrykey><value name=\"location\">/opt";
    writeFile(dir / "Quenzar/NimbrelSync.xml", broken);

    RegistryKey key(RegistryKey::CurrentUser, "NimbrelSync", "Quenzar");
    std::string out;
    EXPECT_FALSE(key.readString("location", out, "def"));
    EXPECT_EQ(out, "def");
    EXPECT_EQ(readFile(dir / "Quenzar/NimbrelSync.xml"), broken) << "reading changes nothing";

    // The write, not the failed read, moves the damaged file to .bad and starts a new one.
    key.writeString("ipcport", "34330");
    EXPECT_EQ(readFile(dir / "Quenzar/NimbrelSync.xml.bad"), broken);
    ASSERT_TRUE(key.readString("ipcport", out, "def"));
    EXPECT_EQ(out, "34330");

    // Broken again later: the copy kept the first time stays, the new one goes beside it.
    const std::string brokenAgain = "<registrykey><value name=\"ipcport\">3";
    writeFile(dir / "Quenzar/NimbrelSync.xml", brokenAgain);
    key.writeString("ipcport", "34331");
    EXPECT_EQ(readFile(dir / "Quenzar/NimbrelSync.xml.bad"), broken);
    EXPECT_EQ(readFile(dir / "Quenzar/NimbrelSync.xml.bad.1"), brokenAgain);
    ASSERT_TRUE(key.readString("ipcport", out, "def"));
    EXPECT_EQ(out, "34331");
}

// A key file that is there but cannot be read at this moment is not damaged: an update fails
// and the file, with every value in it, stays as it was; nothing is set aside.
TEST(RegistryKey, UnreadableKeyFileIsLeftAlone) {
    TempDir dir;
    ScopedEnv conf("XDG_CONFIG_HOME", dir.path());
    const std::string file = dir / "Quenzar/NimbrelSync.xml";
    RegistryKey key(RegistryKey::CurrentUser, "NimbrelSync", "Quenzar");
    ASSERT_TRUE(key.ok());
    key.writeString("location", "/opt/dunmere");
    key.writeString("ipcport", "34330");
    // The whole text is kept, so that the comparison after each way notices any change to the
    // file.
    const std::string before = readFile(file);

    // One way to make the key file unreadable: the function sets up the obstacle, runs the update
    // it is given and clears the obstacle again.
    struct Way {
        std::string what;
        std::function<void(const std::function<void()>&)> whileUnreadable;
    };
    std::vector<Way> ways = {
        {"no file descriptor left",
         [](const std::function<void()>& update) {
             // The sanitizer build checks an object's type through a pipe the first time its
             // class is used: the logger gets that check here, while descriptors are free.
             Poco::Logger::root().getLevel();
             // Stays in scope while the update runs, so opening the key file fails for want of a
             // descriptor.
             NoFreeFileDescriptors none;
             update();
         }},
        // Reading this file fails with an I/O error, for root as well.
        {"an I/O error",
         [&file](const std::function<void()>& update) {
             // The real file moves aside and a link to /proc/self/mem takes its name. That file
             // opens normally, but a read at offset 0 fails because no memory is mapped there.
             const std::string saved = file + ".saved";
             ASSERT_EQ(::rename(file.c_str(), saved.c_str()), 0);
             ASSERT_EQ(::symlink("/proc/self/mem", file.c_str()), 0);
             update();
             EXPECT_FALSE(fileExists(file + ".bad"));
             // readlink does not end its result with a NUL; the zeroed buffer and the size less
             // one do.
             char target[64] = {};
             ::readlink(file.c_str(), target, sizeof target - 1);
             // Saving by renaming a new file into place would have replaced the link itself, so an
             // unchanged target shows that nothing was written.
             EXPECT_EQ(std::string(target), "/proc/self/mem") << "the link was replaced";
             ::unlink(file.c_str());
             ASSERT_EQ(::rename(saved.c_str(), file.c_str()), 0);
         }},
    };
    // Root reads any file whatever its mode.
    if (::geteuid() != 0)
        ways.push_back({"no read permission", [&file](const std::function<void()>& update) {
                            // Mode 0 takes away the owner's access as well. The mode is put back
                            // after the update, since the checks below read the file.
                            ASSERT_EQ(::chmod(file.c_str(), 0), 0);
                            update();
                            ::chmod(file.c_str(), 0600);
                        }});
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        // Changes a value, adds one and deletes one. All three must give up without throwing.
        way.whileUnreadable([&key] {
            key.writeString("ipcport", "1");
            key.writeString("new", "2");
            key.deleteValue("location");
        });
        EXPECT_TRUE(fileExists(file) && readFile(file) == before) << "the key file was replaced";
        EXPECT_FALSE(fileExists(file + ".bad"));
        std::string out;
        // The same key object reads again once the obstacle is gone, so the refused updates must
        // not linger in it either: ipcport is still 34330, not 1.
        EXPECT_TRUE(key.readString("location", out, "def"));
        EXPECT_EQ(out, "/opt/dunmere");
        EXPECT_TRUE(key.readString("ipcport", out, "def"));
        EXPECT_EQ(out, "34330");
        EXPECT_FALSE(key.readString("new", out, "def"));
        // The next way starts from the same key whatever happened here.
        ::unlink((file + ".bad").c_str());
        writeFile(file, before);
    }

    // Readable again: updates go through and keep the other values.
    key.writeString("ipcport", "34331");
    std::string out;
    EXPECT_TRUE(key.readString("location", out, "def"));
    EXPECT_EQ(out, "/opt/dunmere");
    EXPECT_TRUE(key.readString("ipcport", out, "def"));
    EXPECT_EQ(out, "34331");
}

TEST(RegistryKey, RunKeyIsTheAutostartEntry) {
    TempDir dir;
    ScopedEnv conf("XDG_CONFIG_HOME", dir.path());
    // The run kind needs neither an application nor a company name, unlike an ordinary key.
    RegistryKey run(RegistryKey::CurrentUserRun, "", "");
    ASSERT_TRUE(run.ok());
    std::string out;
    EXPECT_FALSE(run.readString("NimbrelOstrel", out, "none"));
    EXPECT_EQ(out, "none");

    // The quotes belong to the value, as the path has a space in it, and they must survive the
    // round trip.
    const std::string command = "\"/opt/dun mere/Dunmere\"";
    run.writeString("NimbrelOstrel", command);
    EXPECT_TRUE(fileExists(Platform::autostartFile("NimbrelOstrel")));
    ASSERT_TRUE(run.readString("NimbrelOstrel", out, "none"));
    EXPECT_EQ(out, command);

    run.deleteValue("NimbrelOstrel");
    EXPECT_FALSE(fileExists(Platform::autostartFile("NimbrelOstrel")));
    EXPECT_FALSE(run.readString("NimbrelOstrel", out, "none"));
}

TEST(RegistryKey, MachineWideKeysAreReadOnly) {
    TempDir dir;
    // User and machine folders are kept apart, so a write that went astray would show up in one or
    // the other.
    ScopedEnv conf("XDG_CONFIG_HOME", dir / "user");
    ScopedEnv machine("XDG_CONFIG_DIRS", dir / "etc");
    makeDirs(dir / "etc/Quenzar");
    makeDirs(dir / "etc/autostart");
    const std::string keyText =
        "<registrykey><value name=\"location\" type=\"string\">/usr/lib/x</value></registrykey>";
    const std::string entryText = "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n";
    writeFile(dir / "etc/Quenzar/NimbrelSync.xml", keyText);
    writeFile(dir / "etc/autostart/Other.desktop", entryText);

    RegistryKey key(RegistryKey::LocalMachine, "NimbrelSync", "Quenzar");
    std::string out;
    ASSERT_TRUE(key.readString("location", out, "def"));
    EXPECT_EQ(out, "/usr/lib/x");
    // Updates to a machine key are ignored: nothing is thrown, and the file is compared byte for
    // byte below.
    key.writeString("location", "/tmp/evil");
    key.writeString("new", "1");
    key.deleteValue("location");
    EXPECT_EQ(readFile(dir / "etc/Quenzar/NimbrelSync.xml"), keyText);
    EXPECT_FALSE(fileExists(dir / "user/Quenzar/NimbrelSync.xml")) << "no per-user copy either";

    RegistryKey missing(RegistryKey::LocalMachine, "Nothing", "Quenzar");
    EXPECT_FALSE(missing.readString("location", out, "def"));
    EXPECT_FALSE(fileExists(dir / "etc/Quenzar/Nothing.xml")) << "a machine key is never created";

    RegistryKey run(RegistryKey::LocalMachineRun, "", "");
    // The value name picks the desktop file and the value is its Exec line, so Other reads as
    // /usr/bin/other.
    ASSERT_TRUE(run.readString("Other", out, "def"));
    EXPECT_EQ(out, "/usr/bin/other");
    // Replacing, adding and deleting are each tried; none may touch the machine folder or create
    // an entry for the user instead.
    run.writeString("Other", "/tmp/evil");
    run.writeString("Dunmere", "/tmp/evil");
    run.deleteValue("Other");
    EXPECT_EQ(readFile(dir / "etc/autostart/Other.desktop"), entryText);
    EXPECT_FALSE(fileExists(dir / "etc/autostart/Dunmere.desktop"));
    EXPECT_FALSE(fileExists(dir / "user/autostart/Dunmere.desktop"));
}
