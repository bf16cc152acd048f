// Command scanner-sim is a simulated market scanner server: it serves a
// synthetic market, or a scripted sequence of messages, over WebSocket and
// QUIC to the terminal client.
package main

import (
	"context"
	"crypto/tls"
	"errors"
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"os"
	"os/signal"
	"path/filepath"
	"strings"
	"sync"
	"syscall"
	"time"
)

// Config is the command line.
type Config struct {
	Symbols         int
	Seed            int64
	Feed            FeedConfig
	WSAddr          string
	WSPath          string
	NoWS            bool
	WSPlain         bool
	QUICAddr        string
	QUICALPN        string
	QUICIdleTimeout time.Duration
	QUICNoBidi      bool  // grant the client no bidirectional stream
	QUICAuthCredit  int64 // >0: only this many bytes of credit on the auth stream, which is never read
	NoQUIC          bool
	TLSCert         string
	TLSKey          string
	APIKey          *string // none: every key is accepted
	Script          string
	Verbose         bool
	Replay          ReplayConfig
}

// Sim is one running simulator.
type Sim struct {
	cfg     Config
	ctx     context.Context
	hub     *Hub
	script  *Script
	replay  *Replay
	tlsCert *tls.Certificate
	logMu   sync.Mutex
	stderr  io.Writer
}

// usageError is a bad command line: reported with status 2.
type usageError struct{ msg string }

func (e usageError) Error() string { return e.msg }

func usagef(format string, args ...interface{}) error {
	return usageError{fmt.Sprintf(format, args...)}
}

func parseFlags(args []string, stderr io.Writer) (Config, error) {
	var cfg Config
	fs := flag.NewFlagSet("scanner-sim", flag.ContinueOnError)
	fs.SetOutput(stderr)
	fs.IntVar(&cfg.Symbols, "symbols", 3000, "number of symbols in the market")
	fs.Int64Var(&cfg.Seed, "seed", 1, "seed of the synthetic market (same seed, same market)")
	fs.Float64Var(&cfg.Feed.Rate, "rate", 10, "update messages per second")
	fs.IntVar(&cfg.Feed.Batch, "batch", 100, "rows per update message")
	fs.DurationVar(&cfg.Feed.AhInterval, "ah-interval", 3*time.Second, "period of the after-hours list")
	fs.DurationVar(&cfg.Feed.PingInterval, "ping-interval", 5*time.Second, "period of keep-alive ping messages")
	fs.Float64Var(&cfg.Feed.Speed, "speed", 10, "market seconds per real second")
	fs.StringVar(&cfg.WSAddr, "ws-addr", "127.0.0.1:8080", "WebSocket listen address (port 0: any free port)")
	fs.StringVar(&cfg.WSPath, "ws-path", "/api/ws/scanner", "WebSocket request path")
	fs.BoolVar(&cfg.NoWS, "no-ws", false, "do not serve WebSocket")
	fs.BoolVar(&cfg.WSPlain, "ws-plain", false, "serve WebSocket without TLS even with --tls-cert (the certificate then serves QUIC only)")
	fs.StringVar(&cfg.QUICAddr, "quic-addr", "127.0.0.1:4433", "QUIC listen address (port 0: any free port)")
	fs.StringVar(&cfg.QUICALPN, "quic-alpn", "quorvalen-scanner", "application protocol the QUIC listener accepts")
	fs.DurationVar(&cfg.QUICIdleTimeout, "quic-idle-timeout", 30*time.Second, "QUIC idle timeout the server offers")
	fs.BoolVar(&cfg.QUICNoBidi, "quic-no-bidi", false, "grant QUIC clients no bidirectional stream (tests of a stuck authentication)")
	fs.Int64Var(&cfg.QUICAuthCredit, "quic-auth-credit", 0, "grant only this many bytes on the QUIC auth stream and never read it (tests)")
	fs.BoolVar(&cfg.NoQUIC, "no-quic", false, "do not serve QUIC")
	fs.StringVar(&cfg.TLSCert, "tls-cert", "", "PEM certificate chain: WebSocket over TLS (unless --ws-plain), and QUIC")
	fs.StringVar(&cfg.TLSKey, "tls-key", "", "PEM private key of --tls-cert")
	apiKey := fs.String("api-key", "", "accept only this API key")
	fs.StringVar(&cfg.Script, "script", "", "play this script file instead of the live market")
	fs.BoolVar(&cfg.Verbose, "v", false, "log connections on stderr")
	registerReplayFlags(fs, &cfg.Replay)
	fs.Usage = func() {
		fmt.Fprintf(fs.Output(), "Usage: %s [flags]\n\nA simulated market scanner server for WebSocket and QUIC clients.\n"+
			"Without flags it serves plain WebSocket on 127.0.0.1 and prints the tapewatcher command to run.\n\nFlags:\n",
			filepath.Base(os.Args[0]))
		fs.PrintDefaults()
	}
	if err := fs.Parse(args); err != nil {
		return cfg, err
	}
	fs.Visit(func(f *flag.Flag) {
		if f.Name == "api-key" {
			cfg.APIKey = apiKey
		}
	})
	// --print only reads the recording: the server's flags do not matter.
	if err := checkReplayFlags(cfg); err != nil || cfg.Replay.Print {
		return cfg, err
	}
	switch {
	case fs.NArg() > 0:
		return cfg, usagef("unexpected argument %q", fs.Arg(0))
	case cfg.Symbols < 1 || cfg.Symbols > 10_000_000:
		return cfg, usagef("--symbols must be from 1 to 10000000")
	case !(cfg.Feed.Rate > 0 && cfg.Feed.Rate <= 100_000):
		return cfg, usagef("--rate must be above 0 and at most 100000")
	case cfg.Feed.Batch < 1:
		return cfg, usagef("--batch must be at least 1")
	case cfg.Feed.AhInterval <= 0:
		return cfg, usagef("--ah-interval must be above 0")
	case cfg.Feed.PingInterval <= 0:
		return cfg, usagef("--ping-interval must be above 0")
	case !(cfg.Feed.Speed > 0 && cfg.Feed.Speed <= 10_000):
		return cfg, usagef("--speed must be above 0 and at most 10000")
	case !strings.HasPrefix(cfg.WSPath, "/"):
		return cfg, usagef("--ws-path must start with /")
	case cfg.NoWS && cfg.NoQUIC:
		return cfg, usagef("--no-ws and --no-quic leave nothing to serve")
	case (cfg.TLSCert == "") != (cfg.TLSKey == ""):
		return cfg, usagef("--tls-cert and --tls-key go together")
	case !cfg.NoQUIC && cfg.TLSCert == "":
		return cfg, usagef("QUIC needs a certificate: give --tls-cert and --tls-key, or --no-quic")
	case cfg.QUICALPN == "" || len(cfg.QUICALPN) > 255:
		return cfg, usagef("--quic-alpn must be 1 to 255 bytes")
	case cfg.QUICIdleTimeout <= 0:
		return cfg, usagef("--quic-idle-timeout must be above 0")
	case cfg.QUICAuthCredit < 0:
		return cfg, usagef("--quic-auth-credit must not be negative")
	}
	return cfg, nil
}

