// The QUIC transport of the feed: ngtcp2 with its GnuTLS crypto helper, driven
// from Asio. There is no background task: whichever operation waits drives the
// connection (reads datagrams, handles timers, writes packets) until what it
// waits for is there, so one connection never needs more than its one strand.
//
// A connection is made in four steps (quic_connect): the UDP endpoint, the TLS
// session (quic_tls.cpp), the ngtcp2 connection with the one static table of
// callbacks, and the handshake with its application-protocol check.

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "base/safe_text.hpp"
#include "feed/cloexec_socket.hpp"
#include "feed/quic_tls.hpp"
#include "feed/quic_transport.hpp"

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreads Asio's coroutine frame allocator (aligned_alloc paired with
// its own aligned delete) as a mismatched pair once the frame is inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tw {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

// Credit goes back only as the application reads, so what a server can make
// us hold is every open record stream's window full of unread bytes:
// PEER_STREAM_LIMIT x UNI_STREAM_WINDOW, 12.5 MiB. A record larger than its
// window streams through it as it is read. The connection window is larger
// than that sum even less the quarter of it that ngtcp2 may read before it
// advertises more, so the stream being read always has connection credit left
// however full the others are: no stream waits on the connection window.
constexpr std::uint64_t PEER_STREAM_LIMIT = 100;
constexpr std::uint64_t UNI_STREAM_WINDOW = std::uint64_t{128} * 1024;
constexpr std::uint64_t BIDI_STREAM_WINDOW = std::uint64_t{256} * 1024;
constexpr std::uint64_t CONNECTION_WINDOW = std::uint64_t{24} * 1024 * 1024;
static_assert(CONNECTION_WINDOW / 4 * 3 > (PEER_STREAM_LIMIT + 1) * UNI_STREAM_WINDOW + BIDI_STREAM_WINDOW);
constexpr int UDP_RECEIVE_BUFFER = 4 * 1024 * 1024;
constexpr int DATAGRAMS_PER_POLL = 64;
constexpr std::uint64_t POLL_INTERVAL_NS = 1000000;  // well inside the peer's 25 ms acknowledgement delay

std::uint64_t now_ts() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool is_server_uni(std::int64_t id) { return (id & 0x3) == 0x3; }

struct StreamIn {
    std::string data;  // received and not yet read
    std::size_t pos = 0;
    bool fin = false;
    bool closed = false;  // the library has closed the stream
    bool opened = false;  // stream_open was called: its slot is ours to give back
    bool released = false;
    std::optional<std::uint64_t> reset_code;

    std::size_t available() const { return data.size() - pos; }
};

struct StreamOut {
    std::deque<std::string> chunks;  // kept until the connection ends: ngtcp2 retransmits from them
    std::size_t chunk = 0;
    std::size_t offset = 0;
    bool blocked = false;
    std::optional<QuicError> error;

    bool done() const { return chunk == chunks.size(); }
};

}  // namespace

struct QuicConnection {
    explicit QuicConnection(const asio::any_io_executor& executor) : socket(executor), timer(executor) {
        ngtcp2_ccerr_default(&close_error);
        ngtcp2_ccerr_set_application_error(&close_error, 0, nullptr, 0);
    }
    QuicConnection(const QuicConnection&) = delete;
    QuicConnection& operator=(const QuicConnection&) = delete;
    ~QuicConnection();

    udp::socket socket;
    asio::steady_timer timer;
    sockaddr_storage local_addr{};
    socklen_t local_len = 0;
    sockaddr_storage remote_addr{};
    socklen_t remote_len = 0;

    QuicTlsSession tls;  // outlives conn: the destructor deletes conn first
    ngtcp2_conn* conn = nullptr;
    ngtcp2_crypto_conn_ref conn_ref{};

    std::optional<QuicError> failure;  // set once; the connection is over
    bool send_close = true;            // false once the peer closed or we timed out: no closing packet is owed
    ngtcp2_ccerr close_error{};
    bool stateless_reset = false;

