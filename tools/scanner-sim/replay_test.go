package main

import (
	"bytes"
	"context"
	"encoding/json"
	"fmt"
	"strings"
	"testing"
	"time"

	"github.com/gorilla/websocket"
)

// A recording with two connections: rows come, change and go, with a
// message the client cannot read in the middle.
var replayRecords = []testRecord{
	{0.000, "connect", "ws", "", asString},
	{0.010, "msg", "ws", `{"type":"snapshot","symbols":[` + row("AAA", 1) + `,` + row("BBB", 2) + `,` + row("CCC", 3) + `]}`, asJSON},
	{0.020, "msg", "ws", `{"type":"afterhours","symbols":[{"sym":"XX","last":1,"prev":1,"chg":0,"vol":1,"dvol":1}]}`, asJSON},
	{0.200, "msg", "ws", `{"type":"update","symbols":[` + row("AAA", 2) + `]}`, asJSON},
	{0.400, "msg", "ws", `{"type":"ping"}`, asJSON},
	{0.600, "msg", "ws", `{"type":"update","symbols":[` + row("DDD", 4) + `]}`, asJSON},
	{0.800, "msg", "ws", `not json`, asString},
	{1.000, "msg", "ws", `{"type":"update","symbols":[` + row("BBB", 5) + `]}`, asJSON},
	{1.200, "disconnect", "ws", "", asString},
	{2.000, "connect", "ws", "", asString},
	{2.010, "msg", "ws", `{"type":"snapshot","symbols":[` + row("AAA", 1) + `,` + row("BBB", 2) + `]}`, asJSON},
	{2.500, "msg", "ws", `{"type":"update","symbols":[` + row("AAA", 9) + `]}`, asJSON},
}

// row is a row the client reads: every field it needs.
func row(sym string, last int) string {
	return fmt.Sprintf(`{"sym":"%s","last":%d,"vol":1,"hod":%d,"hodc":0,"dvol":1,"tc":1,"vpm":1}`, sym, last, last)
}

func recordedMessages(recs []testRecord) []string {
	var out []string
	for _, r := range recs {
		if r.kind == "msg" {
			out = append(out, r.msg)
		}
	}
	return out
}

func replayFile(t *testing.T) string {
	data, _ := writeRecording(t, testSession{start: sessionStart, records: replayRecords})
	return writeFile(t, data)
}

// inUTC reads the recording's times of day in UTC for one test.
func inUTC(t *testing.T) {
	saved := time.Local
	time.Local = time.UTC
	t.Cleanup(func() { time.Local = saved })
}

// readReplay reads n messages from a WebSocket client.
func readWSMessages(t *testing.T, rs *runningSim, n int) []string {
	c := dialWS(t, rs, "")
	var got []string
	for len(got) < n {
		_, data := readWS(t, c)
		got = append(got, string(data))
	}
	return got
}

func TestReplayPlaysTheRecordingOverWebSocket(t *testing.T) {
	for _, speed := range []string{"1", "20"} {
		t.Run("speed "+speed, func(t *testing.T) {
			rs := startSim(t, "--no-quic", "--replay", replayFile(t), "--replay-speed", speed, "--ping-interval", "100ms")
			want := recordedMessages(replayRecords)
			begun := time.Now()
			got := readWSMessages(t, rs, len(want))
			elapsed := time.Since(begun)
			for i := range want {
				if got[i] != want[i] {
					t.Fatalf("message %d: got %q, want %q", i, got[i], want[i])
				}
			}
			// The recorded pace: 2.49 s from the first message to the last.
			s := map[string]float64{"1": 1, "20": 20}[speed]
			if min := time.Duration(2.49 / s * float64(time.Second)); elapsed < min {
				t.Errorf("played in %v, the recording takes %v at this speed", elapsed, min)
			}
			waitFor(t, func() bool { return strings.Contains(rs.stderr.String(), "the end of the recording") })

			// After the end: the final state, then pings only.
			c := dialWS(t, rs, "")
			_, snap := readWS(t, c)
			if want := `{"type":"snapshot","symbols":[` + row("AAA", 9) + `,` + row("BBB", 2) + `]}`; string(snap) != want {
				t.Errorf("snapshot after the end: %s", snap)
			}
			if _, ah := readWS(t, c); string(ah) != want[1] {
				t.Errorf("after-hours list after the end: %s", ah)
			}
			for i := 0; i < 3; i++ {
				if _, msg := readWS(t, c); string(msg) != `{"type":"ping"}` {
					t.Fatalf("after the end: %s", msg)
				}
			}
		})
	}
}

