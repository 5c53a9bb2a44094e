/*
 * Trashes one path with a blocking, non-cancellable GIO call and hands back GIO's failure text.
 */
#include "platform/Trash.h"

#include <gio/gio.h>

namespace Platform {

bool moveToTrash(const std::string& path, std::string* error) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* err = nullptr;
    gboolean ok = g_file_trash(file, nullptr, &err);
    if (!ok && error) *error = err && err->message ? err->message : "cannot move to the Trash";
    // Freed only after its message, which it owns, has been copied out.
    if (err) g_error_free(err);
    g_object_unref(file);
    return ok;
}

}  // namespace Platform
