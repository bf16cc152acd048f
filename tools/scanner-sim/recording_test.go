package main

import (
	"bytes"
	"encoding/hex"
	"fmt"
	"io"
	"os"
	"path/filepath"
	"runtime"
	"strings"
	"testing"
	"time"

	"github.com/klauspost/compress/zstd"
)

// testRecord is one record a test writes: seconds since the session's start.
type testRecord struct {
	t    float64
	kind string
	feed string
	msg  string
	form recordForm
}

// How a test writes a message, as the client does: a JSON string, hex (not UTF-8), or the JSON text itself
// (a message the client read).
type recordForm int

const (
	asString recordForm = iota
	asHex
	asJSON
	// Minor version 1: the same, marked as having come in a binary frame, or (a string) as read.
	asBinaryJSON
	asBinaryHex
	asValidString
)

// testSession is one session of a recording the way the client writes it:
// the header as a frame of its own, then the records, flushed one by one
// (a flush ends a block: what a reader can get at after a cut).
type testSession struct {
	start   time.Time
	records []testRecord
	cut     bool // the session's frame is never ended
}

// writeRecording gives the file's bytes and, for each record, the file size
// once it was flushed.
func writeRecording(t testing.TB, sessions ...testSession) ([]byte, []int) {
	t.Helper()
	var buf bytes.Buffer
	var marks []int
	for _, s := range sessions {
		enc, err := zstd.NewWriter(&buf, zstd.WithEncoderCRC(true))
		if err != nil {
			t.Fatal(err)
		}
		fmt.Fprintf(enc, `{"magic":"tapewatcher-recording","version":1,"start":"%s","start_us":%d,"client":"test"}`+"\n",
			s.start.UTC().Format(time.RFC3339Nano), s.start.UnixMicro())
		enc.Close()
		enc.Reset(&buf)
		for _, r := range s.records {
			line := fmt.Sprintf(`{"t":%.6f,"kind":"%s","feed":"%s"`, r.t, r.kind, r.feed)
			if r.kind == "msg" {
				switch r.form {
				case asHex:
					line += `,"hex":"` + hex.EncodeToString([]byte(r.msg)) + `"`
				case asJSON:
					line += `,"json":` + r.msg
				case asBinaryJSON:
					line += `,"binary":true,"json":` + r.msg
				case asBinaryHex:
					line += `,"binary":true,"hex":"` + hex.EncodeToString([]byte(r.msg)) + `"`
				case asValidString:
					line += `,"valid":true,"msg":` + jsonString(r.msg)
				default:
					line += `,"msg":` + jsonString(r.msg)
				}
			}
			io.WriteString(enc, line+"}\n")
			enc.Flush()
			marks = append(marks, buf.Len())
		}
		if !s.cut {
			enc.Close()
		}
	}
	return buf.Bytes(), marks
}

// jsonString escapes like the client: quote, backslash and controls.
func jsonString(s string) string {
	var b strings.Builder
	b.WriteByte('"')
	for _, c := range []byte(s) {
		switch {
		case c == '"' || c == '\\':
			b.WriteByte('\\')
			b.WriteByte(c)
		case c < 0x20 || c == 0x7f:
			fmt.Fprintf(&b, `\u%04x`, c)
		default:
			b.WriteByte(c)
		}
	}
	b.WriteByte('"')
	return b.String()
}

func writeFile(t testing.TB, data []byte) string {
	t.Helper()
	path := filepath.Join(t.TempDir(), "session.twrec")
	if err := os.WriteFile(path, data, 0o600); err != nil {
		t.Fatal(err)
	}
	return path
}

// readAll reads every record the file gives; an open error gives none.
func readAll(t testing.TB, path string) ([]Record, []string, error) {
	t.Helper()
	rd, err := OpenRecording(path)
	if err != nil {
		return nil, nil, err
	}
	defer rd.Close()
	var out []Record
	for {
		rec, err := rd.Next()
		if err == io.EOF {
			return out, rd.Notes, nil
		}
		if err != nil {
			return out, rd.Notes, err
		}
		out = append(out, rec)
		if len(out) > 1<<20 {
			t.Fatalf("no end to the records")
		}
	}
}

