package main

import (
	"context"
	"crypto/subtle"
	"crypto/tls"
	"encoding/binary"
	"io"
	"net"
	"net/http"
	"sync"
	"sync/atomic"
	"time"

	"github.com/gorilla/websocket"
	"golang.org/x/sys/unix"
)

// WebSocket clients commonly take messages of up to 64 MiB.
const maxWSMessage = 64 << 20

// How long one write may block before the client counts as gone.
const writeTimeout = 30 * time.Second

// wsServer serves the feed over WebSocket.
type wsServer struct {
	sim      *Sim
	upgrader websocket.Upgrader
	count    int64 // upgrade requests that reached the script

	mu    sync.Mutex
	conns map[net.Conn]struct{}
	wg    sync.WaitGroup
}

func newWSServer(sim *Sim) *wsServer {
	return &wsServer{
		sim: sim,
		upgrader: websocket.Upgrader{
			ReadBufferSize:  4096,
			WriteBufferSize: wsWriteBuffer,
		},
		conns: make(map[net.Conn]struct{}),
	}
}

func (s *wsServer) track(c net.Conn, add bool) {
	s.mu.Lock()
	defer s.mu.Unlock()
	if add {
		s.conns[c] = struct{}{}
	} else {
		delete(s.conns, c)
	}
}

// closeAll ends every upgraded connection; the HTTP server does not know them.
func (s *wsServer) closeAll() {
	s.mu.Lock()
	for c := range s.conns {
		c.Close()
	}
	s.mu.Unlock()
	s.wg.Wait()
}

func keyMatches(got, want string) bool {
	return subtle.ConstantTimeCompare([]byte(got), []byte(want)) == 1
}

func (s *wsServer) ServeHTTP(w http.ResponseWriter, r *http.Request) {
	cfg := s.sim.cfg
	if r.URL.Path != cfg.WSPath {
		http.NotFound(w, r)
		return
	}
	if cfg.APIKey != nil && !keyMatches(r.URL.Query().Get("api_key"), *cfg.APIKey) {
		http.Error(w, "invalid api key", http.StatusUnauthorized)
		return
	}
	var sec *Section
	var k int64
	if s.sim.script != nil {
		k = atomic.AddInt64(&s.count, 1) - 1
		sec = s.sim.script.For(k)
		if sec.Refuse != nil {
			s.sim.logf("ws connection %d: refused with %d", k+1, *sec.Refuse)
			http.Error(w, http.StatusText(*sec.Refuse), *sec.Refuse)
			return
		}
	}
	c, err := s.upgrader.Upgrade(w, r, nil)
	if err != nil {
		return // the upgrader has answered the request
	}
	s.wg.Add(1)
	defer s.wg.Done()
	raw := c.UnderlyingConn()
	s.track(raw, true)
	defer s.track(raw, false)
	defer c.Close()

	sess := newWSSession(s.sim, c)
	s.sim.logf("ws connection from %s", r.RemoteAddr)
	var playErr error
	if sec == nil {
		playErr = playLive(sess.ctx, s.sim.hub, sess.sendFrame, maxWSMessage, 0)
	} else {
		playErr = sess.play(sec, k)
	}
	s.sim.reportEnd("ws", r.RemoteAddr, playErr)
}

// wsSession is one upgraded connection. A reader runs for the whole life of
// the session, because gorilla answers pings and close frames only while
// a read is pending.
type wsSession struct {
	sim    *Sim
	c      *websocket.Conn
	ctx    context.Context // ends when the client goes away or the simulator stops
	cancel context.CancelFunc
	gone   chan struct{} // closed when the reader has stopped
	market *Market
	shown  int // rows of the last scripted snapshot
}

func newWSSession(sim *Sim, c *websocket.Conn) *wsSession {
	ctx, cancel := context.WithCancel(sim.ctx)
	sess := &wsSession{sim: sim, c: c, ctx: ctx, cancel: cancel, gone: make(chan struct{})}
	c.SetReadLimit(1 << 20)
	go func() {
		defer close(sess.gone)
		defer cancel()
		for {
			if _, _, err := c.ReadMessage(); err != nil {
				return
			}
		}
	}()
	return sess
}

