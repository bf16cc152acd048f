package main

// Replay of a client's recording: every connection gets the recorded
// messages at the recorded pace (or faster), and a connection that comes in
// mid-replay first gets the state of that moment as a snapshot, as a real
// server would give it.

import (
	"bufio"
	"bytes"
	"context"
	"encoding/json"
	"errors"
	"flag"
	"fmt"
	"io"
	"time"
)

// ReplayConfig is the part of the command line about replay.
type ReplayConfig struct {
	Path  string
	Speed float64
	From  string // HH:MM:SS, the recording's time of day; empty: from the start
	Print bool
}

func registerReplayFlags(fs *flag.FlagSet, cfg *ReplayConfig) {
	fs.StringVar(&cfg.Path, "replay", "", "serve this recording of the client instead of the live market")
	fs.Float64Var(&cfg.Speed, "replay-speed", 1, "play the recording this many times faster (0.1 to 1000)")
	fs.StringVar(&cfg.From, "replay-from", "", "start the replay at this time of day of the recording (HH:MM:SS)")
	fs.BoolVar(&cfg.Print, "print", false, "with --replay: write the recording as JSON Lines on stdout and exit")
}

// checkReplayFlags says whether the replay flags go together; script mode
// and replay exclude each other.
func checkReplayFlags(cfg Config) error {
	r := cfg.Replay
	switch {
	case r.Path == "" && (r.Print || r.From != ""):
		return usagef("--print and --replay-from need --replay")
	case !(r.Speed >= 0.1 && r.Speed <= 1000):
		return usagef("--replay-speed must be from 0.1 to 1000")
	case r.Path != "" && cfg.Script != "":
		return usagef("--replay and --script exclude each other")
	}
	if r.From != "" {
		if _, err := parseTimeOfDay(r.From); err != nil {
			return usagef("--replay-from: %v", err)
		}
	}
	return nil
}

func parseTimeOfDay(s string) (time.Duration, error) {
	var h, m, sec int
	var rest string
	n, _ := fmt.Sscanf(s, "%2d:%2d:%2d%s", &h, &m, &sec, &rest)
	if n != 3 || len(s) != 8 || h > 23 || m > 59 || sec > 59 || h < 0 || m < 0 || sec < 0 {
		return 0, fmt.Errorf("%q is not a time of day HH:MM:SS", s)
	}
	return time.Duration(h)*time.Hour + time.Duration(m)*time.Minute + time.Duration(sec)*time.Second, nil
}

// printTimeLayout is how --print writes a record's time: local time with its
// offset, to the microsecond.
const printTimeLayout = "2006-01-02T15:04:05.000000Z07:00"

type printedRecord struct {
	Time       string  `json:"time"`
	Kind       string  `json:"kind"`
	Feed       string  `json:"feed,omitempty"`
	Message    *string `json:"message,omitempty"`
	MessageHex string  `json:"message_hex,omitempty"`
	Binary     bool    `json:"binary,omitempty"`
}

// printRecording writes one JSON line per record: the session's start
// ("start"), then its records. It returns the exit status.
func printRecording(path string, stdout, stderr io.Writer) int {
	rd, err := OpenRecording(path)
	if err != nil {
		fmt.Fprintf(stderr, "scanner-sim: recording %s: %v\n", path, err)
		return 2
	}
	defer rd.Close()
	w := bufio.NewWriterSize(stdout, 1<<20)
	enc := json.NewEncoder(w)
	enc.SetEscapeHTML(false)
	session := -1
	status := 0
	for {
		rec, err := rd.Next()
		if err == io.EOF {
			break
		}
		if err != nil {
			fmt.Fprintf(stderr, "scanner-sim: recording %s: %v\n", path, err)
			status = 1
			break
		}
		if rec.Session != session {
			session = rec.Session
			enc.Encode(printedRecord{Time: rec.Start.Local().Format(printTimeLayout), Kind: "start"})
		}
		p := printedRecord{Time: rec.Wall().Local().Format(printTimeLayout), Kind: rec.Kind, Feed: rec.Feed}
		if rec.Kind == "msg" {
			p.Binary = rec.Binary
			if rec.Hex {
				p.MessageHex = fmt.Sprintf("%x", rec.Msg)
			} else {
				s := string(rec.Msg)
				p.Message = &s
			}
		}
		enc.Encode(p)
	}
	for _, note := range rd.Notes {
		fmt.Fprintf(stderr, "scanner-sim: recording %s: %s\n", path, note)
	}
	if err := w.Flush(); err != nil || rd.Refused {
		return 1
	}
	return status
}

