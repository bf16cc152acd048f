package main

import (
	"bufio"
	"bytes"
	"encoding/binary"
	"errors"
	"io"
	"net"
	"net/http"
	"net/url"
	"strings"
	"testing"
	"time"

	"github.com/gorilla/websocket"
)

func TestWSLiveFeed(t *testing.T) {
	rs := startSim(t, "--no-quic", "--symbols", "500", "--rate", "40", "--batch", "25",
		"--ah-interval", "200ms", "--ping-interval", "150ms")
	c := dialWS(t, rs, "")
	snap := readWSMessage(t, c, "snapshot")
	if len(snap.Rows) != 500 {
		t.Fatalf("snapshot has %d rows, want 500", len(snap.Rows))
	}
	known := map[string]bool{}
	for _, r := range snap.Rows {
		known[r.str("sym")] = true
	}
	if ah := readWSMessage(t, c, "afterhours"); len(ah.Rows) < 20 {
		t.Fatalf("after-hours list right after the snapshot has %d rows", len(ah.Rows))
	}
	counts := map[string]int{}
	for counts["update"] < 10 || counts["afterhours"] < 1 || counts["ping"] < 1 {
		kind, data := readWS(t, c)
		if kind != websocket.TextMessage {
			t.Fatalf("message kind %d, want text", kind)
		}
		msg, err := decodeMessage(data)
		if err != nil {
			t.Fatalf("live message does not read: %v", err)
		}
		counts[msg.Type]++
		if msg.Type == "update" {
			if len(msg.Rows) != 25 {
				t.Fatalf("update with %d rows, want 25", len(msg.Rows))
			}
			for _, r := range msg.Rows {
				if !known[r.str("sym")] {
					t.Fatalf("update for unknown symbol %q", r.str("sym"))
				}
			}
		}
	}
}

func TestWSTwoClientsShareOneMarket(t *testing.T) {
	rs := startSim(t, "--no-quic", "--symbols", "50", "--rate", "20", "--batch", "5")
	a := dialWS(t, rs, "")
	readWSMessage(t, a, "snapshot")
	readWSMessage(t, a, "afterhours")
	b := dialWS(t, rs, "")
	snapB := readWSMessage(t, b, "snapshot")
	readWSMessage(t, b, "afterhours")
	// Both receive the same update messages from here on.
	var fromB []byte
	for {
		_, data := readWS(t, b)
		if strings.Contains(string(data), `"update"`) {
			fromB = data
			break
		}
	}
	deadline := time.Now().Add(5 * time.Second)
	for time.Now().Before(deadline) {
		_, data := readWS(t, a)
		if bytes.Equal(data, fromB) {
			if len(snapB.Rows) != 50 {
				t.Fatalf("second snapshot has %d rows", len(snapB.Rows))
			}
			return
		}
	}
	t.Fatalf("the first client never received the second client's update")
}

func TestWSAPIKeyAndPath(t *testing.T) {
	key := "s3cr&t key+/=é"
	rs := startSim(t, "--no-quic", "--api-key", key, "--symbols", "10")
	cases := []struct {
		name, query string
		want        int
	}{
		{"right key, encoded", "api_key=" + url.QueryEscape(key), http.StatusSwitchingProtocols},
		{"right key, blank as %20, among others", "x=1&api_key=" + strings.ReplaceAll(url.QueryEscape(key), "+", "%20") + "&y=2", http.StatusSwitchingProtocols},
		{"wrong key", "api_key=wrong", http.StatusUnauthorized},
		{"no key", "", http.StatusUnauthorized},
		{"key as a prefix", "api_key=" + url.QueryEscape(key[:5]), http.StatusUnauthorized},
	}
	for _, c := range cases {
		conn, resp, err := dialWSErr(rs, "ws", c.query)
		got := 0
		if resp != nil {
			got = resp.StatusCode
		}
		if got != c.want {
			t.Errorf("%s: HTTP %d (%v), want %d", c.name, got, err, c.want)
		}
		if conn != nil {
			readWSMessage(t, conn, "snapshot")
			conn.Close()
		}
	}
	resp, err := http.Get("http://" + rs.wsAddr + "/elsewhere")
	if err != nil || resp.StatusCode != http.StatusNotFound {
		t.Errorf("other path: %v %v, want 404", resp, err)
	}
	if resp != nil {
		resp.Body.Close()
	}
}

