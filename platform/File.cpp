/*
 * Finds files by name prefix, checks whether one may be sent, and reads one whole into memory.
 * CheckUpdateFile explains a refusal in a sentence for people, while ReadFileImage returns a
 * FileFault for code to act on. Both take their final measurements from the open descriptor rather
 * than from the path, which may lead to another file a moment later. The searches share one folder
 * scan and one name order, so the same folder content gives the same choice.
 */
#include "platform/File.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string CauseText(int error, const std::string& path)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return path + " was not found.";
    case EACCES:
    case EPERM:
    case EISDIR:
        return "Access to " + path + " was denied.";
    case ETXTBSY:
    case EBUSY:
        return "A sharing violation occurred while accessing " + path + ".";
    case ENAMETOOLONG:
        return path + " contained an invalid path.";
    case EMFILE:
    case ENFILE:
        return "Too many files were open while accessing " + path + ".";
    default:
        return "An unexpected error occurred while accessing " + path + " (" + std::strerror(error) + ").";
    }
}

// "1 GiB", "512 MiB" or "1000 bytes".
std::string SizeText(std::int64_t bytes)
{
    constexpr std::int64_t kMiB = std::int64_t(1) << 20;
    constexpr std::int64_t kGiB = std::int64_t(1) << 30;
    // Zero divides evenly by everything, so it is kept out here and reads "0 bytes". Only whole
    // multiples are shortened: 1.5 GiB comes out as 1536 MiB.
    if (bytes > 0 && bytes % kGiB == 0)
        return std::to_string(bytes / kGiB) + " GiB";
    if (bytes > 0 && bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// What a file of this kind and length says against being sent, or an empty text.
std::string RefusalOf(const struct stat& st, const std::string& path, std::int64_t maxLength)
{
    if (S_ISDIR(st.st_mode))
        return CauseText(EISDIR, path);
    if (!S_ISREG(st.st_mode))
        return path + " is not a regular file.";
    // A file of exactly maxLength bytes still passes.
    if (st.st_size > maxLength)
        return path + " is larger than " + SizeText(maxLength) + ", the most that can be sent.";
    return std::string();
}

// Device and inode tell which file it is; size and modification time also show a rewrite in place,
// which keeps the first two. The time is kept in nanoseconds so that changes within one second can
// differ.
FileIdentity IdentityOf(const struct stat& st)
{
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    id.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

}  // namespace

bool CheckUpdateFile(const std::string& path, std::int64_t maxLength, std::size_t maxNameLength,
                     std::uint64_t& length, std::string& error, FileIdentity* identity)
{
    const std::size_t slash = path.find_last_of('/');
    // Counts the bytes after the last slash: "/a/b.bin" has 8 bytes and its last slash at 2, so 8
    // - 2 - 1 = 5. Without a slash the whole path is the name.
    const std::size_t nameLength = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    if (nameLength > maxNameLength) {
        error = "The name of " + path + " is longer than " + std::to_string(maxNameLength)
            + " bytes, the most that can be sent.";
        return false;
    }
    // Looked at before it is opened: opening a device node can have effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = CauseText(errno, path);
        return false;
    }
    error = RefusalOf(st, path, maxLength);
    if (!error.empty())
        return false;

    // Opening also proves that the file can be read, which stat does not. O_NONBLOCK keeps the
    // call from hanging if a pipe has taken the file's place, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = CauseText(errno, path);
        return false;
    }
    // The file may have been replaced meanwhile: what was opened is what counts.
    const int failure = ::fstat(fd, &st) != 0 ? errno : 0;
    ::close(fd);
    // The error number was saved before close, which may overwrite errno.
    if (failure != 0) {
        error = CauseText(failure, path);
        return false;
    }
    error = RefusalOf(st, path, maxLength);
    if (!error.empty())
        return false;
    // length and identity are written only on success, when error is empty.
    length = static_cast<std::uint64_t>(st.st_size);
    if (identity)
        *identity = IdentityOf(st);
    return true;
}

namespace {

FileFault FaultOf(int error)
{
    // The grouping is not that of CauseText: ENOTDIR is a bad path here but reads as not found
    // there.
    switch (error) {
    case ENOENT:
        return FileFault::NotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return FileFault::BadPath;
    case EMFILE:
    case ENFILE:
        return FileFault::TooManyOpen;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return FileFault::AccessDenied;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK:
        return FileFault::SharingViolation;
    default:
        return FileFault::Other;
    }
}

// The most one read asks for, so the stop signal is looked at again at least after each MiB.
constexpr std::size_t kReadChunk = std::size_t(1) << 20;

}  // namespace

// On None the caller owns block and releases it with std::free; on any other result block is
// nullptr and length 0. identity may be filled even when a later step fails, so it means something
// only together with None.
FileFault ReadFileImage(const char* path, std::int64_t maxLength,
                        std::size_t (*blockSize)(std::int64_t length), RunSignal* stop,
                        unsigned char*& block, std::int64_t& length, FileIdentity* identity)
{
    block = nullptr;
    length = 0;
    if (path == nullptr)
        return FileFault::BadPath;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return FaultOf(errno);
    // Closes the descriptor on each of the many returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return FaultOf(errno);
    if (S_ISDIR(st.st_mode))
        return FileFault::AccessDenied;
    if (!S_ISREG(st.st_mode))
        return FileFault::NotAFile;
    if (identity)
        *identity = IdentityOf(st);
    const std::int64_t fileLength = st.st_size;
    if (fileLength > maxLength)
        return FileFault::TooLarge;
    // The caller decides the block's size from the file's length. Room beyond the length is what
    // lets growth be noticed, and bytes past the file's end are left unset. A block smaller than
    // the file ends in ReadFailed.
    const std::size_t size = blockSize(fileLength);
    auto* image = static_cast<unsigned char*>(std::malloc(size));
    if (image == nullptr)
        return FileFault::NoMemory;

    // Up to the whole block: a file that grew shows as more bytes than measured.
    std::size_t got = 0;
    while (got < size) {
        // The signal means "keep running": reading goes on while it is set and stops once it is
        // cleared. Without a signal the read cannot be stopped.
        if (stop && !IsRunSignalSet(stop)) {
            std::free(image);
            return FileFault::Stopped;
        }
        const ssize_t n = ::read(fd, image + got, std::min(kReadChunk, size - got));
        // A system signal interrupted the read before any byte came; nothing is lost, so it is
        // tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::free(image);
            return FileFault::ReadFailed;
        }
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    // The file changed its length while being read. With 1000 bytes measured and a block of 1024,
    // both 900 and 1010 bytes read are refused.
    if (got != std::size_t(fileLength)) {
        std::free(image);
        return FileFault::ReadFailed;
    }
    block = image;
    length = fileLength;
    return FileFault::None;
}

