package main

import (
	"bytes"
	"encoding/json"
	"regexp"
	"sort"
	"strings"
	"testing"
	"unicode/utf8"
)

func mustDecode(t *testing.T, data []byte, wantType string) Message {
	t.Helper()
	msg, err := decodeMessage(data)
	if err != nil {
		t.Fatalf("message does not read: %v\n%.300s", err, data)
	}
	if msg.Type != wantType {
		t.Fatalf("type %q, want %q", msg.Type, wantType)
	}
	return msg
}

func TestSnapshotReadsAsClientFormat(t *testing.T) {
	m := NewMarket(7, 3000)
	msg := mustDecode(t, m.AppendSnapshot(nil, 3000), "snapshot")
	if len(msg.Rows) != 3000 {
		t.Fatalf("%d rows, want 3000", len(msg.Rows))
	}

	tickerRe := regexp.MustCompile(`^[A-Z]{1,5}(\.[A-Z])?$`)
	syms := map[string]bool{}
	nonASCII, dotted, zeroLast, longSector := 0, 0, 0, 0
	nulls, omitted := map[string]int{}, map[string]int{}
	for _, r := range msg.Rows {
		sym := r.str("sym")
		if !tickerRe.MatchString(sym) {
			t.Errorf("implausible ticker %q", sym)
		}
		if syms[sym] {
			t.Errorf("ticker %q twice", sym)
		}
		syms[sym] = true
		if strings.Contains(sym, ".") {
			dotted++
		}
		if name := r.str("name"); utf8.RuneCountInString(name) != len(name) {
			nonASCII++
		}
		if len(r.str("sector")) > 12 {
			longSector++
		}
		if r.num("last") == 0 {
			zeroLast++
		} else if r.num("hod") < r.num("last") {
			t.Errorf("%s: hod %v below last %v", sym, r.num("hod"), r.num("last"))
		}
		for _, k := range []string{"name", "chg", "rvol", "float", "gap", "mcap", "sector"} {
			v, present := r[k]
			switch {
			case !present:
				omitted[k]++
			case v == nil:
				nulls[k]++
			}
		}
	}
	if nonASCII < 5 || dotted < 2 || longSector < 100 {
		t.Errorf("market lacks variety: %d non-ASCII names, %d dotted tickers, %d long sectors", nonASCII, dotted, longSector)
	}
	if zeroLast == 0 || zeroLast > 30 {
		t.Errorf("%d rows with last 0, want a few", zeroLast)
	}
	for _, k := range []string{"chg", "rvol", "gap"} {
		if nulls[k] == 0 || omitted[k] == 0 {
			t.Errorf("%s: %d null and %d omitted, want both forms", k, nulls[k], omitted[k])
		}
		if nulls[k]+omitted[k] > 150 {
			t.Errorf("%s absent %d times, want only occasionally", k, nulls[k]+omitted[k])
		}
	}
}

func TestMarketIsSeededAndPrefixStable(t *testing.T) {
	small := NewMarket(42, 12).AppendSnapshot(nil, 12)
	large := NewMarket(42, 3000).AppendSnapshot(nil, 12)
	if !bytes.Equal(small, large) {
		t.Fatalf("the first rows depend on the market size")
	}
	if bytes.Equal(small, NewMarket(43, 12).AppendSnapshot(nil, 12)) {
		t.Fatalf("seeds 42 and 43 give the same market")
	}
	// The first rows always carry a name outside ASCII and a class-share ticker.
	msg := mustDecode(t, small, "snapshot")
	var names []string
	for _, r := range msg.Rows {
		names = append(names, r.str("sym")+" "+r.str("name"))
	}
	all := strings.Join(names, "|")
	for _, want := range []string{"Straße Holdings AG", "Café Nova SA", "BRKM.B"} {
		if !strings.Contains(all, want) {
			t.Errorf("first rows lack %q: %s", want, all)
		}
	}
}

