package main

import (
	"bufio"
	"context"
	"crypto/tls"
	"encoding/binary"
	"encoding/json"
	"errors"
	"fmt"
	"net"
	"sync"
	"sync/atomic"
	"syscall"
	"time"
)

// What a QUIC listener grants its clients, beyond the library's defaults.
type quicListenOptions struct {
	Idle         time.Duration // the idle timeout offered
	NoBidi       bool          // no bidirectional stream at all
	StreamWindow uint64        // >0: the receive window of each stream a client opens, never raised
}

// The longest authentication line the simulator reads.
const maxAuthLine = 64 << 10

// Time given to a client to send its authentication line.
const authTimeout = 10 * time.Second

// Stream data written just before a close is still in quic-go's send queue;
// a CONNECTION_CLOSE sent at once would discard it. This pause lets it out.
const closeGrace = 200 * time.Millisecond

// holeConn is the UDP socket under the QUIC listener. It can silence one
// peer completely (no data, no acknowledgements) to play a server that
// vanished without closing. It deliberately hides the socket's
// ReadMsgUDP so that quic-go reads through ReadFrom, where the filter is.
type holeConn struct {
	c     *net.UDPConn
	mu    sync.RWMutex
	holes map[string]struct{}
}

func (h *holeConn) silenced(addr net.Addr) bool {
	h.mu.RLock()
	defer h.mu.RUnlock()
	_, ok := h.holes[addr.String()]
	return ok
}

func (h *holeConn) silence(addr net.Addr, on bool) {
	h.mu.Lock()
	defer h.mu.Unlock()
	if on {
		h.holes[addr.String()] = struct{}{}
	} else {
		delete(h.holes, addr.String())
	}
}

func (h *holeConn) ReadFrom(p []byte) (int, net.Addr, error) {
	for {
		n, addr, err := h.c.ReadFrom(p)
		if err != nil || !h.silenced(addr) {
			return n, addr, err
		}
	}
}

func (h *holeConn) WriteTo(p []byte, addr net.Addr) (int, error) {
	if h.silenced(addr) {
		return len(p), nil
	}
	return h.c.WriteTo(p, addr)
}

func (h *holeConn) Close() error                       { return h.c.Close() }
func (h *holeConn) LocalAddr() net.Addr                { return h.c.LocalAddr() }
func (h *holeConn) SetDeadline(t time.Time) error      { return h.c.SetDeadline(t) }
func (h *holeConn) SetReadDeadline(t time.Time) error  { return h.c.SetReadDeadline(t) }
func (h *holeConn) SetWriteDeadline(t time.Time) error { return h.c.SetWriteDeadline(t) }
func (h *holeConn) SetReadBuffer(n int) error          { return h.c.SetReadBuffer(n) }
func (h *holeConn) SyscallConn() (syscall.RawConn, error) {
	return h.c.SyscallConn()
}

// quicServer serves the feed over QUIC.
type quicServer struct {
	sim   *Sim
	pc    *holeConn
	count int64 // connections that completed the handshake
	wg    sync.WaitGroup
}

// listenQUIC starts the QUIC listener; it returns the address it got.
func (sim *Sim) listenQUIC() (net.Addr, func(), error) {
	udpAddr, err := net.ResolveUDPAddr("udp", sim.cfg.QUICAddr)
	if err != nil {
		return nil, nil, err
	}
	uc, err := net.ListenUDP("udp", udpAddr)
	if err != nil {
		return nil, nil, err
	}
	pc := &holeConn{c: uc, holes: make(map[string]struct{})}
	tlsConf := &tls.Config{
		Certificates: []tls.Certificate{*sim.tlsCert},
		NextProtos:   []string{sim.cfg.QUICALPN},
		MinVersion:   tls.VersionTLS13,
	}
	ln, err := quicListen(pc, tlsConf, quicListenOptions{
		Idle:         sim.cfg.QUICIdleTimeout,
		NoBidi:       sim.cfg.QUICNoBidi,
		StreamWindow: uint64(sim.cfg.QUICAuthCredit),
	})
	if err != nil {
		uc.Close()
		return nil, nil, err
	}
	qs := &quicServer{sim: sim, pc: pc}
	done := make(chan struct{})
	go func() {
		defer close(done)
		for {
			conn, err := ln.Accept(sim.ctx)
			if err != nil {
				return
			}
			qs.wg.Add(1)
			go func() {
				defer qs.wg.Done()
				qs.handle(conn)
			}()
		}
	}()
	stop := func() {
		ln.Close()
		<-done
		qs.wg.Wait()
		uc.Close()
	}
	return uc.LocalAddr(), stop, nil
}