    std::unordered_map<std::int64_t, StreamIn> streams;
    std::unordered_map<std::int64_t, StreamOut> out;
    std::int64_t next_uni = 3;      // server-initiated unidirectional: 3, 7, 11, ...
    std::int64_t highest_uni = -1;  // the latest one the server has opened (which opens every earlier one)
    std::uint64_t last_poll = 0;

    // An operation waiting for the peer fails the connection when this time
    // (steady nanoseconds) passes without progress; 0 when nothing is awaited.
    // The same limit bounds the silence of the whole connection: with
    // keep-alives every third of it, a server that is there answers sooner.
    std::uint64_t idle_limit = 0;
    std::uint64_t progress_deadline = 0;
    std::uint64_t last_received = 0;

    std::vector<std::uint8_t> rx = std::vector<std::uint8_t>(65536);
    std::vector<std::uint8_t> tx = std::vector<std::uint8_t>(65536);

    void fail(std::string message, FailureKind kind = FailureKind::Network) {
        if (!failure) failure = QuicError{std::move(message), kind};
    }

    // The entry for a stream the library reports, or nullptr for one we have
    // already taken, read and forgotten.
    StreamIn* stream_for(std::int64_t id) {
        if (auto it = streams.find(id); it != streams.end()) return &it->second;
        // Bidirectional streams the server opens are never read: their data
        // is dropped (each is held to its small window).
        if ((id & 0x3) == 0x1 || (is_server_uni(id) && id < next_uni)) return nullptr;
        if (is_server_uni(id)) highest_uni = std::max(highest_uni, id);
        return &streams[id];
    }

    // Called once per stream, when we have released it and the peer is done
    // with it (finished or reset). The library raises no stream limit by
    // itself for streams it reported open, so each such stream's slot is given
    // back here; the entry goes, and later news of the stream is ignored.
    void forget(std::unordered_map<std::int64_t, StreamIn>::iterator it) {
        if (is_server_uni(it->first) && it->second.opened && conn != nullptr)
            ngtcp2_conn_extend_max_streams_uni(conn, 1);
        streams.erase(it);
    }
};

namespace {

QuicConnection* self(void* user_data) { return static_cast<QuicConnection*>(user_data); }

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return self(ref->user_data)->conn; }

void rand_cb(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
    (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, length);
}

int get_new_connection_id_cb(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void*) {
    if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen) != 0 ||
        gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0)
        return NGTCP2_ERR_CALLBACK_FAILURE;
    cid->datalen = cidlen;
    return 0;
}

// Bytes kept here get their credit back only as they are read (consume);
// bytes dropped here count as read at once.
int recv_stream_data_cb(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t stream_id, std::uint64_t,
                        const std::uint8_t* data, std::size_t datalen, void* user_data, void*) {
    StreamIn* s = self(user_data)->stream_for(stream_id);
    if (s == nullptr || s->released || s->reset_code) {
        ngtcp2_conn_extend_max_offset(conn, datalen);
        return 0;
    }
    s->data.append(reinterpret_cast<const char*>(data), datalen);
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->fin = true;
    return 0;
}

int stream_open_cb(ngtcp2_conn*, std::int64_t stream_id, void* user_data) {
    if (StreamIn* s = self(user_data)->stream_for(stream_id)) s->opened = true;
    return 0;
}

// A stream whose very first frame is a reset is never closed by ngtcp2 1.11
// (it keeps a small record of it until the connection ends), so a reset counts
// as the end of the stream here, as a close does.
int stream_reset_cb(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, std::uint64_t app_error_code, void* user_data,
                    void*) {
    QuicConnection& c = *self(user_data);
    StreamIn* s = c.stream_for(stream_id);
    if (s == nullptr) return 0;
    if (s->released) {
        c.forget(c.streams.find(stream_id));
        return 0;
    }
    s->reset_code = app_error_code;
    ngtcp2_conn_extend_max_offset(c.conn, s->available());
    std::string().swap(s->data);
    s->pos = 0;
    return 0;
}

