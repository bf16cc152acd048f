package main

import (
	"bufio"
	"bytes"
	"context"
	"crypto/tls"
	"encoding/binary"
	"errors"
	"io"
	"net"
	"strings"
	"testing"
	"time"
)

// quicClient is a test client that behaves like the terminal client:
// one bidirectional stream for the authentication line, then records on
// unidirectional streams.
type quicClient struct {
	conn quicConnection
	auth quicStream
	rd   *bufio.Reader
}

func dialQUIC(t *testing.T, rs *runningSim, alpn string, idle time.Duration) (quicConnection, error) {
	t.Helper()
	ctx, cancel := context.WithTimeout(context.Background(), 5*time.Second)
	defer cancel()
	tlsConf := &tls.Config{RootCAs: testCert.pool, NextProtos: []string{alpn}, ServerName: "127.0.0.1"}
	return quicDial(ctx, rs.quicAddr, tlsConf, idle)
}

// connectQUIC dials, sends the authentication line and returns the reply line.
func connectQUIC(t *testing.T, rs *runningSim, apiKey string) (*quicClient, string) {
	t.Helper()
	conn, err := dialQUIC(t, rs, "quorvalen-scanner", 30*time.Second)
	if err != nil {
		t.Fatalf("dial: %v", err)
	}
	t.Cleanup(func() { conn.CloseWithError(0, "") })
	str, err := conn.OpenStreamSync(context.Background())
	if err != nil {
		t.Fatalf("open stream: %v", err)
	}
	if _, err := str.Write([]byte(`{"action":"auth","api_key":"` + apiKey + `"}` + "\n")); err != nil {
		t.Fatalf("write auth: %v", err)
	}
	c := &quicClient{conn: conn, auth: str, rd: bufio.NewReader(str)}
	str.SetReadDeadline(time.Now().Add(5 * time.Second))
	line, err := c.rd.ReadString('\n')
	if err != nil {
		t.Fatalf("auth reply: %v (got %q)", err, line)
	}
	return c, strings.TrimSuffix(line, "\n")
}

// nextStream accepts the next record stream and returns all its bytes.
func (c *quicClient) nextStream(t *testing.T) []byte {
	t.Helper()
	data, err := c.nextStreamErr()
	if err != nil {
		t.Fatalf("record stream: %v", err)
	}
	return data
}

func (c *quicClient) nextStreamErr() ([]byte, error) {
	ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
	defer cancel()
	str, err := c.conn.AcceptUniStream(ctx)
	if err != nil {
		return nil, err
	}
	str.SetReadDeadline(time.Now().Add(10 * time.Second))
	return io.ReadAll(str)
}

// nextRecord reads one stream and checks that it holds exactly one record.
func (c *quicClient) nextRecord(t *testing.T) []byte {
	t.Helper()
	data := c.nextStream(t)
	if len(data) < 4 {
		t.Fatalf("stream of %d bytes", len(data))
	}
	n := binary.BigEndian.Uint32(data)
	if int(n) != len(data)-4 {
		t.Fatalf("length field %d, payload %d bytes", n, len(data)-4)
	}
	return data[4:]
}

func TestQUICLiveFeed(t *testing.T) {
	rs := startSim(t, "--no-ws", "--symbols", "300", "--rate", "40", "--batch", "10", "--ping-interval", "100ms")
	c, reply := connectQUIC(t, rs, "")
	if reply != `{"status":"ok"}` {
		t.Fatalf("reply %q", reply)
	}
	snap := mustDecode(t, c.nextRecord(t), "snapshot")
	if len(snap.Rows) != 300 {
		t.Fatalf("snapshot with %d rows", len(snap.Rows))
	}
	mustDecode(t, c.nextRecord(t), "afterhours")
	counts := map[string]int{}
	for counts["update"] < 5 || counts["ping"] < 1 {
		msg, err := decodeMessage(c.nextRecord(t))
		if err != nil {
			t.Fatalf("record: %v", err)
		}
		counts[msg.Type]++
	}
}