func waitFor(t *testing.T, cond func() bool) {
	t.Helper()
	for deadline := time.Now().Add(10 * time.Second); !cond(); {
		if time.Now().After(deadline) {
			t.Fatalf("condition not met within 10 s")
		}
		time.Sleep(10 * time.Millisecond)
	}
}

func stateOf(msgs []string) replayState {
	var s replayState
	for _, m := range msgs {
		s.apply([]byte(m))
	}
	return s
}

// A client that comes in mid-replay starts from the state of that moment
// and ends where the first client ends.
func TestReplayClientJoiningMidway(t *testing.T) {
	rs := startSim(t, "--no-quic", "--replay", replayFile(t))
	want := recordedMessages(replayRecords)
	a := dialWS(t, rs, "")
	var seenA []string
	for len(seenA) < 5 { // up to the update that adds DDD
		_, data := readWS(t, a)
		seenA = append(seenA, string(data))
	}
	b := dialWS(t, rs, "")
	_, first := readWS(t, b)
	var joined replayState
	joined.apply(first)
	if _, ok := joined.rows["DDD"]; !ok || !strings.HasPrefix(string(first), `{"type":"snapshot"`) {
		t.Fatalf("the joining client's snapshot lacks the row of the moment: %s", first)
	}
	seenB := []string{string(first)}
	for seenB[len(seenB)-1] != want[len(want)-1] {
		_, data := readWS(t, b)
		seenB = append(seenB, string(data))
	}
	for len(seenA) < len(want) {
		_, data := readWS(t, a)
		seenA = append(seenA, string(data))
	}
	sa, sb := stateOf(seenA), stateOf(seenB)
	if strings.Join(sa.order, ",") != strings.Join(sb.order, ",") || string(sa.ah) != string(sb.ah) {
		t.Fatalf("final states differ: %v / %v", sa.order, sb.order)
	}
	for sym, row := range sa.rows {
		if !bytes.Equal(row, sb.rows[sym]) {
			t.Errorf("row %s: %s / %s", sym, row, sb.rows[sym])
		}
	}
}

func TestReplayFromATimeOfDay(t *testing.T) {
	inUTC(t)
	rs := startSim(t, "--no-quic", "--replay", replayFile(t), "--replay-from", "09:30:01", "--replay-speed", "10")
	want := []string{
		`{"type":"snapshot","symbols":[` + row("AAA", 2) + `,` + row("BBB", 2) + `,` + row("CCC", 3) + `,` + row("DDD", 4) + `]}`,
		replayRecords[2].msg,
	}
	want = append(want, recordedMessages(replayRecords[7:])...)
	got := readWSMessages(t, rs, len(want))
	for i := range want {
		if got[i] != want[i] {
			t.Fatalf("message %d: got %q, want %q", i, got[i], want[i])
		}
	}
}

func TestReplayOverQUIC(t *testing.T) {
	rs := startSim(t, "--no-ws", "--replay", replayFile(t), "--replay-speed", "20")
	c, reply := connectQUIC(t, rs, "")
	if reply != `{"status":"ok"}` {
		t.Fatalf("auth reply %q", reply)
	}
	for i, want := range recordedMessages(replayRecords) {
		if got := c.nextRecord(t); string(got) != want {
			t.Fatalf("record %d: got %q, want %q", i, got, want)
		}
	}
}