func TestWSOverTLS(t *testing.T) {
	rs := startSim(t, append(certFlags(), "--no-quic", "--symbols", "20")...)
	if _, _, err := dialWSErr(rs, "ws", ""); err == nil {
		t.Fatalf("plain WebSocket accepted by a TLS listener")
	}
	c, _, err := dialWSErr(rs, "wss", "")
	if err != nil {
		t.Fatalf("wss dial: %v", err)
	}
	defer c.Close()
	if snap := readWSMessage(t, c, "snapshot"); len(snap.Rows) != 20 {
		t.Fatalf("%d rows", len(snap.Rows))
	}
}

func TestWSScriptMessages(t *testing.T) {
	script := writeScript(t, `
text {"type":"ping"}
binary {"type":"ping","via":"binary"}
binary-hex c3 28
text-size 3000000
raw-hex 81 03 61 62 63
snapshot 7
update 3
afterhours
text  leading blank kept
close 4001 bye now
`)
	rs := startSim(t, "--no-quic", "--script", script, "--symbols", "100", "--seed", "11")
	c := dialWS(t, rs, "")
	expect := []struct {
		kind int
		data string
	}{
		{websocket.TextMessage, `{"type":"ping"}`},
		{websocket.BinaryMessage, `{"type":"ping","via":"binary"}`},
		{websocket.BinaryMessage, "\xc3\x28"},
	}
	for _, e := range expect {
		kind, data := readWS(t, c)
		if kind != e.kind || string(data) != e.data {
			t.Fatalf("got kind %d %q, want kind %d %q", kind, data, e.kind, e.data)
		}
	}
	_, big := readWS(t, c)
	if len(big) != 3000000 {
		t.Fatalf("text-size message has %d bytes", len(big))
	}
	mustDecode(t, big, "ping")
	if _, data := readWS(t, c); string(data) != "abc" {
		t.Fatalf("raw frame gave %q", data)
	}
	snap := readWSMessage(t, c, "snapshot")
	if len(snap.Rows) != 7 {
		t.Fatalf("snapshot has %d rows", len(snap.Rows))
	}
	inSnap := map[string]bool{}
	for _, r := range snap.Rows {
		inSnap[r.str("sym")] = true
	}
	upd := readWSMessage(t, c, "update")
	if len(upd.Rows) != 3 {
		t.Fatalf("update has %d rows", len(upd.Rows))
	}
	for _, r := range upd.Rows {
		if !inSnap[r.str("sym")] {
			t.Fatalf("update row %s was not in the snapshot", r.str("sym"))
		}
	}
	readWSMessage(t, c, "afterhours")
	if _, data := readWS(t, c); string(data) != " leading blank kept" {
		t.Fatalf("text step gave %q", data)
	}
	c.SetReadDeadline(time.Now().Add(5 * time.Second))
	_, _, err := c.ReadMessage()
	var ce *websocket.CloseError
	if !errors.As(err, &ce) || ce.Code != 4001 || ce.Text != "bye now" {
		t.Fatalf("got %v, want close 4001 \"bye now\"", err)
	}
}

