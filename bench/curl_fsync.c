// Preloaded into curl by the benchmarks, so that curl saves its downloads the way ours are
// saved: every file that curl opens for writing in the folder named by DUNMERE_FSYNC_FOLDER, or in
// any folder below it, is written under a temporary name beside it, and when curl closes it, it is
// fsynced, renamed to its name and its folder is fsynced. That is the work our downloads do for
// every file (so that a crash never leaves a damaged file under the name), done at the same
// moments. An fsync of everything after curl has finished is no substitute: one journal commit
// then covers all files.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define MAX_OPEN 16

struct Redirected {
    FILE* stream;
    char name[4096];
    char temp[4096];
};

static struct Redirected open_files[MAX_OPEN];

static const char* folder_of_interest(const char* path) {
    const char* folder = getenv("DUNMERE_FSYNC_FOLDER");
    if (!folder) return NULL;
    const size_t n = strlen(folder);
    if (strncmp(path, folder, n) != 0 || path[n] != '/') return NULL;
    return folder;
}

static FILE* open_redirected(FILE* (*real)(const char*, const char*), const char* path, const char* mode) {
    const char* folder = mode[0] == 'w' ? folder_of_interest(path) : NULL;
    if (!folder) return real(path, mode);
    for (int i = 0; i < MAX_OPEN; ++i) {
        if (open_files[i].stream) continue;
        const char* slash = strrchr(path, '/');
        snprintf(open_files[i].temp, sizeof open_files[i].temp, "%.*s/.%s.part", (int)(slash - path), path,
                 slash + 1);
        snprintf(open_files[i].name, sizeof open_files[i].name, "%s", path);
        open_files[i].stream = real(open_files[i].temp, mode);
        return open_files[i].stream;
    }
    return real(path, mode);
}

FILE* fopen(const char* path, const char* mode) {
    static FILE* (*real)(const char*, const char*) = NULL;
    if (!real) real = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
    return open_redirected(real, path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    static FILE* (*real)(const char*, const char*) = NULL;
    if (!real) real = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen64");
    return open_redirected(real, path, mode);
}

int fclose(FILE* stream) {
    static int (*real)(FILE*) = NULL;
    if (!real) real = (int (*)(FILE*))dlsym(RTLD_NEXT, "fclose");
    for (int i = 0; stream && i < MAX_OPEN; ++i) {
        if (open_files[i].stream != stream) continue;
        open_files[i].stream = NULL;
        int rc = fflush(stream);
        if (rc == 0) rc = fsync(fileno(stream));
        if (real(stream) != 0) rc = -1;
        if (rc == 0) rc = rename(open_files[i].temp, open_files[i].name);
        char folder[4096];
        snprintf(folder, sizeof folder, "%.*s", (int)(strrchr(open_files[i].name, '/') - open_files[i].name),
                 open_files[i].name);
        const int dfd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
        return rc == 0 ? 0 : EOF;
    }
    return real(stream);
}
