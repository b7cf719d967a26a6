// tervanreload.cpp - the reload answer file: its text, its writing by the running Tervan, and the
// waiting of `tervan --reload` for the answer to its request.
#include "tervanreload.h"

#include <cstdio>
#include <cstdlib>

#include "afile.h"
#include "aplatform.h"
#include "astring.h"
#include "tervancommandline.h"

// Carries the outcome of a reload from the running process to a separate command process through a
// small text file. On the running side, Start and Answer fill a TervanReloadAnswer, which Write
// formats and renames into place. On the asking side, RunReloadCommand reads the file before it
// sends the request, then polls until the same process shows a higher number. FormatReloadAnswer
// and ParseReloadAnswer must change together, since the parser refuses a key it does not know.
const char* const ReloadAnswerFileName = "Tervan.reload";

namespace {

const char* const TemporaryAnswerFileName = "Tervan.reload.new";
const unsigned AnswerPollMilliseconds = 20;
// Far more than any answer: a reader never takes a huge file for one.
const long LargestAnswerSize = 4096;

// These words are the file format: ParseOutcome compares against them, so a changed word makes the
// file of a Tervan already running unreadable to a newer command.
const char* OutcomeName(TervanReloadAnswer::Outcome outcome)
{
    switch (outcome) {
    case TervanReloadAnswer::Applied:
        return "applied";
    case TervanReloadAnswer::Unchanged:
        return "unchanged";
    case TervanReloadAnswer::Refused:
        return "refused";
    case TervanReloadAnswer::Started:
        break;
    }
    return "started";
}

bool ParseOutcome(const std::string& name, TervanReloadAnswer::Outcome& outcome)
{
    // A new outcome has to be listed here too; otherwise its answer is written but never parsed,
    // and the asker waits until its deadline.
    const TervanReloadAnswer::Outcome all[] = {TervanReloadAnswer::Started, TervanReloadAnswer::Applied,
                                               TervanReloadAnswer::Unchanged, TervanReloadAnswer::Refused};
    for (TervanReloadAnswer::Outcome candidate : all) {
        if (name == OutcomeName(candidate)) {
            outcome = candidate;
            return true;
        }
    }
    return false;
}

// A decimal number that fills the whole text.
bool ParseNumber(const std::string& text, unsigned long long& value)
{
    // Nineteen digits stay below the 20-digit maximum of 64 bits, so strtoull cannot overflow. The
    // digit test keeps out the signs and leading blanks that strtoull would accept.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// One line: a reason of several lines would end the answer early.
std::string OneLine(const std::string& text)
{
    // "bad\nport" becomes "bad port"; left as it was, "port" would be read as an unknown key and
    // the whole answer refused.
    std::string line = text;
    for (char& c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return line;
}

bool ReadAnswerFile(TervanReloadAnswer& answer)
{
    FILE* file = aFileOpen(ReloadAnswerFileName, "rb");
    if (!file)
        return false;
    // The extra byte tells a full file from an oversized one: 4096 bytes are accepted, while a
    // longer file yields 4097 and is refused instead of being parsed cut short.
    char buffer[LargestAnswerSize + 1];
    const size_t length = std::fread(buffer, 1, sizeof(buffer), file);
    std::fclose(file);
    if (length > static_cast<size_t>(LargestAnswerSize))
        return false;
    return ParseReloadAnswer(std::string(buffer, length), answer);
}

int ReportAnswer(const TervanReloadAnswer& answer)
{
    switch (answer.outcome) {
    case TervanReloadAnswer::Applied:
        std::printf("Tervan.cfg applied.\n");
        return 0;
    case TervanReloadAnswer::Unchanged:
        std::printf("Tervan.cfg unchanged; the settings stay as they are.\n");
        return 0;
    case TervanReloadAnswer::Refused:
        std::fprintf(stderr, "tervan: Tervan.cfg refused: %s; the settings stay as they were\n", answer.reason.c_str());
        return 1;
    case TervanReloadAnswer::Started:
        // The parser does not tie the outcome to the number, so "started" with a higher number
        // would end up here and counts as a failure.
        break;
    }
    std::fprintf(stderr, "tervan: the answer names no outcome of a reload\n");
    return 1;
}

} // namespace

std::string FormatReloadAnswer(const TervanReloadAnswer& answer)
{
    std::string text = "pid " + std::to_string(answer.pid) + "\nanswer " + std::to_string(answer.number) +
                       "\noutcome " + OutcomeName(answer.outcome) + "\n";
    if (answer.outcome == TervanReloadAnswer::Refused)
        text += "reason " + OneLine(answer.reason) + "\n";
    return text;
}

bool ParseReloadAnswer(const std::string& text, TervanReloadAnswer& answer)
{
    // Filled apart from the caller's answer, which stays untouched unless the whole text is valid.
    TervanReloadAnswer parsed;
    bool havePid = false, haveNumber = false, haveOutcome = false;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos)
            return false; // the last line ends in a line feed: without one the text is cut short
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Split at the first blank only, so "reason bad port" keeps "bad port" as its value. A
        // line without a blank has an empty value, which only "reason" accepts.
        const std::string::size_type blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        unsigned long long number = 0;
        if (key == "pid" && ParseNumber(value, number) && number > 0) {
            parsed.pid = static_cast<long long>(number);
            havePid = true;
        } else if (key == "answer" && ParseNumber(value, number)) {
            parsed.number = number;
            haveNumber = true;
        } else if (key == "outcome" && ParseOutcome(value, parsed.outcome)) {
            haveOutcome = true;
        } else if (key == "reason") {
            parsed.reason = value;
        } else {
            return false;
        }
    }
    // The reason is optional, even for a refusal. A repeated key is no error: the last one counts.
    if (!havePid || !haveNumber || !haveOutcome)
        return false;
    answer = parsed;
    return true;
}

