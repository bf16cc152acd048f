package main

import (
	"reflect"
	"strings"
	"testing"
	"time"
)

func TestParseStepTable(t *testing.T) {
	cases := []struct {
		line string
		want Step
	}{
		{"text hello world", Step{Op: "text", Text: "hello world"}},
		{"text  two blanks", Step{Op: "text", Text: " two blanks"}},
		{"text", Step{Op: "text", Text: ""}},
		{"binary {\"type\":\"ping\"}", Step{Op: "binary", Text: `{"type":"ping"}`}},
		{"binary-hex ff fe 00", Step{Op: "binary-hex", Bytes: []byte{0xff, 0xfe, 0}}},
		{"raw-hex 8103616263", Step{Op: "raw-hex", Bytes: []byte{0x81, 3, 'a', 'b', 'c'}}},
		{"text-size 70000000", Step{Op: "text-size", N: 70000000, Frame: 1 << 20}},
		{"text-size 17000000 17000000", Step{Op: "text-size", N: 17000000, Frame: 17000000}},
		{"ping hi", Step{Op: "ping", Text: "hi"}},
		{"pong", Step{Op: "pong"}},
		{"snapshot 5", Step{Op: "snapshot", N: 5}},
		{"update 0", Step{Op: "update", N: 0}},
		{"afterhours", Step{Op: "afterhours"}},
		{"live 1.5", Step{Op: "live", Dur: 1500 * time.Millisecond}},
		{"sleep 250", Step{Op: "sleep", Dur: 250 * time.Millisecond}},
		{"quiet 10", Step{Op: "quiet", Dur: 10 * time.Millisecond}},
		{"close", Step{Op: "close"}},
		{"close 4000 going away now", Step{Op: "close", N: 4000, HasCode: true, Text: "going away now"}},
		{"refuse", Step{Op: "refuse", N: 503}},
		{"refuse 429", Step{Op: "refuse", N: 429}},
		{"auth-reply {\"status\":\"nope\"}", Step{Op: "auth-reply", Text: `{"status":"nope"}`}},
		{"auth-reply-size 4097", Step{Op: "auth-reply-size", N: 4097}},
		{"auth-no-newline", Step{Op: "auth-no-newline", Text: `{"status":"ok"}`}},
		{"record-len 2000001 abc", Step{Op: "record-len", N: 2000001, Text: "abc"}},
		{"record-len 10", Step{Op: "record-len", N: 10, Text: ""}},
		{"record-raw-hex 0001", Step{Op: "record-raw-hex", Bytes: []byte{0, 1}}},
		{"record-reset 2", Step{Op: "record-reset", N: 2}},
		{"two-records {\"a\":1} ||| {\"b\":2}", Step{Op: "two-records", Text: `{"a":1}`, Text2: `{"b":2}`}},
		{"reorder x ||| y", Step{Op: "reorder", Text: "x", Text2: "y"}},
		{"blackhole", Step{Op: "blackhole"}},
		{"stall-stream 0000", Step{Op: "stall-stream", Bytes: []byte{0, 0}}},
		{"fill-streams 99 2000001", Step{Op: "fill-streams", N: 99, Size: 2000001}},
		{"late-record 300 {\"type\":\"ping\"}", Step{Op: "late-record", Dur: 300 * time.Millisecond, Text: `{"type":"ping"}`}},
	}
	for _, c := range cases {
		got, err := parseStep(c.line, 3)
		c.want.Line = 3
		if err != nil {
			t.Errorf("%q: %v", c.line, err)
			continue
		}
		if !reflect.DeepEqual(got, c.want) {
			t.Errorf("%q:\n got %+v\nwant %+v", c.line, got, c.want)
		}
	}
}

func TestParseStepRejects(t *testing.T) {
	cases := []struct{ line, wantErr string }{
		{"txt hello", "unknown step"},
		{"binary-hex f", "bad hex"},
		{"text-size 23", "size must be"},
		{"text-size 1000 4096", "frame size must be"},
		{"snapshot many", "row count"},
		{"snapshot -1", "row count"},
		{"live 0", "live needs"},
		{"sleep 1.5", "milliseconds"},
		{"close abc", "close code"},
		{"close 70000", "close code"},
		{"refuse 99", "HTTP status"},
		{"ping " + strings.Repeat("p", 126), "125 bytes"},
		{"two-records {} {}", "separated"},
		{"drop now", "takes no argument"},
		{"stall-stream 0", "bad hex"},
		{"fill-streams 0 1000", "stream count"},
		{"fill-streams 5", "record size"},
		{"fill-streams 5 4294967296", "record size"},
		{"late-record soon {}", "milliseconds"},
	}
	for _, c := range cases {
		_, err := parseStep(c.line, 1)
		if err == nil || !strings.Contains(err.Error(), c.wantErr) {
			t.Errorf("%q: error %v, want one containing %q", c.line, err, c.wantErr)
		}
	}
}

func TestScriptSections(t *testing.T) {
	sc, err := ParseScript(strings.Join([]string{
		"# leading comment",
		"--- connection",
		"text one",
		"",
		"   # indented comment",
		"close 1000",
		"--- connection",
		"refuse",
		"--- connection",
		"--- connection",
		"  text four\r",
	}, "\n"))
	if err != nil {
		t.Fatal(err)
	}
	if len(sc.Sections) != 4 {
		t.Fatalf("%d sections, want 4", len(sc.Sections))
	}
	ops := func(k int64) []string {
		var out []string
		for _, st := range sc.For(k).Steps {
			out = append(out, st.Op+":"+st.Text)
		}
		return out
	}
	if got := ops(0); !reflect.DeepEqual(got, []string{"text:one", "close:"}) {
		t.Errorf("section 1: %v", got)
	}
	if sc.For(1).Refuse == nil || *sc.For(1).Refuse != 503 {
		t.Errorf("section 2 does not refuse with 503")
	}
	if len(sc.For(2).Steps) != 0 || sc.For(2).Refuse != nil {
		t.Errorf("section 3 is not empty")
	}
	for _, k := range []int64{3, 4, 100} {
		if got := ops(k); !reflect.DeepEqual(got, []string{"text:four"}) {
			t.Errorf("connection %d plays %v, want the last section", k+1, got)
		}
	}

	one, err := ParseScript("text a\ntext b\n")
	if err != nil || len(one.Sections) != 1 || len(one.For(5).Steps) != 2 {
		t.Errorf("a file without section lines is one section: %+v, %v", one, err)
	}
}

func TestScriptRejectsMisplacedSteps(t *testing.T) {
	cases := []struct{ script, wantErr string }{
		{"close\ntext a", "ends the connection"},
		{"drop\n# c\nsleep 1", "ends the connection"},
		{"text a\nrefuse", "only step"},
		{"refuse\ntext a", "no other steps"},
		{"text a\nauth-reply x", "first step"},
		{"--- connection\nbogus", "line 2: unknown step"},
	}
	for _, c := range cases {
		_, err := ParseScript(c.script)
		if err == nil || !strings.Contains(err.Error(), c.wantErr) {
			t.Errorf("%q: error %v, want one containing %q", c.script, err, c.wantErr)
		}
	}
}