// The stream's slot is given back to the server only once the stream has
// ended and we have read it, so at most PEER_STREAM_LIMIT streams are ever
// buffered.
int stream_close_cb(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id, std::uint64_t app_error_code,
                    void* user_data, void*) {
    QuicConnection& c = *self(user_data);
    auto it = c.streams.find(stream_id);
    if (it == c.streams.end()) {
        if (!is_server_uni(stream_id) || stream_id < c.next_uni) return 0;
        it = c.streams.try_emplace(stream_id).first;
        c.highest_uni = std::max(c.highest_uni, stream_id);
    }
    StreamIn& s = it->second;
    if (s.released) {
        c.forget(it);
        return 0;
    }
    s.closed = true;
    if (!s.fin && !s.reset_code && (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)) s.reset_code = app_error_code;
    return 0;
}

int recv_stateless_reset_cb(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user_data) {
    self(user_data)->stateless_reset = true;
    return 0;
}

std::string peer_close_text(QuicConnection& c) {
    if (c.stateless_reset) return "connection reset by peer";
    const ngtcp2_ccerr* e = ngtcp2_conn_get_ccerr(c.conn);
    std::string text;
    if (e->type == NGTCP2_CCERR_TYPE_APPLICATION) {
        text = "closed by peer: application error " + std::to_string(e->error_code);
    } else if (e->type == NGTCP2_CCERR_TYPE_TRANSPORT &&
               (e->error_code & ~std::uint64_t{0xff}) == NGTCP2_CRYPTO_ERROR) {
        auto alert = static_cast<gnutls_alert_description_t>(e->error_code & 0xff);
        const char* name = gnutls_alert_get_name(alert);
        text = std::string("closed by peer: TLS alert ") + (name ? name : std::to_string(alert).c_str());
    } else {
        char code[32];
        std::snprintf(code, sizeof code, "0x%llx", static_cast<unsigned long long>(e->error_code));
        text = std::string("closed by peer: transport error ") + code;
    }
    // The peer's words go into the error value only (the log's rule escapes them again), its first 256 bytes.
    if (e->reasonlen > 0)
        text += ": " + note_text(std::string_view(reinterpret_cast<const char*>(e->reason),
                                                  std::min<std::size_t>(e->reasonlen, 256)));
    return text;
}

QuicError handshake_failure(QuicConnection& c) {
    unsigned status = gnutls_session_get_verify_cert_status(c.tls.session);
    if (status != 0 && status != static_cast<unsigned>(-1)) {
        gnutls_datum_t printed{};
        std::string detail = "certificate rejected";
        if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &printed, 0) == 0) {
            detail.assign(reinterpret_cast<const char*>(printed.data), printed.size);
            gnutls_free(printed.data);
            while (!detail.empty() && detail.back() == ' ') detail.pop_back();
        }
        return {"TLS handshake failed: certificate verification failed: " + detail, FailureKind::TlsVerification};
    }
    auto alert = static_cast<gnutls_alert_description_t>(ngtcp2_conn_get_tls_alert(c.conn));
    const char* name = gnutls_alert_get_name(alert);
    return {std::string("TLS handshake failed: ") + (name ? name : "alert " + std::to_string(alert)),
            FailureKind::TlsHandshake};
}

// An error of the library ends the connection, and the close frame carries it to the server.
void fail_with_library_error(QuicConnection& c, int rv) {
    c.fail(std::string("connection error: ") + ngtcp2_strerror(rv));
    ngtcp2_ccerr_set_liberr(&c.close_error, rv, nullptr, 0);
}

// The path of the connection's one socket, from its local to its remote address.
ngtcp2_path socket_path(QuicConnection& c) {
    ngtcp2_path path{};
    path.local.addr = reinterpret_cast<sockaddr*>(&c.local_addr);
    path.local.addrlen = c.local_len;
    path.remote.addr = reinterpret_cast<sockaddr*>(&c.remote_addr);
    path.remote.addrlen = c.remote_len;
    return path;
}

