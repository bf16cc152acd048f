package main

import (
	"net"
	"strings"
)

// The address a trial server prefers: easy to type, and the one the README shows.
const trialPreferredAddr = "127.0.0.1:8080"

// trialAddr is trialPreferredAddr when it is free, else port 0 (any free port).
func trialAddr() string {
	ln, err := net.Listen("tcp", trialPreferredAddr)
	if err != nil {
		return "127.0.0.1:0"
	}
	ln.Close()
	return trialPreferredAddr
}

// trialCommand turns the "ws listening on ADDR" line into the command that
// runs the client against that listener.
func trialCommand(wsLine, path string) string {
	addr := strings.TrimSpace(strings.TrimPrefix(wsLine, "ws listening on "))
	return "tapewatcher --url ws://" + addr + path + "\n"
}