var sessionStart = time.Date(2026, 1, 2, 9, 30, 0, 0, time.UTC)

var sampleRecords = []testRecord{
	{0.001, "connect", "ws", "", asString},
	{0.010, "msg", "ws", `{"type":"snapshot","symbols":[{"sym":"AAA","last":1},{"sym":"BBB","last":2}]}`, asString},
	{0.020, "msg", "ws", `{"type":"afterhours","symbols":[]}`, asString},
	{0.500, "msg", "ws", "quote \" backslash \\ line\nfeed tab\t bell\x07 del\x7f café 東京", asString},
	{0.750, "msg", "ws", "\xc3\x28 not UTF-8", asHex},
	{1.000, "msg", "ws", `{"type":"update","symbols":[{"sym":"AAA","last":3}]}`, asString},
	{1.250, "msg", "ws", "", asString},
	{1.300, "msg", "ws", `{"type":"update", "symbols":[ {"sym":"CAFÉ","name":"caf\u00e9 \"x\"","last":3.50} ]}`, asJSON},
	{1.500, "disconnect", "ws", "", asString},
	{7.000, "connect", "quic", "", asString},
	{7.100, "msg", "quic", `{"type":"ping"}`, asString},
}

func TestRecordingReadsBackEveryRecord(t *testing.T) {
	data, _ := writeRecording(t, testSession{start: sessionStart, records: sampleRecords})
	got, notes, err := readAll(t, writeFile(t, data))
	if err != nil || len(notes) != 0 {
		t.Fatalf("err %v, notes %v", err, notes)
	}
	if len(got) != len(sampleRecords) {
		t.Fatalf("%d records, want %d", len(got), len(sampleRecords))
	}
	for i, want := range sampleRecords {
		r := got[i]
		wantT := time.Duration(want.t * float64(time.Second))
		if r.Kind != want.kind || r.Feed != want.feed || string(r.Msg) != want.msg || r.Hex != (want.form == asHex) || r.Binary != r.Hex || r.Valid != (want.form == asJSON) ||
			(r.T-wantT).Abs() > time.Microsecond || !r.Start.Equal(sessionStart) || r.Session != 0 {
			t.Errorf("record %d: got %+v, want %+v", i, r, want)
		}
	}
	if w := got[5].Wall(); !w.Equal(sessionStart.Add(time.Second)) {
		t.Errorf("wall time %v", w)
	}
}

// A recording cut at any byte gives exactly the records flushed before the
// cut: a partial record or block is never read, a whole one never lost.
func TestRecordingCutAtAnyByte(t *testing.T) {
	second := sessionStart.Add(time.Hour)
	data, marks := writeRecording(t,
		testSession{start: sessionStart, records: sampleRecords},
		testSession{start: second, records: sampleRecords[:4]})
	all, _, err := readAll(t, writeFile(t, data))
	if err != nil || len(all) != len(sampleRecords)+4 {
		t.Fatalf("whole file: %d records, %v", len(all), err)
	}
	dir := t.TempDir()
	for cut := 0; cut <= len(data); cut++ {
		path := filepath.Join(dir, "cut.twrec")
		if err := os.WriteFile(path, data[:cut], 0o600); err != nil {
			t.Fatal(err)
		}
		got, _, err := readAll(t, path)
		want := 0
		for _, m := range marks {
			if m <= cut {
				want++
			}
		}
		if err != nil && want > 0 {
			t.Fatalf("cut at %d: %v", cut, err)
		}
		if len(got) != want {
			t.Fatalf("cut at %d of %d: %d records, want %d", cut, len(data), len(got), want)
		}
		for i := range got {
			if string(got[i].Msg) != string(all[i].Msg) || got[i].Kind != all[i].Kind || got[i].T != all[i].T {
				t.Fatalf("cut at %d: record %d differs", cut, i)
			}
		}
	}
}

