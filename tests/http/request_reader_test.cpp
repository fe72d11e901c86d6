/*
 * Drives the request reader through ScriptedReader, a ByteReader that replays byte pieces and
 * errno values and records each capacity asked for. read_request reads and parses the head, then
 * reads the body by Content-Length. The split functions let a caller receive a head, admit it
 * against a limit chosen afterwards, then read, skip or stream the body into a BodySink. The tests
 * pin the head cap, when the body limit is checked and piece sizes. They also pin which errors are
 * retried or reported as I/O or as timeout, and that reading stops at the current body's end.
 */
#include "http/request_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <variant>
#include <vector>

namespace feruna {
namespace {

// Hands out scripted pieces (each over as many reads as the capacity needs) and errors;
// after the script, end of stream.
class ScriptedReader final : public ByteReader {
 public:
  using Step = std::variant<std::string, int>;
  // Steps are moved into a deque so the front can be popped as each one is used up.
  explicit ScriptedReader(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}

  // A piece longer than capacity is served over several calls, its rest left at the front; an int
  // step is returned once as a SystemError and then dropped. Once the script is empty every call
  // returns 0, which the reader takes as end of stream.
  Result<size_t, SystemError> read_some(char* buffer, size_t capacity) override {
    capacities.push_back(capacity);
    if (steps_.empty()) return size_t{0};
    if (const int* error = std::get_if<int>(&steps_.front())) {
      const int value = *error;
      steps_.pop_front();
      return make_err(SystemError{value});
    }
    std::string& piece = std::get<std::string>(steps_.front());
    const size_t count = std::min(capacity, piece.size());
    std::memcpy(buffer, piece.data(), count);
    piece.erase(0, count);
    if (piece.empty()) steps_.pop_front();
    return count;
  }

  // Counts bytes still in the script so tests can prove how far the reader went; error steps add
  // nothing.
  size_t unread_bytes() const {
    size_t total = 0;
    for (const Step& step : steps_) {
      if (const auto* piece = std::get_if<std::string>(&step)) total += piece->size();
    }
    return total;
  }

  // Every capacity passed to read_some, in call order, including calls made after the script ran
  // out.
  std::vector<size_t> capacities;

 private:
  std::deque<Step> steps_;
};

constexpr uint64_t kLimit = 1000;

Result<HttpRequest, RequestReadError> read_all(std::vector<ScriptedReader::Step> steps,
                                               uint64_t limit = kLimit) {
  ScriptedReader reader(std::move(steps));
  return read_request(reader, limit);
}

// A complete request whose 5-byte body ends exactly at the end of the string, reused for splits
// and cuts.
const std::string kPost = "POST /api/v1/decks/x/upload HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";

TEST(RequestReader, EverySplitOfTheRequestGivesTheSameRequest) {
  // split reaches kPost.size(), where the second piece is only NEXT; NEXT never reaches the body,
  // which is read only up to its declared length.
  for (size_t split = 1; split <= kPost.size(); ++split) {
    const auto request = read_all({kPost.substr(0, split), kPost.substr(split) + "NEXT"});
    ASSERT_TRUE(request.ok()) << split << ": " << request.error().message();
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->target, "/api/v1/decks/x/upload");
    EXPECT_EQ(request->body, "hello") << split;
  }
  std::vector<ScriptedReader::Step> bytes;
  // One step per byte makes every read return a single byte.
  for (const char c : kPost) bytes.emplace_back(std::string(1, c));
  const auto one_by_one = read_all(bytes);
  ASSERT_TRUE(one_by_one.ok());
  EXPECT_EQ(one_by_one->body, "hello");
}

TEST(RequestReader, EveryTruncationFailsAtTheRightPlace) {
  // head_end is the offset just past CR LF CR LF. Cuts before it end in a bad request, cuts inside
  // the body in an I/O error. cut stays below kPost.size(), the only complete length.
  const size_t head_end = kPost.find("\r\n\r\n") + 4;
  for (size_t cut = 0; cut < kPost.size(); ++cut) {
    const auto request = read_all({kPost.substr(0, cut)});
    ASSERT_FALSE(request.ok()) << cut;
    if (cut < head_end) {
      EXPECT_EQ(request.error(), RequestReadError::bad_request("connection closed before headers"));
    } else {
      EXPECT_EQ(request.error(), RequestReadError::io("connection closed inside the HTTP body"));
    }
  }
}

TEST(RequestReader, BytesAfterTheBodyOrWithoutContentLengthAreNeverKeptOrRead) {
  // Only the 5 bytes of later remain, so the whole first step was read, yet the pipelined GET
  // after the body is dropped instead of kept.
  ScriptedReader pipelined({kPost + "GET / HTTP/1.1\r\n\r\n", std::string("later")});
  const auto first = read_request(pipelined, kLimit);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->body, "hello");
  EXPECT_EQ(pipelined.unread_bytes(), 5u);