// quicSession is one QUIC connection.
type quicSession struct {
	sim    *Sim
	qs     *quicServer
	conn   quicConnection
	ctx    context.Context // ends with the connection or the simulator
	market *Market
	shown  int
}

func (qs *quicServer) handle(conn quicConnection) {
	ctx, cancel := context.WithCancel(qs.sim.ctx)
	defer cancel()
	go func() {
		select {
		case <-conn.Context().Done():
			cancel()
		case <-ctx.Done():
		}
	}()
	s := &quicSession{sim: qs.sim, qs: qs, conn: conn, ctx: ctx}
	who := conn.RemoteAddr().String()
	qs.sim.logf("quic connection from %s", who)

	var sec *Section
	var k int64
	if qs.sim.script != nil {
		k = atomic.AddInt64(&qs.count, 1) - 1
		sec = qs.sim.script.For(k)
		if sec.Refuse != nil {
			conn.CloseWithError(quicApplicationErrorCode(*sec.Refuse), "refused")
			return
		}
	}
	qs.sim.reportEnd("quic", who, s.run(sec))
	conn.CloseWithError(0, "")
}

func (s *quicSession) run(sec *Section) error {
	str, err := s.acceptAuthStream()
	if err != nil {
		return err
	}
	if s.sim.cfg.QUICAuthCredit > 0 {
		// The stream is never read, so its small window never opens: the line cannot be sent whole.
		<-s.ctx.Done()
		return s.ctx.Err()
	}
	line, err := readAuthLine(str)
	if err != nil {
		return fmt.Errorf("authentication: %v", err)
	}
	steps := []Step(nil)
	if sec != nil {
		steps = sec.Steps
	}
	if len(steps) > 0 && ops[steps[0].Op].auth {
		if err := s.scriptedAuth(str, steps[0]); err != nil {
			return err
		}
		steps = steps[1:]
	} else if ok, reply := s.checkAuth(line); !ok {
		str.Write([]byte(reply))
		// Give the reply a moment to arrive before the connection goes.
		s.wait(time.Second)
		return fmt.Errorf("authentication refused: %s", reply[:len(reply)-1])
	} else if _, err := str.Write([]byte(reply)); err != nil {
		return err
	}
	// The stream stays open and idle for the life of the connection.
	if sec == nil {
		return playLive(s.ctx, s.sim.hub, s.sendAnyRecord, maxRecord, 0)
	}
	return s.play(sec, steps)
}

func (s *quicSession) acceptAuthStream() (quicStream, error) {
	ctx, cancel := context.WithTimeout(s.ctx, authTimeout)
	defer cancel()
	return s.conn.AcceptStream(ctx)
}

func readAuthLine(str quicStream) ([]byte, error) {
	str.SetReadDeadline(time.Now().Add(authTimeout))
	defer str.SetReadDeadline(time.Time{})
	r := bufio.NewReaderSize(str, 4096)
	var line []byte
	for {
		part, err := r.ReadSlice('\n')
		line = append(line, part...)
		if len(line) > maxAuthLine {
			return nil, errors.New("line too long")
		}
		if err == nil {
			return line[:len(line)-1], nil
		}
		if !errors.Is(err, bufio.ErrBufferFull) {
			return nil, err
		}
	}
}

// checkAuth reads the authentication line and gives the reply line.
func (s *quicSession) checkAuth(line []byte) (bool, string) {
	var req struct {
		Action string  `json:"action"`
		APIKey *string `json:"api_key"`
	}
	if err := json.Unmarshal(line, &req); err != nil || req.Action != "auth" || req.APIKey == nil {
		return false, `{"status":"error","message":"invalid auth request"}` + "\n"
	}
	if want := s.sim.cfg.APIKey; want != nil && !keyMatches(*req.APIKey, *want) {
		return false, `{"status":"error","message":"invalid api key"}` + "\n"
	}
	return true, `{"status":"ok"}` + "\n"
}