void on_read_error(QuicConnection& c, int rv) {
    switch (rv) {
        case NGTCP2_ERR_DRAINING:
            c.fail(peer_close_text(c), FailureKind::ClosedByServer);
            c.send_close = false;
            break;
        case NGTCP2_ERR_CRYPTO: {
            QuicError e = handshake_failure(c);
            c.fail(std::move(e.message), e.kind);
            ngtcp2_ccerr_set_tls_alert(&c.close_error, ngtcp2_conn_get_tls_alert(c.conn), nullptr, 0);
            break;
        }
        case NGTCP2_ERR_DROP_CONN:
        case NGTCP2_ERR_CLOSING:
            c.fail("connection closed");
            c.send_close = false;
            break;
        case NGTCP2_ERR_RECV_VERSION_NEGOTIATION:
            c.fail("the server supports no QUIC version we speak", FailureKind::ProtocolError);
            c.send_close = false;
            break;
        default: fail_with_library_error(c, rv); break;
    }
}

// Reads what the socket holds without waiting; true when a datagram came.
bool read_datagrams(QuicConnection& c) {
    bool got = false;
    for (int i = 0; i < DATAGRAMS_PER_POLL && !c.failure; ++i) {
        boost::system::error_code ec;
        std::size_t n = c.socket.receive(asio::buffer(c.rx), 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) break;
        if (ec == asio::error::connection_refused)
            continue;  // an ICMP error for an earlier datagram: the idle timeout decides
        if (ec) {
            c.fail("receive: " + ec.message());
            break;
        }
        got = true;
        c.last_received = now_ts();
        const ngtcp2_path path = socket_path(c);
        ngtcp2_pkt_info pi{};
        int rv = ngtcp2_conn_read_pkt(c.conn, &path, &pi, c.rx.data(), n, now_ts());
        if (rv != 0) on_read_error(c, rv);
    }
    return got;
}

void handle_expiry(QuicConnection& c) {
    if (c.failure) return;
    std::uint64_t now = now_ts();
    if (ngtcp2_conn_get_expiry(c.conn) > now) return;
    int rv = ngtcp2_conn_handle_expiry(c.conn, now);
    if (rv == NGTCP2_ERR_IDLE_CLOSE || rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        c.fail("timed out", FailureKind::NoProgress);
        c.send_close = false;
    } else if (rv != 0) {
        fail_with_library_error(c, rv);
    }
}

asio::awaitable<void> send_datagram(QuicConnection& c, std::size_t length) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        boost::system::error_code ec;
        c.socket.send(asio::buffer(c.tx.data(), length), 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            co_await c.socket.async_wait(udp::socket::wait_write, asio::as_tuple(asio::use_awaitable));
            continue;
        }
        if (ec == asio::error::connection_refused)
            continue;  // a stale ICMP error surfaced here; the datagram still has to go
        co_return;     // sent, or lost like any datagram may be: QUIC recovers or times out
    }
}

StreamOut* next_to_send(QuicConnection& c, std::int64_t& id) {
    for (auto& [stream_id, o] : c.out) {
        if (!o.done() && !o.blocked && !o.error) {
            id = stream_id;
            return &o;
        }
    }
    return nullptr;
}

void advance(StreamOut& o, std::size_t accepted) {
    o.offset += accepted;
    while (!o.done() && o.offset >= o.chunks[o.chunk].size()) {
        o.offset -= o.chunks[o.chunk].size();
        ++o.chunk;
    }
}