func TestTradingKeepsRowsConsistent(t *testing.T) {
	m := NewMarket(3, 200)
	type day struct {
		vol, tc int64
		hod     float64
		hodc    uint32
	}
	before := make([]day, len(m.Rows))
	for i, s := range m.Rows {
		before[i] = day{s.Vol, s.Tc, s.Hod, s.Hodc}
	}
	newHighs := 0
	for step := 0; step < 500; step++ {
		m.Advance(5)
		rows := m.Pick(40, len(m.Rows))
		seen := map[int]bool{}
		for _, i := range rows {
			if seen[i] {
				t.Fatalf("row %d twice in one batch", i)
			}
			seen[i] = true
			s := &m.Rows[i]
			prevHod, prevHodc, prevVol := s.Hod, s.Hodc, s.Vol
			m.Trade(i)
			if s.NoTrade {
				continue
			}
			if s.Last > prevHod != (s.Hodc == prevHodc+1) {
				t.Fatalf("%s: last %v, old hod %v, hodc %d -> %d", s.Sym, s.Last, prevHod, prevHodc, s.Hodc)
			}
			if s.Hodc > prevHodc {
				newHighs++
			}
			if s.Vol <= prevVol || s.Hod < s.Last || s.Last <= 0 {
				t.Fatalf("%s: vol %d -> %d, hod %v, last %v", s.Sym, prevVol, s.Vol, s.Hod, s.Last)
			}
		}
		mustDecode(t, m.AppendUpdate(nil, rows), "update")
	}
	if newHighs == 0 {
		t.Errorf("no new high of day in 500 updates")
	}
	for i, s := range m.Rows {
		if s.Vol < before[i].vol || s.Tc < before[i].tc || s.Hod < before[i].hod || s.Hodc < before[i].hodc {
			t.Errorf("%s: day counters went back", s.Sym)
		}
	}
}

func TestPickStaysWithinShownRows(t *testing.T) {
	m := NewMarket(5, 1000)
	cases := []struct{ n, shown, want int }{
		{10, 1000, 10}, {10, 5, 5}, {600, 1000, 600}, {0, 1000, 0}, {5, 0, 0}, {20, 5000, 20},
	}
	for _, c := range cases {
		rows := m.Pick(c.n, c.shown)
		if len(rows) != c.want {
			t.Errorf("Pick(%d, %d) gave %d rows, want %d", c.n, c.shown, len(rows), c.want)
		}
		seen := map[int]bool{}
		for _, i := range rows {
			if i < 0 || i >= c.shown || seen[i] {
				t.Errorf("Pick(%d, %d) gave row %d (duplicate %v)", c.n, c.shown, i, seen[i])
			}
			seen[i] = true
		}
	}
}

func TestAfterHoursList(t *testing.T) {
	m := NewMarket(9, 3000)
	for round := 0; round < 60; round++ {
		m.StepAfterHours()
		msg := mustDecode(t, m.AppendAfterHours(nil), "afterhours")
		if len(msg.Rows) < 20 || len(msg.Rows) > 50 {
			t.Fatalf("round %d: %d after-hours rows, want 20 to 50", round, len(msg.Rows))
		}
		chgs := make([]float64, len(msg.Rows))
		syms := map[string]bool{}
		for i, r := range msg.Rows {
			chgs[i] = r.num("chg")
			if syms[r.str("sym")] {
				t.Fatalf("round %d: %s twice", round, r.str("sym"))
			}
			syms[r.str("sym")] = true
		}
		if !sort.SliceIsSorted(chgs, func(a, b int) bool { return chgs[a] > chgs[b] }) {
			t.Fatalf("round %d: not in display order (chg descending): %v", round, chgs)
		}
	}
}

func TestJSONStringEscaping(t *testing.T) {
	cases := []string{
		"plain", `quote " and \ backslash`, "tab\tnew\nline\r", "\x00\x01\x1f\x7f",
		"Straße", "東京", "bad \xff byte", "",
	}
	for _, in := range cases {
		out := appendJSONString(nil, in)
		var back string
		if err := json.Unmarshal(out, &back); err != nil {
			t.Errorf("%q: %s does not read: %v", in, out, err)
			continue
		}
		want := strings.ToValidUTF8(in, "\ufffd")
		if back != want {
			t.Errorf("%q came back as %q", in, back)
		}
	}
}

