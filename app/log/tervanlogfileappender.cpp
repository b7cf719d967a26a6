// tervanlogfileappender.cpp - appending to Tervan.log and following its rotation.
#include "tervanlogfileappender.h"

#include "tervanlogfile.h"

void TervanLogFileAppender::NoticeRotation()
{
    FILE* stream = m_stream.load();
    if (stream && LogFileWasRemoved(stream, m_name))
        Close(); // deleted or moved away: the log goes on in the file of its name
}

bool TervanLogFileAppender::Append(const char* bytes, unsigned length)
{
    FILE* stream = m_stream.load();
    if (!stream) {
        stream = OpenLogFileForAppend(m_name);
        if (!stream)
            return false; // tried again with the next bytes
        m_stream.store(stream);
    }
    bool written = std::fwrite(bytes, 1, length, stream) == length && std::fflush(stream) == 0;
    if (!written)
        Close(); // a full disk or a lost file: the next bytes open it again
    return written;
}

void TervanLogFileAppender::Close()
{
    FILE* stream = m_stream.exchange(nullptr);
    if (stream)
        std::fclose(stream);
}
