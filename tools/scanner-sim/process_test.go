package main

import (
	"bufio"
	"net"
	"os"
	"os/exec"
	"regexp"
	"strings"
	"syscall"
	"testing"
	"time"

	"github.com/gorilla/websocket"
)

// simCommand runs this test binary as the simulator itself.
func simCommand(args ...string) *exec.Cmd {
	cmd := exec.Command(os.Args[0], args...)
	cmd.Env = append(os.Environ(), "SCANNER_SIM_RUN_MAIN=1")
	return cmd
}

func exitStatus(t *testing.T, err error) int {
	t.Helper()
	if err == nil {
		return 0
	}
	ee, ok := err.(*exec.ExitError)
	if !ok {
		t.Fatalf("run: %v", err)
	}
	return ee.ExitCode()
}

func TestBadCommandLines(t *testing.T) {
	badScript := writeScript(t, "text ok\nsnapshot lots\n")
	cases := []struct {
		args    []string
		status  int
		wantErr string
	}{
		{[]string{"--bogus"}, 2, "flag provided but not defined: -bogus"},
		{[]string{"--symbols", "10"}, 2, "QUIC needs a certificate"},
		{[]string{"--no-quic", "--symbols", "0"}, 2, "--symbols must be"},
		{[]string{"--no-quic", "--rate", "0"}, 2, "--rate must be"},
		{[]string{"--no-quic", "--batch", "-3"}, 2, "--batch must be"},
		{[]string{"--no-quic", "--ping-interval", "0s"}, 2, "--ping-interval must be"},
		{[]string{"--no-quic", "--ah-interval", "soon"}, 2, "invalid value"},
		{[]string{"--no-quic", "--ws-path", "api"}, 2, "--ws-path must start with /"},
		{[]string{"--no-ws", "--no-quic"}, 2, "nothing to serve"},
		{[]string{"--tls-cert", testCert.certFile}, 2, "go together"},
		{[]string{"--tls-cert", testCert.keyFile, "--tls-key", testCert.certFile}, 2, "cannot load"},
		{[]string{"--no-quic", "--script", "/nonexistent/script"}, 2, "no such file"},
		{[]string{"--no-quic", "--script", badScript}, 2, "line 2: row count"},
		{[]string{"--no-quic", "extra"}, 2, `unexpected argument "extra"`},
		{[]string{"-h"}, 0, "Usage: scanner-sim"},
	}
	for _, c := range cases {
		cmd := simCommand(c.args...)
		var stderr strings.Builder
		cmd.Stderr = &stderr
		status := exitStatus(t, cmd.Run())
		if status != c.status || !strings.Contains(stderr.String(), c.wantErr) {
			t.Errorf("%v: status %d, stderr %q; want %d and %q", c.args, status, stderr.String(), c.status, c.wantErr)
		}
	}
}

func TestListenFailureExitsWithOne(t *testing.T) {
	ln, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer ln.Close()
	cmd := simCommand("--no-quic", "--ws-addr", ln.Addr().String())
	var stderr strings.Builder
	cmd.Stderr = &stderr
	if status := exitStatus(t, cmd.Run()); status != 1 || !strings.Contains(stderr.String(), "cannot listen for ws") {
		t.Fatalf("status %d, stderr %q", status, stderr.String())
	}
}