func TestQUICLargeMarketFitsRecords(t *testing.T) {
	rs := startSim(t, "--no-ws", "--symbols", "20000", "--rate", "4", "--batch", "12000")
	c, _ := connectQUIC(t, rs, "")
	seen := map[string]bool{}
	first := true
	for len(seen) < 20000 {
		rec := c.nextRecord(t)
		if len(rec) > maxRecord {
			t.Fatalf("record of %d bytes", len(rec))
		}
		msg, err := decodeMessage(rec)
		if err != nil {
			t.Fatal(err)
		}
		if first && msg.Type != "snapshot" {
			t.Fatalf("first record is %q", msg.Type)
		}
		first = false
		for _, r := range msg.Rows {
			seen[r.str("sym")] = true
		}
	}
	// Live updates of 12,000 rows are cut to fit as well.
	for updates := 0; updates < 3; {
		rec := c.nextRecord(t)
		if len(rec) > maxRecord {
			t.Fatalf("record of %d bytes", len(rec))
		}
		if msg, err := decodeMessage(rec); err == nil && msg.Type == "update" {
			updates++
		}
	}
}

func TestQUICAuthentication(t *testing.T) {
	rs := startSim(t, "--no-ws", "--api-key", "k3y", "--symbols", "10")
	cases := []struct {
		key, reply string
		accepted   bool
	}{
		{"k3y", `{"status":"ok"}`, true},
		{"wrong", `{"status":"error","message":"invalid api key"}`, false},
		{"", `{"status":"error","message":"invalid api key"}`, false},
	}
	for _, tc := range cases {
		c, reply := connectQUIC(t, rs, tc.key)
		if reply != tc.reply {
			t.Errorf("key %q: reply %q, want %q", tc.key, reply, tc.reply)
		}
		if tc.accepted {
			mustDecode(t, c.nextRecord(t), "snapshot")
			continue
		}
		// A refused client is disconnected shortly after the reply.
		select {
		case <-c.conn.Context().Done():
		case <-time.After(5 * time.Second):
			t.Errorf("key %q: connection still open after refusal", tc.key)
		}
	}
}

func TestQUICWrongALPNFailsHandshake(t *testing.T) {
	rs := startSim(t, "--no-ws")
	if conn, err := dialQUIC(t, rs, "h3", 30*time.Second); err == nil {
		conn.CloseWithError(0, "")
		t.Fatalf("handshake with ALPN h3 succeeded")
	}
	rs2 := startSim(t, "--no-ws", "--quic-alpn", "other-proto")
	if conn, err := dialQUIC(t, rs2, "quorvalen-scanner", 30*time.Second); err == nil {
		conn.CloseWithError(0, "")
		t.Fatalf("--quic-alpn other-proto accepted quorvalen-scanner")
	}
}

func TestQUICScriptAuthReplies(t *testing.T) {
	script := writeScript(t, `
auth-reply-size 4096
record {"type":"ping"}
--- connection
auth-reply-size 4097
--- connection
auth-reply {"status":"denied"}
--- connection
auth-reply-hex 6f6b0a
`)
	rs := startSim(t, "--no-ws", "--script", script)
	cases := []string{
		`{"status":"ok","pad":"` + strings.Repeat("x", 4096-24) + `"}`,
		`{"status":"ok","pad":"` + strings.Repeat("x", 4097-24) + `"}`,
		`{"status":"denied"}`,
		"ok",
	}
	for i, want := range cases {
		c, reply := connectQUIC(t, rs, "")
		if reply != want {
			t.Errorf("connection %d: reply of %d bytes %.40q, want %d bytes", i+1, len(reply), reply, len(want))
		}
		if i == 0 {
			mustDecode(t, c.nextRecord(t), "ping")
		}
	}
}

func TestQUICScriptAuthWithoutNewline(t *testing.T) {
	rs := startSim(t, "--no-ws", "--script", writeScript(t, "auth-no-newline\n"))
	conn, err := dialQUIC(t, rs, "quorvalen-scanner", 30*time.Second)
	if err != nil {
		t.Fatal(err)
	}
	defer conn.CloseWithError(0, "")
	str, _ := conn.OpenStreamSync(context.Background())
	str.Write([]byte(`{"action":"auth","api_key":""}` + "\n"))
	str.SetReadDeadline(time.Now().Add(5 * time.Second))
	got, err := io.ReadAll(str)
	if err != nil || string(got) != `{"status":"ok"}` {
		t.Fatalf("got %q, %v; want the reply without line feed, then the end of the stream", got, err)
	}
}

