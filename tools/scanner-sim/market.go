package main

import (
	"math"
	"math/rand"
	"sort"
)

// Length of a regular session in seconds (09:30 to 16:00).
const sessionSeconds = 23400.0

// The market opens this far into the session, so the first snapshot
// already shows a morning's worth of volume, highs and movers.
const startClock = 75 * 60.0

var sectorNames = []string{
	"Technology", "Healthcare", "Financial Services", "Consumer Cyclical",
	"Industrials", "Communication Services", "Consumer Defensive", "Energy",
	"Basic Materials", "Real Estate", "Utilities",
}

// Rough share of listed names per sector.
var sectorWeights = []float64{20, 18, 15, 11, 11, 6, 6, 5, 4, 3, 2}

// Industry words per sector, used to build company names.
var sectorWords = [][]string{
	{"Technologies", "Software", "Semiconductor", "Systems", "Networks", "Micro Devices", "Data", "Cloud"},
	{"Therapeutics", "Biosciences", "Pharmaceuticals", "Medical", "Health", "Genomics", "Diagnostics", "Oncology"},
	{"Bancorp", "Financial", "Capital", "Bankshares", "Insurance Group", "Asset Management", "Trust"},
	{"Motors", "Apparel", "Retail", "Brands", "Restaurants", "Home Furnishings", "Leisure", "Travel"},
	{"Industries", "Aerospace", "Machinery", "Logistics", "Engineering", "Freight", "Tools", "Defense"},
	{"Media", "Communications", "Entertainment", "Interactive", "Telecom", "Broadcasting"},
	{"Foods", "Beverages", "Grocers", "Household Products", "Farms", "Tobacco"},
	{"Energy", "Petroleum", "Oil & Gas", "Resources", "Midstream", "Drilling"},
	{"Mining", "Chemicals", "Materials", "Gold", "Steel", "Lithium", "Paper"},
	{"Realty Trust", "Properties", "REIT", "Residential", "Land Holdings"},
	{"Power", "Utilities", "Electric", "Water Works", "Gas & Electric"},
}

var nameHeads = []string{
	"Nor", "Al", "Quan", "Hel", "Ver", "Sol", "Ky", "Zen", "Bel", "Cas", "Ori",
	"Tal", "Mer", "Lum", "Ar", "Pax", "Vec", "Cor", "Syn", "Nex", "Ame", "Gal",
	"Hor", "Tri", "Ev", "Om", "Stra", "Cal", "Ter", "Vi", "Pro", "Ma", "Ro",
	"Sen", "Dal", "Gre", "Wes", "Ash", "Fal", "Ju", "Kin", "Lin", "Mon", "Ne",
}

var nameTails = []string{
	"vex", "tra", "ion", "dant", "aris", "ora", "ith", "mont", "cade", "on",
	"ex", "ica", "ara", "eon", "ux", "ent", "ova", "is", "ant", "ar", "ium",
	"ton", "ford", "field", "ley", "wood", "gate", "stone", "ridge", "way",
}

var nameSuffixes = []string{"Inc.", "Corp.", "Holdings", "Ltd.", "plc", "Co.", "Group", "Inc.", "Corp.", "Inc."}

// Fixed entries placed early in every market, so that even a small snapshot
// carries names outside ASCII, wide characters and class-share tickers.
type curated struct {
	sym, name, sector string
}

var curatedSymbols = []curated{
	{"STRH", "Straße Holdings AG", "Industrials"},
	{"CNOV", "Café Nova SA", "Consumer Defensive"},
	{"BRKM.B", "Berkmont Hathaway Inc. Class B", "Financial Services"},
	{"ZUPR", "Zürich Präzision AG", "Technology"},
	{"TKYO", "東京 Dynamics K.K.", "Technology"},
	{"SPEN", "São Paulo Energia SA", "Utilities"},
	{"ORSD", "Øresund Shipping ASA", "Industrials"},
	{"NAND", "Ñandú Minería SA", "Basic Materials"},
	{"KOBR", "Kōbe Robotics Co., Ltd.", "Technology"},
	{"SGFR", "Société Générale de Fer SA", "Basic Materials"},
	{"MNCH", "Münchener Rück Analytics AG", "Financial Services"},
	{"LODZ", "Łódź Textile Works SA", "Consumer Cyclical"},
	{"HFA.A", "Hafnarfjörður Aqua Holdings Class A", "Consumer Defensive"},
	{"SZEN", "深圳 Precision Electronics Ltd.", "Technology"},
	{"DHEL", "Doña Helena Alimentos SA", "Consumer Defensive"},
}