func (s *wsSession) deadline() time.Time {
	return time.Now().Add(writeTimeout)
}

// Largest frame the simulator sends unless a script asks otherwise: large
// messages go out in several frames, as clients limit the size of one frame.
const defaultFrame = 1 << 20

// Frames of a scripted size are exact only above this: gorilla buffers
// smaller writes into frames of its own write buffer size.
const minExactFrame = 2*wsWriteBuffer + 1

const wsWriteBuffer = 64 << 10

func (s *wsSession) send(kind int, msg []byte) error {
	s.c.SetWriteDeadline(s.deadline())
	if len(msg) <= defaultFrame {
		return s.c.WriteMessage(kind, msg)
	}
	w, err := s.c.NextWriter(kind)
	if err != nil {
		return err
	}
	for len(msg) > 0 {
		n := defaultFrame
		if n > len(msg) {
			n = len(msg)
		}
		if _, err := w.Write(msg[:n]); err != nil {
			return err
		}
		msg = msg[n:]
	}
	return w.Close()
}

func (s *wsSession) sendText(msg []byte) error {
	return s.send(websocket.TextMessage, msg)
}

// sendFrame sends a message of the live feed or of a replay in its frame type.
func (s *wsSession) sendFrame(msg []byte, binary bool) error {
	if binary {
		return s.send(websocket.BinaryMessage, msg)
	}
	return s.sendText(msg)
}

// sendPadded streams a ping message of exactly n bytes, in frames of the
// given size, without holding the message in memory.
func (s *wsSession) sendPadded(n, frame int64) error {
	s.c.SetWriteDeadline(s.deadline())
	w, err := s.c.NextWriter(websocket.TextMessage)
	if err != nil {
		return err
	}
	buf := make([]byte, frame)
	r := &padReader{n: n}
	for r.off < n {
		k, _ := io.ReadFull(r, buf)
		if _, err := w.Write(buf[:k]); err != nil {
			return err
		}
	}
	return w.Close()
}

// padReader yields a ping message padded to n bytes.
type padReader struct {
	n, off int64
}

func (r *padReader) Read(p []byte) (int, error) {
	if r.off >= r.n {
		return 0, io.EOF
	}
	total := 0
	for len(p) > 0 && r.off < r.n {
		var k int
		switch suffixAt := r.n - int64(len(padSuffix)); {
		case r.off < int64(len(padPrefix)):
			k = copy(p, padPrefix[r.off:])
		case r.off < suffixAt:
			k = len(p)
			if int64(k) > suffixAt-r.off {
				k = int(suffixAt - r.off)
			}
			for i := range p[:k] {
				p[i] = 'x'
			}
		default:
			k = copy(p, padSuffix[r.off-suffixAt:])
		}
		p = p[k:]
		r.off += int64(k)
		total += k
	}
	return total, nil
}

func (s *wsSession) wait(d time.Duration) error {
	t := time.NewTimer(d)
	defer t.Stop()
	select {
	case <-t.C:
		return nil
	case <-s.ctx.Done():
		return s.ctx.Err()
	}
}

func tcpOf(c net.Conn) *net.TCPConn {
	if t, ok := c.(*tls.Conn); ok {
		c = t.NetConn()
	}
	tc, _ := c.(*net.TCPConn)
	return tc
}

func (s *wsSession) scriptMarket(sec *Section) *Market {
	if s.market == nil {
		s.market = s.sim.scriptMarket(sec)
		s.shown = len(s.market.Rows)
	}
	return s.market
}

