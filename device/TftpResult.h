// The results an upload ends with, as the worker's exit code.
//
// 0 is success; the page only tells zero from nonzero. File errors use the causes of the
// file layer (2 not found, 3 bad path, 4 too many open files, 5 access denied, ...),
// socket errors the system's error number.
#pragma once

namespace device {

constexpr unsigned TFTP_RESULT_OK = 0;
constexpr unsigned TFTP_RESULT_STOPPED = 1;           // the run signal was reset
constexpr unsigned TFTP_RESULT_DEVICE_ERROR = 5;      // the device sent an ERROR packet
constexpr unsigned TFTP_RESULT_NO_MEMORY = 14;        // no image: too large or no memory
constexpr unsigned TFTP_RESULT_PROTOCOL = 10054;      // short send, short datagram, wrong opcode or block
constexpr unsigned TFTP_RESULT_TIMED_OUT = 10060;     // no progress (or no carrier) within the give-up budget
constexpr unsigned TFTP_RESULT_MESSAGE_SIZE = 10040;  // the device sent a datagram longer than 516 bytes
constexpr unsigned TFTP_RESULT_BAD_ADDRESS = 10049;   // the device address is not a dotted IPv4 address

// File-error causes.
constexpr unsigned TFTP_FILE_GENERIC = 1;
constexpr unsigned TFTP_FILE_NOT_FOUND = 2;
constexpr unsigned TFTP_FILE_BAD_PATH = 3;
constexpr unsigned TFTP_FILE_TOO_MANY_OPEN = 4;
constexpr unsigned TFTP_FILE_ACCESS_DENIED = 5;
constexpr unsigned TFTP_FILE_HARD_IO = 10;            // reading failed, or the file changed while read
constexpr unsigned TFTP_FILE_SHARING_VIOLATION = 11;

}  // namespace device