func TestWSScriptSectionsPerConnection(t *testing.T) {
	script := writeScript(t, `
text first
close
--- connection
refuse 503
--- connection
snapshot 4
`)
	rs := startSim(t, "--no-quic", "--script", script, "--seed", "5")
	c := dialWS(t, rs, "")
	if _, data := readWS(t, c); string(data) != "first" {
		t.Fatalf("connection 1 got %q", data)
	}
	_, resp, err := dialWSErr(rs, "ws", "")
	if err == nil || resp == nil || resp.StatusCode != http.StatusServiceUnavailable {
		t.Fatalf("connection 2: %v, want HTTP 503", err)
	}
	// The last section replays, with the same seeded market each time.
	var first []byte
	for i := 0; i < 3; i++ {
		c := dialWS(t, rs, "")
		_, data := readWS(t, c)
		if first == nil {
			first = data
			if n := len(mustDecode(t, data, "snapshot").Rows); n != 4 {
				t.Fatalf("snapshot has %d rows", n)
			}
		} else if !bytes.Equal(first, data) {
			t.Fatalf("connection %d got another market", i+3)
		}
		// At the end of the section the connection stays open and answers pings.
		pong := make(chan string, 1)
		c.SetPongHandler(func(p string) error { pong <- p; return nil })
		c.WriteControl(websocket.PingMessage, []byte("still there?"), time.Now().Add(time.Second))
		go c.ReadMessage()
		select {
		case p := <-pong:
			if p != "still there?" {
				t.Fatalf("pong %q", p)
			}
		case <-time.After(5 * time.Second):
			t.Fatalf("no pong at the end of the section")
		}
		c.Close()
	}
}

func TestWSScriptControlFramesAndQuiet(t *testing.T) {
	script := writeScript(t, `
ping are you there
pong unsolicited
quiet 1500
text after quiet
`)
	rs := startSim(t, "--no-quic", "--script", script)
	c := dialWS(t, rs, "")
	pings := make(chan string, 1)
	pongs := make(chan string, 4)
	c.SetPingHandler(func(p string) error {
		pings <- p
		return c.WriteControl(websocket.PongMessage, []byte(p), time.Now().Add(time.Second))
	})
	c.SetPongHandler(func(p string) error { pongs <- p; return nil })
	msgs := make(chan string, 1)
	go func() {
		for {
			_, data, err := c.ReadMessage()
			if err != nil {
				return
			}
			msgs <- string(data)
		}
	}()
	within := func(ch chan string, what string) string {
		select {
		case v := <-ch:
			return v
		case <-time.After(5 * time.Second):
			t.Fatalf("no %s", what)
			return ""
		}
	}
	if p := within(pings, "ping from the server"); p != "are you there" {
		t.Fatalf("ping payload %q", p)
	}
	if p := within(pongs, "pong from the server"); p != "unsolicited" {
		t.Fatalf("pong payload %q", p)
	}
	// During quiet the server sends nothing but still answers pings.
	c.WriteControl(websocket.PingMessage, []byte("quiet?"), time.Now().Add(time.Second))
	if p := within(pongs, "pong during quiet"); p != "quiet?" {
		t.Fatalf("pong payload %q", p)
	}
	if m := within(msgs, "message after quiet"); m != "after quiet" {
		t.Fatalf("got %q", m)
	}
}

func TestWSScriptDrop(t *testing.T) {
	rs := startSim(t, "--no-quic", "--script", writeScript(t, "text bye\ndrop\n"))
	c := dialWS(t, rs, "")
	readWS(t, c)
	c.SetReadDeadline(time.Now().Add(5 * time.Second))
	_, _, err := c.ReadMessage()
	var ce *websocket.CloseError
	if err == nil || errors.As(err, &ce) {
		t.Fatalf("got %v, want an abrupt end without a close frame", err)
	}
	if ne, ok := err.(net.Error); ok && ne.Timeout() {
		t.Fatalf("connection was not dropped: %v", err)
	}
	if !strings.Contains(err.Error(), "connection reset") {
		t.Fatalf("got %v, want a reset connection", err)
	}
}

func TestWSScriptStall(t *testing.T) {
	rs := startSim(t, "--no-quic", "--script", writeScript(t, "text before\nstall\n"))
	c := dialWS(t, rs, "")
	readWS(t, c)
	// The text is sent before the stall begins: a ping that came at once
	// could be read and answered in between. Give the script its step.
	time.Sleep(500 * time.Millisecond)
	pongs := make(chan struct{}, 1)
	c.SetPongHandler(func(string) error { pongs <- struct{}{}; return nil })
	c.WriteControl(websocket.PingMessage, nil, time.Now().Add(time.Second))
	c.SetReadDeadline(time.Now().Add(1500 * time.Millisecond))
	_, _, err := c.ReadMessage()
	if ne, ok := err.(net.Error); !ok || !ne.Timeout() {
		t.Fatalf("stalled server produced %v, want silence", err)
	}
	select {
	case <-pongs:
		t.Fatalf("a stalled server answered a ping")
	default:
	}
	// When the client leaves, the stalled connection is released; stopping
	// the simulator then finishes promptly.
	c.Close()
	if code := rs.stop(); code != 0 {
		t.Fatalf("exit status %d", code)
	}
}