// Writes every packet the connection wants to send now. Never called from a
// callback: callbacks only record, this loop writes.
asio::awaitable<void> write_packets(QuicConnection& c) {
    if (c.failure) co_return;
    for (auto& entry : c.out) entry.second.blocked = false;
    std::uint64_t ts = now_ts();
    std::size_t max_payload = std::min(c.tx.size(), ngtcp2_conn_get_path_max_tx_udp_payload_size(c.conn));
    for (;;) {
        std::int64_t stream_id = -1;
        StreamOut* o = next_to_send(c, stream_id);
        ngtcp2_vec data{};
        std::size_t count = 0;
        if (o != nullptr) {
            const std::string& chunk = o->chunks[o->chunk];
            data.base = reinterpret_cast<std::uint8_t*>(const_cast<char*>(chunk.data())) + o->offset;
            data.len = chunk.size() - o->offset;
            count = 1;
        }
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info pi{};
        ngtcp2_ssize accepted = -1;
        ngtcp2_ssize n =
            ngtcp2_conn_writev_stream(c.conn, &ps.path, &pi, c.tx.data(), max_payload, &accepted,
                                      NGTCP2_WRITE_STREAM_FLAG_MORE, stream_id, count ? &data : nullptr, count, ts);
        if (n < 0) {
            if (n == NGTCP2_ERR_WRITE_MORE) {
                advance(*o, static_cast<std::size_t>(accepted));
                continue;
            }
            if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED && o != nullptr) {
                o->blocked = true;
                continue;
            }
            if ((n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) && o != nullptr) {
                o->error = QuicError{"stream closed for writing"};
                continue;
            }
            fail_with_library_error(c, static_cast<int>(n));
            co_return;
        }
        if (o != nullptr && accepted > 0) advance(*o, static_cast<std::size_t>(accepted));
        if (n == 0) break;
        co_await send_datagram(c, static_cast<std::size_t>(n));
    }
    ngtcp2_conn_update_pkt_tx_time(c.conn, ts);
}

// One round without waiting: take what arrived, run due timers, send.
asio::awaitable<bool> poll(QuicConnection& c) {
    if (c.failure) co_return false;
    c.last_poll = now_ts();
    bool got = read_datagrams(c);
    handle_expiry(c);
    co_await write_packets(c);
    co_return got;
}

