package main

import (
	"encoding/hex"
	"fmt"
	"os"
	"strconv"
	"strings"
	"time"
)

// Step is one line of a script.
type Step struct {
	Line    int
	Op      string
	Text    string // text payload, reason, or the first of two records
	Text2   string // the second of two records
	Bytes   []byte // decoded hex payload
	N       int64  // size, count, status or announced length
	Dur     time.Duration
	Frame   int64 // text-size: bytes per WebSocket frame
	Size    int64 // fill-streams: bytes of each record
	HasCode bool  // close: a code was given
}

// Section is what one connection plays.
type Section struct {
	Steps []Step
	// Refuse is the HTTP status of a refused upgrade, or none.
	Refuse *int
}

// Script is a parsed script file.
type Script struct {
	Sections []Section
}

// For returns the section of the k-th connection (0-based); the last section
// plays again for every connection past the end.
func (s *Script) For(k int64) *Section {
	if k >= int64(len(s.Sections)) {
		return &s.Sections[len(s.Sections)-1]
	}
	return &s.Sections[k]
}

// Where a step can be played.
const (
	overWS = 1 << iota
	overQUIC
	both = overWS | overQUIC
)

type opInfo struct {
	where    int
	terminal bool // nothing may follow it in its section
	auth     bool // replaces the QUIC authentication reply; first step only
}

var ops = map[string]opInfo{
	"text":            {where: both},
	"binary":          {where: both},
	"binary-hex":      {where: both},
	"text-size":       {where: both},
	"ping":            {where: overWS},
	"pong":            {where: overWS},
	"raw-hex":         {where: overWS},
	"snapshot":        {where: both},
	"update":          {where: both},
	"afterhours":      {where: both},
	"live":            {where: both},
	"sleep":           {where: both},
	"quiet":           {where: both},
	"close":           {where: both, terminal: true},
	"drop":            {where: overWS, terminal: true},
	"stall":           {where: overWS, terminal: true},
	"refuse":          {where: both, terminal: true},
	"auth-reply":      {where: overQUIC, auth: true},
	"auth-reply-hex":  {where: overQUIC, auth: true},
	"auth-reply-size": {where: overQUIC, auth: true},
	"auth-no-newline": {where: overQUIC, auth: true},
	"auth-none":       {where: overQUIC, auth: true},
	"record":          {where: overQUIC},
	"record-size":     {where: overQUIC},
	"record-len":      {where: overQUIC},
	"record-raw-hex":  {where: overQUIC},
	"record-reset":    {where: overQUIC},
	"two-records":     {where: overQUIC},
	"reorder":         {where: overQUIC},
	"stall-stream":    {where: overQUIC},
	"fill-streams":    {where: overQUIC},
	"late-record":     {where: overQUIC},
	"idle":            {where: overQUIC, terminal: true},
	"blackhole":       {where: overQUIC, terminal: true},
}

const sectionLine = "--- connection"

// LoadScript reads and checks a script file.
func LoadScript(path string) (*Script, error) {
	data, err := os.ReadFile(path)
	if err != nil {
		return nil, err
	}
	return ParseScript(string(data))
}

// ParseScript checks every step, so that a bad script stops the simulator
// at start instead of in the middle of a test.
func ParseScript(text string) (*Script, error) {
	sc := &Script{}
	cur := Section{}
	started := false
	flush := func() {
		sc.Sections = append(sc.Sections, cur)
		cur = Section{}
	}
	lines := strings.Split(text, "\n")
	for i, line := range lines {
		lineNo := i + 1
		line = strings.TrimSuffix(line, "\r")
		trimmed := strings.TrimSpace(line)
		if trimmed == "" || strings.HasPrefix(trimmed, "#") {
			continue
		}
		if trimmed == sectionLine {
			// A separator before any step just opens the first section.
			if started || len(sc.Sections) > 0 {
				flush()
			}
			started = true
			continue
		}
		started = true
		st, err := parseStep(strings.TrimLeft(line, " \t"), lineNo)
		if err != nil {
			return nil, fmt.Errorf("line %d: %v", lineNo, err)
		}
		if err := addStep(&cur, st); err != nil {
			return nil, fmt.Errorf("line %d: %v", lineNo, err)
		}
	}
	if started || len(sc.Sections) == 0 {
		flush()
	}
	return sc, nil
}

func addStep(sec *Section, st Step) error {
	info := ops[st.Op]
	if sec.Refuse != nil {
		return fmt.Errorf("a section with refuse has no other steps")
	}
	if n := len(sec.Steps); n > 0 && ops[sec.Steps[n-1].Op].terminal {
		return fmt.Errorf("%q after %q: %q ends the connection", st.Op, sec.Steps[n-1].Op, sec.Steps[n-1].Op)
	}
	if st.Op == "refuse" {
		if len(sec.Steps) > 0 {
			return fmt.Errorf("refuse must be the only step of its section")
		}
		status := int(st.N)
		sec.Refuse = &status
		return nil
	}
	if info.auth && len(sec.Steps) > 0 {
		return fmt.Errorf("%q must be the first step of its section", st.Op)
	}
	sec.Steps = append(sec.Steps, st)
	return nil
}