// Symbol is one ticker's state for the day.
type Symbol struct {
	Sym    string
	Name   string
	Sector string

	HasName, HasSector, HasChg, HasGap, HasRvol, HasFloat, HasMcap bool
	// Absent optional fields are written as null rather than left out.
	NullStyle bool
	// No trade yet today: last and the day's counters stay 0.
	NoTrade bool

	Prev, Open, Last, Hod float64
	Hodc                  uint32
	Vol, Tc               int64
	Dvol                  float64
	Vpm                   float64
	Rvol                  float64
	Float, Shares         int64

	// The row's JSON, kept until the row changes: a snapshot of an
	// unchanged market is then a copy.
	enc []byte

	avgVol    float64 // 30-day average daily volume
	rvolF     float64 // today's volume as a multiple of normal
	avgTrade  float64 // shares per trade
	sigma     float64 // daily volatility
	drift     float64 // daily drift of a runner
	target    float64 // the price the walk leans back to
	lastClock float64
	runner    bool
}

// AhEntry is one row of the after-hours list.
type AhEntry struct {
	idx        int
	prev, last float64
	vol        int64
	dvol       float64
}

// Market is the synthetic market: deterministic for a seed, and its first
// n symbols do not depend on how many symbols it has.
type Market struct {
	Rows  []Symbol
	clock float64
	rng   *rand.Rand
	cum   []float64 // cumulative activity weights, for picking updated rows
	mark  []uint32  // per-row stamp, to keep a batch free of duplicates
	stamp uint32
	ah    []AhEntry
	ahOn  bool
}

func roundTo(v, step float64) float64 {
	r := math.Round(v/step) * step
	// Snap to the nearest short decimal so the JSON text stays short.
	if step >= 0.01 {
		r = math.Round(r*100) / 100
	} else {
		r = math.Round(r*10000) / 10000
	}
	return r
}

func tickOf(price float64) float64 {
	if price < 1 {
		return 0.0001
	}
	return 0.01
}

func roundPrice(p float64) float64 {
	t := tickOf(p)
	r := roundTo(p, t)
	if r < t {
		r = t
	}
	return r
}

func round2(v float64) float64 {
	r := math.Round(v*100) / 100
	if r == 0 {
		return 0 // no negative zero in the output
	}
	return r
}

func clamp(v, lo, hi float64) float64 {
	return math.Max(lo, math.Min(hi, v))
}

func pickWeighted(rng *rand.Rand, weights []float64) int {
	total := 0.0
	for _, w := range weights {
		total += w
	}
	x := rng.Float64() * total
	for i, w := range weights {
		if x < w {
			return i
		}
		x -= w
	}
	return len(weights) - 1
}

// NewMarket builds a market of n symbols from seed.
func NewMarket(seed int64, n int) *Market {
	rng := rand.New(rand.NewSource(seed))
	m := &Market{clock: startClock, rng: rng}

	// Each sector has a mood for the day, so sector averages differ.
	sectorMove := make([]float64, len(sectorNames))
	for i := range sectorMove {
		sectorMove[i] = rng.NormFloat64() * 0.8
	}

	used := make(map[string]bool, n+len(curatedSymbols))
	for _, c := range curatedSymbols {
		used[c.sym] = true
	}
	nextCurated := 0
	m.Rows = make([]Symbol, 0, n)
	for i := 0; i < n; i++ {
		var s Symbol
		sector := pickWeighted(rng, sectorWeights)
		if nextCurated < len(curatedSymbols) && isCuratedSlot(i) {
			c := curatedSymbols[nextCurated]
			nextCurated++
			s.Sym, s.Name = c.sym, c.name
			for k, name := range sectorNames {
				if name == c.sector {
					sector = k
				}
			}
		} else {
			s.Name = makeName(rng, sector)
			s.Sym = makeTicker(rng, used)
		}
		s.Sector = sectorNames[sector]
		fillSymbol(&s, rng, sectorMove[sector], i)
		m.Rows = append(m.Rows, s)
	}
	m.cum = make([]float64, n)
	total := 0.0
	for i := range m.Rows {
		total += activityWeight(&m.Rows[i])
		m.cum[i] = total
	}
	m.mark = make([]uint32, n)
	return m
}

