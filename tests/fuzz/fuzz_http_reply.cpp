// Fuzz target for the reply path of the CGI requests: the head lines and body pieces as
// libcurl hands them to the reply reader, then the reply text made of the body.
//
// The input is a script: two bytes give the status that the client read from the status
// line, then each event is one kind byte and its bytes: a head line (a length byte, the
// line; the kind chooses CRLF, LF or no line end) or a body piece (two length bytes, the
// piece). As libcurl does, nothing is fed after the reader has ended the transfer, and
// body pieces only after the head. Checked: the head and the body stay within their
// bounds, a status outside 200 to 299 ends the reply at its head, and the reply text has
// no CR, one line break fewer than the body when the body ends with one, and nothing
// the body did not have.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/CgiReply.h"
#include "platform/HttpReply.h"

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Reader {
    const std::uint8_t* p;
    std::size_t left;
    std::uint8_t Byte()
    {
        if (left == 0)
            return 0;
        --left;
        return *p++;
    }
    std::string Take(std::size_t n)
    {
        n = std::min(n, left);
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return s;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in{data, size};
    const long status = long((in.Byte() << 8 | in.Byte()) % 1000);

    platform::HttpResult result;
    platform::HttpReplyReader reader(result);
    bool going = true;
    std::size_t fedBody = 0;
    while (going && in.left > 0) {
        const std::uint8_t kind = in.Byte();
        if (kind % 2 == 0) {
            std::string line = in.Take(in.Byte());
            if (kind % 6 == 0)
                line += "\r\n";
            else if (kind % 6 == 2)
                line += "\n";
            if (line.empty())
                continue;
            going = reader.OnHeader(line.data(), line.size(), status);
        } else {
            if (result.phase != platform::HttpPhase::StatusRead)
                continue;
            // Pieces up to 64 KiB, so that the body's bound is reached now and then.
            const std::size_t n = std::size_t(in.Byte()) << 8 | in.Byte();
            std::string piece = in.Take(n);
            piece.resize(n, 'x');
            fedBody += n;
            going = reader.OnBody(piece.data(), piece.size());
        }
        Check(reader.HeadBytes() <= platform::kHttpMaxHead);
        Check(result.body.size() <= platform::kHttpMaxBody);
    }

    if (reader.HeadEnded()) {
        Check(result.phase == platform::HttpPhase::StatusRead && result.status == status);
        Check(status < 200 || status > 299);
        Check(result.body.empty());
    }
    if (reader.BodyOverflow())
        Check(fedBody > platform::kHttpMaxBody);
    if (!reader.BodyOverflow())
        Check(result.body.size() == fedBody);

    std::string text = "left over";
    const bool lines = device::JoinCgiReplyLines(result.body, text);
    const std::string& body = result.body;
    Check(lines == !body.empty());
    Check(text.find('\r') == std::string::npos);
    Check(text.size() <= body.size());
    const auto breaks = std::count(body.begin(), body.end(), '\n');
    const bool endsWithBreak = !body.empty() && body.back() == '\n';
    Check(std::count(text.begin(), text.end(), '\n') == breaks - (endsWithBreak ? 1 : 0));
    std::string bare;
    for (char c : body)
        if (c != '\r')
            bare += c;
    if (endsWithBreak)
        bare.pop_back();
    Check(text == bare);
    return 0;
}
