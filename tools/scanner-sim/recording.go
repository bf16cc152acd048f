package main

// The reader of the client's recordings (doc/recording.md): a zstd stream of
// JSON lines, one session after another, each opened by a header line.

import (
	"bufio"
	"bytes"
	"encoding/hex"
	"encoding/json"
	"errors"
	"fmt"
	"io"
	"os"
	"time"

	"github.com/klauspost/compress/zstd"
)

const (
	recordingMagic   = "tapewatcher-recording"
	recordingVersion = 1
	// The largest zstd window the reader accepts: the client uses 16 MiB,
	// and a damaged frame header must not make every read claim 512 MiB.
	maxWindow = 64 << 20
)

// maxRecordMessage is the largest message a record can hold: the client's
// limit for a message (its WebSocket feed's; a QUIC record is smaller), so a
// record over it was not written by the client. A line is refused as soon as
// it is longer than any record of such a message, before it is read whole.
// (The fuzz test lowers it, so that a tiny input that inflates to a huge line
// stays quick.)
var maxRecordMessage = 64 << 20

// recordKeys bounds what a record holds besides its message: its time, kind,
// feed and flags.
const recordKeys = 1024

// messageAtLeast is the fewest message bytes a record's line of this text
// (so far) holds: hex takes two digits a byte; in a JSON string each escape,
// which starts with a backslash, takes at most six bytes for at least one.
func messageAtLeast(line []byte, backslashes int) int {
	head := line
	if len(head) > recordKeys {
		head = head[:recordKeys]
	}
	n := len(line) - recordKeys
	if bytes.Contains(head, []byte(`"hex":"`)) {
		return n / 2
	}
	return n - 5*backslashes
}

func min(a, b int) int {
	if a < b {
		return a
	}
	return b
}

func max(a, b int) int {
	if a > b {
		return a
	}
	return b
}

// recordError is a record the reader refuses, by its number in the file
// (from 1, headers not counted).
type recordError struct {
	record int
	what   string
}

func (e recordError) Error() string { return fmt.Sprintf("record %d: %s", e.record, e.what) }

func tooLong(record int) recordError {
	return recordError{record, fmt.Sprintf("refused: longer than a record of a message within the client's %d MiB limit",
		maxRecordMessage>>20)}
}

// zstdFrameMagic opens every zstd frame; the client writes each session's
// header as a frame of its own, so a session starts at one of these.
var zstdFrameMagic = []byte{0x28, 0xb5, 0x2f, 0xfd}

// headerPrefix is how every header line begins.
var headerPrefix = []byte(`{"magic":"` + recordingMagic + `"`)

// Record is one line of a recording after its session's header.
type Record struct {
	Session int       // counts from 0
	Start   time.Time // the wall-clock start of the session
	T       time.Duration
	Kind    string // "msg", "connect" or "disconnect"
	Feed    string // "ws" or "quic"
	Msg     []byte // the message, for "msg"
	Hex     bool   // the message was not UTF-8 (written as hex)
	// It came in a binary WebSocket frame and is replayed in one. Before
	// minor version 1 only a message that is not UTF-8 is taken as one (it
	// can have come in no other frame, and a text frame would end a client's
	// connection); a QUIC record counts as text.
	Binary bool
	// The client read it as a feed message, so a client that is replayed the
	// recording applies it: a "json" record, or one marked "valid".
	Valid bool
}

// Wall is when the record arrived, by the recording machine's clock.
func (r Record) Wall() time.Time { return r.Start.Add(r.T) }

type recordLine struct {
	Magic   *string         `json:"magic"`
	Version int             `json:"version"`
	StartUs *int64          `json:"start_us"`
	T       *json.Number    `json:"t"`
	Kind    string          `json:"kind"`
	Feed    string          `json:"feed"`
	Msg     *string         `json:"msg"`
	JSON    json.RawMessage `json:"json"`
	Hex     *string         `json:"hex"`
	Binary  *bool           `json:"binary"` // minor version 1
	Valid   *bool           `json:"valid"`  // minor version 1
}

