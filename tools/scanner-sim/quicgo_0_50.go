//go:build go1.21

// The quic-go API of the release Debian ships with this Go: quic-go 0.50 (Debian 13, Go 1.24).
// Everything else in the simulator names quic-go only through these names.
package main

import (
	"context"
	"crypto/tls"
	"net"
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

// quicListen serves QUIC version 1 on pc with the given idle timeout.
func quicListen(pc net.PacketConn, tlsConf *tls.Config, idle time.Duration) (interface {
	Accept(context.Context) (quicConnection, error)
	Close() error
}, error) {
	conf := &quic.Config{
		Versions:       []quic.Version{quic.Version1},
		MaxIdleTimeout: idle,
	}
	return quic.Listen(pc, tlsConf, conf)
}

// quicDial connects to addr, offering the given idle timeout.
func quicDial(ctx context.Context, addr string, tlsConf *tls.Config, idle time.Duration) (quicConnection, error) {
	return quic.DialAddr(ctx, addr, tlsConf, &quic.Config{MaxIdleTimeout: idle})
}
