// The window tests' entry: an isolated home, a display, and the toolkit started around the
// program's own application object (its OnInit is not run: tests build what they need).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstring>
#include <iostream>

#include "AppTestSupport.h"
#include "DrivenProgram.h"
#include "dunmere/app/shell/LeakSuppressions.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "support/TestSupport.h"

wxIMPLEMENT_APP_NO_MAIN(Brisel::Sync::WxSyncApp);

namespace {

// A toolkit assertion (an unexpected modal dialog among them) fails the running test.
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE() << "wx assertion at " << file << ":" << line << " in " << func << ": " << cond << " "
                  << msg;
}

}  // namespace

int main(int argc, char** argv) {
    // Started by a process test as the desktop program it drives.
    if (argc > 1 && std::strcmp(argv[1], dunmere::test::kDrivenProgramArg) == 0) {
        argv[1] = argv[0];
        return dunmere::test::runDrivenProgram(argc - 1, argv + 1);
    }
    ::testing::InitGoogleMock(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();
    }
    dunmere::test::isolateEnvironment();
    std::string why;
    if (!dunmere::test::ensureDisplay(why)) {
        std::cerr << "test_app needs a display: " << why << "\n";
        return 1;
    }
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    wxApp::SetInstance(new Brisel::Sync::WxSyncApp);
    if (!wxEntryStart(argc, argv)) {
        std::cerr << "test_app: the toolkit did not start on display " << getenv("DISPLAY") << "\n";
        dunmere::test::stopOwnDisplay();
        return 1;
    }
    wxSetAssertHandler(failOnAssert);
    // The toolkit's own log goes to the test's output, never into a modal box.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // The windows load their icons by relative name from the program folder, as in the program.
    if (chdir(dunmere::test::appDir().c_str()) != 0) {
        std::cerr << "test_app: cannot enter " << dunmere::test::appDir() << "\n";
        return 1;
    }
    int rc = RUN_ALL_TESTS();
    wxEntryCleanup();
    dunmere::test::stopOwnDisplay();
    dunmere::test::removeIsolatedHome();
    return rc;
}