func (s *quicSession) scriptedAuth(str quicStream, st Step) error {
	var err error
	switch st.Op {
	case "auth-reply":
		_, err = str.Write([]byte(st.Text + "\n"))
	case "auth-reply-hex":
		_, err = str.Write(st.Bytes)
	case "auth-reply-size":
		_, err = str.Write(append(paddedAuthReply(int(st.N)), '\n'))
	case "auth-no-newline":
		if _, err = str.Write([]byte(st.Text)); err == nil {
			err = str.Close()
		}
	case "auth-none":
	}
	return err
}

// paddedAuthReply is an accepting reply of exactly n bytes (n >= 24).
func paddedAuthReply(n int) []byte {
	const prefix, suffix = `{"status":"ok","pad":"`, `"}`
	b := make([]byte, 0, n+1)
	b = append(b, prefix...)
	for len(b) < n-len(suffix) {
		b = append(b, 'x')
	}
	return append(b, suffix...)
}

func (s *quicSession) wait(d time.Duration) error {
	t := time.NewTimer(d)
	defer t.Stop()
	select {
	case <-t.C:
		return nil
	case <-s.ctx.Done():
		return s.ctx.Err()
	}
}

func (s *quicSession) openStream() (quicSendStream, error) {
	ctx, cancel := context.WithTimeout(s.ctx, writeTimeout)
	defer cancel()
	str, err := s.conn.OpenUniStreamSync(ctx)
	if err != nil {
		return nil, err
	}
	str.SetWriteDeadline(time.Now().Add(writeTimeout))
	return str, nil
}

func lengthPrefix(n uint32) []byte {
	return binary.BigEndian.AppendUint32(nil, n)
}

// writeStream writes the parts on a new stream and finishes it.
func (s *quicSession) writeStream(parts ...[]byte) error {
	str, err := s.openStream()
	if err != nil {
		return err
	}
	return writeAll(str, parts...)
}

// sendRecord sends one feed message as one record on a stream of its own.
// sendAnyRecord sends a message of the live feed or of a replay: a record has no frame type.
func (s *quicSession) sendAnyRecord(msg []byte, _ bool) error { return s.sendRecord(msg) }

func (s *quicSession) sendRecord(msg []byte) error {
	return s.writeStream(lengthPrefix(uint32(len(msg))), msg)
}

func (s *quicSession) scriptMarket(sec *Section) *Market {
	if s.market == nil {
		s.market = s.sim.scriptMarket(sec)
		s.shown = len(s.market.Rows)
	}
	return s.market
}

func (s *quicSession) play(sec *Section, steps []Step) error {
	for _, st := range steps {
		if ops[st.Op].where&overQUIC == 0 {
			return scriptStepError(st, "QUIC")
		}
		var err error
		switch st.Op {
		case "text", "binary", "record":
			err = s.sendRecord([]byte(st.Text))
		case "binary-hex":
			err = s.sendRecord(st.Bytes)
		case "text-size", "record-size":
			err = s.writeStream(lengthPrefix(uint32(st.N)), paddedPing(int(st.N)))
		case "record-len":
			err = s.writeStream(lengthPrefix(uint32(st.N)), []byte(st.Text))
		case "record-raw-hex":
			err = s.writeStream(st.Bytes)
		case "record-reset":
			err = s.resetRecord(int(st.N))
		case "two-records":
			a, b := []byte(st.Text), []byte(st.Text2)
			err = s.writeStream(lengthPrefix(uint32(len(a))), a, lengthPrefix(uint32(len(b))), b)
		case "reorder":
			err = s.reorder([]byte(st.Text), []byte(st.Text2))
		case "stall-stream":
			err = s.stallStream(st.Bytes)
		case "fill-streams":
			err = s.fillStreams(int(st.N), int(st.Size))
		case "late-record":
			err = s.lateRecord(st.Dur, []byte(st.Text))
		case "snapshot":
			m := s.scriptMarket(sec)
			s.shown = int(st.N)
			err = s.sendRecord(m.AppendSnapshot(nil, s.shown))
		case "update":
			err = s.sendRecord(scriptUpdate(s.scriptMarket(sec), int(st.N), s.shown))
		case "afterhours":
			err = s.sendRecord(scriptAfterHours(s.scriptMarket(sec)))
		case "live":
			err = playLive(s.ctx, s.sim.hub, s.sendAnyRecord, maxRecord, st.Dur)
		case "sleep", "quiet":
			err = s.wait(st.Dur)
		case "close":
			s.wait(closeGrace)
			return s.conn.CloseWithError(quicApplicationErrorCode(st.N), st.Text)
		case "idle":
			// Nothing more is sent; quic-go still acknowledges, and with no
			// keep-alives on either side the idle timeout ends the connection.
			<-s.ctx.Done()
			return nil
		case "blackhole":
			s.wait(closeGrace)
			addr := s.conn.RemoteAddr()
			s.qs.pc.silence(addr, true)
			defer s.qs.pc.silence(addr, false)
			<-s.ctx.Done()
			return nil
		}
		if err != nil {
			return err
		}
	}
	<-s.ctx.Done()
	return nil
}