// Curated entries take slots 1, 3, 6, 10, 15, ... so the first dozen rows
// already hold a few of them.
func isCuratedSlot(i int) bool {
	k := 1
	for t := 1; t <= i; t += k {
		if t == i {
			return true
		}
		k++
	}
	return false
}

func makeName(rng *rand.Rand, sector int) string {
	base := nameHeads[rng.Intn(len(nameHeads))] + nameTails[rng.Intn(len(nameTails))]
	words := sectorWords[sector]
	name := base + " " + words[rng.Intn(len(words))]
	switch r := rng.Float64(); {
	case r < 0.03:
		name = base + " & " + nameHeads[rng.Intn(len(nameHeads))] + nameTails[rng.Intn(len(nameTails))] + " " + words[rng.Intn(len(words))]
	case r < 0.05:
		name = "O'" + name
	}
	return name + " " + nameSuffixes[rng.Intn(len(nameSuffixes))]
}

func makeTicker(rng *rand.Rand, used map[string]bool) string {
	for attempt := 0; ; attempt++ {
		var length int
		switch r := rng.Float64(); {
		case r < 0.01:
			length = 1
		case r < 0.06:
			length = 2
		case r < 0.46:
			length = 3
		case r < 0.96:
			length = 4
		default:
			length = 5
		}
		// Crowded short lengths give way to longer tickers.
		length += attempt / 8
		if length > 5 {
			length = 5
		}
		b := make([]byte, length)
		for i := range b {
			b[i] = byte('A' + rng.Intn(26))
		}
		sym := string(b)
		if length >= 3 && length <= 4 && rng.Float64() < 0.005 {
			sym += "." + string(rune('A'+rng.Intn(2)))
		}
		if !used[sym] {
			used[sym] = true
			return sym
		}
	}
}

