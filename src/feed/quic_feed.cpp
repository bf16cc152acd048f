// The QUIC feed: authentication, the record receiver and the reconnect loop.

#include <array>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <simdjson.h>

#include "connlog/connection_log.hpp"
#include "feed/quic_feed.hpp"
#include "recording/recorder.hpp"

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

asio::awaitable<QuicError> attempt(std::string quic_url, std::string api_key, AppHandle app, QuicTimings timings,
                                   std::uint64_t number) {
    auto target = parse_quic_url(quic_url);
    if (auto* error = std::get_if<QuicError>(&target)) co_return *error;
    auto connected =
        co_await quic_connect(std::get<QuicTarget>(std::move(target)), timings.idle_timeout, timings.progress_timeout);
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
    set_connected(app, true);
    log_attempt_open("quic", number);
    record_connect("quic");
    // The control stream stays open and idle until the connection goes.
    co_return co_await quic_receive_records(*connection, app);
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

}  // namespace

asio::awaitable<QuicError> quic_receive_records(QuicConnection& connection, AppHandle app) {
    DropReport drops("quic");
    for (;;) {
        auto accepted = co_await quic_accept_uni_stream(connection);
        if (auto* error = std::get_if<QuicError>(&accepted)) {
            drops.flush();
            co_return QuicError{"QUIC uni stream error: " + error->message, error->kind};
        }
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
            drops.dropped(unfinished_record(record.state()));
            continue;
        }
        const auto arrived = std::chrono::steady_clock::now();
        bool read_ok = false;
        if (!simdjson::validate_utf8(payload.data(), payload.size())) {
            drops.dropped("record is not UTF-8");
        } else {
            std::string reason;
            read_ok = apply_ws_message(app, payload, connection_log_on() ? &reason : nullptr);
            if (!read_ok) drops.dropped(reason);
        }
        record_message("quic", payload, read_ok, false, arrived);
    }
}

asio::awaitable<QuicError> quic_connect_and_consume(std::string quic_url, std::string api_key, AppHandle app,
                                                    QuicTimings timings, std::uint64_t attempt_number) {
    // The runtime is multi-threaded; the connection is driven from one strand.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    try {
        co_return co_await asio::co_spawn(
            strand, attempt(std::move(quic_url), std::move(api_key), std::move(app), timings, attempt_number),
            asio::use_awaitable);
    } catch (const std::exception& e) {
        co_return QuicError{e.what()};
    }
}

asio::awaitable<void> quic_consumer_loop(std::string quic_url, std::string api_key, AppHandle app,
                                         QuicTimings timings) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    const std::vector<std::string> secrets{api_key};
    for (std::uint64_t attempt = 1;; ++attempt) {
        set_connected(app, false);
        log_attempt_start("quic", attempt, log_safe(quic_url, secrets));
        QuicError ended = co_await quic_connect_and_consume(quic_url, api_key, app, timings, attempt);
        record_disconnect("quic");
        // The log says why, and so does the line the program writes when it quits while not connected.
        const bool was_open = [&] {
            std::lock_guard lock(app->mutex);
            return app->app.connected;
        }();
        // The message may hold the server's text (an auth reply of up to 4096 bytes).
        log_attempt_end("quic", attempt, was_open, {ended.kind, log_safe(ended.message, secrets, SERVER_TEXT_LIMIT)});
        set_connected(app, false);
        log_reconnect("quic", timings.retry_delay);
        pause.expires_after(timings.retry_delay);
        boost::system::error_code ec;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

}  // namespace tw
