#include "device/CgiRequest.h"

#include <algorithm>
#include <chrono>

#include "device/Worker.h"
#include "platform/Http.h"
#include "platform/Trace.h"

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

}  // namespace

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

    CgiEnd end = CgiEnd::Stopped;
    std::uint32_t detail = 0;   // libcurl's code or the HTTP status
    bool replyChanged = false;
    std::string replyText;
    bool repliedChanged = false;
    std::int32_t replied = 0;

    if (IsStopRequested(hCancelEvent)) {
        end = CgiEnd::Stopped;   // nothing sent, no step
    } else {
        if (platform::TraceEnabled())
            platform::Trace("cgi: POST to " + host + ": " + path);
        // The first two steps as they happen: the connection is open (the request
        // opened), the request has gone out. A silent device then shows where it waits.
        unsigned stepsTaken = 0;
        const auto observer = [&](platform::HttpStep) {
            StepProgress(hProgress);
            ++stepsTaken;
        };
        platform::HttpResult http = client.Post(host, path, hCancelEvent, observer);
        // Steps the request makes in all, the closing one included: 2 when the
        // connection could not be opened, 3 when sending or the head failed, else 4.
        auto stepsUpTo = [&](unsigned total) {
            if (stepsTaken < total)
                StepProgress(hProgress, total - stepsTaken);
            stepsTaken = std::max(stepsTaken, total);
        };
        if (http.stopped) {
            // A stop during the request ends it like a stop at the checkpoint.
            end = CgiEnd::Stopped;
            platform::Trace("cgi: stopped");
        } else if (http.error != 0) {
            const unsigned total = http.phase == platform::HttpPhase::NotConnected ? 2
                                   : http.phase == platform::HttpPhase::Connected  ? 3
                                                                                   : 4;
            stepsUpTo(total - 1);
            end = CgiEnd::Failed;
            detail = http.error;
            replyText = http.description.substr(0, kMaxDescription);
            replyChanged = true;
            replied = 0;
            repliedChanged = true;
            if (platform::TraceEnabled())
                platform::Trace("cgi: failed, curl error " + std::to_string(http.error) + ": " + replyText);
            // Holds back the completion, so a page that asks again at once asks an
            // unreachable device at most every 3 seconds. A stop cuts it short.
            platform::SleepUnlessStopped(hCancelEvent, kErrorPauseMs);
            stepsUpTo(total);   // closing
        } else {
            stepsUpTo(2);   // request opened; sent, head arrived
            if (http.status < 200 || http.status > 299) {
                end = CgiEnd::StatusOther;
                detail = static_cast<std::uint32_t>(http.status);
            } else {
                end = CgiEnd::Answered;
                replyChanged = true;
                if (JoinCgiReplyLines(http.body, replyText)) {
                    replied = 1;
                    repliedChanged = true;
                }
            }
            if (platform::TraceEnabled())
                platform::Trace("cgi: HTTP status " + std::to_string(http.status) + ", replied " +
                                std::to_string(http.body.size()) + " bytes");
            stepsUpTo(3);   // status handled
            stepsUpTo(4);   // closing
        }
    }

    // Outputs and completion together: an abandoned worker writes and posts nothing.
    platform::CommitOutputs([&] {
        if (replyChanged && job->pReply)
            *job->pReply = std::move(replyText);
        if (repliedChanged)
            job->bReplied = replied;
        job->dwResult = CgiResultCode(end, detail);
        job->end = end;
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
