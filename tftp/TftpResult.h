// Why an upload ended, and the worker's exit code for it.
//
// The exit code is what the page sees: 0 is success, and the page only tells zero from
// nonzero. File errors use the causes of the file layer (2 not found, 3 bad path, 4 too
// many open files, 5 access denied, ...), socket errors the system's error number.
#pragma once

namespace device {

enum class TftpEndReason {
    Ok,
    Stopped,               // the run signal was reset
    DeviceError,           // the device sent an ERROR packet
    NoMemory,              // no memory for the image
    ShortSend,             // the system sent only part of a packet
    ShortDatagram,         // the device sent a datagram of fewer than 4 bytes
    WrongOpcode,           // the device sent neither an ACK nor an ERROR
    WrongBlock,            // the device acknowledged a block not yet sent
    TimedOut,              // no progress within the give-up budget
    NoCarrier,             // no carrier within the give-up budget
    MessageTooLong,        // the device sent a datagram longer than 516 bytes
    BadAddress,            // the device address is not a dotted IPv4 address
    NameTooLong,           // the remote name does not fit the write request
    SocketError,           // a socket call failed, with the system's error number
    FileNotFound,
    FileBadPath,
    FileTooManyOpen,
    FileAccessDenied,
    FileSharingViolation,
    FileTooLarge,          // larger than the largest image (the code of NoMemory)
    FileReadFailed,        // reading failed, or the file changed while read
    FileOther,             // not a regular file, or another fault of the file layer
};

constexpr unsigned kTftpResultOk = 0;
constexpr unsigned kTftpResultStopped = 1;
constexpr unsigned kTftpResultDeviceError = 5;
constexpr unsigned kTftpResultNoMemory = 14;      // no image: too large or no memory
constexpr unsigned kTftpResultProtocol = 10054;   // short send, short datagram, wrong opcode or block
constexpr unsigned kTftpResultTimedOut = 10060;   // no progress (or no carrier) within the give-up budget
constexpr unsigned kTftpResultMessageSize = 10040;
constexpr unsigned kTftpResultBadAddress = 10049;

// File-error causes.
constexpr unsigned kTftpFileGeneric = 1;
constexpr unsigned kTftpFileNotFound = 2;
constexpr unsigned kTftpFileBadPath = 3;          // also a remote name that does not fit
constexpr unsigned kTftpFileTooManyOpen = 4;
constexpr unsigned kTftpFileAccessDenied = 5;
constexpr unsigned kTftpFileHardIo = 10;
constexpr unsigned kTftpFileSharingViolation = 11;

// The worker's exit code for reason; systemError is the system's error number of a
// SocketError (0, which no failed call reports, counts as a protocol fault).
constexpr unsigned TftpExitCode(TftpEndReason reason, int systemError = 0)
{
    switch (reason) {
    case TftpEndReason::Ok: return kTftpResultOk;
    case TftpEndReason::Stopped: return kTftpResultStopped;
    case TftpEndReason::DeviceError: return kTftpResultDeviceError;
    case TftpEndReason::NoMemory:
    case TftpEndReason::FileTooLarge: return kTftpResultNoMemory;
    case TftpEndReason::ShortSend:
    case TftpEndReason::ShortDatagram:
    case TftpEndReason::WrongOpcode:
    case TftpEndReason::WrongBlock: return kTftpResultProtocol;
    case TftpEndReason::TimedOut:
    case TftpEndReason::NoCarrier: return kTftpResultTimedOut;
    case TftpEndReason::MessageTooLong: return kTftpResultMessageSize;
    case TftpEndReason::BadAddress: return kTftpResultBadAddress;
    case TftpEndReason::NameTooLong: return kTftpFileBadPath;
    case TftpEndReason::SocketError: return systemError != 0 ? static_cast<unsigned>(systemError) : kTftpResultProtocol;
    case TftpEndReason::FileNotFound: return kTftpFileNotFound;
    case TftpEndReason::FileBadPath: return kTftpFileBadPath;
    case TftpEndReason::FileTooManyOpen: return kTftpFileTooManyOpen;
    case TftpEndReason::FileAccessDenied: return kTftpFileAccessDenied;
    case TftpEndReason::FileSharingViolation: return kTftpFileSharingViolation;
    case TftpEndReason::FileReadFailed: return kTftpFileHardIo;
    case TftpEndReason::FileOther: break;
    }
    return kTftpFileGeneric;
}

// The reason's name, for traces and test output: "Ok", "WrongBlock", ...
constexpr const char* TftpEndReasonName(TftpEndReason reason)
{
    switch (reason) {
    case TftpEndReason::Ok: return "Ok";
    case TftpEndReason::Stopped: return "Stopped";
    case TftpEndReason::DeviceError: return "DeviceError";
    case TftpEndReason::NoMemory: return "NoMemory";
    case TftpEndReason::ShortSend: return "ShortSend";
    case TftpEndReason::ShortDatagram: return "ShortDatagram";
    case TftpEndReason::WrongOpcode: return "WrongOpcode";
    case TftpEndReason::WrongBlock: return "WrongBlock";
    case TftpEndReason::TimedOut: return "TimedOut";
    case TftpEndReason::NoCarrier: return "NoCarrier";
    case TftpEndReason::MessageTooLong: return "MessageTooLong";
    case TftpEndReason::BadAddress: return "BadAddress";
    case TftpEndReason::NameTooLong: return "NameTooLong";
    case TftpEndReason::SocketError: return "SocketError";
    case TftpEndReason::FileNotFound: return "FileNotFound";
    case TftpEndReason::FileBadPath: return "FileBadPath";
    case TftpEndReason::FileTooManyOpen: return "FileTooManyOpen";
    case TftpEndReason::FileAccessDenied: return "FileAccessDenied";
    case TftpEndReason::FileSharingViolation: return "FileSharingViolation";
    case TftpEndReason::FileTooLarge: return "FileTooLarge";
    case TftpEndReason::FileReadFailed: return "FileReadFailed";
    case TftpEndReason::FileOther: return "FileOther";
    }
    return "?";
}

}  // namespace device