func TestReplayPrint(t *testing.T) {
	inUTC(t)
	var out, errOut bytes.Buffer
	status := run(context.Background(), []string{"--replay", replayFile(t), "--print"}, &out, &errOut)
	if status != 0 {
		t.Fatalf("status %d: %s", status, errOut.String())
	}
	lines := strings.Split(strings.TrimSuffix(out.String(), "\n"), "\n")
	if len(lines) != len(replayRecords)+1 {
		t.Fatalf("%d lines", len(lines))
	}
	cases := []struct {
		line int
		want string
	}{
		{0, `{"time":"2026-01-02T09:30:00.000000Z","kind":"start"}`},
		{1, `{"time":"2026-01-02T09:30:00.000000Z","kind":"connect","feed":"ws"}`},
		{4, `{"time":"2026-01-02T09:30:00.200000Z","kind":"msg","feed":"ws","message":"{\"type\":\"update\",\"symbols\":[{\"sym\":\"AAA\",\"last\":2,\"vol\":1,\"hod\":2,\"hodc\":0,\"dvol\":1,\"tc\":1,\"vpm\":1}]}"}`},
		{7, `{"time":"2026-01-02T09:30:00.800000Z","kind":"msg","feed":"ws","message":"not json"}`},
		{9, `{"time":"2026-01-02T09:30:01.200000Z","kind":"disconnect","feed":"ws"}`},
	}
	for _, c := range cases {
		if lines[c.line] != c.want {
			t.Errorf("line %d: got %s\nwant %s", c.line, lines[c.line], c.want)
		}
	}
	// Each line is JSON whose message is the recorded text.
	for i, l := range lines[1:] {
		var p printedRecord
		if err := json.Unmarshal([]byte(l), &p); err != nil {
			t.Fatalf("line %d: %v", i+1, err)
		}
		if p.Message != nil && *p.Message != replayRecords[i].msg {
			t.Errorf("line %d: message %q", i+1, *p.Message)
		}
	}
}

func TestReplayBadCommandLines(t *testing.T) {
	path := replayFile(t)
	cases := []struct {
		args []string
		want string
	}{
		{[]string{"--replay", path, "--replay-speed", "0.05", "--no-quic"}, "--replay-speed must be from 0.1 to 1000"},
		{[]string{"--replay", path, "--replay-speed", "1001", "--no-quic"}, "--replay-speed must be from 0.1 to 1000"},
		{[]string{"--replay", path, "--replay-from", "9:30:00", "--no-quic"}, "not a time of day"},
		{[]string{"--replay", path, "--replay-from", "24:00:00", "--no-quic"}, "not a time of day"},
		{[]string{"--print"}, "--print and --replay-from need --replay"},
		{[]string{"--replay", path, "--script", path, "--no-quic"}, "--replay and --script exclude each other"},
		{[]string{"--replay", path + ".missing", "--no-quic"}, "no such file"},
		{[]string{"--replay", path + ".missing", "--print"}, "no such file"},
	}
	for _, c := range cases {
		var out, errOut bytes.Buffer
		status := run(context.Background(), append([]string{"--ws-addr", "127.0.0.1:0"}, c.args...), &out, &errOut)
		if status != 2 || !strings.Contains(errOut.String(), c.want) {
			t.Errorf("%v: status %d, stderr %q, want 2 and %q", c.args, status, errOut.String(), c.want)
		}
	}
}

// --replay-from names a time of day; one before the recording's start is the next day, and the
// simulator says which reading it took.
func TestReplayFromBeforeTheStart(t *testing.T) {
	inUTC(t)
	// The session starts at 09:30:00.4, after the whole second that --replay-from can name.
	data, _ := writeRecording(t, testSession{start: sessionStart.Add(400 * time.Millisecond), records: replayRecords})
	path := writeFile(t, data)
	cases := []struct {
		from string
		want string
	}{
		{"09:30:00", "--replay-from 09:30:00 is before the recording's start (09:30:00.400) and is taken as the next day, after the end of the recording"},
		{"09:29:59", "--replay-from 09:29:59 is before the recording's start (09:30:00.400) and is taken as the next day, after the end of the recording"},
		{"09:30:09", "--replay-from 09:30:09 is after the end of the recording"},
	}
	for _, c := range cases {
		t.Run(c.from, func(t *testing.T) {
			rs := startSim(t, "--no-quic", "--replay", path, "--replay-from", c.from)
			waitFor(t, func() bool { return strings.Contains(rs.stderr.String(), "--replay-from") })
			if got := rs.stderr.String(); !strings.Contains(got, "scanner-sim: replay: "+c.want+"\n") {
				t.Errorf("stderr %q, want %q", got, c.want)
			}
		})
	}
	// Within the recording nothing is said.
	rs := startSim(t, "--no-quic", "--replay", path, "--replay-from", "09:30:01")
	dialWS(t, rs, "")
	if got := rs.stderr.String(); strings.Contains(got, "--replay-from") {
		t.Errorf("stderr %q", got)
	}
}

