package main

import (
	"bytes"
	"encoding/json"
	"errors"
	"fmt"
	"io"
	"math"
	"strconv"
	"strings"
)

// A strict reader of the client's message format, used to check every
// message the simulator writes: exact keys, value types, integer literals,
// no duplicate keys and nothing after the value.

type fieldKind int

const (
	kText fieldKind = iota
	kNumber
	kInt64
	kUint32
)

type fieldSpec struct {
	kind     fieldKind
	optional bool
}

var symbolRowSpec = map[string]fieldSpec{
	"sym": {kText, false}, "name": {kText, true}, "last": {kNumber, false},
	"chg": {kNumber, true}, "vol": {kInt64, false}, "rvol": {kNumber, true},
	"float": {kInt64, true}, "gap": {kNumber, true}, "hod": {kNumber, false},
	"hodc": {kUint32, false}, "dvol": {kNumber, false}, "mcap": {kNumber, true},
	"sector": {kText, true}, "tc": {kInt64, false}, "vpm": {kInt64, false},
}

var ahRowSpec = map[string]fieldSpec{
	"sym": {kText, false}, "name": {kText, true}, "last": {kNumber, false},
	"prev": {kNumber, false}, "chg": {kNumber, false}, "vol": {kInt64, false},
	"dvol": {kNumber, false},
}

// Row is one record: present keys with their value (string, json.Number or
// nil for null); nulls are kept so tests can see both absent forms.
type Row map[string]interface{}

// Message is one decoded feed message.
type Message struct {
	Type string
	Rows []Row
}

func (r Row) num(k string) float64 {
	n, _ := r[k].(json.Number)
	v, _ := strconv.ParseFloat(string(n), 64)
	return v
}

func (r Row) str(k string) string {
	s, _ := r[k].(string)
	return s
}

func decodeMessage(data []byte) (Message, error) {
	var msg Message
	dec := json.NewDecoder(bytes.NewReader(data))
	dec.UseNumber()
	if tok, err := dec.Token(); err != nil || tok != json.Delim('{') {
		return msg, fmt.Errorf("not an object")
	}
	seen := map[string]bool{}
	var rawRows []json.RawMessage
	for dec.More() {
		tok, err := dec.Token()
		if err != nil {
			return msg, err
		}
		key := tok.(string)
		if seen[key] {
			return msg, fmt.Errorf("duplicate key %q", key)
		}
		seen[key] = true
		switch key {
		case "type":
			tok, err := dec.Token()
			s, ok := tok.(string)
			if err != nil || !ok {
				return msg, fmt.Errorf("type is not a string")
			}
			msg.Type = s
		case "symbols":
			if err := dec.Decode(&rawRows); err != nil {
				return msg, fmt.Errorf("symbols: %v", err)
			}
			if rawRows == nil {
				return msg, fmt.Errorf("symbols is not an array")
			}
		default:
			var skip json.RawMessage
			if err := dec.Decode(&skip); err != nil {
				return msg, err
			}
		}
	}
	if _, err := dec.Token(); err != nil {
		return msg, err
	}
	if _, err := dec.Token(); err != io.EOF {
		return msg, fmt.Errorf("content after the message")
	}
	var spec map[string]fieldSpec
	switch msg.Type {
	case "ping":
		return msg, nil
	case "snapshot", "update":
		spec = symbolRowSpec
	case "afterhours":
		spec = ahRowSpec
	default:
		return msg, fmt.Errorf("unknown type %q", msg.Type)
	}
	if !seen["symbols"] {
		return msg, fmt.Errorf("no symbols")
	}
	for i, raw := range rawRows {
		row, err := decodeRow(raw, spec)
		if err != nil {
			return msg, fmt.Errorf("row %d: %v", i, err)
		}
		msg.Rows = append(msg.Rows, row)
	}
	return msg, nil
}

func decodeRow(raw []byte, spec map[string]fieldSpec) (Row, error) {
	dec := json.NewDecoder(bytes.NewReader(raw))
	dec.UseNumber()
	if tok, err := dec.Token(); err != nil || tok != json.Delim('{') {
		return nil, errors.New("not an object")
	}
	row := Row{}
	for dec.More() {
		tok, _ := dec.Token()
		key := tok.(string)
		if _, dup := row[key]; dup {
			return nil, fmt.Errorf("duplicate key %q", key)
		}
		val, err := dec.Token()
		if err != nil {
			return nil, err
		}
		fs, known := spec[key]
		if !known {
			return nil, fmt.Errorf("unexpected key %q", key)
		}
		if err := checkValue(key, val, fs); err != nil {
			return nil, err
		}
		row[key] = val
	}
	for key, fs := range spec {
		if _, ok := row[key]; !ok && !fs.optional {
			return nil, fmt.Errorf("missing %q", key)
		}
	}
	return row, nil
}

func checkValue(key string, val interface{}, fs fieldSpec) error {
	if val == nil {
		if !fs.optional {
			return fmt.Errorf("%q is null", key)
		}
		return nil
	}
	switch fs.kind {
	case kText:
		if _, ok := val.(string); !ok {
			return fmt.Errorf("%q is not a string", key)
		}
		return nil
	}
	n, ok := val.(json.Number)
	if !ok {
		return fmt.Errorf("%q is not a number", key)
	}
	s := string(n)
	switch fs.kind {
	case kNumber:
		v, err := strconv.ParseFloat(s, 64)
		if err != nil || math.IsInf(v, 0) || math.IsNaN(v) {
			return fmt.Errorf("%q=%s is not a finite number", key, s)
		}
	case kInt64:
		if strings.ContainsAny(s, ".eE") {
			return fmt.Errorf("%q=%s is not an integer literal", key, s)
		}
		if _, err := strconv.ParseInt(s, 10, 64); err != nil {
			return fmt.Errorf("%q=%s: %v", key, s, err)
		}
	case kUint32:
		if strings.ContainsAny(s, ".eE") {
			return fmt.Errorf("%q=%s is not an integer literal", key, s)
		}
		if _, err := strconv.ParseUint(s, 10, 32); err != nil {
			return fmt.Errorf("%q=%s: %v", key, s, err)
		}
	}
	return nil
}
