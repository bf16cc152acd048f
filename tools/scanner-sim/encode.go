package main

import (
	"strconv"
	"unicode/utf8"
)

// The feed's JSON is written by hand: a 100,000-row snapshot has to be
// produced in a few tens of milliseconds, which reflection cannot do.

const hexDigits = "0123456789abcdef"

func appendJSONString(b []byte, s string) []byte {
	b = append(b, '"')
	start := 0
	for i := 0; i < len(s); {
		c := s[i]
		if c >= 0x20 && c != '"' && c != '\\' && c < utf8.RuneSelf {
			i++
			continue
		}
		if c >= utf8.RuneSelf {
			r, size := utf8.DecodeRuneInString(s[i:])
			if r == utf8.RuneError && size == 1 {
				b = append(b, s[start:i]...)
				b = append(b, `\ufffd`...)
				i++
				start = i
				continue
			}
			i += size
			continue
		}
		b = append(b, s[start:i]...)
		switch c {
		case '"', '\\':
			b = append(b, '\\', c)
		case '\n':
			b = append(b, '\\', 'n')
		case '\r':
			b = append(b, '\\', 'r')
		case '\t':
			b = append(b, '\\', 't')
		default:
			b = append(b, '\\', 'u', '0', '0', hexDigits[c>>4], hexDigits[c&0xf])
		}
		i++
		start = i
	}
	b = append(b, s[start:]...)
	return append(b, '"')
}

func appendNumber(b []byte, v float64) []byte {
	if v == 0 {
		return append(b, '0')
	}
	return strconv.AppendFloat(b, v, 'f', -1, 64)
}

type rowWriter struct {
	b     []byte
	first bool
}

func (w *rowWriter) key(k string) {
	if !w.first {
		w.b = append(w.b, ',')
	}
	w.first = false
	w.b = append(w.b, '"')
	w.b = append(w.b, k...)
	w.b = append(w.b, '"', ':')
}

func (w *rowWriter) str(k, v string) {
	w.key(k)
	w.b = appendJSONString(w.b, v)
}

func (w *rowWriter) num(k string, v float64) {
	w.key(k)
	w.b = appendNumber(w.b, v)
}

func (w *rowWriter) integer(k string, v int64) {
	w.key(k)
	w.b = strconv.AppendInt(w.b, v, 10)
}

// absent writes an optional field that has no value: either null or nothing.
func (w *rowWriter) absent(k string, asNull bool) {
	if asNull {
		w.key(k)
		w.b = append(w.b, "null"...)
	}
}

func (m *Market) appendSymbolRow(b []byte, s *Symbol) []byte {
	if s.enc == nil {
		s.enc = encodeSymbolRow(make([]byte, 0, 256), s)
	}
	return append(b, s.enc...)
}

func encodeSymbolRow(b []byte, s *Symbol) []byte {
	w := rowWriter{b: append(b, '{'), first: true}
	w.str("sym", s.Sym)
	if s.HasName {
		w.str("name", s.Name)
	} else {
		w.absent("name", s.NullStyle)
	}
	w.num("last", s.Last)
	if s.HasChg {
		w.num("chg", s.chg())
	} else {
		w.absent("chg", s.NullStyle)
	}
	w.integer("vol", s.Vol)
	if s.HasRvol {
		w.num("rvol", s.Rvol)
	} else {
		w.absent("rvol", s.NullStyle)
	}
	if s.HasFloat {
		w.integer("float", s.Float)
	} else {
		w.absent("float", s.NullStyle)
	}
	if s.HasGap {
		w.num("gap", s.gap())
	} else {
		w.absent("gap", s.NullStyle)
	}
	w.num("hod", s.Hod)
	w.integer("hodc", int64(s.Hodc))
	w.num("dvol", s.Dvol)
	if s.HasMcap {
		// Whole dollars: an integer literal where any number is allowed.
		w.key("mcap")
		w.b = strconv.AppendInt(w.b, int64(s.Last*float64(s.Shares)+0.5), 10)
	} else {
		w.absent("mcap", s.NullStyle)
	}
	if s.HasSector {
		w.str("sector", s.Sector)
	} else {
		w.absent("sector", s.NullStyle)
	}
	w.integer("tc", s.Tc)
	w.integer("vpm", int64(s.Vpm))
	return append(w.b, '}')
}