// One round; waits for a datagram or the connection's next timer when nothing
// had arrived.
asio::awaitable<void> pump(QuicConnection& c) {
    bool got = co_await poll(c);
    if (got || c.failure) co_return;
    std::uint64_t expiry = ngtcp2_conn_get_expiry(c.conn);
    if (c.progress_deadline != 0) expiry = std::min(expiry, c.progress_deadline);
    if (c.idle_limit != 0) expiry = std::min(expiry, c.last_received + c.idle_limit);
    auto readable = c.socket.async_wait(udp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
    if (expiry >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        co_await std::move(readable);
        co_return;
    }
    c.timer.expires_at(asio::steady_timer::time_point(
        std::chrono::duration_cast<asio::steady_timer::duration>(std::chrono::nanoseconds(expiry))));
    co_await (std::move(readable) || c.timer.async_wait(asio::as_tuple(asio::use_awaitable)));
}

// QUIC keep-alives and acknowledgements keep a connection whose peer has
// stopped sending what we wait for from ever idling out: the wait has its own
// limit. And a path that carries nothing at all ends the connection within the
// same limit, sooner than the idle timeout would (sending a keep-alive
// restarts that timer). The connection ends closed with application error 0.
void check_progress(QuicConnection& c) {
    const std::uint64_t now = now_ts();
    if (c.progress_deadline != 0 && now >= c.progress_deadline)
        c.fail("no progress for " + std::to_string(c.idle_limit / 1000000) + " ms", FailureKind::NoProgress);
    else if (c.idle_limit != 0 && now >= c.last_received + c.idle_limit)
        c.fail("nothing received for " + std::to_string(c.idle_limit / 1000000) + " ms", FailureKind::Idle);
}

// Arms the progress limit from now; with no limit set it stays off.
void expect_progress(QuicConnection& c) { c.progress_deadline = c.idle_limit == 0 ? 0 : now_ts() + c.idle_limit; }

template <class Ready>
asio::awaitable<void> drive_until(QuicConnection& c, Ready ready) {
    while (!ready() && !c.failure) {
        co_await pump(c);
        check_progress(c);
    }
}

void consume(QuicConnection& c, std::int64_t id, StreamIn& s, std::size_t n) {
    s.pos += n;
    if (s.pos == s.data.size()) {
        s.data.clear();
        s.pos = 0;
    } else if (s.pos >= 65536 && s.pos * 2 >= s.data.size()) {
        s.data.erase(0, s.pos);
        s.pos = 0;
    }
    ngtcp2_conn_extend_max_stream_offset(c.conn, id, n);
    ngtcp2_conn_extend_max_offset(c.conn, n);
}

// A fresh endpoint of the server address's family, connected so that only the
// server's datagrams reach it.
std::optional<QuicError> open_endpoint(QuicConnection& c, const udp::endpoint& server) {
    boost::system::error_code ec;
    const udp protocol = server.protocol();
    open_cloexec(c.socket, protocol, ec);
    if (!ec) {
        udp::endpoint any = protocol == udp::v4() ? udp::endpoint(asio::ip::address_v4::any(), 0)
                                                  : udp::endpoint(asio::ip::address_v6::any(), 0);
        c.socket.bind(any, ec);
    }
    if (ec) return QuicError{"cannot bind the UDP endpoint: " + ec.message()};
    boost::system::error_code ignored;
    c.socket.set_option(asio::socket_base::receive_buffer_size(UDP_RECEIVE_BUFFER), ignored);
    c.socket.non_blocking(true, ec);
    if (!ec) c.socket.connect(server, ec);
    udp::endpoint local = ec ? udp::endpoint{} : c.socket.local_endpoint(ec);
    if (ec) return QuicError{"cannot reach " + server.address().to_string() + ": " + ec.message()};
    c.local_len = static_cast<socklen_t>(local.size());
    std::memcpy(&c.local_addr, local.data(), local.size());
    c.remote_len = static_cast<socklen_t>(server.size());
    std::memcpy(&c.remote_addr, server.data(), server.size());
    return std::nullopt;
}

// The one table of callbacks every connection shares; each callback finds its
// connection through user_data.
ngtcp2_callbacks make_client_callbacks() {
    ngtcp2_callbacks callbacks{};
    callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
    callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
    callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
    callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
    callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
    callbacks.update_key = ngtcp2_crypto_update_key_cb;
    callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    callbacks.rand = rand_cb;
    callbacks.get_new_connection_id = get_new_connection_id_cb;
    callbacks.recv_stream_data = recv_stream_data_cb;
    callbacks.stream_open = stream_open_cb;
    callbacks.stream_reset = stream_reset_cb;
    callbacks.stream_close = stream_close_cb;
    callbacks.recv_stateless_reset = recv_stateless_reset_cb;
    return callbacks;
}

const ngtcp2_callbacks CLIENT_CALLBACKS = make_client_callbacks();

std::optional<QuicError> create_connection(QuicConnection& c, std::chrono::milliseconds idle_timeout) {
    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now_ts();

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_data = CONNECTION_WINDOW;
    params.initial_max_stream_data_uni = UNI_STREAM_WINDOW;
    params.initial_max_stream_data_bidi_local = BIDI_STREAM_WINDOW;
    params.initial_max_stream_data_bidi_remote = BIDI_STREAM_WINDOW;
    params.initial_max_streams_uni = PEER_STREAM_LIMIT;
    params.initial_max_streams_bidi = PEER_STREAM_LIMIT;
    params.max_idle_timeout =
        static_cast<ngtcp2_duration>(std::chrono::duration_cast<std::chrono::nanoseconds>(idle_timeout).count());

    ngtcp2_cid dcid{};
    ngtcp2_cid scid{};
    dcid.datalen = 18;
    scid.datalen = 16;
    if (gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen) != 0 ||
        gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen) != 0)
        return QuicError{"no random bytes for the connection id"};
    const ngtcp2_path path = socket_path(c);
    if (int rv = ngtcp2_conn_client_new(&c.conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &CLIENT_CALLBACKS, &settings,
                                        &params, nullptr, &c);
        rv != 0) {
        c.conn = nullptr;
        return QuicError{std::string("cannot create the connection: ") + ngtcp2_strerror(rv)};
    }
    ngtcp2_conn_set_tls_native_handle(c.conn, c.tls.session);
    // A keep-alive after a third of the limit without traffic: a live server answers it, a dead path
    // is then seen within the limit.
    const std::uint64_t limit = c.idle_limit != 0 ? c.idle_limit : params.max_idle_timeout;
    ngtcp2_conn_set_keep_alive_timeout(c.conn, limit / 3);
    return std::nullopt;
}