func fillSymbol(s *Symbol, rng *rand.Rand, sectorMove float64, index int) {
	dayFrac := startClock / sessionSeconds
	s.runner = rng.Float64() < 0.02
	if s.runner {
		s.Prev = clamp(math.Exp(rng.NormFloat64()*1.0+math.Log(4)), 0.2, 60)
	} else {
		s.Prev = clamp(math.Exp(rng.NormFloat64()*1.4+math.Log(25)), 0.05, 2500)
	}
	s.Prev = roundPrice(s.Prev)

	gap := rng.NormFloat64()*1.2 + sectorMove*0.3
	if s.runner {
		gap = 8 + rng.Float64()*52
		if rng.Float64() < 0.25 {
			gap = -gap * 0.5
		}
	}
	s.Open = roundPrice(s.Prev * (1 + gap/100))

	if s.runner {
		s.sigma = 0.08 + rng.Float64()*0.10
		s.drift = (rng.Float64() - 0.35) * 0.4
	} else {
		s.sigma = 0.015 * math.Exp(rng.NormFloat64()*0.4)
		s.drift = sectorMove / 100
	}
	move := s.drift*dayFrac + s.sigma*math.Sqrt(dayFrac)*rng.NormFloat64()
	s.Last = roundPrice(s.Open * math.Exp(move))
	s.target = s.Open * math.Exp(s.drift)
	s.Hod = roundPrice(math.Max(s.Open, s.Last) * (1 + math.Abs(rng.NormFloat64())*s.sigma*0.3))
	up := 0.0
	if s.Last > s.Open {
		up = 1
	}
	if s.runner {
		s.Hodc = uint32(5 + rng.Intn(40) + int(up)*rng.Intn(30))
	} else {
		s.Hodc = uint32(rng.Intn(4) + int(up)*rng.Intn(14))
	}

	if s.runner {
		s.Float = int64(clamp(math.Exp(rng.NormFloat64()*1.0+math.Log(8e6)), 4e5, 2e8))
	} else {
		s.Float = int64(clamp(math.Exp(rng.NormFloat64()*1.5+math.Log(6e7)), 5e5, 1.5e10))
	}
	s.Shares = int64(float64(s.Float) * (1.05 + rng.Float64()*0.55))
	s.avgVol = float64(s.Float) * math.Exp(rng.NormFloat64()*0.8+math.Log(0.008))
	if s.runner {
		s.rvolF = math.Exp(rng.NormFloat64()*0.7 + math.Log(8))
	} else {
		s.rvolF = math.Exp(rng.NormFloat64() * 0.45)
	}
	s.Vol = int64(s.avgVol*dayFrac*s.rvolF) + 100
	s.Dvol = math.Round(float64(s.Vol)*(s.Open+s.Last+s.Hod)/3*100) / 100
	s.avgTrade = math.Exp(rng.NormFloat64()*0.5 + math.Log(150))
	s.Tc = int64(float64(s.Vol)/s.avgTrade) + 1
	s.Vpm = float64(s.Vol) / (startClock / 60) * math.Exp(rng.NormFloat64()*0.4)
	s.lastClock = startClock
	s.Rvol = round2(float64(s.Vol) / (s.avgVol * startClock / sessionSeconds))

	s.HasName = rng.Float64() >= 0.005
	s.HasSector = rng.Float64() >= 0.02
	s.HasChg = rng.Float64() >= 0.01
	s.HasGap = rng.Float64() >= 0.015
	s.HasRvol = rng.Float64() >= 0.03
	s.HasFloat = rng.Float64() >= 0.03
	s.HasMcap = rng.Float64() >= 0.03
	s.NullStyle = rng.Float64() < 0.5
	// The first rows stay complete so that small test markets are easy to read.
	noTrade := rng.Float64() < 0.003
	if index < 20 {
		s.HasName, s.HasSector, s.HasChg, s.HasGap = true, true, true, true
		s.HasRvol, s.HasFloat, s.HasMcap = true, true, true
		noTrade = false
	}
	if noTrade {
		s.NoTrade = true
		s.Open, s.Last, s.Hod, s.Hodc = 0, 0, 0, 0
		s.Vol, s.Tc, s.Dvol, s.Vpm, s.Rvol = 0, 0, 0, 0, 0
		s.HasChg, s.HasGap = false, false
	}
}

func activityWeight(s *Symbol) float64 {
	if s.NoTrade {
		return 0
	}
	return math.Sqrt(s.Dvol+1) * s.rvolF
}

// Advance moves the market clock forward by dt market seconds.
func (m *Market) Advance(dt float64) {
	m.clock += dt
}

// Pick chooses up to n distinct rows among the first visible ones, busy
// names more often than quiet ones.
func (m *Market) Pick(n, visible int) []int {
	if visible > len(m.Rows) {
		visible = len(m.Rows)
	}
	if n > visible {
		n = visible
	}
	if n <= 0 {
		return nil
	}
	if n*2 >= visible {
		return m.rng.Perm(visible)[:n]
	}
	m.stamp++
	if m.stamp == 0 {
		for i := range m.mark {
			m.mark[i] = 0
		}
		m.stamp = 1
	}
	out := make([]int, 0, n)
	total := m.cum[visible-1]
	for len(out) < n {
		var i int
		if total > 0 && m.rng.Float64() < 0.5 {
			x := m.rng.Float64() * total
			i = sort.SearchFloat64s(m.cum[:visible], x)
			if i >= visible {
				i = visible - 1
			}
		} else {
			i = m.rng.Intn(visible)
		}
		if m.mark[i] == m.stamp {
			continue
		}
		m.mark[i] = m.stamp
		out = append(out, i)
	}
	return out
}