// replayState is what a client knows after the messages so far, as the
// client applies them: a snapshot replaces the rows, an update adds or
// replaces rows, an after-hours list replaces the list. Only messages the
// client read are applied (the recording marks them), and they are read by
// the client's rules for keys: exact names, escapes undone, the first "type"
// decides and a second one drops the message, "symbols" once.
type replayState struct {
	order   []string
	rows    map[string][]byte
	ah      []byte
	hasRows bool
}

// jsonMember is one member of a JSON object, in the order it stands.
type jsonMember struct {
	key   string // with its escapes undone, as the client compares it
	value json.RawMessage
}

// objectMembers gives the members of the JSON object text, or false when it is not one.
func objectMembers(text []byte) ([]jsonMember, bool) {
	d := json.NewDecoder(bytes.NewReader(text))
	if t, err := d.Token(); err != nil || t != json.Delim('{') {
		return nil, false
	}
	var out []jsonMember
	for d.More() {
		t, err := d.Token()
		key, isKey := t.(string)
		if err != nil || !isKey {
			return nil, false
		}
		var v json.RawMessage
		if err := d.Decode(&v); err != nil {
			return nil, false
		}
		out = append(out, jsonMember{key, v})
	}
	return out, true
}

// feedRows reads a message as the client does: its kind ("snapshot",
// "update", "afterhours" or "ping") and its rows, each with its symbol (for
// the after-hours list too, though only the whole list is kept).
func feedRows(msg []byte) (kind string, rows []json.RawMessage, syms []string, ok bool) {
	members, ok := objectMembers(msg)
	if !ok {
		return "", nil, nil, false
	}
	types, payloads := 0, 0
	var symbols json.RawMessage
	for _, m := range members {
		switch m.key {
		case "type":
			if types++; types == 1 && json.Unmarshal(m.value, &kind) != nil {
				return "", nil, nil, false
			}
		case "symbols":
			payloads++
			symbols = m.value
		}
	}
	switch {
	case types != 1:
		return "", nil, nil, false
	case kind == "ping":
		return kind, nil, nil, true // whatever else it holds
	case kind != "snapshot" && kind != "update" && kind != "afterhours" || payloads != 1:
		return "", nil, nil, false
	}
	if json.Unmarshal(symbols, &rows) != nil || rows == nil {
		return "", nil, nil, false
	}
	syms = make([]string, 0, len(rows))
	for _, raw := range rows {
		row, ok := objectMembers(raw)
		if !ok {
			return "", nil, nil, false
		}
		found := 0
		var sym string
		for _, m := range row {
			if m.key == "sym" {
				if found++; found > 1 || json.Unmarshal(m.value, &sym) != nil {
					return "", nil, nil, false
				}
			}
		}
		if found == 0 {
			return "", nil, nil, false
		}
		syms = append(syms, sym)
	}
	return kind, rows, syms, true
}

// apply follows one message that the client read; one that does not read as
// a row message by the client's rules changes nothing.
func (s *replayState) apply(msg []byte) {
	kind, rows, syms, ok := feedRows(msg)
	if !ok || kind == "ping" {
		return
	}
	if kind == "afterhours" {
		s.ah = append([]byte(nil), msg...)
		return
	}
	if kind == "snapshot" || s.rows == nil {
		s.order, s.rows = s.order[:0], make(map[string][]byte, len(syms))
	}
	for i, sym := range syms {
		if _, ok := s.rows[sym]; !ok {
			s.order = append(s.order, sym)
		}
		s.rows[sym] = append([]byte(nil), rows[i]...)
	}
	s.hasRows = true
}

// opening gives the state as a snapshot cut to the limit (then updates
// with the rest) and the after-hours list; nothing before the first rows.
func (s *replayState) opening(limit int) [][]byte {
	var out [][]byte
	if s.hasRows {
		head := func(kind string) []byte { return []byte(`{"type":"` + kind + `","symbols":[`) }
		b, count := head("snapshot"), 0
		for _, sym := range s.order {
			row := s.rows[sym]
			if count > 0 && len(b)+1+len(row)+2 > limit {
				out = append(out, append(b, "]}"...))
				b, count = head("update"), 0
			}
			if count > 0 {
				b = append(b, ',')
			}
			b = append(b, row...)
			count++
		}
		out = append(out, append(b, "]}"...))
	}
	if s.ah != nil {
		out = append(out, s.ah)
	}
	return out
}

// Replay plays one recording through the hub.
type Replay struct {
	cfg       ReplayConfig
	sim       *Sim
	state     replayState
	firstConn chan struct{} // closed when the first client subscribes
	connected bool

	rd      *RecordingReader
	clock   playClock
	next    Record // the first record still to play
	nextErr error
	origin  time.Duration // the play time the replay starts at
}