// RecordingReader reads records one at a time, so a recording of any length
// is read in bounded memory. A cut at any byte costs only what the cut makes
// unreadable: the last, partial record of a session, or a partial block.
type RecordingReader struct {
	file     *os.File
	size     int64
	dec      *zstd.Decoder
	lines    *bufio.Reader
	sessions int // headers read
	start    time.Time
	inHeader bool // a session is open
	// Where sessions start in the file, found when a session turns out cut.
	starts  []int64
	resumed int64 // the offset decoding last started from
	records int   // records read so far, headers not counted
	line    []byte
	// Notes on what was skipped, for the log.
	Notes []string
	// A record was refused (and its session ended there).
	Refused bool
}

func OpenRecording(path string) (*RecordingReader, error) {
	f, err := os.Open(path)
	if err != nil {
		return nil, err
	}
	st, err := f.Stat()
	if err != nil {
		f.Close()
		return nil, err
	}
	if !st.Mode().IsRegular() {
		f.Close()
		return nil, fmt.Errorf("%s: not a regular file", path)
	}
	r := &RecordingReader{file: f, size: st.Size()}
	if err := r.decodeFrom(0); err != nil {
		f.Close()
		return nil, err
	}
	return r, nil
}

func (r *RecordingReader) Close() error {
	if r.dec != nil {
		r.dec.Close()
	}
	return r.file.Close()
}

func (r *RecordingReader) decodeFrom(off int64) error {
	src := io.NewSectionReader(r.file, off, r.size-off)
	// A fresh decoder each time: one that met an error is not reused.
	if r.dec != nil {
		r.dec.Close()
	}
	dec, err := zstd.NewReader(src, zstd.WithDecoderConcurrency(1), zstd.WithDecoderLowmem(true),
		zstd.WithDecoderMaxWindow(maxWindow))
	if err != nil {
		r.dec = nil
		return err
	}
	r.dec = dec
	r.lines = bufio.NewReaderSize(r.dec, 1<<20)
	r.inHeader = false
	return nil
}

// readLine gives one whole line without its line feed; a last line without
// one is a cut record and is not given. The error is io.EOF at a clean end.
func (r *RecordingReader) readLine() ([]byte, error) {
	line := r.line[:0]
	backslashes := 0
	for {
		part, err := r.lines.ReadSlice('\n')
		if len(line)+len(part) > cap(line) {
			// Doubled, but never past the longest line a record can take: append's gentler
			// growth would copy a long line many times over.
			grown := make([]byte, len(line), min(max(2*cap(line), len(line)+len(part)),
				2*maxRecordMessage+recordKeys+len(part)))
			copy(grown, line)
			line = grown
		}
		line = append(line, part...)
		if cap(line) <= 1<<20 {
			r.line = line // a short line's buffer serves the next line; a long one's goes back
		}
		backslashes += bytes.Count(part, []byte{'\\'})
		if messageAtLeast(line, backslashes) > maxRecordMessage {
			r.Refused = true
			return nil, tooLong(r.records + 1)
		}
		if err == bufio.ErrBufferFull {
			continue
		}
		if err != nil {
			return nil, err
		}
		return line[:len(line)-1], nil
	}
}

// Next gives the next record, or io.EOF after the last readable one.
func (r *RecordingReader) Next() (Record, error) {
	for {
		line, err := r.readLine()
		if err == nil {
			rec, isHeader, perr := r.parse(line)
			if perr == nil && !isHeader {
				r.records++
				return rec, nil
			}
			if perr == nil {
				continue
			}
			var ve versionError
			if errors.As(perr, &ve) {
				return Record{}, perr
			}
			err = perr
		}
		if err == io.EOF && r.sessions > 0 {
			return Record{}, io.EOF
		}
		if r.sessions == 0 && err == io.EOF {
			return Record{}, errors.New("not a recording: no header")
		}
		// A session that was cut (the client stopped mid-block) may be
		// followed by the next one: go on where it starts.
		if !r.resume(err) {
			if r.sessions == 0 {
				return Record{}, fmt.Errorf("not a recording: %v", err)
			}
			return Record{}, io.EOF
		}
	}
}

type versionError struct{ version int }

func (e versionError) Error() string {
	return fmt.Sprintf("recording version %d: this simulator reads version %d", e.version, recordingVersion)
}