// With no arguments the simulator prints only the client's command line, and
// that command's URL serves the default market over plain WebSocket.
func TestNoArgumentsServesATrial(t *testing.T) {
	cmd := simCommand()
	out, err := cmd.StdoutPipe()
	if err != nil {
		t.Fatal(err)
	}
	if err := cmd.Start(); err != nil {
		t.Fatal(err)
	}
	defer func() {
		cmd.Process.Signal(syscall.SIGTERM)
		if status := exitStatus(t, cmd.Wait()); status != 0 {
			t.Errorf("exit status %d", status)
		}
	}()
	lines := bufio.NewScanner(out)
	if !lines.Scan() {
		t.Fatalf("no output")
	}
	m := regexp.MustCompile(`^tapewatcher --url (ws://127\.0\.0\.1:[0-9]+/api/ws/scanner)$`).FindStringSubmatch(lines.Text())
	if m == nil {
		t.Fatalf("first line %q is not the client's command", lines.Text())
	}
	d := websocket.Dialer{HandshakeTimeout: 5 * time.Second}
	c, _, err := d.Dial(m[1], nil)
	if err != nil {
		t.Fatalf("dial %s: %v", m[1], err)
	}
	defer c.Close()
	snap := readWSMessage(t, c, "snapshot")
	if len(snap.Rows) != 3000 {
		t.Errorf("snapshot of %d rows, want the default 3000", len(snap.Rows))
	}
}

func TestSignalsEndCleanly(t *testing.T) {
	for _, sig := range []syscall.Signal{syscall.SIGTERM, syscall.SIGINT} {
		cmd := simCommand(append(certFlags(), "--ws-addr", "127.0.0.1:0", "--quic-addr", "127.0.0.1:0", "--symbols", "50")...)
		out, err := cmd.StdoutPipe()
		if err != nil {
			t.Fatal(err)
		}
		if err := cmd.Start(); err != nil {
			t.Fatal(err)
		}
		lines := bufio.NewScanner(out)
		var wsAddr, quicAddr string
		for wsAddr == "" || quicAddr == "" {
			if !lines.Scan() {
				cmd.Process.Kill()
				t.Fatalf("no listening lines")
			}
			line := lines.Text()
			if strings.HasPrefix(line, "ws listening on ") {
				wsAddr = strings.TrimPrefix(line, "ws listening on ")
			} else if strings.HasPrefix(line, "quic listening on ") {
				quicAddr = strings.TrimPrefix(line, "quic listening on ")
			}
		}
		rs := &runningSim{wsAddr: wsAddr, quicAddr: quicAddr}
		c, _, err := dialWSErr(rs, "wss", "")
		if err != nil {
			cmd.Process.Kill()
			t.Fatalf("wss: %v", err)
		}
		readWSMessage(t, c, "snapshot")

		cmd.Process.Signal(sig)
		done := make(chan error, 1)
		go func() { done <- cmd.Wait() }()
		select {
		case err := <-done:
			if status := exitStatus(t, err); status != 0 {
				t.Errorf("%v: exit status %d", sig, status)
			}
		case <-time.After(10 * time.Second):
			cmd.Process.Kill()
			t.Fatalf("%v: still running", sig)
		}
		c.Close()
	}
}

func TestStopClosesListenersAndConnections(t *testing.T) {
	rs := startSim(t, "--symbols", "20")
	w, _, err := dialWSErr(rs, "wss", "")
	if err != nil {
		t.Fatal(err)
	}
	defer w.Close()
	readWSMessage(t, w, "snapshot")
	q, _ := connectQUIC(t, rs, "")
	q.nextRecord(t)

	if code := rs.stop(); code != 0 {
		t.Fatalf("exit status %d", code)
	}
	w.SetReadDeadline(time.Now().Add(5 * time.Second))
	for {
		_, _, err := w.ReadMessage()
		if err == nil {
			continue
		}
		if ne, ok := err.(net.Error); ok && ne.Timeout() {
			t.Fatalf("WebSocket client still connected after stop")
		}
		break
	}
	select {
	case <-q.conn.Context().Done():
	case <-time.After(5 * time.Second):
		t.Fatalf("QUIC client still connected after stop")
	}
	ln, err := net.Listen("tcp", rs.wsAddr)
	if err != nil {
		t.Fatalf("ws port still taken: %v", err)
	}
	ln.Close()
	pc, err := net.ListenPacket("udp", rs.quicAddr)
	if err != nil {
		t.Fatalf("quic port still taken: %v", err)
	}
	pc.Close()
}
