// An output stream into a temporary file beside its target, renamed into place by commit().
//
// Downloads write through it so that the target name never holds a partial or damaged file: a
// transfer that fails, is cancelled or throws leaves the old file as it was, and the temporary
// file is removed when the stream goes without commit(). A file that replaces an existing one
// keeps that file's permission bits; a new one gets 0666 less the umask.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "platform/AtomicFile.h"

namespace Nimbrel {

class AtomicFileOutputStream : public std::ostream {
public:
    explicit AtomicFileOutputStream(const std::string& target);
    ~AtomicFileOutputStream() override;

    // False when the temporary file could not be created (error() tells why); the stream is then
    // in a failed state.
    bool isOpen() const { return writer_.isOpen(); }
    // Puts the target's current bytes into the temporary file, for a write that patches part of
    // an existing file. A missing target is not an error; a symbolic link there is (it is never
    // read through). Leaves the position at 0.
    bool copyExisting();
    // Writes out what is buffered, fsyncs and renames the file over the target.
    bool commit();
    // See Platform::AtomicFileWriter::setSyncFolderOnCommit.
    void setSyncFolderOnCommit(bool sync) { writer_.setSyncFolderOnCommit(sync); }
    const std::string& error() const { return error_.empty() ? writer_.error() : error_; }
    const std::string& tempPath() const { return writer_.tempPath(); }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(Platform::AtomicFileWriter& writer);
        bool flushBuffer();

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;
        pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
        pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

    private:
        Platform::AtomicFileWriter& writer_;
        std::unique_ptr<char[]> data_;
    };

    Platform::AtomicFileWriter writer_;
    Buffer buffer_;
    std::string target_;
    std::string error_;
};

}  // namespace Nimbrel