func splitWord(s string) (string, string) {
	if i := strings.IndexByte(s, ' '); i >= 0 {
		return s[:i], s[i+1:]
	}
	return s, ""
}

func parseHex(s string) ([]byte, error) {
	clean := strings.Map(func(r rune) rune {
		if r == ' ' || r == '\t' {
			return -1
		}
		return r
	}, s)
	b, err := hex.DecodeString(clean)
	if err != nil {
		return nil, fmt.Errorf("bad hex: %v", err)
	}
	return b, nil
}

func parseInt(s string, lo, hi int64, what string) (int64, error) {
	v, err := strconv.ParseInt(strings.TrimSpace(s), 10, 64)
	if err != nil || v < lo || v > hi {
		return 0, fmt.Errorf("%s must be an integer from %d to %d, got %q", what, lo, hi, s)
	}
	return v, nil
}

func parseStep(line string, lineNo int) (Step, error) {
	op, rest := splitWord(line)
	st := Step{Line: lineNo, Op: op}
	if _, ok := ops[op]; !ok {
		return st, fmt.Errorf("unknown step %q", op)
	}
	var err error
	switch op {
	case "text", "binary", "record", "auth-reply":
		st.Text = rest
	case "auth-no-newline":
		st.Text = rest
		if st.Text == "" {
			st.Text = `{"status":"ok"}`
		}
	case "ping", "pong":
		st.Text = rest
		if len(rest) > 125 {
			return st, fmt.Errorf("a control frame carries at most 125 bytes")
		}
	case "binary-hex", "raw-hex", "auth-reply-hex", "record-raw-hex", "stall-stream":
		st.Bytes, err = parseHex(rest)
	case "text-size":
		size, frame := splitWord(strings.TrimSpace(rest))
		if st.N, err = parseInt(size, int64(padMin), 1<<32-1, "size"); err != nil {
			return st, err
		}
		st.Frame = defaultFrame
		if frame != "" {
			st.Frame, err = parseInt(frame, minExactFrame, 1<<31, "frame size")
		}
	case "record-size", "auth-reply-size":
		st.N, err = parseInt(rest, int64(padMin), 1<<32-1, "size")
	case "snapshot", "update":
		st.N, err = parseInt(rest, 0, 10_000_000, "row count")
	case "record-reset":
		st.N, err = parseInt(rest, 0, 10_000_000, "byte count")
	case "sleep", "quiet":
		var ms int64
		ms, err = parseInt(rest, 0, 86_400_000, "milliseconds")
		st.Dur = time.Duration(ms) * time.Millisecond
	case "live":
		var secs float64
		secs, err = strconv.ParseFloat(strings.TrimSpace(rest), 64)
		if err != nil || secs <= 0 || secs > 86400 {
			return st, fmt.Errorf("live needs a number of seconds above 0, got %q", rest)
		}
		st.Dur = time.Duration(secs * float64(time.Second))
	case "close":
		if strings.TrimSpace(rest) != "" {
			code, reason := splitWord(strings.TrimLeft(rest, " "))
			st.N, err = parseInt(code, 0, 65535, "close code")
			st.HasCode = true
			st.Text = reason
			if len(reason) > 123 {
				return st, fmt.Errorf("a close reason carries at most 123 bytes")
			}
		}
	case "refuse":
		st.N = 503
		if strings.TrimSpace(rest) != "" {
			st.N, err = parseInt(rest, 100, 599, "HTTP status")
		}
	case "record-len":
		announced, payload := splitWord(rest)
		st.N, err = parseInt(announced, 0, 1<<32-1, "announced length")
		st.Text = payload
	case "fill-streams":
		count, size := splitWord(strings.TrimSpace(rest))
		if st.N, err = parseInt(count, 1, 1000, "stream count"); err != nil {
			return st, err
		}
		st.Size, err = parseInt(size, int64(padMin), 1<<32-1, "record size")
	case "late-record":
		ms, text := splitWord(rest)
		var n int64
		n, err = parseInt(ms, 0, 86_400_000, "milliseconds")
		st.Dur = time.Duration(n) * time.Millisecond
		st.Text = text
	case "two-records", "reorder":
		a, b, ok := strings.Cut(rest, " ||| ")
		if !ok {
			return st, fmt.Errorf("%s needs two records separated by \" ||| \"", op)
		}
		st.Text, st.Text2 = a, b
	default: // steps without arguments
		if strings.TrimSpace(rest) != "" {
			return st, fmt.Errorf("%s takes no argument", op)
		}
	}
	return st, err
}