func TestQUICScriptRecords(t *testing.T) {
	script := writeScript(t, `
record {"type":"ping"}
record-size 2000000
record-len 2000001 abc
record-raw-hex 00 01
two-records {"type":"ping","n":1} ||| {"type":"ping","n":2}
text via text step
binary-hex ff fe
snapshot 6
update 2
afterhours
record
--- connection
record {"type":"ping","last":true}
sleep 1000
close 7 bye
`)
	rs := startSim(t, "--no-ws", "--script", script, "--seed", "3")
	c, _ := connectQUIC(t, rs, "")
	if got := c.nextRecord(t); string(got) != `{"type":"ping"}` {
		t.Fatalf("record %q", got)
	}
	big := c.nextRecord(t)
	if len(big) != 2000000 {
		t.Fatalf("record-size gave %d bytes", len(big))
	}
	mustDecode(t, big, "ping")
	raw := c.nextStream(t)
	if !bytes.Equal(raw, append([]byte{0x00, 0x1e, 0x84, 0x81}, "abc"...)) {
		t.Fatalf("record-len stream %x", raw)
	}
	if raw := c.nextStream(t); !bytes.Equal(raw, []byte{0, 1}) {
		t.Fatalf("record-raw-hex stream %x", raw)
	}
	two := c.nextStream(t)
	r1, r2 := `{"type":"ping","n":1}`, `{"type":"ping","n":2}`
	want := append(append(append(lengthPrefix(uint32(len(r1))), r1...), lengthPrefix(uint32(len(r2)))...), r2...)
	if !bytes.Equal(two, want) {
		t.Fatalf("two-records stream %q", two)
	}
	if got := c.nextRecord(t); string(got) != "via text step" {
		t.Fatalf("text over QUIC gave %q", got)
	}
	if got := c.nextRecord(t); !bytes.Equal(got, []byte{0xff, 0xfe}) {
		t.Fatalf("binary-hex over QUIC gave %x", got)
	}
	if n := len(mustDecode(t, c.nextRecord(t), "snapshot").Rows); n != 6 {
		t.Fatalf("snapshot of %d rows", n)
	}
	if n := len(mustDecode(t, c.nextRecord(t), "update").Rows); n != 2 {
		t.Fatalf("update of %d rows", n)
	}
	mustDecode(t, c.nextRecord(t), "afterhours")
	if got := c.nextRecord(t); len(got) != 0 {
		t.Fatalf("empty record gave %q", got)
	}

	// The second connection: a record, then a close with code and reason. The
	// pause lets the client take the record: quic-go drops streams it has not
	// yet handed out once the close arrives.
	c2, _ := connectQUIC(t, rs, "")
	if got := c2.nextRecord(t); string(got) != `{"type":"ping","last":true}` {
		t.Fatalf("record before close: %q", got)
	}
	_, err := c2.nextStreamErr()
	var ae *quicApplicationError
	if !errors.As(err, &ae) || ae.ErrorCode != 7 || ae.ErrorMessage != "bye" {
		t.Fatalf("after close: %v, want application error 7 \"bye\"", err)
	}
}