func (sim *Sim) logf(format string, args ...interface{}) {
	if sim.cfg.Verbose {
		sim.warnf(format, args...)
	}
}

func (sim *Sim) warnf(format string, args ...interface{}) {
	sim.logMu.Lock()
	defer sim.logMu.Unlock()
	fmt.Fprintf(sim.stderr, "scanner-sim: "+format+"\n", args...)
}

// quietLog is the HTTP server's error log: handshake noise only with -v.
func (sim *Sim) quietLog() *log.Logger {
	if sim.cfg.Verbose {
		return log.New(sim.stderr, "scanner-sim: http: ", 0)
	}
	return log.New(io.Discard, "", 0)
}

// reportEnd logs why a connection ended; a client leaving is not news.
func (sim *Sim) reportEnd(transport, who string, err error) {
	switch {
	case err == nil || errors.Is(err, context.Canceled):
	case errors.Is(err, errTooSlow) || errors.Is(err, errScript):
		sim.warnf("%s connection from %s: %v", transport, who, err)
	default:
		sim.logf("%s connection from %s: %v", transport, who, err)
	}
}

var errScript = errors.New("script")

func scriptStepError(st Step, transport string) error {
	return fmt.Errorf("%w line %d: step %q cannot be played over %s", errScript, st.Line, st.Op, transport)
}

// scriptMarket builds the market of one scripted connection: the same for
// every connection, and large enough for the section's biggest snapshot.
func (sim *Sim) scriptMarket(sec *Section) *Market {
	n := sim.cfg.Symbols
	for _, st := range sec.Steps {
		if st.Op == "snapshot" && int(st.N) > n {
			n = int(st.N)
		}
	}
	return NewMarket(sim.cfg.Seed, n)
}

