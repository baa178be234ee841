// The update file: found in the current or the download folder, checked before anything
// is sent, then read whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Thread.h"

namespace platform {

// Which file a path named when it was looked at: the file system's identity of it and
// its size and modification time. Two looks at one path compare equal only when they
// saw the same file, unchanged as far as these tell.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Everything that would make the upload refuse the update file, found before anything is
// sent: the name (the part after the last '/') longer than maxNameLength bytes; no such
// file; a folder; a FIFO, socket or device node (looked at without opening it); a file
// longer than maxLength bytes; a file that cannot be opened for reading. The open never
// blocks and the file is closed again at once. On success the length; on failure false
// and a sentence naming the cause with the path in it, e.g. "/x/NRVA.bin was not found.".
// identity, when given, receives what was checked (the opened file).
bool CheckUpdateFile(const std::string& path, std::int64_t maxLength, std::size_t maxNameLength,
                     std::uint64_t& length, std::string& error, FileIdentity* identity = nullptr);

// What went wrong reading a file whole.
enum class FileFault {
    None,
    NotFound,          // no such file, or a folder on the way is missing
    BadPath,           // the name is too long or loops
    TooManyOpen,
    AccessDenied,      // no permission, or a folder
    SharingViolation,  // busy, or would block
    NotAFile,          // a FIFO, socket or device node
    TooLarge,          // longer than the limit given
    NoMemory,
    ReadFailed,        // reading failed, or the length changed while it was read
    Stopped,           // the run signal was reset
    Other,
};

// Reads path whole into a new block of blockSize(length) bytes (at least length), from
// std::malloc: the caller frees it. The file is opened non-blocking, so a FIFO cannot hold
// the open, and read in chunks with the run signal checked between them. A file that
// grows or shrinks while it is read fails, so the block never mixes two versions.
FileFault ReadFileImage(const char* path, std::int64_t maxLength,
                        std::size_t (*blockSize)(std::int64_t length), RunSignal* stop,
                        unsigned char*& block, std::int64_t& length, FileIdentity* identity = nullptr);

// The first entry of the current folder whose name begins with prefix, compared without
// regard to ASCII case; entries sorted by name (byte order after ASCII case folding,
// then byte order). "." and ".." never match. true and its full path when one matches.
// RegularFiles passes over everything else: folders, symbolic links (whatever they point
// to), FIFOs, sockets and device nodes.
enum class EntryKinds { Any, RegularFiles };
bool FindFirstEntry(const std::string& prefix, std::string& path, EntryKinds kinds = EntryKinds::Any);

// The folders the update file is looked for in, resolved, each once: the current folder,
// then the user's download folder (XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads)
// when it exists. Started from the desktop, the program runs in the home folder, and the
// file the person just downloaded lies in the download folder: there that comes first.
std::vector<std::string> UpdateFileFolders();

// The update file offered at the start: the first regular file whose name begins with
// prefix (in FindFirstEntry's order) in the first of UpdateFileFolders that holds one.
bool FindUpdateFile(const std::string& prefix, std::string& path);

}  // namespace platform