func TestQUICScriptResetAndReorder(t *testing.T) {
	script := writeScript(t, `
record-reset 2
reorder {"type":"ping","first":true} ||| {"type":"ping","second":true}
`)
	rs := startSim(t, "--no-ws", "--script", script)
	c, _ := connectQUIC(t, rs, "")
	_, err := c.nextStreamErr()
	var se *quicStreamError
	if !errors.As(err, &se) {
		t.Fatalf("record-reset stream: %v, want a stream reset", err)
	}
	// quic-go hands out streams in stream-number order, so the first record
	// comes first even though its bytes were sent last.
	ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
	defer cancel()
	a, err := c.conn.AcceptUniStream(ctx)
	if err != nil {
		t.Fatal(err)
	}
	b, err := c.conn.AcceptUniStream(ctx)
	if err != nil {
		t.Fatal(err)
	}
	if a.StreamID() >= b.StreamID() {
		t.Fatalf("stream ids %d, %d", a.StreamID(), b.StreamID())
	}
	for _, x := range []struct {
		s    quicReceiveStream
		want string
	}{{a, "first"}, {b, "second"}} {
		x.s.SetReadDeadline(time.Now().Add(5 * time.Second))
		data, err := io.ReadAll(x.s)
		if err != nil || len(data) < 4 || int(binary.BigEndian.Uint32(data)) != len(data)-4 ||
			!strings.Contains(string(data[4:]), x.want) {
			t.Fatalf("stream %d: %q %v, want the %s record", x.s.StreamID(), data, err, x.want)
		}
	}
}

func TestQUICScriptStallAndFillStreams(t *testing.T) {
	script := writeScript(t, "stall-stream 00000010\nfill-streams 3 1000\nlate-record 200 {\"late\":1}\nrecord {\"next\":1}\n")
	rs := startSim(t, "--no-ws", "--script", script)
	c, _ := connectQUIC(t, rs, "")
	ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
	defer cancel()
	stalled, err := c.conn.AcceptUniStream(ctx)
	if err != nil {
		t.Fatal(err)
	}
	// The stalled stream gives its bytes and then neither more nor an end.
	head := make([]byte, 4)
	stalled.SetReadDeadline(time.Now().Add(5 * time.Second))
	if _, err := io.ReadFull(stalled, head); err != nil || binary.BigEndian.Uint32(head) != 16 {
		t.Fatalf("stalled stream began %x (%v), want the length 16", head, err)
	}
	// The filled streams are all open and complete while it stalls.
	for i := 0; i < 3; i++ {
		if rec := c.nextRecord(t); len(rec) != 1000 {
			t.Fatalf("filled stream %d: record of %d bytes", i, len(rec))
		}
	}
	// The late record's stream comes first, its record after the next one's.
	late, err := c.conn.AcceptUniStream(ctx)
	if err != nil {
		t.Fatal(err)
	}
	if rec := c.nextRecord(t); string(rec) != `{"next":1}` {
		t.Fatalf("record after the late one: %q", rec)
	}
	late.SetReadDeadline(time.Now().Add(5 * time.Second))
	if data, err := io.ReadAll(late); err != nil || string(data[4:]) != `{"late":1}` {
		t.Fatalf("late record: %q %v", data, err)
	}
	stalled.SetReadDeadline(time.Now().Add(300 * time.Millisecond))
	var ne net.Error
	if n, err := stalled.Read(head); !errors.As(err, &ne) || !ne.Timeout() {
		t.Fatalf("stalled stream: %d bytes, %v; want a read that times out", n, err)
	}
}

// keepTalking writes on the authentication stream every 100 ms, so that a
// server that still acknowledges keeps the connection alive.
func keepTalking(c *quicClient, stop <-chan struct{}) {
	for {
		select {
		case <-stop:
			return
		case <-time.After(100 * time.Millisecond):
			if _, err := c.auth.Write([]byte("x")); err != nil {
				return
			}
		}
	}
}

func TestQUICScriptIdleAndBlackhole(t *testing.T) {
	// With a 2 s idle timeout offered by the server: idle still acknowledges,
	// so a talking client stays connected; blackhole answers nothing, so the
	// client's idle timeout ends the connection.
	script := writeScript(t, "record {\"type\":\"ping\"}\nidle\n--- connection\nrecord {\"type\":\"ping\"}\nblackhole\n")
	rs := startSim(t, "--no-ws", "--script", script, "--quic-idle-timeout", "2s")

	idle, _ := connectQUIC(t, rs, "")
	idle.nextRecord(t)
	hole, _ := connectQUIC(t, rs, "")
	hole.nextRecord(t)
	stop := make(chan struct{})
	defer close(stop)
	go keepTalking(idle, stop)
	go keepTalking(hole, stop)

	select {
	case <-hole.conn.Context().Done():
	case <-time.After(10 * time.Second):
		t.Fatalf("blackholed connection did not time out")
	}
	select {
	case <-idle.conn.Context().Done():
		t.Fatalf("idle connection ended while the client talked")
	case <-time.After(time.Second):
	}
	_, err := hole.nextStreamErr()
	var ie *quicIdleTimeoutError
	if !errors.As(err, &ie) {
		t.Fatalf("blackholed connection ended with %v, want an idle timeout", err)
	}
}