asio::awaitable<std::optional<QuicError>> complete_handshake(QuicConnection& c) {
    expect_progress(c);
    co_await drive_until(c, [&c] { return ngtcp2_conn_get_handshake_completed(c.conn) != 0; });
    c.progress_deadline = 0;
    if (c.failure) co_return c.failure;
    // Nothing is sent unless the server chose our protocol.
    if (!selected_our_protocol(c.tls)) {
        ngtcp2_ccerr_set_tls_alert(&c.close_error, GNUTLS_A_NO_APPLICATION_PROTOCOL, nullptr, 0);
        co_return QuicError{
            "TLS handshake failed: the server did not select the application protocol " + std::string(QUIC_ALPN),
            FailureKind::ProtocolError};
    }
    co_return std::nullopt;
}

}  // namespace

QuicConnection::~QuicConnection() {
    if (conn != nullptr) {
        if (send_close && socket.is_open() && !ngtcp2_conn_in_closing_period(conn) &&
            !ngtcp2_conn_in_draining_period(conn)) {
            ngtcp2_path_storage ps;
            ngtcp2_path_storage_zero(&ps);
            ngtcp2_pkt_info pi{};
            ngtcp2_ssize n =
                ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, tx.data(), tx.size(), &close_error, now_ts());
            if (n > 0) {
                boost::system::error_code ec;
                socket.send(asio::buffer(tx.data(), static_cast<std::size_t>(n)), 0, ec);
            }
        }
        ngtcp2_conn_del(conn);
    }
}

void QuicConnectionClose::operator()(QuicConnection* connection) const noexcept { delete connection; }

asio::awaitable<QuicResult<QuicConnectionPtr>> quic_connect(QuicTarget target, std::chrono::milliseconds idle_timeout,
                                                            std::chrono::milliseconds idle_limit) {
    QuicConnectionPtr owner(new QuicConnection(co_await asio::this_coro::executor));
    QuicConnection& c = *owner;
    const auto limit = std::max(idle_limit, std::chrono::milliseconds::zero());
    c.idle_limit = static_cast<std::uint64_t>(std::chrono::nanoseconds(limit).count());
    c.conn_ref.get_conn = get_conn;
    c.conn_ref.user_data = &c;
    c.last_received = now_ts();
    if (auto error = open_endpoint(c, target.address)) co_return *error;
    if (auto error = start_tls_session(c.tls, target.server_name, &c.conn_ref)) co_return *error;
    if (auto error = create_connection(c, idle_timeout)) co_return *error;
    if (auto error = co_await complete_handshake(c)) co_return *error;
    co_return std::move(owner);
}

asio::awaitable<QuicResult<QuicStream>> quic_open_bidi_stream(QuicConnection& c) {
    for (;;) {
        if (c.failure) co_return *c.failure;
        std::int64_t id = -1;
        int rv = ngtcp2_conn_open_bidi_stream(c.conn, &id, nullptr);
        if (rv == 0) {
            c.streams.try_emplace(id);
            co_return QuicStream{&c, id};
        }
        if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED)
            co_return QuicError{std::string("cannot open a stream: ") + ngtcp2_strerror(rv)};
        // A server that grants no stream while it answers keep-alives would hold us here for good.
        if (c.progress_deadline == 0) expect_progress(c);
        co_await drive_until(c, [&c] { return ngtcp2_conn_get_streams_bidi_left(c.conn) > 0; });
        c.progress_deadline = 0;
    }
}