  // Without Content-Length the body is empty: stray, which came with the head, is dropped and more
  // is never read.
  ScriptedReader no_length({std::string("GET / HTTP/1.1\r\nHost: a\r\n\r\nstray"), "more"});
  const auto request = read_request(no_length, kLimit);
  ASSERT_TRUE(request.ok());
  EXPECT_TRUE(request->body.empty());
  EXPECT_EQ(no_length.unread_bytes(), 4u);
}

TEST(RequestReader, HeadIsCappedAt65536BytesCheckedBeforeTheTerminatorSearch) {
  // Pads an x-pad header so the head, terminator included, is exactly total bytes; 65536 is
  // accepted and 65537 refused.
  const auto head_of = [](size_t total) {
    // A request head of exactly `total` bytes including its CR LF CR LF.
    const std::string start = "GET / HTTP/1.1\r\nx-pad: ";
    return start + std::string(total - start.size() - 4, 'a') + "\r\n\r\n";
  };
  EXPECT_TRUE(read_all({head_of(65536)}).ok());
  const auto over = read_all({head_of(65537)});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), RequestReadError::too_large("HTTP headers are too large"));

  // The terminator arrives in the read that crosses the cap: refused.
  const std::string almost = head_of(65537);
  // The first 65533 bytes hold no terminator; the second read completes it but takes the total
  // past 65536, and the size check wins.
  const auto crossing = read_all({almost.substr(0, 65533), almost.substr(65533)});
  ASSERT_FALSE(crossing.ok());
  EXPECT_EQ(crossing.error().kind(), RequestReadError::Kind::TooLarge);

  // A head that never ends is refused at the cap instead of reading on.
  const auto endless = read_all({"GET / HTTP/1.1\r\n" + std::string(70000, 'h')});
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error(), RequestReadError::too_large("HTTP headers are too large"));
}

TEST(RequestReader, BodyLimitIsCheckedBeforeAnyBodyByteIsRead) {
  const auto post = [](uint64_t length) {
    return "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  ScriptedReader at_limit({post(kLimit), std::string(kLimit, 'b')});
  const auto accepted = read_request(at_limit, kLimit);
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(accepted->body, std::string(kLimit, 'b'));

  ScriptedReader over_limit({post(kLimit + 1), std::string(kLimit + 1, 'b')});
  const auto refused = read_request(over_limit, kLimit);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), RequestReadError::too_large("HTTP body is too large"));
  // All kLimit + 1 body bytes remain unread: the declared length alone is refused from the head.
  EXPECT_EQ(over_limit.unread_bytes(), kLimit + 1);
}

TEST(RequestReader, BodyIsReadInPiecesOfAtMostTheBodyPieceSize) {
  // The body spans more than two pieces, and 100 of its bytes arrive in the same read as the head.
  const uint64_t length = 2 * kBodyReadPieceBytes + 10000;
  const std::string head =
      "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  ScriptedReader reader({head + std::string(100, 'a'), std::string(length - 100, 'b')});
  const auto request = read_request(reader, 1 << 30);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->body, std::string(100, 'a') + std::string(length - 100, 'b'));
  // The loop covers every read, head reads included, so none asks for more than
  // kBodyReadPieceBytes.
  for (const size_t capacity : reader.capacities) EXPECT_LE(capacity, kBodyReadPieceBytes);
}