void TervanReloadAnswers::Start()
{
    m_number = 0;
    TervanReloadAnswer answer;
    answer.pid = CurrentProcessId();
    m_started = true;
    Write(answer);
}

bool TervanReloadAnswers::Answer(TervanReloadAnswer::Outcome outcome, const std::string& reason)
{
    TervanReloadAnswer answer;
    answer.pid = CurrentProcessId();
    // Counted even if the write then fails, so the next answer that does get written is still
    // newer than what an asker read before.
    answer.number = ++m_number;
    answer.outcome = outcome;
    answer.reason = reason;
    return Write(answer);
}

void TervanReloadAnswers::Stop()
{
    // Makes a second call, or one without Start, do nothing.
    if (!m_started)
        return;
    m_started = false;
    // A Tervan started since in the same directory owns the file now.
    TervanReloadAnswer answer;
    if (ReadAnswerFile(answer) && answer.pid == CurrentProcessId())
        aFile::Remove(aString(ReloadAnswerFileName));
}

bool TervanReloadAnswers::Write(const TervanReloadAnswer& answer)
{
    const std::string text = FormatReloadAnswer(answer);
    FILE* file = aFileOpen(TemporaryAnswerFileName, "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Buffered bytes may reach the disk only at the close, so a full disk can show up here first;
    // the rename must wait for this result.
    const bool closed = std::fclose(file) == 0;
    if (written && closed && ReplaceWithFile(TemporaryAnswerFileName, ReloadAnswerFileName))
        return true;
    // The previous answer file is still in place; only the unfinished new one goes.
    aFile::Remove(aString(TemporaryAnswerFileName));
    return false;
}

int RunReloadCommand(long long pid)
{
    if (const char* unavailable = ReloadRequestUnavailableReason()) {
        std::fprintf(stderr, "tervan: %s\n", unavailable);
        return TervanUsageExitCode;
    }
    // Only the Tervan that answers here is asked: a signal to some other process would end it.
    TervanReloadAnswer before;
    // Read before the signal goes out: read afterwards, a quick answer could be taken for the old
    // one, and the wait would run out.
    if (!ReadAnswerFile(before)) {
        std::fprintf(stderr,
                     "tervan: no %s here: no Tervan runs in this directory, or it is still starting; nothing was "
                     "sent\n",
                     ReloadAnswerFileName);
        return 1;
    }
    if (before.pid != pid) {
        std::fprintf(stderr, "tervan: the Tervan running here is process %lld, not %lld; nothing was sent\n",
                     before.pid, pid);
        return 1;
    }
    std::string problem;
    if (!SendReloadRequest(pid, problem)) {
        std::fprintf(stderr, "tervan: cannot ask process %lld to reload: %s\n", pid, problem.c_str());
        return 1;
    }
    const long long deadline = aMonotonicMilliseconds() + ReloadAnswerWaitMilliseconds;
    for (;;) {
        TervanReloadAnswer answer;
        // Newer, not exactly one more: a failed write uses up a number, so 3 may be followed by 5.
        // A file that cannot be read just means another try.
        if (ReadAnswerFile(answer) && answer.pid == pid && answer.number > before.number)
            return ReportAnswer(answer);
        // Checked after the read, so the file is looked at once more after the last sleep.
        if (aMonotonicMilliseconds() >= deadline)
            break;
        aSleepMilliseconds(AnswerPollMilliseconds);
    }
    std::fprintf(stderr, "tervan: no answer from process %lld within %lld seconds\n", pid,
                 ReloadAnswerWaitMilliseconds / 1000);
    return 1;
}
