// The QUIC feed: authentication, the record receiver and the reconnect loop.

#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include <simdjson.h>

#include "connlog/connection_log.hpp"
#include "feed/attempt.hpp"
#include "feed/quic_feed.hpp"

namespace tw {
namespace {

namespace asio = boost::asio;

// A reply that is a JSON object saying no in its own words: a member "ok" that is false, or a member
// "status" whose text is not "ok". Such a reply may still hold the four characters "ok" (as the name of
// the member that refuses), which alone would accept it.
bool refuses_in_json(std::string_view reply) {
    simdjson::dom::parser parser;
    simdjson::dom::object object;
    if (parser.parse(reply.data(), reply.size()).get_object().get(object) != simdjson::SUCCESS) return false;
    for (const auto member : object) {
        if (member.key == "ok" && member.value.is_bool() && !member.value.get_bool().value_unsafe()) return true;
        if (member.key == "status" && member.value.is_string() && member.value.get_string().value_unsafe() != "ok")
            return true;
    }
    return false;
}

}  // namespace

asio::awaitable<QuicResult<std::string>> quic_read_line(QuicStream stream) {
    std::string line;
    line.reserve(256);
    for (;;) {
        char byte = 0;
        if (auto error = co_await quic_read_exact(stream, std::span<char>(&byte, 1)))
            co_return QuicError{"read_line failed: " + error->message, error->kind};
        if (byte == '\n') break;
        line += byte;
        if (line.size() > QUIC_REPLY_LIMIT) co_return QuicError{"Response too large", FailureKind::ProtocolError};
    }
    if (auto error = utf8_error(line)) co_return QuicError{*error, FailureKind::ProtocolError};
    co_return line;
}

namespace {

// Why a record that did not arrive whole is dropped, for the connection log.
std::string_view unfinished_record(QuicRecordReader::State state) {
    switch (state) {
        case QuicRecordReader::State::Length: return "record stream ended inside its length";
        case QuicRecordReader::State::Payload: return "record stream ended inside its payload";
        case QuicRecordReader::State::Oversized: return "record longer than the limit";
        case QuicRecordReader::State::Complete: break;
    }
    return "";
}

// Applies one record per accepted stream, in stream order, until accepting fails.
asio::awaitable<QuicError> receive_records(QuicConnection& connection, FeedAttempts& feed) {
    for (;;) {
        auto accepted = co_await quic_accept_uni_stream(connection);
        if (auto* error = std::get_if<QuicError>(&accepted))
            co_return QuicError{"QUIC uni stream error: " + error->message, error->kind};
        QuicStream stream = std::get<QuicStream>(accepted);
        // A bad record costs only its own stream.
        QuicRecordReader record;
        while (!record.done()) {
            auto got = co_await quic_read_some(stream, record.space());
            if (std::holds_alternative<QuicError>(got)) break;
            record.commit(std::get<std::size_t>(got));
        }
        // Anything after the record is never read.
        quic_release_stream(stream);
        const std::string& payload = record.payload();
        if (record.state() != QuicRecordReader::State::Complete) {
            feed.drops().dropped(unfinished_record(record.state()));
            continue;
        }
        const auto arrived = std::chrono::steady_clock::now();
        bool read_ok = false;
        if (!simdjson::validate_utf8(payload.data(), payload.size())) {
            feed.drops().dropped("record is not UTF-8");
        } else {
            std::string reason;
            read_ok = apply_ws_message(feed.app(), payload, connection_log_on() ? &reason : nullptr);
            if (!read_ok) feed.drops().dropped(reason);
        }
        feed.received(payload, read_ok, false, arrived);
    }
}

// One attempt of the loop, its failure in the log's words.
asio::awaitable<Failure> logged_attempt(std::string quic_url, std::string api_key, FeedAttempts& feed) {
    const QuicError ended = co_await quic_connect_and_consume(std::move(quic_url), std::move(api_key), feed);
    // The message may hold the server's text (an auth reply of up to 4096 bytes).
    co_return Failure{ended.kind, feed.safe(ended.message)};
}

}  // namespace

asio::awaitable<QuicError> quic_connect_and_consume(std::string quic_url, std::string api_key, FeedAttempts& feed) {
    auto target = parse_quic_url(quic_url);
    if (auto* error = std::get_if<QuicError>(&target)) co_return *error;
    auto connected = co_await quic_connect(std::get<QuicTarget>(std::move(target)), feed.timings().quic_idle_timeout,
                                           feed.timings().idle_limit);
    if (auto* error = std::get_if<QuicError>(&connected)) co_return *error;
    QuicConnectionPtr connection = std::get<QuicConnectionPtr>(std::move(connected));

    auto opened = co_await quic_open_bidi_stream(*connection);
    if (auto* error = std::get_if<QuicError>(&opened)) co_return *error;
    QuicStream control = std::get<QuicStream>(opened);
    if (auto error = co_await quic_write_all(control, quic_auth_request(api_key))) co_return *error;
    auto reply = co_await quic_read_line(control);
    if (auto* error = std::get_if<QuicError>(&reply)) co_return *error;
    const std::string& line = std::get<std::string>(reply);
    if (line.find("\"ok\"") == std::string::npos || refuses_in_json(line))
        co_return QuicError{"QUIC auth failed: " + line, FailureKind::AuthRefused};
    feed.opened();
    // The control stream stays open and idle until the connection goes.
    co_return co_await receive_records(*connection, feed);
}

asio::awaitable<void> quic_consumer_loop(std::string quic_url, std::string api_key, AppHandle app,
                                         FeedTimings timings) {
    FeedAttempts feed(Transport::Quic, std::move(app), timings, {api_key});
    const auto make_attempt = [&] { return logged_attempt(quic_url, api_key, feed); };
    co_await run_attempts(feed, feed.shown(quic_url), make_attempt);
}

}  // namespace tw
