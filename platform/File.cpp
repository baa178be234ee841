#include "platform/File.h"

#include <cerrno>
#include <cstring>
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

}  // namespace

bool MeasureFile(const std::string& path, std::uint64_t& length, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = CauseText(errno, path);
        return false;
    }
    struct stat st {};
    int failure = 0;
    if (::fstat(fd, &st) != 0)
        failure = errno;
    else if (!S_ISREG(st.st_mode))
        failure = EISDIR;
    ::close(fd);
    if (failure != 0) {
        error = CauseText(failure, path);
        return false;
    }
    length = static_cast<std::uint64_t>(st.st_size);
    return true;
}

}  // namespace platform
