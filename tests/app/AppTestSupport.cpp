#include "AppTestSupport.h"

#include <Poco/File.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/listctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace dunmere::test {

namespace {

// Above 0 only while an Xvfb started by ensureDisplay() is running; a display found in the
// environment leaves it at -1.
pid_t xvfbPid = -1;

// Runs a program by argument vector; its exit code, or -1.
int runProgram(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers the
        // child inherited from the test process; 127 reaches the caller as an ordinary exit code.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, which is then simply repeated; other errors give up.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool ensureDisplay(std::string& why) {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as not set.
    if (display && *display) return true;
    int fds[2];
    if (pipe(fds) != 0) {
        why = "no pipe for Xvfb";
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        why = "cannot fork Xvfb";
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must drop its copy of the write end: while it stays open, the read below would
    // never see the end of the pipe if Xvfb exits without writing.
    close(fds[1]);
    std::string number;
    char c;
    // Xvfb writes the display number once it accepts clients; a failed start closes the pipe.
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        why = "Xvfb did not start (is the package xvfb installed?)";
        // The child may still be alive although it wrote no number, so it is ended before the wait
        // that reaps it.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return false;
    }
    xvfbPid = pid;
    // A number read as "99" becomes ":99", which programs started later inherit too.
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

void stopOwnDisplay() {
    if (xvfbPid > 0) {
        kill(xvfbPid, SIGTERM);
        waitpid(xvfbPid, nullptr, 0);
        xvfbPid = -1;
    }
}

namespace {

std::mutex gtkComplaintsMutex;
// Shared by every GtkComplaints object: making a second one while the first lives empties what the
// first had gathered.
std::vector<std::string> gtkComplaintsTaken;

void takeGtkComplaint(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
    std::lock_guard<std::mutex> lock(gtkComplaintsMutex);
    gtkComplaintsTaken.push_back(std::string(domain ? domain : "") + ": " + (message ? message : ""));
}

}  // namespace

GtkComplaints::GtkComplaints() {
    {
        std::lock_guard<std::mutex> lock(gtkComplaintsMutex);
        gtkComplaintsTaken.clear();
    }
    // GLib removes a handler by domain and id together, so both are kept for the destructor.
    for (const char* domain : {"Gtk", "Gdk", "GLib-GObject"})
        handlers_.emplace_back(
            domain,
            g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                              takeGtkComplaint, nullptr));
}

GtkComplaints::~GtkComplaints() {
    for (const auto& [domain, id] : handlers_) g_log_remove_handler(domain.c_str(), id);
}

std::vector<std::string> GtkComplaints::taken() const {
    std::lock_guard<std::mutex> lock(gtkComplaintsMutex);
    return gtkComplaintsTaken;
}

void pumpEvents(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The body runs before the clock is looked at, so even 0 milliseconds gives one round of
    // events.
    do {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
}

bool pumpUntil(const std::function<bool()>& done, int milliseconds) {
    const auto end = deadlineIn(std::chrono::milliseconds(milliseconds));
    while (!done()) {
        // The condition is asked once more at the deadline, as another thread may have met it
        // since the check above.
        if (std::chrono::steady_clock::now() >= end) return done();
        wxTheApp->ProcessPendingEvents();
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string screenshot(const std::string& name) {
    pumpEvents(400);
    const std::string folder = DUNMERE_SCREENSHOTS;
    Poco::File(folder).createDirectories();
    const std::string ppm = folder + "/" + name + ".ppm";
    const std::string png = folder + "/" + name + ".png";
    if (!saveScreen(ppm)) {
        ::unlink(ppm.c_str());
        return "";
    }
    const int converted = runProgram({"convert", ppm, png});
    ::unlink(ppm.c_str());
    // A missing convert ends as 127 from runProgram(), so it yields "" like a failed conversion.
    return converted == 0 ? png : "";
}

std::string appDir() { return DUNMERE_APP_DIR; }

StandInOpener::StandInOpener(const std::string& body, std::shared_ptr<Platform::Launcher> after)
    : after_(std::move(after)) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/opener-XXXXXX";
    if (::mkdtemp(pattern.data())) folder_ = pattern;
    const std::string script = folder_ + "/xdg-open";
    {
        std::ofstream out(script, std::ios::trunc);
        // The target is recorded before body runs, so it is kept even if body fails, and the last
        // command of body decides the script's exit status.
        out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << folder_ << "/opened'\n" << body << "\n";
    }
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    path_ = path ? path : "";
    ::setenv("PATH", (folder_ + (path_.empty() ? "" : ":" + path_)).c_str(), 1);
    Platform::setLauncher(nullptr);
}

StandInOpener::~StandInOpener() {
    // The launcher and PATH go back before the folder is deleted, so neither leads to a script
    // that is gone.
    Platform::setLauncher(after_);
    ::setenv("PATH", path_.c_str(), 1);
    if (!folder_.empty()) Poco::File(folder_).remove(true);
}

std::string StandInOpener::opened() const {
    // Before the script has first run there is no such file, and the result is "".
    std::ifstream in(folder_ + "/opened");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> cutColumnTexts(wxListCtrl* list, std::initializer_list<int> columns) {
    // The least room a cell needs beside its text: a few pixels of padding on each side.
    constexpr int kPadding = 8;
    std::vector<std::string> cut;
    wxClientDC dc(list);
    dc.SetFont(list->GetFont());
    for (int column : columns) {
        wxListItem title;
        title.SetMask(wxLIST_MASK_TEXT);
        list->GetColumn(column, title);
        // A column that runs past the list's right edge is cut there, however wide it is.
        int end = 0;
        for (int c = 0; c <= column; ++c) end += list->GetColumnWidth(c);
        // With two columns of 100 and a client width of 150, column 1 ends at 200 and loses 50,
        // leaving 50: a text of 45 plus the padding makes 53 and counts as cut. A column wholly
        // past the edge gets zero or less, so even its empty cells are reported.
        const int width = list->GetColumnWidth(column) - std::max(0, end - list->GetClientSize().x);
        std::vector<wxString> texts{title.GetText()};
        for (long row = 0; row < list->GetItemCount(); ++row) texts.push_back(list->GetItemText(row, column));
        for (const wxString& text : texts)
            if (dc.GetTextExtent(text).GetWidth() + kPadding > width)
                cut.push_back((title.GetText() + ": " + text).ToStdString(wxConvUTF8));
    }
    return cut;
}

}  // namespace dunmere::test
