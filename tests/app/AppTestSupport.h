// Helpers of the desktop program's window tests: a display (the one scripts/test starts, or an
// Xvfb of this process's own), letting the toolkit run, screenshots kept in the build tree, and
// the folder the build put Dunmere and its resources in.
#pragma once

#include <functional>
#include <string>

namespace dunmere::test {

// Starts an Xvfb (1920 x 1080, no window manager) on a free display when DISPLAY is not set,
// and sets DISPLAY. Returns false (with the reason in `why`) when none can be had.
bool ensureDisplay(std::string& why);
void stopOwnDisplay();

// Lets the toolkit handle what is pending, for about `milliseconds`.
void pumpEvents(int milliseconds = 100);
// Runs the toolkit until `done` answers true or `milliseconds` have passed; the result of `done`.
bool pumpUntil(const std::function<bool()>& done, int milliseconds = 120000);

// Saves the whole screen as <build>/screenshots/<name>.png (xwd, then ImageMagick's convert).
// Returns the file, or "" when it could not be made (screenshots are kept, never asserted on).
std::string screenshot(const std::string& name);

// The folder holding Dunmere and the files the build made beside it.
std::string appDir();

}  // namespace dunmere::test