// Each message goes out in the frame it came in: a binary frame for one the recording marks so, and for one
// that is not UTF-8 in any recording (a text frame would end the client's connection).
func TestReplaySendsEachMessageInItsFrame(t *testing.T) {
	records := []testRecord{
		{0.00, "msg", "ws", `{"type":"ping"}`, asJSON},
		{0.01, "msg", "ws", "\xc3\x28", asHex},
		{0.02, "msg", "ws", `{"type":"ping"}`, asBinaryJSON},
		{0.03, "msg", "ws", "\xff\xfe", asBinaryHex},
		{0.04, "msg", "ws", "not json", asString},
		{0.05, "msg", "quic", "\xc3\x28", asHex},
	}
	want := []int{websocket.TextMessage, websocket.BinaryMessage, websocket.BinaryMessage, websocket.BinaryMessage,
		websocket.TextMessage, websocket.BinaryMessage}
	data, _ := writeRecording(t, testSession{start: sessionStart, records: records})
	rs := startSim(t, "--no-quic", "--replay", writeFile(t, data), "--replay-speed", "10")
	c := dialWS(t, rs, "")
	for i, r := range records {
		kind, msg := readWS(t, c)
		if kind != want[i] || string(msg) != r.msg {
			t.Errorf("message %d: frame %d %q, want %d %q", i, kind, msg, want[i], r.msg)
		}
	}
}

// The state a joiner gets is built by the client's rules: only messages the client read, keys by their exact
// names with escapes undone, the first "type", "symbols" once.
func TestReplayStateFollowsTheClientsRules(t *testing.T) {
	cases := []struct {
		name string
		msgs []string
		want []string // the symbols, in order
	}{
		{"snapshot then update", []string{`{"type":"snapshot","symbols":[` + row("A", 1) + `,` + row("B", 1) + `]}`,
			`{"type":"update","symbols":[` + row("C", 1) + `,` + row("A", 2) + `]}`}, []string{"A", "B", "C"}},
		{"keys in another case are not the keys", []string{
			`{"TYPE":"snapshot","type":"update","symbols":[` + row("A", 1) + `],"Symbols":[` + row("X", 1) + `]}`,
			`{"type":"update","symbols":[{"SYM":"X","sym":"B","last":1}]}`}, []string{"A", "B"}},
		{"escaped keys are the keys", []string{`{"typ\u0065":"snapshot","\u0073ymbols":[{"s\u0079m":"A\u0042"}]}`},
			[]string{"AB"}},
		{"type twice", []string{`{"type":"snapshot","symbols":[` + row("A", 1) + `],"type":"snapshot"}`}, nil},
		{"symbols twice", []string{`{"type":"snapshot","symbols":[],"symbols":[` + row("A", 1) + `]}`}, nil},
		{"sym twice", []string{`{"type":"snapshot","symbols":[{"sym":"A","sym":"B"}]}`}, nil},
		{"a ping with rows", []string{`{"type":"ping","symbols":[` + row("A", 1) + `]}`}, nil},
		{"unknown type", []string{`{"type":"quote","symbols":[` + row("A", 1) + `]}`}, nil},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			s := stateOf(c.msgs)
			if strings.Join(s.order, ",") != strings.Join(c.want, ",") {
				t.Errorf("symbols %v, want %v", s.order, c.want)
			}
		})
	}
}

// Only the messages the client read make the state: rejected ones stand in the recording as strings, and a
// joiner's snapshot holds none of their rows.
func TestReplayJoinerGetsOnlyWhatTheClientRead(t *testing.T) {
	records := []testRecord{
		{0.00, "msg", "ws", `{"type":"snapshot","symbols":[` + row("AAA", 1) + `]}`, asJSON},
		{0.01, "msg", "ws", `{"type":"update","symbols":[` + row("BBB", 1) + `,{"sym":"CCC","last":1}]}`, asString},
		{0.02, "msg", "ws", `{"type":"update","symbols":[` + row("DDD", 1) + `],` + "\n" + `"x":1}`, asValidString},
		{0.03, "msg", "ws", `{"type":"afterhours","symbols":[{"sym":"XBAD","last":1}]}`, asString},
	}
	data, _ := writeRecording(t, testSession{start: sessionStart, records: records})
	rs := startSim(t, "--no-quic", "--replay", writeFile(t, data), "--replay-speed", "100")
	readWSMessages(t, rs, len(records))
	waitFor(t, func() bool { return strings.Contains(rs.stderr.String(), "the end of the recording") })
	_, snap := readWS(t, dialWS(t, rs, ""))
	if want := `{"type":"snapshot","symbols":[` + row("AAA", 1) + `,` + row("DDD", 1) + `]}`; string(snap) != want {
		t.Errorf("joiner's snapshot %s, want %s", snap, want)
	}
}