func TestPaddedPingSizes(t *testing.T) {
	for _, n := range []int{padMin, padMin + 1, 4096, 2000000} {
		p := paddedPing(n)
		if len(p) != n {
			t.Errorf("paddedPing(%d) has %d bytes", n, len(p))
		}
		mustDecode(t, p, "ping")
		// Read in odd pieces, the streamed form gives the same bytes.
		var buf bytes.Buffer
		r := &padReader{n: int64(n)}
		piece := make([]byte, 7)
		for {
			k, err := r.Read(piece)
			buf.Write(piece[:k])
			if err != nil {
				break
			}
			piece = make([]byte, len(piece)%1000+k+3)
		}
		if !bytes.Equal(buf.Bytes(), p) {
			t.Errorf("padReader(%d) differs from paddedPing", n)
		}
	}
	for _, n := range []int{24, 100, 4096, 4097} {
		r := paddedAuthReply(n)
		if len(r) != n || !bytes.Contains(r, []byte(`"ok"`)) || !json.Valid(r) {
			t.Errorf("paddedAuthReply(%d) = %d bytes %.40q", n, len(r), r)
		}
	}
}

func BenchmarkSnapshot100k(b *testing.B) {
	m := NewMarket(1, 100000)
	var buf []byte
	b.ResetTimer()
	for i := 0; i < b.N; i++ {
		buf = m.AppendSnapshot(buf[:0], len(m.Rows))
	}
	b.SetBytes(int64(len(buf)))
}

func BenchmarkUpdate1000Rows(b *testing.B) {
	m := NewMarket(1, 100000)
	var buf []byte
	b.ResetTimer()
	for i := 0; i < b.N; i++ {
		m.Advance(0.1)
		rows := m.Pick(1000, len(m.Rows))
		for _, r := range rows {
			m.Trade(r)
		}
		buf = m.AppendUpdate(buf[:0], rows)
	}
	b.SetBytes(int64(len(buf)))
}

func BenchmarkNewMarket100k(b *testing.B) {
	for i := 0; i < b.N; i++ {
		NewMarket(int64(i), 100000)
	}
}

func TestPartsFitTheLimit(t *testing.T) {
	const n = 12000
	m := NewMarket(2, n)
	whole := m.AppendSnapshot(nil, n)
	cases := []struct {
		limit, wantParts int
	}{
		{len(whole), 1},
		{len(whole) - 1, 2},
		{maxRecord, (len(whole) + maxRecord - 1) / maxRecord},
		{300, n},
	}
	for _, c := range cases {
		parts := m.Parts("snapshot", AllRows(n), c.limit)
		if len(parts) < c.wantParts || len(parts) > c.wantParts+1 {
			t.Errorf("limit %d: %d parts, want about %d", c.limit, len(parts), c.wantParts)
		}
		var syms []string
		for k, p := range parts {
			want := "update"
			if k == 0 {
				want = "snapshot"
			}
			msg := mustDecode(t, p, want)
			if len(p) > c.limit && len(msg.Rows) > 1 {
				t.Errorf("limit %d: part %d has %d bytes", c.limit, k, len(p))
			}
			for _, r := range msg.Rows {
				syms = append(syms, r.str("sym"))
			}
		}
		if len(syms) != n {
			t.Fatalf("limit %d: %d rows in all parts", c.limit, len(syms))
		}
		for i, s := range syms {
			if s != m.Rows[i].Sym {
				t.Fatalf("limit %d: row %d is %s, want %s", c.limit, i, s, m.Rows[i].Sym)
			}
		}
	}
	if p := m.Parts("snapshot", nil, maxRecord); len(p) != 1 || string(p[0]) != `{"type":"snapshot","symbols":[]}` {
		t.Errorf("empty market: %q", p)
	}
}
