package main

import (
	"context"
	"errors"
	"sync"
	"sync/atomic"
	"time"
)

// FeedConfig sets the pace of the live feed.
type FeedConfig struct {
	Rate         float64       // update messages per second
	Batch        int           // rows per update message
	AhInterval   time.Duration // after-hours list period
	PingInterval time.Duration // keep-alive period
	Speed        float64       // market seconds per real second
}

// Hub runs the one live market and hands every message to all subscribers,
// so all clients see the same prices.
type Hub struct {
	cfg    FeedConfig
	mu     sync.Mutex
	market *Market
	subs   map[*Subscriber]struct{}
	replay *Replay // in replay mode: the state a connection starts from
}

// Subscriber receives the live messages of one connection. The channel is
// closed when the connection falls too far behind.
type Subscriber struct {
	queued int64 // bytes in C, updated atomically; first for 64-bit alignment
	C      chan outMessage
}

// outMessage is one message to send: over WebSocket in a binary frame when
// binary is set (a replayed message that came in one), otherwise a text frame.
type outMessage struct {
	data   []byte
	binary bool
}

// Messages, and bytes, a connection may have queued before it counts as
// too slow.
const (
	subscriberQueue      = 1024
	subscriberQueueBytes = 256 << 20
)

var errTooSlow = errors.New("client too slow: live feed queue overflowed, connection dropped")

func NewHub(cfg FeedConfig, market *Market) *Hub {
	return &Hub{cfg: cfg, market: market, subs: make(map[*Subscriber]struct{})}
}

// The largest message the live feed sends: a QUIC client takes records of
// at most 2,000,000 bytes, so updates are cut to fit both transports.
const maxRecord = 2000000

// Subscribe registers a connection and returns its opening messages
// (snapshot and after-hours list) consistent with the updates that follow;
// the snapshot is cut into messages of at most limit bytes.
func (h *Hub) Subscribe(limit int) (*Subscriber, [][]byte) {
	h.mu.Lock()
	defer h.mu.Unlock()
	if h.replay != nil {
		s := &Subscriber{C: make(chan outMessage, subscriberQueue)}
		h.subs[s] = struct{}{}
		return s, h.replay.opening(limit)
	}
	if !h.market.ahOn {
		h.market.StepAfterHours()
	}
	opening := h.market.Parts("snapshot", AllRows(len(h.market.Rows)), limit)
	opening = append(opening, h.market.AppendAfterHours(nil))
	s := &Subscriber{C: make(chan outMessage, subscriberQueue)}
	h.subs[s] = struct{}{}
	return s, opening
}

func (h *Hub) Unsubscribe(s *Subscriber) {
	h.mu.Lock()
	defer h.mu.Unlock()
	if _, ok := h.subs[s]; ok {
		delete(h.subs, s)
		close(s.C)
	}
}

// broadcast must be called with h.mu held.
func (h *Hub) broadcast(msg []byte) { h.broadcastFrame(msg, false) }

// broadcastFrame must be called with h.mu held.
func (h *Hub) broadcastFrame(msg []byte, binary bool) {
	for s := range h.subs {
		if atomic.LoadInt64(&s.queued)+int64(len(msg)) <= subscriberQueueBytes {
			select {
			case s.C <- outMessage{msg, binary}:
				atomic.AddInt64(&s.queued, int64(len(msg)))
				continue
			default:
			}
		}
		delete(h.subs, s)
		close(s.C)
	}
}

// Run produces the live messages until ctx ends. The market only moves
// while somebody is listening.
func (h *Hub) Run(ctx context.Context) {
	interval := time.Duration(float64(time.Second) / h.cfg.Rate)
	if interval < time.Millisecond {
		interval = time.Millisecond
	}
	if interval > 100*time.Millisecond {
		interval = 100 * time.Millisecond
	}
	tick := time.NewTicker(interval)
	defer tick.Stop()
	ahTick := time.NewTicker(h.cfg.AhInterval)
	defer ahTick.Stop()
	pingTick := time.NewTicker(h.cfg.PingInterval)
	defer pingTick.Stop()

	start := time.Now()
	var sent int64
	dt := h.cfg.Speed / h.cfg.Rate
	for {
		select {
		case <-ctx.Done():
			return
		case now := <-tick.C:
			due := int64(now.Sub(start).Seconds()*h.cfg.Rate) - sent
			// After a pause the feed resumes its pace instead of bursting.
			if limit := int64(h.cfg.Rate) + 1; due > limit {
				sent += due - limit
				due = limit
			}
			for ; due > 0; due-- {
				sent++
				h.mu.Lock()
				if len(h.subs) > 0 {
					h.market.Advance(dt)
					rows := h.market.Pick(h.cfg.Batch, len(h.market.Rows))
					for _, i := range rows {
						h.market.Trade(i)
					}
					for _, msg := range h.market.Parts("update", rows, maxRecord) {
						h.broadcast(msg)
					}
				}
				h.mu.Unlock()
			}
		case <-ahTick.C:
			h.mu.Lock()
			if len(h.subs) > 0 {
				h.market.StepAfterHours()
				h.broadcast(h.market.AppendAfterHours(nil))
			}
			h.mu.Unlock()
		case <-pingTick.C:
			h.mu.Lock()
			h.broadcast(pingMessage)
			h.mu.Unlock()
		}
	}
}

// playLive sends the live feed over one connection: the opening messages
// (cut to the transport's message limit),
// then everything the hub produces, for d (forever when d is 0) or until
// ctx ends. A send error or falling behind ends it with an error. binary
// asks for a binary WebSocket frame; QUIC records have no frame type.
func playLive(ctx context.Context, h *Hub, send func(msg []byte, binary bool) error, limit int, d time.Duration) error {
	sub, opening := h.Subscribe(limit)
	defer h.Unsubscribe(sub)
	for _, msg := range opening {
		if err := send(msg, false); err != nil {
			return err
		}
	}
	var until <-chan time.Time
	if d > 0 {
		t := time.NewTimer(d)
		defer t.Stop()
		until = t.C
	}
	for {
		select {
		case <-ctx.Done():
			return ctx.Err()
		case <-until:
			return nil
		case msg, ok := <-sub.C:
			if !ok {
				return errTooSlow
			}
			atomic.AddInt64(&sub.queued, -int64(len(msg.data)))
			if err := send(msg.data, msg.binary); err != nil {
				return err
			}
		}
	}
}
