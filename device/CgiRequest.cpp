#include "device/CgiRequest.h"

#include <chrono>

#include "device/Worker.h"
#include "platform/Http.h"

namespace device {

namespace {

constexpr std::size_t kMaxDescription = 1023;
constexpr unsigned kErrorPauseMs = 3000;

std::uint32_t TickCount()
{
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(ms);
}

// Lines end at LF; CRs are dropped wherever they are; a last line without LF is a line;
// the lines are joined with "\n". Returns false for a body without any line.
bool JoinBodyLines(const std::string& body, std::string& text)
{
    text.clear();
    if (body.empty())
        return false;
    text.reserve(body.size());
    for (char c : body) {
        if (c != '\r')
            text += c;
    }
    // Every LF separates two lines but the one that ends the last line.
    if (body.back() == '\n')
        text.pop_back();
    return true;
}

}  // namespace

std::string FormatCgiPath(const char* format, std::uint32_t tick)
{
    std::string path = format ? format : "";
    // The tick in place of the one "%d", as a signed number: negative after 2^31 ms.
    auto at = path.find("%d");
    if (at != std::string::npos)
        path.replace(at, 2, std::to_string(static_cast<std::int32_t>(tick)));
    return path;
}

unsigned CgiRequestWorker(void* param)
{
    auto* job = static_cast<CgiRequestJob*>(param);
    // The inputs, taken once: after a stop that outlasts StopWorker's wait the page may
    // be gone, and from then on the worker must not read the record.
    const std::string host = job->pszHost ? job->pszHost : "";
    const std::string path = FormatCgiPath(job->pszPathFormat, TickCount());
    const platform::WindowHandle hProgress = job->hProgress;
    const platform::WindowHandle hPage = job->hPage;
    const platform::EventHandle hCancelEvent = job->hCancelEvent;

    platform::HttpClient client;

    std::uint32_t result = 0;
    bool replyChanged = false;
    std::string replyText;
    bool repliedChanged = false;
    std::int32_t replied = 0;

    if (IsStopRequested(hCancelEvent)) {
        result = 1;   // nothing sent, no step
    } else {
        platform::HttpResult http = client.Post(host, path, hCancelEvent);
        if (http.stopped) {
            // A stop during the request ends it like a stop at the checkpoint.
            result = 1;
        } else if (http.error != 0) {
            // Steps taken before the failure: opening the request, sending it.
            if (http.phase != platform::HttpPhase::NotConnected)
                StepProgress(hProgress);
            if (http.phase == platform::HttpPhase::StatusRead)
                StepProgress(hProgress);
            StepProgress(hProgress);
            result = http.error;
            replyText = http.description.substr(0, kMaxDescription);
            replyChanged = true;
            replied = 0;
            repliedChanged = true;
            // Holds back the completion, so a page that asks again at once asks an
            // unreachable device at most every 3 seconds. A stop cuts it short.
            platform::SleepUnlessStopped(hCancelEvent, kErrorPauseMs);
            StepProgress(hProgress);   // closing
        } else {
            StepProgress(hProgress);   // request opened
            StepProgress(hProgress);   // sent, head arrived
            if (http.status < 200 || http.status > 299) {
                result = static_cast<std::uint32_t>(http.status);
            } else {
                result = 0;
                replyChanged = true;
                if (JoinBodyLines(http.body, replyText)) {
                    replied = 1;
                    repliedChanged = true;
                }
            }
            StepProgress(hProgress);   // status handled
            StepProgress(hProgress);   // closing
        }
    }

    // Outputs and completion together: an abandoned worker writes and posts nothing.
    platform::CommitOutputs([&] {
        if (replyChanged && job->pReply)
            *job->pReply = std::move(replyText);
        if (repliedChanged)
            job->bReplied = replied;
        job->dwResult = result;
        PostCompletion(hPage, DONE_CGI);
    });
    return 0;
}

int StartCgiRequest(CgiRequestJob& job, platform::WorkerThread*& reference, platform::WindowHandle hPage,
                    platform::WindowHandle hProgress, const char* host, const char* pathFormat, std::string* reply)
{
    job.pszPathFormat = pathFormat;
    job.pszHost = host;
    job.pReply = reply;
    job.hPage = hPage;
    job.dwResult = 0;
    job.hProgress = hProgress;
    job.hCancelEvent = platform::CreateRunSignal();
    StartWorker(CgiRequestWorker, &job, reference);
    return 0;
}

}  // namespace device
