// test_httprequest.cpp - which request heads the status server takes, in one piece and byte by byte.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tervanhttprequest.h"

namespace {

using State = TervanHttpRequest::State;

struct HeadCase {
    const char* name;
    std::string bytes;
    State expected;
    const char* path;
};

const HeadCase HeadCases[] = {
    {"plain GET", "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", State::Get, "/metrics"},
    {"HTTP/1.0 without headers", "GET / HTTP/1.0\r\n\r\n", State::Get, "/"},
    {"bare line feeds", "GET /status HTTP/1.1\nHost: x\n\n", State::Get, "/status"},
    {"query is cut off", "GET /status?x=1 HTTP/1.1\r\n\r\n", State::Get, "/status"},
    {"bytes after the head are left alone", "GET / HTTP/1.1\r\n\r\nGET /x HTTP/1.1\r\n", State::Get, "/"},
    {"head not finished", "GET / HTTP/1.1\r\nHost: x\r\n", State::Incomplete, ""},
    {"nothing yet", "", State::Incomplete, ""},
    {"POST", "POST /metrics HTTP/1.1\r\n\r\n", State::NotGet, ""},
    {"lower-case method", "get / HTTP/1.1\r\n\r\n", State::NotGet, ""},
    {"method with a bad character", "G(T / HTTP/1.1\r\n\r\n", State::BadRequest, ""},
    {"second Host", "GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", State::BadRequest, ""},
    {"no version", "GET /\r\n\r\n", State::BadRequest, ""},
    {"unknown version", "GET / HTTP/2.0\r\n\r\n", State::BadRequest, ""},
    {"absolute target", "GET http://x/ HTTP/1.1\r\n\r\n", State::Get, "/"},
    {"absolute target with port and query", "GET HTTP://127.0.0.1:9/metrics?a HTTP/1.1\r\n\r\n", State::Get, "/metrics"},
    {"absolute target without a path", "GET http://x HTTP/1.1\r\n\r\n", State::Get, "/"},
    {"absolute target without a host", "GET http:///x HTTP/1.1\r\n\r\n", State::BadRequest, ""},
    {"absolute target with user info", "GET http://u@x/ HTTP/1.1\r\n\r\n", State::BadRequest, ""},
    {"other scheme", "GET ftp://x/ HTTP/1.1\r\n\r\n", State::BadRequest, ""},
    {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", State::BadRequest, ""},
    {"blank in header name", "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", State::BadRequest, ""},
    {"control byte", std::string("GET /\x01 HTTP/1.1\r\n\r\n"), State::BadRequest, ""},
    {"binary garbage", std::string("\x16\x03\x01\x02\x00\r\n\r\n", 9), State::BadRequest, ""},
    // Told before any line ends: these would otherwise hold a place until the time limit.
    {"TLS handshake", std::string("\x16\x03\x01\x00\xc8\x01\x00\x00", 8), State::BadRequest, ""},
    {"lines ended by CR alone", "GET / HTTP/1.1\rHost: x\r\r", State::BadRequest, ""},
    {"empty first line", "\r\n\r\n", State::BadRequest, ""},
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const HeadCase& head, std::ostream* out)
{
    *out << head.name;
}

class HeadTable : public testing::TestWithParam<HeadCase> {};

TEST_P(HeadTable, WholeAndByteByByteGiveTheSameAnswer)
{
    const HeadCase& head = GetParam();
    TervanHttpRequest whole;
    EXPECT_EQ(whole.Add(head.bytes.data(), head.bytes.size()), head.expected);
    EXPECT_EQ(whole.GetPath(), head.path);

    TervanHttpRequest pieces;
    for (char byte : head.bytes)
        pieces.Add(&byte, 1);
    EXPECT_EQ(pieces.GetState(), head.expected);
    EXPECT_EQ(pieces.GetPath(), head.path);
}

INSTANTIATE_TEST_SUITE_P(Heads, HeadTable, testing::ValuesIn(HeadCases),
                         [](const testing::TestParamInfo<HeadCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(HttpRequestLimit, HeadOfExactlyTheLimitIsTakenOneByteMoreIsRefused)
{
    const std::string start = "GET / HTTP/1.1\r\nX: ";
    const std::string end = "\r\n\r\n";
    std::string filler(TervanHttpRequest::MaxHeadBytes - start.size() - end.size(), 'a');

    TervanHttpRequest atLimit;
    std::string head = start + filler + end;
    ASSERT_EQ(head.size(), TervanHttpRequest::MaxHeadBytes);
    EXPECT_EQ(atLimit.Add(head.data(), head.size()), State::Get);

    TervanHttpRequest overLimit;
    head = start + filler + "a" + end;
    EXPECT_EQ(overLimit.Add(head.data(), head.size()), State::TooLarge);

    // A head that never ends is refused as soon as it passes the limit, without waiting for more.
    TervanHttpRequest endless;
    std::string chunk(1000, 'b');
    State state = endless.Add(start.data(), start.size());
    for (int i = 0; i < 9 && state == State::Incomplete; ++i)
        state = endless.Add(chunk.data(), chunk.size());
    EXPECT_EQ(state, State::TooLarge);
}

// A request line longer than the head's limit is a target too long (414), not a head too large.
TEST(HttpRequestLimit, RequestLineOverTheLimitIsUriTooLong)
{
    std::string line = "GET /" + std::string(9000, 'a');
    TervanHttpRequest request;
    EXPECT_EQ(request.Add(line.data(), line.size()), State::UriTooLong);
}

TEST(HttpRequestHost, TheHostHeaderIsFoundInAnyCaseWithoutItsBlanks)
{
    TervanHttpRequest request;
    const std::string head = "GET / HTTP/1.1\r\nAccept: */*\r\nhOsT: \t127.0.0.1:4080 \r\n\r\n";
    ASSERT_EQ(request.Add(head.data(), head.size()), State::Get);
    EXPECT_EQ(request.GetHost(), "127.0.0.1:4080");

    TervanHttpRequest without;
    ASSERT_EQ(without.Add("GET / HTTP/1.0\r\n\r\n", 18), State::Get);
    EXPECT_EQ(without.GetHost(), "");

    // An absolute-form target's authority is the host, whatever the header says.
    TervanHttpRequest absolute;
    const std::string proxied = "GET http://127.0.0.1:4080/status HTTP/1.1\r\nHost: elsewhere\r\n\r\n";
    ASSERT_EQ(absolute.Add(proxied.data(), proxied.size()), State::Get);
    EXPECT_EQ(absolute.GetHost(), "127.0.0.1:4080");
}

} // namespace