// play runs the steps of one section; k numbers the connection.
func (s *wsSession) play(sec *Section, k int64) error {
	for _, st := range sec.Steps {
		if ops[st.Op].where&overWS == 0 {
			return scriptStepError(st, "WebSocket")
		}
		var err error
		switch st.Op {
		case "text":
			err = s.send(websocket.TextMessage, []byte(st.Text))
		case "binary":
			err = s.send(websocket.BinaryMessage, []byte(st.Text))
		case "binary-hex":
			err = s.send(websocket.BinaryMessage, st.Bytes)
		case "text-size":
			err = s.sendPadded(st.N, st.Frame)
		case "ping":
			err = s.c.WriteControl(websocket.PingMessage, []byte(st.Text), s.deadline())
		case "pong":
			err = s.c.WriteControl(websocket.PongMessage, []byte(st.Text), s.deadline())
		case "raw-hex":
			raw := s.c.UnderlyingConn()
			raw.SetWriteDeadline(s.deadline())
			_, err = raw.Write(st.Bytes)
		case "snapshot":
			m := s.scriptMarket(sec)
			s.shown = int(st.N)
			err = s.sendText(m.AppendSnapshot(nil, s.shown))
		case "update":
			err = s.sendText(scriptUpdate(s.scriptMarket(sec), int(st.N), s.shown))
		case "afterhours":
			err = s.sendText(scriptAfterHours(s.scriptMarket(sec)))
		case "live":
			err = playLive(s.ctx, s.sim.hub, s.sendFrame, maxWSMessage, st.Dur)
		case "sleep", "quiet":
			err = s.wait(st.Dur)
		case "close":
			return s.closeHandshake(st)
		case "drop":
			if tc := tcpOf(s.c.UnderlyingConn()); tc != nil {
				tc.SetLinger(0)
			}
			return s.c.UnderlyingConn().Close()
		case "stall":
			return s.stall()
		}
		if err != nil {
			return err
		}
	}
	// The section is over: stay connected, answering pings, until the client leaves.
	<-s.ctx.Done()
	return nil
}

func (s *wsSession) closeHandshake(st Step) error {
	var payload []byte
	code := int64(websocket.CloseNormalClosure)
	if st.HasCode {
		code = st.N
	}
	payload = binary.BigEndian.AppendUint16(payload, uint16(code))
	payload = append(payload, st.Text...)
	if err := s.c.WriteControl(websocket.CloseMessage, payload, s.deadline()); err != nil {
		return err
	}
	// The reader sees the client's close frame and stops.
	t := time.NewTimer(2 * time.Second)
	defer t.Stop()
	select {
	case <-s.gone:
	case <-t.C:
	case <-s.sim.ctx.Done():
	}
	return s.c.UnderlyingConn().Close()
}

// stall stops reading and writing: the reader is stopped by a past read
// deadline, and then the socket is only watched for the client hanging up.
func (s *wsSession) stall() error {
	raw := s.c.UnderlyingConn()
	raw.SetReadDeadline(time.Unix(1, 0))
	<-s.gone
	tc := tcpOf(raw)
	if tc == nil {
		<-s.sim.ctx.Done()
		return raw.Close()
	}
	sc, err := tc.SyscallConn()
	if err != nil {
		return err
	}
	for {
		hungUp := false
		sc.Control(func(fd uintptr) {
			fds := []unix.PollFd{{Fd: int32(fd), Events: unix.POLLRDHUP}}
			if n, err := unix.Poll(fds, 0); err == nil && n > 0 {
				hungUp = fds[0].Revents&(unix.POLLRDHUP|unix.POLLHUP|unix.POLLERR) != 0
			}
		})
		if hungUp {
			return raw.Close()
		}
		select {
		case <-s.sim.ctx.Done():
			return raw.Close()
		case <-time.After(100 * time.Millisecond):
		}
	}
}

// listenWS starts the WebSocket listener; it returns the address it got.
func (sim *Sim) listenWS() (net.Addr, func(), error) {
	ln, err := net.Listen("tcp", sim.cfg.WSAddr)
	if err != nil {
		return nil, nil, err
	}
	addr := ln.Addr()
	if sim.tlsCert != nil && !sim.cfg.WSPlain {
		ln = tls.NewListener(ln, &tls.Config{
			Certificates: []tls.Certificate{*sim.tlsCert},
			NextProtos:   []string{"http/1.1"},
			MinVersion:   tls.VersionTLS12,
		})
	}
	ws := newWSServer(sim)
	srv := &http.Server{
		Handler:           ws,
		ReadHeaderTimeout: 10 * time.Second,
		ErrorLog:          sim.quietLog(),
	}
	done := make(chan struct{})
	go func() {
		defer close(done)
		srv.Serve(ln)
	}()
	stop := func() {
		srv.Close()
		ws.closeAll()
		<-done
	}
	return addr, stop, nil
}
