//go:build go1.21

// The quic-go API of the release Debian ships with this Go: quic-go 0.50 (Debian 13, Go 1.24).
// Everything else in the simulator names quic-go only through these names.
package main

import (
	"context"
	"crypto/tls"
	"net"
	"sync"
	"time"

	quic "github.com/quic-go/quic-go"
)

type (
	quicConnection           = quic.Connection
	quicStream               = quic.Stream
	quicSendStream           = quic.SendStream
	quicReceiveStream        = quic.ReceiveStream
	quicApplicationErrorCode = quic.ApplicationErrorCode
	quicApplicationError     = quic.ApplicationError
	quicStreamError          = quic.StreamError
	quicIdleTimeoutError     = quic.IdleTimeoutError
)

// quicListen serves QUIC version 1 on pc, granting what opts says.
func quicListen(pc net.PacketConn, tlsConf *tls.Config, opts quicListenOptions) (interface {
	Accept(context.Context) (quicConnection, error)
	Close() error
}, error) {
	conf := &quic.Config{
		Versions:       []quic.Version{quic.Version1},
		MaxIdleTimeout: opts.Idle,
	}
	if opts.NoBidi {
		conf.MaxIncomingStreams = -1 // none at all
	}
	if opts.StreamWindow > 0 {
		conf.InitialStreamReceiveWindow = opts.StreamWindow
		conf.MaxStreamReceiveWindow = opts.StreamWindow
	}
	ln, err := quic.Listen(pc, tlsConf, conf)
	if err != nil {
		return nil, err
	}
	return &closingListener{ln: ln, conns: make(map[quic.Connection]struct{})}, nil
}

// closingListener closes the connections it accepted when it is closed, as
// quic-go 0.29's listener does: 0.50's leaves them open, and a handler
// blocked in a stream write would then hold up the simulator's stop.
type closingListener struct {
	ln    *quic.Listener
	mu    sync.Mutex
	conns map[quic.Connection]struct{}
}

func (l *closingListener) Accept(ctx context.Context) (quicConnection, error) {
	conn, err := l.ln.Accept(ctx)
	if err != nil {
		return nil, err
	}
	l.mu.Lock()
	l.conns[conn] = struct{}{}
	l.mu.Unlock()
	go func() {
		<-conn.Context().Done()
		l.mu.Lock()
		delete(l.conns, conn)
		l.mu.Unlock()
	}()
	return conn, nil
}

func (l *closingListener) Close() error {
	err := l.ln.Close()
	l.mu.Lock()
	defer l.mu.Unlock()
	for conn := range l.conns {
		conn.CloseWithError(0, "")
	}
	return err
}

// quicDial connects to addr, offering the given idle timeout.
func quicDial(ctx context.Context, addr string, tlsConf *tls.Config, idle time.Duration) (quicConnection, error) {
	return quic.DialAddr(ctx, addr, tlsConf, &quic.Config{MaxIdleTimeout: idle})
}