func TestWSScriptLive(t *testing.T) {
	script := writeScript(t, "text start\nlive 0.6\ntext end\n")
	rs := startSim(t, "--no-quic", "--script", script, "--symbols", "30", "--rate", "50", "--batch", "3")
	c := dialWS(t, rs, "")
	if _, d := readWS(t, c); string(d) != "start" {
		t.Fatalf("got %q", d)
	}
	readWSMessage(t, c, "snapshot")
	readWSMessage(t, c, "afterhours")
	updates := 0
	for {
		_, d := readWS(t, c)
		if string(d) == "end" {
			break
		}
		msg, err := decodeMessage(d)
		if err != nil {
			t.Fatalf("live message: %v", err)
		}
		if msg.Type == "update" {
			updates++
		}
	}
	if updates == 0 {
		t.Fatalf("no updates during live")
	}
}

func TestWSScriptStepOfOtherTransport(t *testing.T) {
	rs := startSim(t, "--no-quic", "--script", writeScript(t, "record x\n"))
	c := dialWS(t, rs, "")
	c.SetReadDeadline(time.Now().Add(5 * time.Second))
	if _, _, err := c.ReadMessage(); err == nil {
		t.Fatalf("a QUIC-only step was played over WebSocket")
	}
	deadline := time.Now().Add(5 * time.Second)
	for !strings.Contains(rs.stderr.String(), `step "record" cannot be played over WebSocket`) {
		if time.Now().After(deadline) {
			t.Fatalf("no warning on stderr: %q", rs.stderr.String())
		}
		time.Sleep(20 * time.Millisecond)
	}
}

// rawFrames opens a WebSocket by hand and returns the frames (opcode, FIN,
// payload size) of the next n messages, to check how messages are split.
type frameInfo struct {
	op   byte
	fin  bool
	size int
}

// rawDial opens a WebSocket by hand, for checks below the client library.
func rawDial(t *testing.T, addr string) (net.Conn, *bufio.Reader) {
	t.Helper()
	conn, err := net.DialTimeout("tcp", addr, 5*time.Second)
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { conn.Close() })
	conn.SetDeadline(time.Now().Add(20 * time.Second))
	req := "GET /api/ws/scanner HTTP/1.1\r\nHost: " + addr + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
		"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
	if _, err := conn.Write([]byte(req)); err != nil {
		t.Fatal(err)
	}
	rd := bufio.NewReaderSize(conn, 1<<16)
	resp, err := http.ReadResponse(rd, nil)
	if err != nil || resp.StatusCode != http.StatusSwitchingProtocols {
		t.Fatalf("handshake: %v %v", resp, err)
	}
	return conn, rd
}

func TestWSCloseWaitsForTheReply(t *testing.T) {
	rs := startSim(t, "--no-quic", "--script", writeScript(t, "close 1001 done\n"))
	conn, rd := rawDial(t, rs.wsAddr)
	want := append([]byte{0x88, 6, 0x03, 0xe9}, "done"...)
	got := make([]byte, len(want))
	if _, err := io.ReadFull(rd, got); err != nil || !bytes.Equal(got, want) {
		t.Fatalf("close frame %x (%v), want %x", got, err, want)
	}
	// The server waits for the client's close frame before it hangs up.
	conn.SetReadDeadline(time.Now().Add(300 * time.Millisecond))
	if _, err := rd.ReadByte(); err == nil {
		t.Fatalf("data after the close frame")
	} else if ne, ok := err.(net.Error); !ok || !ne.Timeout() {
		t.Fatalf("server hung up without waiting for the reply: %v", err)
	}
	reply := []byte{0x88, 0x82, 1, 2, 3, 4, 0x03 ^ 1, 0xe9 ^ 2}
	if _, err := conn.Write(reply); err != nil {
		t.Fatal(err)
	}
	conn.SetReadDeadline(time.Now().Add(5 * time.Second))
	if _, err := rd.ReadByte(); err != io.EOF {
		t.Fatalf("after the reply: %v, want the end of the connection", err)
	}
}