// Trade applies the trading since the row's last update to row i.
func (m *Market) Trade(i int) {
	s := &m.Rows[i]
	if s.NoTrade {
		return
	}
	dt := math.Max(m.clock-s.lastClock, 0.05)
	s.lastClock = m.clock
	if s.runner && m.rng.Float64() < dt/1800 {
		s.drift = -s.drift * 0.7 // runners fade and rebound
		s.target = s.Last * math.Exp(s.drift)
	}
	frac := dt / sessionSeconds
	ret := s.drift*frac + s.sigma*math.Sqrt(frac)*m.rng.NormFloat64() -
		2*math.Log(s.Last/s.target)*frac
	s.Last = roundPrice(s.Last * math.Exp(ret))

	dv := int64(s.avgVol/sessionSeconds*s.rvolF*dt*math.Exp(m.rng.NormFloat64()*0.5)) + 1
	s.Vol += dv
	s.Dvol = math.Round((s.Dvol+float64(dv)*s.Last)*100) / 100
	trades := int64(float64(dv)/s.avgTrade) + 1
	s.Tc += trades
	w := math.Exp(-dt / 60)
	s.Vpm = s.Vpm*w + float64(dv)/dt*60*(1-w)
	if s.Last > s.Hod {
		s.Hod = s.Last
		s.Hodc++
	}
	dayFrac := clamp(m.clock/sessionSeconds, 0.02, 1)
	s.Rvol = round2(float64(s.Vol) / (s.avgVol * dayFrac))
	s.enc = nil
}

func (s *Symbol) chg() float64 {
	return round2((s.Last/s.Prev - 1) * 100)
}

func (s *Symbol) gap() float64 {
	return round2((s.Open/s.Prev - 1) * 100)
}

// StepAfterHours creates the after-hours list on first use and moves it on
// afterwards: prices drift, volume grows, names join and leave.
func (m *Market) StepAfterHours() {
	if len(m.Rows) == 0 {
		return
	}
	if !m.ahOn {
		m.ahOn = true
		want := 30
		for tries := 0; len(m.ah) < want && tries < want*20; tries++ {
			m.addAhRow()
		}
	} else {
		for k := range m.ah {
			e := &m.ah[k]
			e.last = roundPrice(e.last * math.Exp(m.rng.NormFloat64()*0.006+0.0005))
			dv := int64(m.rng.ExpFloat64()*m.Rows[e.idx].avgVol*0.0005) + 1
			e.vol += dv
			e.dvol = math.Round((e.dvol+float64(dv)*e.last)*100) / 100
		}
		if len(m.ah) > 20 && m.rng.Float64() < 0.15 {
			k := m.rng.Intn(len(m.ah))
			m.ah = append(m.ah[:k], m.ah[k+1:]...)
		}
		if len(m.ah) < 50 && m.rng.Float64() < 0.15 {
			m.addAhRow()
		}
	}
	// The list is in display order: biggest gainers first.
	sort.SliceStable(m.ah, func(a, b int) bool {
		return m.ah[a].last/m.ah[a].prev > m.ah[b].last/m.ah[b].prev
	})
}

func (m *Market) addAhRow() {
	i := m.rng.Intn(len(m.Rows))
	s := &m.Rows[i]
	if s.NoTrade {
		return
	}
	for _, e := range m.ah {
		if e.idx == i {
			return
		}
	}
	move := math.Abs(m.rng.NormFloat64()) * 0.05
	if m.rng.Float64() < 0.2 {
		move = -move / 2
	}
	e := AhEntry{idx: i, prev: s.Last, last: roundPrice(s.Last * (1 + move))}
	e.vol = int64(m.rng.ExpFloat64()*s.avgVol*0.02) + 100
	e.dvol = math.Round(float64(e.vol)*e.last*100) / 100
	m.ah = append(m.ah, e)
}