// resetRecord writes the first n bytes of a record and then resets the
// stream. The record is a ping padded so that n bytes are never all of it.
func (s *quicSession) resetRecord(n int) error {
	size := 1000
	if n >= size {
		size = n
	}
	rec := append(lengthPrefix(uint32(size)), paddedPing(size)...)
	str, err := s.openStream()
	if err != nil {
		return err
	}
	if n > 0 {
		if _, err := str.Write(rec[:n]); err != nil {
			str.CancelWrite(0)
			return err
		}
		// Let the partial bytes reach the client before the reset does.
		s.wait(50 * time.Millisecond)
	}
	str.CancelWrite(0)
	return nil
}

// reorder opens stream A, then stream B, and writes B's record before A's,
// so the later stream's bytes arrive first.
func (s *quicSession) reorder(a, b []byte) error {
	strA, err := s.openStream()
	if err != nil {
		return err
	}
	strB, err := s.openStream()
	if err != nil {
		strA.CancelWrite(0)
		return err
	}
	if err := writeAll(strB, lengthPrefix(uint32(len(b))), b); err != nil {
		strA.CancelWrite(0)
		return err
	}
	s.wait(50 * time.Millisecond)
	return writeAll(strA, lengthPrefix(uint32(len(a))), a)
}

// stallStream opens a record stream, writes the given bytes (perhaps none) and
// then neither writes nor finishes it: it stays open until the connection
// ends. With no bytes the client only learns of the stream once a later one
// arrives.
func (s *quicSession) stallStream(prefix []byte) error {
	str, err := s.openStream()
	if err != nil {
		return err
	}
	if len(prefix) > 0 {
		if _, err := str.Write(prefix); err != nil {
			str.CancelWrite(0)
			if stoppedByPeer(err) {
				return nil
			}
			return err
		}
	}
	return nil
}

// fillStreams opens n record streams at once, each carrying one record of
// size bytes, and returns without waiting for them: a client that reads in
// stream order behind a stalled stream holds what it lets through. The
// writers end with their records or with the connection.
func (s *quicSession) fillStreams(n, size int) error {
	rec := append(lengthPrefix(uint32(size)), paddedPing(size)...)
	for i := 0; i < n; i++ {
		str, err := s.openStream()
		if err != nil {
			return err
		}
		str.SetWriteDeadline(time.Time{})
		go writeAll(str, rec)
	}
	return nil
}

// lateRecord opens a record stream now and writes its record after d, while
// the steps after it go on: the streams they open arrive first.
func (s *quicSession) lateRecord(d time.Duration, msg []byte) error {
	str, err := s.openStream()
	if err != nil {
		return err
	}
	str.SetWriteDeadline(time.Time{})
	go func() {
		if s.wait(d) != nil {
			str.CancelWrite(0)
			return
		}
		writeAll(str, lengthPrefix(uint32(len(msg))), msg)
	}()
	return nil
}

// writeAll writes one record and finishes its stream. A client that stops the
// stream (STOP_SENDING) has taken what it wants of the record, or dropped it:
// that ends the record, not the connection.
func writeAll(str quicSendStream, parts ...[]byte) error {
	for _, p := range parts {
		if _, err := str.Write(p); err != nil {
			str.CancelWrite(0)
			if stoppedByPeer(err) {
				return nil
			}
			return err
		}
	}
	// Close fails only for a stream already stopped or reset: that record is
	// dropped. A dead connection shows up at the next stream it opens.
	_ = str.Close()
	return nil
}

func stoppedByPeer(err error) bool {
	var streamErr *quicStreamError
	return errors.As(err, &streamErr)
}
