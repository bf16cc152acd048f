package main

import (
	"bufio"
	"context"
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/tls"
	"crypto/x509"
	"crypto/x509/pkix"
	"encoding/pem"
	"io"
	"math/big"
	"net"
	"net/http"
	"os"
	"path/filepath"
	"strings"
	"sync"
	"testing"
	"time"

	"github.com/gorilla/websocket"
)

// Test certificate, made once per run: a self-signed certificate for
// 127.0.0.1, ::1 and localhost that the test clients trust explicitly.
var testCert struct {
	certFile, keyFile string
	pool              *x509.CertPool
}

func TestMain(m *testing.M) {
	// Re-executed as the simulator itself, for the process-level tests.
	if os.Getenv("SCANNER_SIM_RUN_MAIN") == "1" {
		main()
		return
	}
	dir, err := os.MkdirTemp("", "scanner-sim-test")
	if err != nil {
		panic(err)
	}
	if err := makeTestCert(dir); err != nil {
		panic(err)
	}
	os.Setenv("QUIC_GO_DISABLE_RECEIVE_BUFFER_WARNING", "true")
	code := m.Run()
	os.RemoveAll(dir)
	os.Exit(code)
}

func makeTestCert(dir string) error {
	key, err := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	if err != nil {
		return err
	}
	tmpl := &x509.Certificate{
		SerialNumber:          big.NewInt(1),
		Subject:               pkix.Name{CommonName: "scanner-sim test"},
		NotBefore:             time.Now().Add(-time.Hour),
		NotAfter:              time.Now().Add(24 * time.Hour),
		KeyUsage:              x509.KeyUsageDigitalSignature | x509.KeyUsageCertSign,
		ExtKeyUsage:           []x509.ExtKeyUsage{x509.ExtKeyUsageServerAuth},
		BasicConstraintsValid: true,
		IsCA:                  true,
		IPAddresses:           []net.IP{net.ParseIP("127.0.0.1"), net.ParseIP("::1")},
		DNSNames:              []string{"localhost"},
	}
	der, err := x509.CreateCertificate(rand.Reader, tmpl, tmpl, &key.PublicKey, key)
	if err != nil {
		return err
	}
	keyDER, err := x509.MarshalPKCS8PrivateKey(key)
	if err != nil {
		return err
	}
	testCert.certFile = filepath.Join(dir, "cert.pem")
	testCert.keyFile = filepath.Join(dir, "key.pem")
	if err := os.WriteFile(testCert.certFile, pem.EncodeToMemory(&pem.Block{Type: "CERTIFICATE", Bytes: der}), 0o600); err != nil {
		return err
	}
	if err := os.WriteFile(testCert.keyFile, pem.EncodeToMemory(&pem.Block{Type: "PRIVATE KEY", Bytes: keyDER}), 0o600); err != nil {
		return err
	}
	parsed, err := x509.ParseCertificate(der)
	if err != nil {
		return err
	}
	testCert.pool = x509.NewCertPool()
	testCert.pool.AddCert(parsed)
	return nil
}

// runningSim is a simulator started in-process on free ports.
type runningSim struct {
	wsAddr, quicAddr string
	stop             func() int
	stderr           syncBuffer
}

// startSim runs the simulator with the given flags plus free ports and the
// test certificate, and reads the listening lines the way a test harness
// reading the process's stdout would.
func startSim(t *testing.T, args ...string) *runningSim {
	t.Helper()
	full := []string{"--ws-addr", "127.0.0.1:0", "--quic-addr", "127.0.0.1:0"}
	if !hasArg(args, "--no-quic") {
		full = append(full, certFlags()...)
	}
	full = append(full, args...)
	ctx, cancel := context.WithCancel(context.Background())
	pr, pw := io.Pipe()
	rs := &runningSim{}
	status := make(chan int, 1)
	go func() {
		code := run(ctx, full, pw, &rs.stderr)
		pw.Close()
		status <- code
	}()
	lines := bufio.NewScanner(pr)
	want := 2
	for _, a := range args {
		if a == "--no-ws" || a == "--no-quic" {
			want--
		}
	}
	for i := 0; i < want; i++ {
		if !lines.Scan() {
			cancel()
			t.Fatalf("simulator stopped before listening (status %d)", <-status)
		}
		line := lines.Text()
		switch {
		case strings.HasPrefix(line, "ws listening on "):
			rs.wsAddr = strings.TrimPrefix(line, "ws listening on ")
		case strings.HasPrefix(line, "quic listening on "):
			rs.quicAddr = strings.TrimPrefix(line, "quic listening on ")
		default:
			t.Fatalf("unexpected line %q", line)
		}
	}
	go io.Copy(io.Discard, pr)
	stopped := false
	rs.stop = func() int {
		if stopped {
			return 0
		}
		stopped = true
		cancel()
		select {
		case code := <-status:
			return code
		case <-time.After(10 * time.Second):
			t.Errorf("simulator did not stop within 10 s")
			return -1
		}
	}
	t.Cleanup(func() {
		if code := rs.stop(); code != 0 {
			t.Errorf("simulator exited with %d", code)
		}
	})
	return rs
}

func hasArg(args []string, want string) bool {
	for _, a := range args {
		if a == want {
			return true
		}
	}
	return false
}

// certFlags serve the test certificate.
func certFlags() []string {
	return []string{"--tls-cert", testCert.certFile, "--tls-key", testCert.keyFile}
}

// syncBuffer collects the simulator's stderr.
type syncBuffer struct {
	mu sync.Mutex
	b  strings.Builder
}

func (s *syncBuffer) Write(p []byte) (int, error) {
	s.mu.Lock()
	defer s.mu.Unlock()
	return s.b.Write(p)
}

func (s *syncBuffer) String() string {
	s.mu.Lock()
	defer s.mu.Unlock()
	return s.b.String()
}

func writeScript(t *testing.T, text string) string {
	t.Helper()
	path := filepath.Join(t.TempDir(), "script.txt")
	if err := os.WriteFile(path, []byte(text), 0o600); err != nil {
		t.Fatal(err)
	}
	return path
}

func dialWS(t *testing.T, rs *runningSim, query string) *websocket.Conn {
	t.Helper()
	c, resp, err := dialWSErr(rs, "ws", query)
	if err != nil {
		status := 0
		if resp != nil {
			status = resp.StatusCode
		}
		t.Fatalf("dial: %v (HTTP %d)", err, status)
	}
	t.Cleanup(func() { c.Close() })
	return c
}

func dialWSErr(rs *runningSim, scheme, query string) (*websocket.Conn, *http.Response, error) {
	d := websocket.Dialer{
		HandshakeTimeout: 5 * time.Second,
		TLSClientConfig:  &tls.Config{RootCAs: testCert.pool},
	}
	u := scheme + "://" + rs.wsAddr + "/api/ws/scanner"
	if query != "" {
		u += "?" + query
	}
	return d.Dial(u, nil)
}

// readWS reads the next data message within a deadline.
func readWS(t *testing.T, c *websocket.Conn) (int, []byte) {
	t.Helper()
	c.SetReadDeadline(time.Now().Add(10 * time.Second))
	kind, data, err := c.ReadMessage()
	if err != nil {
		t.Fatalf("read: %v", err)
	}
	return kind, data
}

func readWSMessage(t *testing.T, c *websocket.Conn, wantType string) Message {
	t.Helper()
	_, data := readWS(t, c)
	return mustDecode(t, data, wantType)
}