asio::awaitable<std::optional<QuicError>> quic_write_all(QuicStream stream, std::string data) {
    QuicConnection& c = *stream.connection;
    if (c.failure) co_return c.failure;
    if (data.empty()) co_return std::nullopt;
    StreamOut& o = c.out[stream.id];
    o.chunks.push_back(std::move(data));
    // The limit restarts whenever bytes are handed over: a server that grants no credit ends it.
    expect_progress(c);
    auto handed_over = std::pair(o.chunk, o.offset);
    co_await drive_until(c, [&] {
        if (std::pair(o.chunk, o.offset) != handed_over) {
            handed_over = std::pair(o.chunk, o.offset);
            expect_progress(c);
        }
        return o.done() || o.error.has_value();
    });
    c.progress_deadline = 0;
    if (o.error) co_return o.error;
    if (!o.done()) co_return c.failure;
    co_return std::nullopt;
}

asio::awaitable<QuicResult<std::size_t>> quic_read_some(QuicStream stream, std::span<char> out) {
    QuicConnection& c = *stream.connection;
    auto it = c.streams.find(stream.id);
    if (it == c.streams.end() || it->second.released) co_return QuicError{"stream already released"};
    StreamIn& s = it->second;  // node-based map: stays put while other streams come and go
    expect_progress(c);
    co_await drive_until(c, [&s] { return s.available() > 0 || s.fin || s.reset_code || s.closed; });
    c.progress_deadline = 0;
    if (s.reset_code) co_return QuicError{"stream reset by peer: error code " + std::to_string(*s.reset_code)};
    if (s.available() > 0) {
        const std::size_t n = std::min(out.size(), s.available());
        std::memcpy(out.data(), s.data.data() + s.pos, n);
        consume(c, stream.id, s, n);
        co_return n;
    }
    if (s.fin) co_return QuicError{"stream finished early"};
    if (s.closed) co_return QuicError{"stream closed"};
    co_return *c.failure;
}

asio::awaitable<std::optional<QuicError>> quic_read_exact(QuicStream stream, std::span<char> out) {
    while (!out.empty()) {
        auto got = co_await quic_read_some(stream, out);
        if (auto* error = std::get_if<QuicError>(&got)) co_return *error;
        out = out.subspan(std::get<std::size_t>(got));
    }
    co_return std::nullopt;
}

asio::awaitable<QuicResult<QuicStream>> quic_accept_uni_stream(QuicConnection& c) {
    // Acknowledgements and credit keep flowing even while buffered streams are
    // taken one after another without waiting.
    if (now_ts() - c.last_poll >= POLL_INTERVAL_NS) co_await poll(c);
    // A quiet server may send nothing for as long as it likes; a server that
    // has opened later streams owes this one, and that wait has a limit.
    while (!c.streams.contains(c.next_uni) && !c.failure) {
        if (c.progress_deadline == 0 && c.highest_uni > c.next_uni) expect_progress(c);
        co_await pump(c);
        check_progress(c);
    }
    c.progress_deadline = 0;
    if (c.streams.contains(c.next_uni)) {
        QuicStream stream{&c, c.next_uni};
        c.next_uni += 4;
        co_return stream;
    }
    co_return *c.failure;
}

void quic_release_stream(QuicStream stream) {
    QuicConnection& c = *stream.connection;
    auto it = c.streams.find(stream.id);
    if (it == c.streams.end() || it->second.released) return;
    StreamIn& s = it->second;
    // What was never read counts as read now: its credit goes back.
    ngtcp2_conn_extend_max_offset(c.conn, s.available());
    if (s.closed || s.reset_code) {
        c.forget(it);
        return;
    }
    // Data still on its way is discarded by the library from now on; the
    // close or reset callback forgets the entry, possibly within this very
    // call, so s is not touched after it.
    s.released = true;
    std::string().swap(s.data);
    s.pos = 0;
    ngtcp2_conn_shutdown_stream_read(c.conn, 0, stream.id, 0);
}

}  // namespace tw