namespace {

unsigned char FoldAscii(unsigned char c)
{
    // Done by hand so that the locale has no say; bytes above 127, such as those of UTF-8 letters,
    // stay as they are.
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Orders names by their upper-cased form (ASCII only), then by their bytes.
bool NameBefore(const std::string& a, const std::string& b)
{
    // "b" comes after "A" and "a" before "ab". Names equal but for case, such as "A" and "a", fall
    // to the byte order, so two different names never tie.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char fa = FoldAscii(static_cast<unsigned char>(a[i]));
        const unsigned char fb = FoldAscii(static_cast<unsigned char>(b[i]));
        if (fa != fb)
            return fa < fb;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

bool HasPrefixIgnoringCase(const char* name, const std::string& prefix)
{
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // The name ended before the prefix did. Stopping here also keeps the loop from reading
        // past the name; an empty prefix matches every name.
        if (name[i] == '\0')
            return false;
        if (FoldAscii(static_cast<unsigned char>(name[i])) != FoldAscii(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// The entry itself, not what a symbolic link points to. Some file systems leave the type
// out of the folder listing; then the entry is looked at.
bool IsRegularFileEntry(DIR* dir, const dirent* entry)
{
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_REG;
    struct stat st {};
    // The name is looked up relative to the open folder, not the current one. Not following links
    // makes a symbolic link count as a link here, as it does in the listing.
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return S_ISREG(st.st_mode);
}

}  // namespace

namespace {

// The current folder, resolved; empty when it cannot be read.
std::string CurrentFolder()
{
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) {
        // Only a buffer that is too small is worth another try. It doubles from 4096 bytes, and
        // after 2 MiB has failed the search for a size ends.
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// The folder resolved (links followed), or empty when it is not there.
std::string Resolved(const std::string& folder)
{
    if (folder.empty())
        return {};
    // Given nullptr, realpath allocates the result with malloc, hence the free below.
    char* real = realpath(folder.c_str(), nullptr);
    if (!real)
        return {};
    std::string result(real);
    std::free(real);
    return result;
}

// The first matching entry of folder (resolved); its name in name.
bool FirstEntryIn(const std::string& folder, const std::string& prefix, EntryKinds kinds, std::string& name)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        const char* candidate = entry->d_name;
        if (std::strcmp(candidate, ".") == 0 || std::strcmp(candidate, "..") == 0)
            continue;
        if (!HasPrefixIgnoringCase(candidate, prefix))
            continue;
        if (kinds == EntryKinds::RegularFiles && !IsRegularFileEntry(dir, entry))
            continue;
        // The listing comes in no set order, so the whole folder is read and the earliest name so
        // far is kept.
        if (!found || NameBefore(candidate, name)) {
            name = candidate;
            found = true;
        }
    }
    closedir(dir);
    return found;
}

std::string InFolder(const std::string& folder, const std::string& name)
{
    // The root already ends in a slash; joining as usual would give "//name".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

// Matched without regard to ASCII case and ordered by the upper-cased names, so the entry
// found does not depend on the order the file system lists the folder in.
bool FindFirstEntry(const std::string& prefix, std::string& path, EntryKinds kinds)
{
    std::string name;
    // path is left alone unless both the entry and the current folder are found.
    if (!FirstEntryIn(".", prefix, kinds, name))
        return false;
    const std::string cwd = CurrentFolder();
    if (cwd.empty())
        return false;
    path = InFolder(cwd, name);
    return true;
}

std::vector<std::string> UpdateFileFolders()
{
    std::vector<std::string> folders;
    const std::string cwd = CurrentFolder();
    const std::string home = Resolved(QDir::homePath().toStdString());
    const std::string downloads =
        Resolved(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString());
    // Both sides have their links resolved, so equal text means the same folder. At home the
    // download folder is searched first, elsewhere the current folder.
    const bool atHome = !cwd.empty() && cwd == home;
    if (atHome && !downloads.empty())
        folders.push_back(downloads);
    if (!cwd.empty())
        folders.push_back(cwd);
    if (!atHome && !downloads.empty())
        folders.push_back(downloads);
    // Removes neighbours only, which is enough for at most two entries. It matters when the
    // program runs in the download folder itself.
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

bool FindUpdateFile(const std::string& prefix, std::string& path)
{
    // Folder order outranks name order: a match in the first folder wins even if the second holds
    // an earlier name.
    for (const std::string& folder : UpdateFileFolders()) {
        std::string name;
        if (FirstEntryIn(folder, prefix, EntryKinds::RegularFiles, name)) {
            path = InFolder(folder, name);
            return true;
        }
    }
    return false;
}

}  // namespace platform