func rawMessages(t *testing.T, addr string, n int) ([][]frameInfo, [][]byte) {
	t.Helper()
	_, rd := rawDial(t, addr)
	var frames [][]frameInfo
	var payloads [][]byte
	var cur []frameInfo
	var data []byte
	for len(frames) < n {
		var hdr [2]byte
		if _, err := io.ReadFull(rd, hdr[:]); err != nil {
			t.Fatal(err)
		}
		size := uint64(hdr[1] & 0x7f)
		switch size {
		case 126:
			var ext [2]byte
			io.ReadFull(rd, ext[:])
			size = uint64(binary.BigEndian.Uint16(ext[:]))
		case 127:
			var ext [8]byte
			io.ReadFull(rd, ext[:])
			size = binary.BigEndian.Uint64(ext[:])
		}
		if hdr[1]&0x80 != 0 {
			t.Fatalf("server frame is masked")
		}
		payload := make([]byte, size)
		if _, err := io.ReadFull(rd, payload); err != nil {
			t.Fatal(err)
		}
		f := frameInfo{op: hdr[0] & 0x0f, fin: hdr[0]&0x80 != 0, size: int(size)}
		if f.op >= 8 {
			continue // control frames may come between fragments
		}
		cur = append(cur, f)
		data = append(data, payload...)
		if f.fin {
			frames = append(frames, cur)
			payloads = append(payloads, data)
			cur, data = nil, nil
		}
	}
	return frames, payloads
}

func TestWSLargeMessagesAreFragmented(t *testing.T) {
	script := writeScript(t, "text-size 3000000\ntext-size 400000 300000\ntext-size 17000000 17000000\nsnapshot 12000\n")
	rs := startSim(t, "--no-quic", "--script", script)
	frames, payloads := rawMessages(t, rs.wsAddr, 4)
	sizes := func(fs []frameInfo) []int {
		var out []int
		for _, f := range fs {
			out = append(out, f.size)
		}
		return out
	}
	for i, fs := range frames {
		for k, f := range fs {
			wantOp := byte(0)
			if k == 0 {
				wantOp = 1
			}
			if f.op != wantOp || f.fin != (k == len(fs)-1) {
				t.Errorf("message %d frame %d: opcode %d fin %v", i+1, k, f.op, f.fin)
			}
		}
	}
	for _, f := range frames[0] {
		if f.size > 1<<20 {
			t.Errorf("text-size 3000000: frame of %d bytes, want at most 1 MiB", f.size)
		}
	}
	// A remainder below the exact-frame minimum goes out in write-buffer frames.
	if got := sizes(frames[1]); len(got) < 2 || got[0] != 300000 || got[1] > wsWriteBuffer {
		t.Errorf("text-size 400000 300000: frames %v", got)
	}
	if got := sizes(frames[2]); len(got) < 1 || got[0] != 17000000 {
		t.Errorf("text-size 17000000 17000000: frames %v", got)
	}
	for i, want := range []int{3000000, 400000, 17000000} {
		if len(payloads[i]) != want {
			t.Errorf("message %d has %d bytes, want %d", i+1, len(payloads[i]), want)
		}
		mustDecode(t, payloads[i], "ping")
	}
	if len(frames[3]) < 2 {
		t.Errorf("a %d-byte snapshot went out in %d frame(s)", len(payloads[3]), len(frames[3]))
	}
	for _, f := range frames[3] {
		if f.size > 1<<20 {
			t.Errorf("snapshot frame of %d bytes", f.size)
		}
	}
	if n := len(mustDecode(t, payloads[3], "snapshot").Rows); n != 12000 {
		t.Errorf("snapshot of %d rows", n)
	}
}
