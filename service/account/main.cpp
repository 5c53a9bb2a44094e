// kwsyncservice-account: stores the account that kwsyncservice signs in with, and selects a
// server folder to sync, in the data folder that the service's settings file names.
//
// The account is stored through the engine runner itself (KwAppRunner::saveAccount, its secret
// sealed with the data folder's key) in a runner that is shut down again before the program
// ends, so run it while the service is stopped. The password is read from a file or from
// standard input, never from the command line, where every local user could read it. The
// server must accept it first.
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "connector/BandwidthLimiter.h"
#include "connector/MwConnector.h"
#include "connector/MwDefaultCfg.h"
#include "connector/SAXRecord.h"
#include "dunmere/engine/runner/Branding.h"
#include "dunmere/engine/runner/ClientDefaults.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "dunmere/engine/runner/SettingsFile.h"
#include "platform/Folders.h"
#include "platform/InstanceLock.h"

namespace {

using namespace Brisel::Sync;

const char* const kUsage =
    "usage: kwsyncservice-account --url URL --user NAME [--password-file FILE]\n"
    "                             [--server-folder PATH --local-folder DIR] [--program-folder DIR]\n"
    "\n"
    "Stores the account kwsyncservice signs in with, in the data folder that \"syncclientlocation\"\n"
    "of syncclientconfig.xml in the program folder names; run it while the service is stopped.\n"
    "\n"
    "  --url URL              the server, e.g. https://files.example.org\n"
    "  --user NAME            the account name\n"
    "  --password-file FILE   a file whose first line is the password (default: read a line\n"
    "                         from standard input); never pass a password as an argument\n"
    "  --server-folder PATH   a server folder to sync, e.g. /alice/Documents ...\n"
    "  --local-folder DIR     ... with this local folder (created when missing)\n"
    "  --program-folder DIR   where kwsyncservice, syncclientconfig.xml and clientca.pem are\n"
    "                         (default: the folder of this program)\n"
    "\n"
    "Exit codes: 0 stored; 1 not stored (the reason is printed); 2 wrong arguments.\n";

struct Arguments {
    std::string url;
    std::string user;
    std::string passwordFile;
    std::string serverFolder;
    std::string localFolder;
    std::string programFolder;
};

[[noreturn]] void usageError(const std::string& why) {
    std::cerr << "kwsyncservice-account: " << why << "\n\n" << kUsage;
    std::exit(2);
}

Arguments parse(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usageError(name + " needs a value");
            return argv[++i];
        };
        if (name == "--help" || name == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (name == "--url") {
            a.url = value();
        } else if (name == "--user") {
            a.user = value();
        } else if (name == "--password-file") {
            a.passwordFile = value();
        } else if (name == "--server-folder") {
            a.serverFolder = value();
        } else if (name == "--local-folder") {
            a.localFolder = value();
        } else if (name == "--program-folder") {
            a.programFolder = value();
        } else if (name == "--password") {
            usageError("a password on the command line can be read by every local user; use --password-file");
        } else {
            usageError("unknown argument " + name);
        }
    }
    if (a.url.empty() || a.user.empty()) usageError("--url and --user are needed");
    if (a.serverFolder.empty() != a.localFolder.empty())
        usageError("--server-folder and --local-folder go together");
    if (a.programFolder.empty()) a.programFolder = Platform::executableFolder();
    return a;
}

int fail(const std::string& why) {
    std::cerr << "kwsyncservice-account: " << why << std::endl;
    return 1;
}

bool readPassword(const std::string& file, std::string& password) {
    std::string line;
    if (file.empty()) {
        if (!std::getline(std::cin, line)) return false;
    } else {
        std::ifstream in(file);
        if (!in || !std::getline(in, line)) return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    password = line;
    return !password.empty();
}

int run(const Arguments& a) {
    applyBranding(serviceBranding(), a.programFolder + "/custom.xml");

    // The settings as the service reads them: the program folder's file, by the same rule.
    const std::string configPath = a.programFolder + "/" + kClientConfigFileName;
    Brisel::Data::VariantRow row;
    if (!isTrustedProgramFile(configPath) || !row.readXmlFile(configPath))
        return fail(configPath + " is missing, cannot be read, or other users may change it");
    StartupSettings settings;
    try {
        Nimbrel::MwDefaultCfg defaults;
        mergeDefaultConfig(row, StartingProgram::service, defaults);
        settings = readStartupSettings(row, StartingProgram::service);
    } catch (const Poco::Exception& e) {
        return fail(configPath + ": " + e.displayText());
    }
    if (!settings.dataFolderNamed())
        return fail(configPath + " names no data folder (\"syncclientlocation\")");

    std::string password;
    if (!readPassword(a.passwordFile, password)) return fail("no password was given");

    // The engine of a running service (or desktop program) must not share its data folder with
    // this one.
    Platform::InstanceLock lock(kInstanceLockName);
    if (settings.lockMutex && lock.tryLock() != Platform::InstanceLock::Outcome::acquired)
        return fail(
            "kwsyncservice or the desktop program is running (or the lock cannot be taken); stop it first");

    Nimbrel::MwConnector::initSSL(settings.sslLevel, settings.sslVerify, a.programFolder);

    KwAppRunnerOptions options;
    options.programFolder = a.programFolder;
    std::unique_ptr<KwAppRunner> runner;
    try {
        runner.reset(new KwAppRunner(a.programFolder, settings.syncClientLocation, "", settings.logLevel,
                                     false, options));
    } catch (...) {
        return fail("the data folder " + settings.syncClientLocation +
                    " cannot be opened (see its syncfs.log)");
    }

    Nimbrel::SAXRecordList records = runner->getConfigRecords();
    Nimbrel::SAXRecord account = records[0];
    (*account)["url"] = a.url;
    (*account)["profile"] = a.user;
    (*account)["password"] = password;
    (*account)["loginmode"] = "0";
    (*account)["devauthcode"] = "";
    (*account)["disablesync"] = "0";
    {
        Nimbrel::MwConnector connector(records, false, "Ostrel");
        if (!connector.Authenticate(true)) {
            const std::string why = connector.takeLastError();
            runner->shutdown(true);
            return fail("the server did not accept the account" + (why.empty() ? std::string() : ": " + why));
        }
    }
    runner->saveAccount(records);
    runner->shutdown(true);

    if (!a.serverFolder.empty()) {
        std::string local = Poco::Path(a.localFolder).absolute().toString(Poco::Path::PATH_UNIX);
        while (local.size() > 1 && local.back() == '/') local.pop_back();
        Poco::File(local).createDirectories();
        KwLimitPath selected;
        selected.path = a.serverFolder;
        selected.localPath = local;
        runner->getSyncDB()->deleteLimitPath(selected.path);
        runner->getSyncDB()->setLimitPaths({{selected.path, selected}});
        std::cout << "Selected " << selected.path << " <-> " << selected.localPath << std::endl;
    }
    runner.reset();
    std::cout << "Stored the account " << a.user << " at " << a.url << " in " << settings.syncClientLocation
              << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Nimbrel::BandwidthLimiter::InstanceShutdown limiterShutdown;
    const Arguments arguments = parse(argc, argv);
    try {
        return run(arguments);
    } catch (const Poco::Exception& e) {
        return fail(e.displayText());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