func TestQUICScriptRefuseAndWSOnlyStep(t *testing.T) {
	script := writeScript(t, "refuse\n--- connection\ndrop\n")
	rs := startSim(t, "--no-ws", "--script", script)
	for i := 0; i < 2; i++ {
		conn, err := dialQUIC(t, rs, "quorvalen-scanner", 30*time.Second)
		if err != nil {
			// On a loaded machine the refusal can come before the handshake is done: the dial then
			// fails with it.
			if i == 0 && strings.Contains(err.Error(), "refused") {
				continue
			}
			t.Fatal(err)
		}
		// The server may close a refused connection before the stream opens.
		if str, err := conn.OpenStreamSync(context.Background()); err == nil {
			str.Write([]byte(`{"action":"auth","api_key":""}` + "\n"))
		}
		select {
		case <-conn.Context().Done():
		case <-time.After(5 * time.Second):
			t.Fatalf("connection %d not closed", i+1)
		}
	}
	deadline := time.Now().Add(5 * time.Second)
	for !strings.Contains(rs.stderr.String(), `step "drop" cannot be played over QUIC`) {
		if time.Now().After(deadline) {
			t.Fatalf("no warning: %q", rs.stderr.String())
		}
		time.Sleep(20 * time.Millisecond)
	}
}

func TestQUICAndWSTogether(t *testing.T) {
	// With a certificate both listeners run, WebSocket over TLS, and both
	// serve the one shared market.
	rs := startSim(t, "--symbols", "40")
	for _, addr := range []string{rs.wsAddr, rs.quicAddr} {
		if _, port, err := net.SplitHostPort(addr); err != nil || port == "0" {
			t.Fatalf("listening line shows %q", addr)
		}
	}
	c, _ := connectQUIC(t, rs, "")
	q := mustDecode(t, c.nextRecord(t), "snapshot")
	w, _, err := dialWSErr(rs, "wss", "")
	if err != nil {
		t.Fatalf("wss: %v", err)
	}
	defer w.Close()
	ws := readWSMessage(t, w, "snapshot")

	// --ws-plain keeps the certificate for QUIC only.
	plain := startSim(t, "--symbols", "40", "--ws-plain")
	pw := dialWS(t, plain, "")
	readWSMessage(t, pw, "snapshot")
	pc, _ := connectQUIC(t, plain, "")
	mustDecode(t, pc.nextRecord(t), "snapshot")
	if len(q.Rows) != 40 || len(ws.Rows) != 40 {
		t.Fatalf("snapshots of %d and %d rows", len(q.Rows), len(ws.Rows))
	}
	for i := range q.Rows {
		if q.Rows[i].str("sym") != ws.Rows[i].str("sym") {
			t.Fatalf("row %d: %s over QUIC, %s over WebSocket", i, q.Rows[i].str("sym"), ws.Rows[i].str("sym"))
		}
	}
}

// A client that stops record streams it does not want (STOP_SENDING) keeps
// its connection: only those records are dropped.
func TestQUICStoppedStreamsKeepTheConnection(t *testing.T) {
	rs := startSim(t, "--no-ws", "--symbols", "3000", "--rate", "50", "--batch", "200")
	c, _ := connectQUIC(t, rs, "")
	for i := 0; i < 5; i++ {
		ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
		str, err := c.conn.AcceptUniStream(ctx)
		cancel()
		if err != nil {
			t.Fatalf("stream %d: %v", i, err)
		}
		str.CancelRead(0)
	}
	for i := 0; i < 10; i++ {
		if _, err := decodeMessage(c.nextRecord(t)); err != nil {
			t.Fatalf("record after stopped streams: %v", err)
		}
	}
}