TEST(RequestReader, ReadErrorsEndTheHeadButInterruptedBodyReadsAreRetried) {
  // EIO while reading the head ends the request as an I/O error with the strerror text.
  const auto head_error = read_all({std::string("GET / HT"), EIO});
  ASSERT_FALSE(head_error.ok());
  EXPECT_EQ(head_error.error(), RequestReadError::io(std::strerror(EIO)));

  // EINTR during the head is not retried: it fails with kind Io although a whole head follows.
  const auto head_interrupted = read_all({EINTR, std::string("GET / HTTP/1.1\r\n\r\n")});
  ASSERT_FALSE(head_interrupted.ok());
  EXPECT_EQ(head_interrupted.error().kind(), RequestReadError::Kind::Io);

  // During the body EINTR is retried and the remaining llo is read, while EAGAIN is reported as
  // timed out reading request.
  const auto body_interrupted =
      read_all({kPost.substr(0, kPost.size() - 3), EINTR, std::string("llo")});
  ASSERT_TRUE(body_interrupted.ok());
  EXPECT_EQ(body_interrupted->body, "hello");

  const auto body_timeout = read_all({kPost.substr(0, kPost.size() - 3), EAGAIN});
  ASSERT_FALSE(body_timeout.ok());
  EXPECT_EQ(body_timeout.error(), RequestReadError::io("timed out reading request"));
}

TEST(RequestReader, TheHeadIsReadWithoutTheBodyWhichIsReservedOnlyWhenAsked) {
  ScriptedReader reader(
      {"POST /x HTTP/1.1\r\nContent-Length: 9000\r\n\r\nearly", std::string(8995, 'b') + "NEXT"});
  // The 1 MiB limit admits 9000; the reader stops after the read holding the head end, so early is
  // the five body bytes that came with it.
  auto head = read_request_head(reader, 1 << 20);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->body_length, 9000u);
  EXPECT_EQ(head->early_body, "early");
  EXPECT_EQ(head->request.body, "");
  EXPECT_EQ(reader.unread_bytes(), 8995u + 4);  // nothing of the body was read yet
  // read_request_body takes the head by value, starts from early_body and reads the remaining 8995
  // bytes, leaving NEXT unread.
  const auto request = read_request_body(reader, std::move(head).value());
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->body, "early" + std::string(8995, 'b'));
  EXPECT_EQ(request->body.capacity(), 9000u);  // one allocation of the exact length
  EXPECT_EQ(reader.unread_bytes(), 4u);

  // A pipelined second request that came with the head is dropped.
  ScriptedReader pipelined({std::string("POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nabGET /")});
  // The limit 100 admits 2, so early_body is cut to ab and the following GET bytes are discarded.
  const auto short_head = read_request_head(pipelined, 100);
  ASSERT_TRUE(short_head.ok());
  EXPECT_EQ(short_head->early_body, "ab");
}

TEST(RequestReader, ASkippedBodyIsReadToItsEndButNotKept) {
  ScriptedReader reader(
      {"POST /x HTTP/1.1\r\nContent-Length: 9000\r\n\r\nearly", std::string(8995, 'b') + "NEXT"});
  auto head = read_request_head(reader, 1 << 20);
  ASSERT_TRUE(head.ok());
  // skip_request_body reads the remaining body bytes and drops them, so the next read would start
  // at NEXT.
  const auto request = skip_request_body(reader, std::move(head).value());
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->target, "/x");
  EXPECT_EQ(request->body, "");
  EXPECT_EQ(reader.unread_bytes(), 4u);

  // Ten bytes are declared but five arrive before end of stream; skipping reports this as reading
  // does.
  ScriptedReader short_body({std::string("POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345")});
  auto cut = read_request_head(short_body, 100);
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(skip_request_body(short_body, std::move(cut).value()).error(),
            RequestReadError::io("connection closed inside the HTTP body"));
}

// Keeps what it is handed, and the size of each piece.
struct CollectingSink final : BodySink {
  // Records each piece's size to show how the stream was split.
  void take(std::string_view bytes) override {
    body += bytes;
    pieces.push_back(bytes.size());
  }
  std::string body;
  std::vector<size_t> pieces;
};

