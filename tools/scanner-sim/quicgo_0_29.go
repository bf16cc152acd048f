//go:build !go1.21

// The quic-go API of the release Debian ships with this Go: quic-go 0.29 (Debian 12, Go 1.19).
// Everything else in the simulator names quic-go only through these names.
package main

import (
	"context"
	"crypto/tls"
	"net"
	"time"

	quic "github.com/lucas-clemente/quic-go"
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
		Versions:       []quic.VersionNumber{quic.Version1},
		MaxIdleTimeout: opts.Idle,
	}
	if opts.NoBidi {
		conf.MaxIncomingStreams = -1 // none at all
	}
	if opts.StreamWindow > 0 {
		conf.InitialStreamReceiveWindow = opts.StreamWindow
		conf.MaxStreamReceiveWindow = opts.StreamWindow
	}
	return quic.Listen(pc, tlsConf, conf)
}

// quicDial connects to addr, offering the given idle timeout.
func quicDial(ctx context.Context, addr string, tlsConf *tls.Config, idle time.Duration) (quicConnection, error) {
	return quic.DialAddrContext(ctx, addr, tlsConf, &quic.Config{MaxIdleTimeout: idle})
}
