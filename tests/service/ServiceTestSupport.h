// Helpers of the service's process tests: a program folder holding a copy of kwsyncservice (the
// service takes its settings from the folder of its own executable), a private environment per
// test (home, temporary folder, runtime folder), the built programs run as child processes, and
// the account stored through kwsyncservice-account.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "synccore/Variant.h"

namespace dunmere::test {

// A child process with its standard output and error in files.
class ChildProcess {
public:
    // `environment`: the whole environment of the child, NAME -> value.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& environment, const std::string& outputFolder);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The exit code once the process ended by itself within `milliseconds` (by default a bound
    // only a process that hangs reaches); -1000 - the signal when a signal ended it; nothing
    // while it still runs.
    std::optional<int> waitExit(int milliseconds = static_cast<int>(kEventWait.count()));
    bool running();
    // Whether a signal (SIGSTOP) has stopped it.
    bool stopped() const;
    void signal(int number);
    int pid() const { return pid_; }
    std::string output() const;
    std::string errors() const;

private:
    int pid_ = -1;
    std::optional<int> status_;
    std::string out_;
    std::string err_;
};

// One installation of the service for one test: a program folder with its own copy of
// kwsyncservice, a data folder (not created), and a private home, temporary and runtime folder.
class ServiceInstall {
public:
    ServiceInstall();

    const std::string& program() const { return program_; }  // real path, as the service sees it
    const std::string& data() const { return data_; }
    const std::string& tmp() const { return tmp_; }
    std::string root() const { return root_.path(); }
    std::string settingsFile() const { return program_ + "/syncclientconfig.xml"; }
    std::string startupLogFile() const { return tmp_ + "/kwservicestartup.log"; }
    std::string syncLog() const { return data_ + "/syncfs.log"; }

    // Writes the program folder's settings file (0600) with these entries.
    void writeSettings(const std::map<std::string, Brisel::Data::Variant>& entries) const;
    // The settings file's entries as the service left them.
    std::map<std::string, Brisel::Data::Variant> readSettings() const;
    // A settings file naming the data folder, with the extra entries; the local web service's
    // port is left to the system unless "ipcport" is among them.
    void writeRunnableSettings(std::map<std::string, Brisel::Data::Variant> extra = {}) const;
    // Copies the server's CA into the program folder as "clientca.pem".
    void trustServer(const TestServer& server) const;

    // The environment the programs run with; `set` may add or replace names.
    std::map<std::string, std::string> environment() const;
    std::map<std::string, std::string>& overrides() { return overrides_; }

    // Runs kwsyncservice from the program folder.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args = {}) const;
    // Runs it and waits for its end; the exit code (see ChildProcess::waitExit).
    int runToEnd(const std::vector<std::string>& args = {}, std::string* output = nullptr) const;
    // Runs kwsyncservice-account with the password in a 0600 file; its exit code, and what it
    // printed.
    int accountTool(const std::string& url, const std::string& user, const std::string& password,
                    const std::string& serverFolder = "", const std::string& localFolder = "",
                    std::string* printed = nullptr) const;
    // Runs kwsyncservice-account --confirm-replaced-folder; its exit code, and what it printed.
    int confirmReplacedFolder(const std::string& folder, std::string* printed = nullptr) const;
    // Stores the account with kwsyncservice-account (the password through a 0600 file) and, when
    // given, selects the server folder with the local folder. Throws when the tool fails.
    void storeAccount(const std::string& url, const std::string& user, const std::string& password,
                      const std::string& serverFolder = "", const std::string& localFolder = "") const;

    // The live file records the data folder's database holds for the server folder; -1 while the
    // database is busy.
    long long storedFiles(const std::string& serverFolder = "/alice/Docs") const;
    // How many runners have started on the data folder (each writes its banner to the log).
    int runnerStarts() const;
    // What the data folder's log holds since the last start of a runner on it.
    std::string syncLogOfLastStart() const;
    // What the log holds from the start that followed the first `earlierStarts` ones (up to the
    // start after it); "" until that start is in the log. One read, so a start written meanwhile
    // cannot pair one start's count with another's lines.
    std::string syncLogOfStartAfter(int earlierStarts) const;
    // The port the local web service published in the user's key file; 0 when none.
    int publishedWebPort() const;
    // The start-up log's lines; empty when there is no file.
    std::vector<std::string> startupLog() const;
    // The lines that every start that got past the settings writes first.
    std::vector<std::string> startedLines() const;
    // What a test saw of the service run by `process` when a wait gave up: whether it still runs
    // (or its exit code), the start-up log, the end of the sync log since the last runner start
    // and what it wrote on standard error.
    std::string seen(ChildProcess& process) const;

private:
    TempDir root_;
    std::string program_;
    std::string data_;
    std::string home_;
    std::string tmp_;
    std::string run_;
    std::map<std::string, std::string> overrides_;
};

// How often `part` occurs in `text`.
int occurrences(const std::string& text, const std::string& part);

// The items below the sync folder `root` by their names as the disk lists them (byte for byte):
// a file's content, "<dir>" for a folder. The folder's identity file and a Trash of the disk's own
// at its top are left out.
std::map<std::string, std::string> syncFolderTree(const std::string& root);
// The same, a conflict copy's stamp (the server's time in this machine's zone) left out of its
// name: "name(Conflict).ext".
std::map<std::string, std::string> syncFolderTreeUnstamped(const std::string& root);

// Settings for a service whose passes follow each other as fast as they can, logging everything,
// that never asks before deleting and checks its folders every two seconds.
std::map<std::string, Brisel::Data::Variant> quickPassSettings(bool centralManagement);
// The folder requests (folder lists and status sets) the server was asked: one per server pass.
std::size_t folderRequests(const TestServer& server);
// Whether the engine's start-up sign-ins are over, counting the requests after the first `from`
// (those of the account tool and the test itself before the service started): the worker's, the
// remote-management poller's before its first look, and the one for the server's status that the
// poller asks for after that look.
bool startUpSignedIn(const TestServer& server, std::size_t from);

// Ends the service as the system does (SIGTERM); it must stop in order and with 0.
void stopInOrder(ChildProcess& service);

// Every download of the server file is dropped until the scripted failures are cleared, as a server
// does with a file it cannot read; and how many downloads of it were asked for, dropped ones included.
void refuseDownloadsOf(TestServer& server, const std::string& serverPath);
std::size_t downloadsOf(const TestServer& server, const std::string& serverPath);

// With the service stopped: the server pushes a configuration that selects these server folders
// of alice (with local folders of the same names below the install's root), taken at the next
// start. `rid` names the command, one the service has not taken yet.
void selectByConfiguration(TestServer& server, const ServiceInstall& install,
                           const std::vector<std::string>& names, const std::string& rid);

}  // namespace dunmere::test