func (r *RecordingReader) parse(line []byte) (Record, bool, error) {
	var l recordLine
	// Unmarshal reads the line where it is (a decoder would copy it first).
	if err := json.Unmarshal(line, &l); err != nil {
		return Record{}, false, fmt.Errorf("unreadable record: %v", err)
	}
	if l.Magic != nil {
		if *l.Magic != recordingMagic || l.StartUs == nil {
			return Record{}, false, errors.New("unreadable header")
		}
		if l.Version != recordingVersion {
			return Record{}, false, versionError{l.Version}
		}
		r.sessions++
		r.start = time.UnixMicro(*l.StartUs)
		r.inHeader = true
		return Record{}, true, nil
	}
	if !r.inHeader {
		return Record{}, false, errors.New("a record before any header")
	}
	if l.T == nil {
		return Record{}, false, errors.New("a record without a time")
	}
	secs, err := l.T.Float64()
	if err != nil || secs < 0 {
		return Record{}, false, errors.New("a record with a bad time")
	}
	rec := Record{Session: r.sessions - 1, Start: r.start, T: time.Duration(secs * float64(time.Second)),
		Kind: l.Kind, Feed: l.Feed}
	switch l.Kind {
	case "msg":
		switch {
		case l.Msg != nil:
			rec.Msg = []byte(*l.Msg)
			rec.Valid = l.Valid != nil && *l.Valid
		case l.JSON != nil:
			// The message as it came, byte for byte (Unmarshal copies it).
			rec.Msg, rec.Valid = l.JSON, true
		case l.Hex != nil:
			b, err := hex.DecodeString(*l.Hex)
			if err != nil {
				return Record{}, false, errors.New("a record with bad hex")
			}
			rec.Msg, rec.Hex = b, true
		default:
			return Record{}, false, errors.New("a message record without a message")
		}
		if l.Binary != nil {
			rec.Binary = *l.Binary
		} else {
			rec.Binary = rec.Hex
		}
	case "connect", "disconnect":
	default:
		return Record{}, false, fmt.Errorf("a record of unknown kind %q", l.Kind)
	}
	if len(rec.Msg) > maxRecordMessage {
		r.Refused = true
		return Record{}, false, tooLong(r.records + 1)
	}
	return rec, false, nil
}

// resume moves to the start of the session after those read so far.
func (r *RecordingReader) resume(cause error) bool {
	if r.starts == nil {
		r.starts = r.findStarts()
	}
	// The k-th session start in the file is the start of the k-th session.
	if r.sessions >= len(r.starts) {
		if cause != io.EOF && cause != io.ErrUnexpectedEOF {
			r.Notes = append(r.Notes, fmt.Sprintf("session %d ends early: %v", r.sessions, cause))
		}
		return false
	}
	next := r.starts[r.sessions]
	if next <= r.resumed {
		return false // no header there after all: nothing more to read
	}
	var refused recordError
	if errors.As(cause, &refused) {
		r.Notes = append(r.Notes, fmt.Sprintf("session %d ends early: %v; going on with the next one", r.sessions, cause))
	} else {
		r.Notes = append(r.Notes, fmt.Sprintf("session %d was cut; going on with the next one", r.sessions))
	}
	r.resumed = next
	return r.decodeFrom(next) == nil
}

// findStarts lists the offsets of the frames that open with a header.
func (r *RecordingReader) findStarts() []int64 {
	starts := []int64{}
	buf := make([]byte, 1<<20)
	var base int64
	carry := 0
	for base < r.size {
		n, err := r.file.ReadAt(buf[carry:], base+int64(carry))
		n += carry
		if n < len(zstdFrameMagic) {
			break
		}
		chunk := buf[:n]
		for i := 0; ; {
			j := bytes.Index(chunk[i:], zstdFrameMagic)
			if j < 0 {
				break
			}
			if r.opensSession(base + int64(i+j)) {
				starts = append(starts, base+int64(i+j))
			}
			i += j + 1
		}
		if err != nil {
			break
		}
		// Keep the last bytes, in case a magic straddles two reads.
		carry = len(zstdFrameMagic) - 1
		copy(buf, chunk[n-carry:])
		base += int64(n - carry)
	}
	return starts
}

func (r *RecordingReader) opensSession(off int64) bool {
	dec, err := zstd.NewReader(io.NewSectionReader(r.file, off, r.size-off), zstd.WithDecoderConcurrency(1),
		zstd.WithDecoderMaxWindow(maxWindow))
	if err != nil {
		return false
	}
	defer dec.Close()
	head := make([]byte, len(headerPrefix))
	if _, err := io.ReadFull(dec, head); err != nil {
		return false
	}
	return bytes.Equal(head, headerPrefix)
}