// A client that was killed mid-session and started again appends a new
// session after a cut frame: the reader skips the cut and goes on.
func TestRecordingGoesOnAfterACutSession(t *testing.T) {
	first, marks := writeRecording(t, testSession{start: sessionStart, records: sampleRecords, cut: true})
	second, _ := writeRecording(t, testSession{start: sessionStart.Add(time.Hour), records: sampleRecords[:3]})
	cases := []struct {
		name string
		cut  int
		want int // records of the first session
	}{
		{"after a flush", marks[4], 5},
		{"inside a block", marks[4] + 3, 5},
		{"one byte short of a flush", marks[6] - 1, 6},
		{"whole but never ended", len(first), len(sampleRecords)},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			data := append(append([]byte(nil), first[:c.cut]...), second...)
			got, notes, err := readAll(t, writeFile(t, data))
			if err != nil {
				t.Fatal(err)
			}
			if len(got) != c.want+3 {
				t.Fatalf("%d records, want %d (notes %v)", len(got), c.want+3, notes)
			}
			if got[c.want].Session != 1 || got[c.want-1].Session != 0 {
				t.Errorf("sessions: %d then %d", got[c.want-1].Session, got[c.want].Session)
			}
		})
	}
}

func TestRecordingRejects(t *testing.T) {
	good, _ := writeRecording(t, testSession{start: sessionStart, records: sampleRecords[:2]})
	enc, _ := zstd.NewWriter(nil)
	cases := []struct {
		name string
		data []byte
		want string
	}{
		{"empty file", nil, "not a recording"},
		{"plain text", []byte("hello\n"), "not a recording"},
		{"zstd without a header", enc.EncodeAll([]byte(`{"t":1,"kind":"msg","feed":"ws","msg":"x"}`+"\n"), nil), "not a recording"},
		{"a newer version", enc.EncodeAll([]byte(`{"magic":"tapewatcher-recording","version":2,"start_us":1}`+"\n"), nil), "version 2"},
		{"cut inside the header", good[:10], "not a recording"},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			_, _, err := readAll(t, writeFile(t, c.data))
			if err == nil || !strings.Contains(err.Error(), c.want) {
				t.Errorf("got %v, want an error with %q", err, c.want)
			}
		})
	}
}

// The fixture is ten seconds of this simulator's market (--symbols 500,
// otherwise the defaults) as the client recorded them over WebSocket; every
// message in it reads as the client's format.
func TestRecordingOfTheClient(t *testing.T) {
	path := filepath.Join("testdata", "market-500-symbols.twrec")
	got, notes, err := readAll(t, path)
	if err != nil || len(notes) != 0 {
		t.Fatalf("err %v, notes %v", err, notes)
	}
	if len(got) < 50 || got[0].Kind != "connect" || got[1].Kind != "msg" {
		t.Fatalf("%d records, first %+v", len(got), got[0])
	}
	mustDecode(t, got[1].Msg, "snapshot")
	var last time.Duration
	for i, r := range got {
		if r.T < last {
			t.Fatalf("record %d goes back in time", i)
		}
		last = r.T
		if r.Kind == "msg" {
			if _, err := decodeMessage(r.Msg); err != nil {
				t.Fatalf("record %d: %v", i, err)
			}
		}
	}
	data, err := os.ReadFile(path)
	if err != nil {
		t.Fatal(err)
	}
	// Cuts spread over the file: always a prefix of the records, never fewer than before.
	prev := 0
	for cut := 0; cut <= len(data); cut += 1 + len(data)/97 {
		part, _, _ := readAll(t, writeFile(t, data[:cut]))
		if len(part) < prev || len(part) > len(got) {
			t.Fatalf("cut at %d: %d records after %d", cut, len(part), prev)
		}
		for i := range part {
			if !bytes.Equal(part[i].Msg, got[i].Msg) {
				t.Fatalf("cut at %d: record %d differs", cut, i)
			}
		}
		prev = len(part)
	}
}

