// Under LeakSanitizer: what the desktop libraries (fontconfig, GTK and the libraries below it)
// keep for the life of the process and never free is not our leak. Included once per program.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libpango\n"
           "leak:libcairo.so\n"
           "leak:libatk\n"
           "leak:libdbus\n"
           "leak:libX11.so\n";
}
#endif