// scriptUpdate moves one market second on and reports n of the first
// shown rows.
func scriptUpdate(m *Market, n, shown int) []byte {
	m.Advance(1)
	rows := m.Pick(n, shown)
	for _, i := range rows {
		m.Trade(i)
	}
	return m.AppendUpdate(nil, rows)
}

func scriptAfterHours(m *Market) []byte {
	m.StepAfterHours()
	return m.AppendAfterHours(nil)
}

// run is the whole program; it returns the exit status. It serves until
// ctx ends.
func run(ctx context.Context, args []string, stdout, stderr io.Writer) int {
	// With no arguments the simulator is a trial server: plain WebSocket on
	// the loopback (port 8080, or any free port when that is taken) with the
	// default market, announced as the client's command line.
	trial := len(args) == 0
	if trial {
		args = []string{"--no-quic", "--ws-addr", trialAddr()}
	}
	cfg, err := parseFlags(args, stderr)
	if errors.Is(err, flag.ErrHelp) {
		return 0
	}
	var ue usageError
	if errors.As(err, &ue) {
		fmt.Fprintf(stderr, "scanner-sim: %v\n", err)
		return 2
	}
	if err != nil {
		return 2 // the flag package has printed the error and the usage
	}
	if cfg.Replay.Print {
		return printRecording(cfg.Replay.Path, stdout, stderr)
	}
	sim := &Sim{cfg: cfg, stderr: stderr}
	if cfg.TLSCert != "" {
		cert, err := tls.LoadX509KeyPair(cfg.TLSCert, cfg.TLSKey)
		if err != nil {
			fmt.Fprintf(stderr, "scanner-sim: cannot load --tls-cert/--tls-key: %v\n", err)
			return 2
		}
		sim.tlsCert = &cert
	}
	if cfg.Script != "" {
		sim.script, err = LoadScript(cfg.Script)
		if err != nil {
			fmt.Fprintf(stderr, "scanner-sim: script %s: %v\n", cfg.Script, err)
			return 2
		}
	}

	if cfg.Replay.Path != "" {
		if sim.replay, err = newReplay(sim, cfg.Replay); err != nil {
			fmt.Fprintf(stderr, "scanner-sim: recording %s: %v\n", cfg.Replay.Path, err)
			return 2
		}
	}

	ctx, cancel := context.WithCancel(ctx)
	sim.ctx = ctx
	sim.hub = NewHub(cfg.Feed, NewMarket(cfg.Seed, cfg.Symbols))
	sim.hub.replay = sim.replay
	hubDone := make(chan struct{})
	go func() {
		defer close(hubDone)
		if sim.replay != nil {
			sim.replay.Run(ctx, sim.hub)
			return
		}
		sim.hub.Run(ctx)
	}()
	var stops []func()
	defer func() {
		cancel()
		for _, stop := range stops {
			stop()
		}
		<-hubDone
	}()
	// The lines are printed once every listener is up, so that a reader who
	// sees one line can rely on the others being there too.
	var lines []string
	listen := func(name string, start func() (net.Addr, func(), error), addr string) bool {
		got, stop, err := start()
		if err != nil {
			fmt.Fprintf(stderr, "scanner-sim: cannot listen for %s on %s: %v\n", name, addr, err)
			return false
		}
		stops = append(stops, stop)
		lines = append(lines, fmt.Sprintf("%s listening on %s\n", name, got))
		return true
	}
	if !cfg.NoWS && !listen("ws", sim.listenWS, cfg.WSAddr) {
		return 1
	}
	if !cfg.NoQUIC && !listen("quic", sim.listenQUIC, cfg.QUICAddr) {
		return 1
	}
	if trial {
		lines = []string{trialCommand(lines[0], cfg.WSPath)}
	}
	io.WriteString(stdout, strings.Join(lines, ""))
	if f, ok := stdout.(interface{ Sync() error }); ok {
		f.Sync()
	}
	<-ctx.Done()
	return 0
}

func main() {
	// quic-go would complain that loopback tests do not need a larger UDP buffer.
	os.Setenv("QUIC_GO_DISABLE_RECEIVE_BUFFER_WARNING", "true")
	ctx, stop := signal.NotifyContext(context.Background(), syscall.SIGINT, syscall.SIGTERM)
	defer stop()
	status := run(ctx, os.Args[1:], os.Stdout, os.Stderr)
	stop()
	os.Exit(status)
}