func FuzzRecordingReader(f *testing.F) {
	data, marks := writeRecording(f,
		testSession{start: sessionStart, records: sampleRecords, cut: true},
		testSession{start: sessionStart, records: sampleRecords[:3]})
	f.Add(data)
	f.Add(data[:marks[3]+5])
	f.Add(data[:20])
	f.Add([]byte{0x28, 0xb5, 0x2f, 0xfd})
	f.Add([]byte("{\"magic\":\"tapewatcher-recording\"}\n"))
	saved := maxRecordMessage
	maxRecordMessage = 1 << 18
	defer func() { maxRecordMessage = saved }()
	f.Fuzz(func(t *testing.T, data []byte) {
		got, _, _ := readAll(t, writeFile(t, data))
		for _, r := range got {
			switch r.Kind {
			case "msg", "connect", "disconnect":
			default:
				t.Fatalf("record of kind %q", r.Kind)
			}
			if r.T < 0 {
				t.Fatalf("negative time")
			}
		}
	})
}

// writeHugeLine gives a recording of one session whose second record holds a message of n bytes of text
// (in the given form), written piece by piece: the file stays small.
func writeHugeLine(t testing.TB, n int, form recordForm) []byte {
	t.Helper()
	var buf bytes.Buffer
	enc, err := zstd.NewWriter(&buf)
	if err != nil {
		t.Fatal(err)
	}
	fmt.Fprintf(enc, `{"magic":"tapewatcher-recording","version":1,"start_us":%d}`+"\n", sessionStart.UnixMicro())
	io.WriteString(enc, `{"t":0.1,"kind":"msg","feed":"ws","json":{"type":"ping"}}`+"\n")
	key, piece := `"msg":"`, strings.Repeat("a", 1<<20)
	if form == asHex {
		key, piece = `"hex":"`, strings.Repeat("61", 1<<20)
	}
	io.WriteString(enc, `{"t":0.2,"kind":"msg","feed":"ws",`+key)
	for written := 0; written < n; written += 1 << 20 { // a MiB of the message each time
		io.WriteString(enc, piece)
	}
	io.WriteString(enc, `"}`+"\n"+`{"t":0.3,"kind":"msg","feed":"ws","json":{"type":"ping"}}`+"\n")
	enc.Close()
	return buf.Bytes()
}

// A record is bounded by the client's limit for a message: a longer one is refused by its number, before
// it is read whole, so a small file with a huge line costs a bounded amount of memory.
func TestRecordingRefusesALineOverTheMessageLimit(t *testing.T) {
	cases := []struct {
		name    string
		size    int
		form    recordForm
		refused bool
	}{
		{"250 MB of text", 250 << 20, asString, true},
		{"65 MiB of text", 65 << 20, asString, true},
		{"65 MiB in hex", 65 << 20, asHex, true},
		{"60 MiB in hex", 60 << 20, asHex, false},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			path := writeFile(t, writeHugeLine(t, c.size, c.form))
			runtime.GC()
			var before, after runtime.MemStats
			runtime.ReadMemStats(&before)
			var errOut bytes.Buffer
			status := printRecording(path, io.Discard, &errOut)
			runtime.ReadMemStats(&after)
			refusal := "record 2: refused: longer than a record of a message within the client's 64 MiB limit"
			if c.refused {
				if status != 1 || !strings.Contains(errOut.String(), refusal) {
					t.Errorf("status %d, stderr %q", status, errOut.String())
				}
			} else if status != 0 || errOut.Len() != 0 {
				t.Errorf("status %d, stderr %q", status, errOut.String())
			}
			// Read up to the limit at most, then refused: a few times the limit, never gigabytes.
			if allocated := after.TotalAlloc - before.TotalAlloc; c.refused && allocated > 512<<20 {
				t.Errorf("%d MiB allocated to refuse the record", allocated>>20)
			}
		})
	}
}
