// Preloaded into curl by bench_transfers: as curl closes each file it wrote, the file is fsynced
// and so is the folder named by DUNMERE_FSYNC_FOLDER. That is the durability work our downloads
// do for every file (before and after the rename into place), so curl's downloads can be timed
// doing the same work at the same moments. An fsync of everything after curl has finished is no
// substitute: one journal commit then covers all files at once.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int fclose(FILE* stream) {
    static int (*real)(FILE*) = NULL;
    if (!real) real = (int (*)(FILE*))dlsym(RTLD_NEXT, "fclose");
    const int fd = fileno(stream);
    struct stat st;
    if (fd >= 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY && fflush(stream) == 0 && fstat(fd, &st) == 0 &&
        S_ISREG(st.st_mode)) {
        fsync(fd);
        const char* folder = getenv("DUNMERE_FSYNC_FOLDER");
        if (folder) {
            const int dfd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dfd >= 0) {
                fsync(dfd);
                close(dfd);
            }
        }
    }
    return real(stream);
}