// AppendSnapshot writes a snapshot of the first n rows.
func (m *Market) AppendSnapshot(b []byte, n int) []byte {
	if n > len(m.Rows) {
		n = len(m.Rows)
	}
	if b == nil {
		b = make([]byte, 0, 64+n*240)
	}
	b = append(b, `{"type":"snapshot","symbols":[`...)
	for i := 0; i < n; i++ {
		if i > 0 {
			b = append(b, ',')
		}
		b = m.appendSymbolRow(b, &m.Rows[i])
	}
	return append(b, "]}"...)
}

// AppendUpdate writes an update carrying the given rows.
func (m *Market) AppendUpdate(b []byte, rows []int) []byte {
	b = append(b, `{"type":"update","symbols":[`...)
	for k, i := range rows {
		if k > 0 {
			b = append(b, ',')
		}
		b = m.appendSymbolRow(b, &m.Rows[i])
	}
	return append(b, "]}"...)
}

// Parts writes the rows as messages of at most limit bytes each: the first
// of the given kind, any further ones as updates. A client that caps its
// message size then still receives the whole market: a snapshot too large
// for one message goes out as a smaller snapshot plus updates adding the rest.
func (m *Market) Parts(kind string, rows []int, limit int) [][]byte {
	var out [][]byte
	head := func(kind string) []byte {
		b := make([]byte, 0, 64*1024)
		b = append(b, `{"type":"`...)
		b = append(b, kind...)
		return append(b, `","symbols":[`...)
	}
	b := head(kind)
	count := 0
	for _, i := range rows {
		s := &m.Rows[i]
		if s.enc == nil {
			s.enc = encodeSymbolRow(make([]byte, 0, 256), s)
		}
		if count > 0 && len(b)+1+len(s.enc)+2 > limit {
			out = append(out, append(b, "]}"...))
			b, count = head("update"), 0
		}
		if count > 0 {
			b = append(b, ',')
		}
		b = append(b, s.enc...)
		count++
	}
	return append(out, append(b, "]}"...))
}

// AllRows lists the indexes of the first n rows.
func AllRows(n int) []int {
	rows := make([]int, n)
	for i := range rows {
		rows[i] = i
	}
	return rows
}

// AppendAfterHours writes the current after-hours list.
func (m *Market) AppendAfterHours(b []byte) []byte {
	b = append(b, `{"type":"afterhours","symbols":[`...)
	for k := range m.ah {
		e := &m.ah[k]
		s := &m.Rows[e.idx]
		if k > 0 {
			b = append(b, ',')
		}
		w := rowWriter{b: append(b, '{'), first: true}
		w.str("sym", s.Sym)
		if s.HasName {
			w.str("name", s.Name)
		} else {
			w.absent("name", s.NullStyle)
		}
		w.num("last", e.last)
		w.num("prev", e.prev)
		w.num("chg", round2((e.last/e.prev-1)*100))
		w.integer("vol", e.vol)
		w.num("dvol", e.dvol)
		b = append(w.b, '}')
	}
	return append(b, "]}"...)
}

var pingMessage = []byte(`{"type":"ping"}`)

// Prefix and suffix of a ping message padded to an exact size.
const (
	padPrefix = `{"type":"ping","pad":"`
	padSuffix = `"}`
	padMin    = len(padPrefix) + len(padSuffix)
)

// paddedPing returns a ping message of exactly n bytes (n >= padMin).
func paddedPing(n int) []byte {
	b := make([]byte, 0, n)
	b = append(b, padPrefix...)
	for len(b) < n-len(padSuffix) {
		b = append(b, 'x')
	}
	return append(b, padSuffix...)
}