TEST(RequestReader, AStreamedBodyReachesTheSinkInOrderInPiecesButNotTheRequest) {
  const std::string rest = std::string(kBodyReadPieceBytes + 7, 'b') + "NEXT";
  // 5 early bytes, one full piece and 7 more: the early bytes reach the sink first as their own
  // piece, then the rest in pieces of at most kBodyReadPieceBytes.
  const uint64_t length = 5 + kBodyReadPieceBytes + 7;
  ScriptedReader reader(
      {"POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\nearly", rest});
  auto head = read_request_head(reader, 1 << 21);
  ASSERT_TRUE(head.ok());
  CollectingSink sink;
  const auto request = stream_request_body(reader, std::move(head).value(), sink);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->body, "");
  EXPECT_EQ(sink.body, "early" + rest.substr(0, rest.size() - 4));
  EXPECT_EQ(sink.pieces, (std::vector<size_t>{5, kBodyReadPieceBytes, 7}));
  EXPECT_EQ(reader.unread_bytes(), 4u);

  ScriptedReader cut_short(
      {std::string("POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345"), ETIMEDOUT});
  auto cut = read_request_head(cut_short, 100);
  ASSERT_TRUE(cut.ok());
  CollectingSink partial;
  EXPECT_EQ(stream_request_body(cut_short, std::move(cut).value(), partial).error(),
            RequestReadError::timeout("timed out reading HTTP body"));
  // Bytes handed to the sink before the failure stay with it; ETIMEDOUT in the body is a timeout,
  // unlike EAGAIN.
  EXPECT_EQ(partial.body, "12345");
}

TEST(RequestReader, APassedDeadlineIsATimeoutInHeadOrBodyButAReadTimeoutStaysIo) {
  // ETIMEDOUT before any byte and after a partial head both give the head timeout.
  for (const auto& steps : std::vector<std::vector<ScriptedReader::Step>>{
           {ETIMEDOUT}, {std::string("GET / HTTP/1.1\r\nHost: x"), ETIMEDOUT}}) {
    const auto request = read_all(steps);
    ASSERT_FALSE(request.ok());
    EXPECT_EQ(request.error(), RequestReadError::timeout("timed out reading HTTP headers"));
  }
  const auto body = read_all({kPost.substr(0, kPost.size() - 3), ETIMEDOUT});
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error(), RequestReadError::timeout("timed out reading HTTP body"));
  // EAGAIN stays an I/O error, so only ETIMEDOUT counts as a passed deadline.
  const auto read_timeout = read_all({kPost.substr(0, kPost.size() - 3), EAGAIN});
  ASSERT_FALSE(read_timeout.ok());
  EXPECT_EQ(read_timeout.error().kind(), RequestReadError::Kind::Io);
}

TEST(RequestReader, AReceivedHeadIsJudgedByTheLimitChosenAfterParsingIt) {
  // Each call builds a fresh reader, so every check receives the head anew.
  const auto received = [] {
    ScriptedReader reader({std::string("POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcdGET")});
    return receive_request_head(reader);
  };
  ASSERT_TRUE(received().ok());
  EXPECT_EQ(received()->request.target, "/x");
  // after_head keeps every byte read past the head, even the start of a next request; only
  // admission trims it to the body length.
  EXPECT_EQ(received()->after_head, "abcdGET");
  const auto admitted = admit_request_head(received().value(), 4);
  ASSERT_TRUE(admitted.ok());
  EXPECT_EQ(admitted->body_length, 4u);
  EXPECT_EQ(admitted->early_body, "abcd");
  // The same head with limit 3 is refused, so the limit is applied when admitting, not when
  // receiving.
  const auto refused = admit_request_head(received().value(), 3);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), RequestReadError::too_large("HTTP body is too large"));
}

TEST(RequestReader, HeadErrorsComeFromTheHeadParser) {
  // The terminator is found, then the head goes to parse_request_head, whose message comes back
  // unchanged.
  const auto request = read_all({std::string("GET /\r\n\r\n")});
  ASSERT_FALSE(request.ok());
  EXPECT_EQ(request.error(), RequestReadError::bad_request("missing HTTP version"));
}

// I/O errors answer 400 like bad requests, too-large ones 413 and timeouts 408, each with its
// message as the text body.
TEST(RequestReadError, AnswersAreTextResponses) {
  EXPECT_EQ(read_error_response(RequestReadError::bad_request("invalid HTTP header")),
            text_response(ResponseStatus::BadRequest, "invalid HTTP header"));
  EXPECT_EQ(read_error_response(RequestReadError::io("timed out reading request")),
            text_response(ResponseStatus::BadRequest, "timed out reading request"));
  EXPECT_EQ(read_error_response(RequestReadError::too_large("HTTP body is too large")),
            text_response(ResponseStatus::PayloadTooLarge, "HTTP body is too large"));
  EXPECT_EQ(read_error_response(RequestReadError::timeout("timed out reading HTTP headers")),
            text_response(ResponseStatus::RequestTimeout, "timed out reading HTTP headers"));
}

}  // namespace
}  // namespace feruna
