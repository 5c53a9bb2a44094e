// What a user's hand does on the test display, through the X server's test extension (XTest):
// the pointer moved and a button clicked, a key pressed. The toolkit receives them as it receives
// a real mouse's and keyboard's, grabs and all. And what the X server shows of a program's menus.
#pragma once

#include <string>

namespace dunmere::test {

// Moves the pointer to the screen point and clicks `button` there (1 left, 3 right); false when
// the display or its test extension cannot be had.
bool clickAt(int x, int y, unsigned button);
// Presses and releases the key of that keysym name ("Escape"); false as above.
bool pressKey(const std::string& keysym);

// Whether the process `pid` shows a menu now (a popup menu, or a menu bar's menu dropped down),
// as the X server has it mapped.
bool menuShown(int pid);

}  // namespace dunmere::test