// newReplay opens the recording and, with --replay-from, applies
// everything before that moment, all before anything listens.
func newReplay(sim *Sim, cfg ReplayConfig) (*Replay, error) {
	rd, err := OpenRecording(cfg.Path)
	if err != nil {
		return nil, err
	}
	r := &Replay{cfg: cfg, sim: sim, firstConn: make(chan struct{}), rd: rd}
	r.next, r.nextErr = rd.Next()
	if r.nextErr != nil && r.nextErr != io.EOF {
		rd.Close()
		return nil, r.nextErr
	}
	if r.nextErr == nil {
		r.origin = r.clock.at(r.next)
	}
	if cfg.From != "" && r.nextErr == nil {
		tod, _ := parseTimeOfDay(cfg.From)
		start := r.next.Start.Local()
		from := time.Date(start.Year(), start.Month(), start.Day(), 0, 0, 0, 0, time.Local).Add(tod)
		// A time before the start means the next day (a recording that runs past midnight); said, since
		// a time just before the first record is more likely meant as the start.
		nextDay := ""
		if from.Before(start) {
			from = from.Add(24 * time.Hour)
			nextDay = fmt.Sprintf("--replay-from %s is before the recording's start (%s) and is taken as the next day",
				cfg.From, start.Format("15:04:05.000"))
		}
		applied := 0
		for r.nextErr == nil && r.next.Wall().Before(from) {
			if r.next.Kind == "msg" && r.next.Valid {
				r.state.apply(r.next.Msg)
			}
			applied++
			r.origin = r.clock.at(r.next)
			r.next, r.nextErr = rd.Next()
		}
		if r.nextErr == nil {
			at := r.clock.at(r.next)
			r.origin = at - minDuration(r.next.Wall().Sub(from), at-r.origin)
			if nextDay != "" {
				sim.warnf("replay: %s", nextDay)
			}
			sim.logf("replay: from %s, %d records applied before it", from.Format("15:04:05"), applied)
		} else if nextDay != "" {
			sim.warnf("replay: %s, after the end of the recording", nextDay)
		} else {
			sim.warnf("replay: --replay-from %s is after the end of the recording", cfg.From)
		}
	}
	return r, nil
}

// opening is the hub's Subscribe in replay mode, called with the hub's lock held.
func (r *Replay) opening(limit int) [][]byte {
	if !r.connected {
		r.connected = true
		close(r.firstConn)
	}
	return r.state.opening(limit)
}

// playClock places records of all sessions on one time line: each session
// follows the one before without the gap between them.
type playClock struct {
	session int
	offset  time.Duration
	last    time.Duration
}

func (c *playClock) at(rec Record) time.Duration {
	if rec.Session != c.session {
		c.session, c.offset = rec.Session, c.last
	}
	t := c.offset + rec.T
	if t < c.last {
		t = c.last
	}
	c.last = t
	return t
}

// Run plays the recording from the first client on; then, quiet except for
// pings, it keeps the connections open until ctx ends.
func (r *Replay) Run(ctx context.Context, h *Hub) {
	defer r.rd.Close()
	select {
	case <-ctx.Done():
		return
	case <-r.firstConn:
	}
	begun := time.Now()
	timer := time.NewTimer(time.Hour)
	defer timer.Stop()
	records := 0
	for r.nextErr == nil {
		at := r.clock.at(r.next)
		due := begun.Add(time.Duration(float64(at-r.origin) / r.cfg.Speed))
		if wait := time.Until(due); wait > 0 {
			timer.Reset(wait)
			select {
			case <-ctx.Done():
				return
			case <-timer.C:
			}
		}
		switch r.next.Kind {
		case "msg":
			h.mu.Lock()
			if r.next.Valid {
				r.state.apply(r.next.Msg)
			}
			h.broadcastFrame(r.next.Msg, r.next.Binary)
			h.mu.Unlock()
		default:
			r.sim.logf("replay: %s %s at %s", r.next.Feed, r.next.Kind, r.next.Wall().Local().Format("15:04:05.000"))
		}
		records++
		r.next, r.nextErr = r.rd.Next()
	}
	if !errors.Is(r.nextErr, io.EOF) {
		r.sim.warnf("replay: %v", r.nextErr)
	}
	for _, note := range r.rd.Notes {
		r.sim.warnf("replay: %s", note)
	}
	r.sim.warnf("replay: the end of the recording (%d records played); connections stay open", records)
	ping := time.NewTicker(h.cfg.PingInterval)
	defer ping.Stop()
	for {
		select {
		case <-ctx.Done():
			return
		case <-ping.C:
			h.mu.Lock()
			h.broadcast(pingMessage)
			h.mu.Unlock()
		}
	}
}

func minDuration(a, b time.Duration) time.Duration {
	if a < b {
		return a
	}
	return b
}
